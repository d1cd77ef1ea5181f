/*
 * Runs a disc sector read as a state machine whose state lives in the guest: ctx->pc picks the
 * step, while retry counts and arguments sit in S registers and a stack frame. A step reads the
 * last BIOS call's answer from V0, sets up the next call with RA as the address to resume at, and
 * returns so that the call can run. The path is seek, poll for its events, read, poll again,
 * finish. A read error goes back to the seek until the attempts run out; other errors end the job
 * with 0xFFFFFFFF.
 */
#include "bios_read_job.h"

#include "psx_cycles.h"
#include "psx_fatal.h"
#include "psx_gpr_names.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

// Offsets from the lowered SP: 16 to 18 hold the seek position, 28 to 56 the caller's S0 to S7, 60
// RA, and 72, in the caller's area, the third argument. start fills these slots before it moves
// SP, so its offsets are 64 lower.
constexpr u32 FRAME = 64;
constexpr u32 COMMAND_BUDGET = 99999;
// Read errors allowed in the whole job: start loads S2 once and a new seek does not refill it, so
// the tenth error ends the read.
constexpr u32 READ_ATTEMPTS = 10;
// Addresses of RAM words, not event values: test loads the word afresh for each poll.
constexpr u32 EVENT_COMPLETE = 0x4BE0u, EVENT_ERROR = 0x4BD4u, EVENT_FAILURE = 0x4BD8u;
constexpr u32 WAIT_FALLBACK_CYCLES = 32;

// The replacement BIOS's B0 dispatcher at RAM 0x2AA0.
constexpr u32 k_b0_handler[8] = {0x3C080000u, 0x250849CCu, 0x00095080u, 0x01485020u,
                                 0x8D4A0000u, 0x240800B0u, 0x01400008u, 0x00000000u};

PsxCompiledFn s_fallback = nullptr;

// Everything the job sets is reported to the precise-value tracker as the
// instruction that would have produced it.
void report_alu(CPUState *ctx, u32 insn, u32 result, u32 a, u32 b) {
    if (g_psx_hooks.pgxp_alu) g_psx_hooks.pgxp_alu(ctx, insn, result, a, b);
}

// Reported as a LUI and ORI pair: 99999 is 0x0001869F, so the tracker sees 0x00010000 and then
// 0x0001869F.
void set_const(CPUState *ctx, u32 r, u32 v) {
    ctx->gpr[r] = v;
    report_alu(ctx, 0x3C000000u | (r << 16) | (v >> 16), v & 0xFFFF0000u, 0, 0);
    report_alu(ctx, 0x34000000u | (r << 21) | (r << 16) | (v & 0xFFFFu), v, v & 0xFFFF0000u, v & 0xFFFFu);
}

// The source is read first because rt and rs may be the same register, as when S1 counts down, and
// the report needs the value from before the addition.
void add_imm(CPUState *ctx, u32 rt, u32 rs, s16 imm) {
    const u32 a = ctx->gpr[rs];
    ctx->gpr[rt] = a + u32(s32(imm));
    report_alu(ctx, 0x24000000u | (rs << 21) | (rt << 16) | u16(imm), ctx->gpr[rt], a, u32(s32(imm)));
}

void copy(CPUState *ctx, u32 rd, u32 rs) {
    ctx->gpr[rd] = ctx->gpr[rs];
    report_alu(ctx, (rs << 21) | (rd << 11) | 0x25u, ctx->gpr[rd], ctx->gpr[rs], 0);
}

u32 load(CPUState *ctx, u32 rt, u32 base, s16 offset) {
    const u32 address = ctx->gpr[base] + u32(s32(offset));
    const u32 v = ctx->read_word(address);
    ctx->gpr[rt] = v;
    if (g_psx_hooks.pgxp_load)
        g_psx_hooks.pgxp_load(ctx, 0x8C000000u | (base << 21) | (rt << 16) | u16(offset), address, v);
    return v;
}

void store(CPUState *ctx, u32 rt, u32 base, s16 offset) {
    const u32 address = ctx->gpr[base] + u32(s32(offset));
    ctx->write_word(address, ctx->gpr[rt]);
    if (g_psx_hooks.pgxp_store)
        g_psx_hooks.pgxp_store(ctx, 0xAC000000u | (base << 21) | (rt << 16) | u16(offset), address, ctx->gpr[rt]);
}

// 59 gives 5 * 16 + 9 = 0x59. Values above 99 do not fit two digits and lose the upper one: 255
// gives 0x195, stored as 0x95.
u8 bcd(u32 v) { return u8((v / 10) * 16 + v % 10); }

// Only prepares the call. The BIOS routine returns through RA, which brings control back to the
// job's switch at resume.
void bios_call(CPUState *ctx, u32 vector, u32 function, u32 resume) {
    set_const(ctx, T1, function);
    set_const(ctx, RA, resume);
    ctx->pc = vector;
}

void test(CPUState *ctx, u32 event_word, u32 resume) {
    load(ctx, A0, 0, s16(event_word));
    bios_call(ctx, 0xB0u, 0x0B, resume);
}

void error(CPUState *ctx, u32 code, u32 resume) {
    set_const(ctx, A0, 0x44);
    set_const(ctx, A1, code);
    bios_call(ctx, 0xA0u, 0xA1, resume);
}

// The result is passed by value, so a caller may hand in S0 although the loop below overwrites it.
// The frame has to be read before SP is raised.
void finish(CPUState *ctx, u32 result) {
    load(ctx, RA, SP, 60);
    set_const(ctx, V0, result);
    for (u32 i = 0; i < 8; ++i) load(ctx, S0 + i, SP, s16(28 + 4 * i));
    add_imm(ctx, SP, SP, s16(FRAME));
    ctx->pc = ctx->gpr[RA];
}

void issue_seek(CPUState *ctx) {
    add_imm(ctx, A0, SP, 16);
    bios_call(ctx, 0xA0u, 0x78, 0xBFC03B78u);
}

// Arguments are rebuilt for each try, as a BIOS call may change the A registers; S0 and the stack
// slot keep the originals.
void issue_read(CPUState *ctx) {
    copy(ctx, A0, S0);
    load(ctx, A1, SP, 72);
    set_const(ctx, A2, 0x80);
    bios_call(ctx, 0xA0u, 0x7E, 0xBFC03BC4u);
}

// The skip is safe only while the B0 call path to TestEvent is the BIOS's own code.
bool b0_path_intact(CPUState *ctx) {
    if (ctx->read_word(0xB0u) != 0x24082AA0u || ctx->read_word(0xB4u) != 0x01000008u || ctx->read_word(0xB8u) != 0)
        return false;
    // The handler indexes a table at 0x49CC by function number: 0x49CC + 4 * 0x0B = 0x49F8.
    // Masking the segment bits accepts the same ROM address through any of its mirrors.
    if ((ctx->read_word(0x49F8u) & 0x1FFFFFFFu) != 0x1FC0574Cu) return false;
    for (u32 i = 0; i < 8; ++i)
        if (ctx->read_word(0x2AA0u + 4 * i) != k_b0_handler[i]) return false;
    return true;
}

// Ends a round of polls in which no event had fired. Time moves only if no interrupt is waiting
// already, so a pending one is taken without delay.
void wait(CPUState *ctx, u32 resume) {
    ctx->pc = resume;
    if (!psx_interrupt_delivery_needed(ctx)) {
        // With a changed call path, whatever now stands there must still run often, so time moves
        // in short steps instead of one long skip.
        u32 n = WAIT_FALLBACK_CYCLES;
        if (b0_path_intact(ctx)) {
            n = psx_idle_cycles_to_next_observable_event();
            if (n == 0) n = 1;
            // With no event due the distance can be PSX_NO_EVENT, so the skip is bounded.
            if (n > PSX_DEADLINE_MAX_STEP) n = PSX_DEADLINE_MAX_STEP;
        }
        psx_advance_cycles(n);
    }
    psx_check_interrupts_at(ctx, resume);
    // The switch takes a zero pc as a fresh entry, which would build a second frame, so zero must
    // not be left here.
    if (ctx->pc == 0) ctx->pc = resume;
}

void start(CPUState *ctx) {
    store(ctx, RA, SP, -4);
    for (u32 i = 0; i < 8; ++i) store(ctx, S0 + i, SP, s16(-36 + 4 * int(i)));
    store(ctx, A2, SP, 8);
    // Sector numbers start two seconds (150 frames) into the disc, at 75 frames a second. Sector
    // 16 becomes 166, which is 00:02:16, stored as the bytes 0x00, 0x02, 0x16.
    const u32 p = ctx->gpr[A1] + 150;
    const u32 sp = ctx->gpr[SP];
    ctx->write_byte(sp - 48, bcd((p / 4500) & 0xFF));
    ctx->write_byte(sp - 47, bcd((p % 4500) / 75));
    ctx->write_byte(sp - 46, bcd(p % 75));
    add_imm(ctx, SP, SP, -s16(FRAME));
    copy(ctx, S0, A0);
    set_const(ctx, S2, READ_ATTEMPTS);
    set_const(ctx, S3, 0xA0);
    set_const(ctx, S4, 0x10000);
    set_const(ctx, S1, COMMAND_BUDGET);
    issue_seek(ctx);
}

// V0 answers for both kinds of call: a seek or read command was accepted, or a tested event has
// occurred.
bool fired(const CPUState *ctx) { return ctx->gpr[V0] != 0; }

void run_fallback(CPUState *ctx, u32 resume) {
    if (!s_fallback) psx_fatal_haltf("BIOS sector-read job: no fallback for resume address 0x%08X", resume);
    s_fallback(ctx);
}

}  // namespace

void psx_bios_read_job_set_fallback(PsxCompiledFn fallback) { s_fallback = fallback; }

void OpenBIOS_func_1FC03A78(CPUState *ctx) {
    psx_cpu_charge(32);
    const u32 resume = ctx->pc;
    // Dropping the segment bits lets cached and uncached addresses of the ROM select the same
    // step.
    switch (resume & 0x1FFFFFFFu) {
        case 0:
        case 0x1FC03A78u:
            // 0x7FFFFF69 + 150 is 0x7FFFFFFF, the largest positive signed word. Larger sector
            // numbers go to the fallback, with pc and registers still untouched.
            if (ctx->gpr[A1] > 0x7FFFFF69u) {
                run_fallback(ctx, resume);
                return;
            }
            ctx->pc = 0;
            start(ctx);
            return;
        case 0x1FC03B68u:
            // Refills the budget before seeking, whereas the next case goes on with the count
            // already in S1.
            set_const(ctx, S1, COMMAND_BUDGET);
            issue_seek(ctx);
            return;
        case 0x1FC03B70u: issue_seek(ctx); return;
        case 0x1FC03B78u:
            if (!fired(ctx)) {
                add_imm(ctx, S1, S1, -1);
                if (ctx->gpr[S1] != 0)
                    issue_seek(ctx);
                else
                    error(ctx, 0x0B, 0xBFC03C38u);
                return;
            }
            set_const(ctx, S1, 0xB0);
            set_const(ctx, S5, 0);
            set_const(ctx, S6, 0);
            test(ctx, EVENT_COMPLETE, 0xBFC03B9Cu);
            return;
        case 0x1FC03B90u: test(ctx, EVENT_COMPLETE, 0xBFC03B9Cu); return;
        case 0x1FC03B9Cu:
            if (fired(ctx)) {
                set_const(ctx, S1, COMMAND_BUDGET);
                set_const(ctx, S6, 0xA0);
                issue_read(ctx);
            } else {
                // After a seek only completion and error are polled; an error here is final and
                // does not use up a read attempt.
                test(ctx, EVENT_ERROR, 0xBFC03C78u);
            }
            return;
        case 0x1FC03BB4u: issue_read(ctx); return;
        case 0x1FC03BC4u:
            if (!fired(ctx)) {
                add_imm(ctx, S1, S1, -1);
                if (ctx->gpr[S1] != 0)
                    issue_read(ctx);
                else
                    error(ctx, 0x0C, 0xBFC03CB0u);
                return;
            }
            set_const(ctx, S1, 0xB0);
            set_const(ctx, S6, 0);
            set_const(ctx, S7, 0);
            test(ctx, EVENT_COMPLETE, 0xBFC03BE8u);
            return;
        case 0x1FC03BDCu: test(ctx, EVENT_COMPLETE, 0xBFC03BE8u); return;
        case 0x1FC03BE8u:
            if (fired(ctx))
                finish(ctx, ctx->gpr[S0]);
            else
                test(ctx, EVENT_ERROR, 0xBFC03BFCu);
            return;
        case 0x1FC03BFCu:
            if (fired(ctx)) {
                // Counted before the report, so S2 already holds the attempts left when the job
                // resumes at 0xBFC03CD0 and chooses between a new seek and giving up.
                add_imm(ctx, S2, S2, -1);
                error(ctx, 0x16, 0xBFC03CD0u);
            } else {
                test(ctx, EVENT_FAILURE, 0xBFC03C10u);
            }
            return;
        case 0x1FC03C10u:
            if (fired(ctx))
                error(ctx, 0x17, 0xBFC03C90u);
            else
                wait(ctx, 0xBFC03BDCu);
            return;
        case 0x1FC03C78u:
            if (fired(ctx))
                error(ctx, 0x0C, 0xBFC03C90u);
            else
                wait(ctx, 0xBFC03B90u);
            return;
        case 0x1FC03CD0u:
            if (ctx->gpr[S2] == 0) {
                error(ctx, 0x0C, 0xBFC03CE4u);
            } else {
                set_const(ctx, S1, COMMAND_BUDGET);
                issue_seek(ctx);
            }
            return;
        case 0x1FC03C38u:
        case 0x1FC03C90u:
        case 0x1FC03CB0u:
        case 0x1FC03CE4u: finish(ctx, 0xFFFFFFFFu); return;
        default: run_fallback(ctx, resume); return;
    }
}
