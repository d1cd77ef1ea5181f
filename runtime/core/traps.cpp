// Fatal traps, the last chance for jumps to addresses without code, and the
// call-bail ledger the freeze report reads.
#include "traps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmt/format.h"
#include "fntrace.h"
#include "memory.h"
#include "psx_fatal.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"

// All zero at start; latched stays 0 until psx_ra_tripwire fills the record once, and nothing here
// clears it again.
PsxRaTripwire g_ra_tripwire{};
u32 g_bail_first_site_ra = 0;
u32 g_bail_first_wild_pc = 0;
u32 g_bail_first_site_sp = 0;
u32 g_bail_first_guest_sp = 0;
u32 g_bail_first_frame = 0;
int g_bail_first_in_exc = 0;

namespace {

// Dispatches that carry this key end quietly with pc 0: no report, no record, and g_pc0_reason
// left as it was.
constexpr u32 KEY_KERNEL_NO_BODY = 0xE10u;
constexpr u32 REPORT_MAX = 16 * 1024;
// Upper bound on the slots tried from a pair's home slot, so recording a bail stays cheap even
// when the ledger is crowded.
constexpr u32 BAIL_PROBES = 16;

// Open-addressed hash table keyed by the pair site_ra and wild_pc. Single records are never
// removed, so the first unused slot on a probe path proves that the pair is absent.
PsxBailRecord s_bail_ledger[PSX_BAIL_LEDGER_SLOTS];
u32 s_bail_unique = 0;
bool s_bail_first_latched = false;
u64 s_sentinel_hits = 0;

// On unless the variable starts with '0': unset, empty or "1" leave it on, "0" turns it off. The
// static reads the environment once, so later changes have no effect.
bool fail_fast() {
    static const bool on = [] {
        const char *v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        return !(v && v[0] == '0');
    }();
    return on;
}

// Sign-extends the low half of an instruction word: 0xFFF8 becomes 0xFFFFFFF8, while 0x0010 stays
// 0x00000010.
u32 sext16(u32 word) { return u32(s32(s16(word & 0xFFFFu))); }
u32 op(u32 w) { return w >> 26; }
u32 rs(u32 w) { return (w >> 21) & 31u; }
u32 rt(u32 w) { return (w >> 16) & 31u; }
u32 rd(u32 w) { return (w >> 11) & 31u; }
// Compares the whole word, so every other field must be zero; for register 31 the only match is
// 0x03E00008.
bool is_jr(u32 w, u32 reg) { return w == ((reg << 21) | 0x8u); }
bool is_addiu_zero(u32 w) { return op(w) == 0x09u && rs(w) == 0; }

// The continuation of a few jump shapes read in place; false when none matches.
bool jump_shape_target(CPUState *ctx, u32 address, u32 *target) {
    // The shapes are tried from the shortest to the longest, and later words are read only once
    // the earlier ones leave a longer shape possible.
    const u32 w0 = ctx->read_word(address);
    // A plain j: the 26-bit field times 4, with the top four bits taken from address. At
    // 0x80010000 the word 0x08008000 gives 0x80020000.
    if (op(w0) == 0x02u) {
        *target = ((w0 << 2) & 0x0FFFFFFCu) | (address & 0xF0000000u);
        return true;
    }
    // The mask leaves out the rs field, so jr through any register matches and its current value
    // becomes the target.
    if (op(w0) == 0 && (w0 & 0xFC1FFFFFu) == 0x8u) {
        *target = ctx->gpr[rs(w0)];
        return true;
    }
    const u32 w1 = ctx->read_word(address + 4);
    // Load-immediate followed by jr on the same register, as in the BIOS call stubs. 0x240A00B0,
    // 0x01400008, 0x24090017 gives target 0xB0 and sets register 9 to 0x17.
    if (is_addiu_zero(w0) && is_jr(w1, rt(w0))) {
        // Register 0 must keep reading as zero, hence the rt test before the write below.
        const u32 w2 = ctx->read_word(address + 8);
        // The delay slot runs too when it is another load-immediate.
        if (is_addiu_zero(w2) && rt(w2) != 0) ctx->gpr[rt(w2)] = sext16(w2);
        *target = sext16(w0);
        return true;
    }
    // An address built by lui and a second immediate. The second instruction must read and write
    // the same register, or the value at the jump would be something else.
    if (op(w0) == 0x0Fu && rs(w0) == 0) {
        const u32 reg = rt(w0);
        const bool addiu = op(w1) == 0x09u, ori = op(w1) == 0x0Du;
        if (!(addiu || ori) || rs(w1) != reg || rt(w1) != reg) return false;
        // addiu sign-extends its half and ori does not: lui 0x8001 with 0xFFF0 gives 0x8000FFF0
        // through addiu but 0x8001FFF0 through ori.
        const u32 built = ori ? ((w0 & 0xFFFFu) << 16) | (w1 & 0xFFFFu) : ((w0 & 0xFFFFu) << 16) + sext16(w1);
        const u32 w2 = ctx->read_word(address + 8);
        if (is_jr(w2, reg)) {
            *target = built;
            return true;
        }
        // sll rX, rI, 2; add(u) reg, reg, rX; lw reg, off(reg); [nop]; jr reg
        if (op(w2) != 0 || (w2 & 0x3Fu) != 0 || ((w2 >> 6) & 31u) != 2 || rs(w2) != 0) return false;
        // From here the shape is a jump table: index is the register holding the entry number,
        // scaled the one that would receive it times 4.
        const u32 scaled = rd(w2), index = rt(w2);
        const u32 w3 = ctx->read_word(address + 12);
        const u32 funct3 = w3 & 0x7FFu;
        // Addition commutes, so the base and the scaled index are accepted in either operand
        // order.
        if (op(w3) != 0 || (funct3 != 0x20u && funct3 != 0x21u) || rd(w3) != reg ||
            !((rs(w3) == reg && rt(w3) == scaled) || (rs(w3) == scaled && rt(w3) == reg)))
            return false;
        // The load must use the table register as both base and destination, since the jr that
        // follows goes through it.
        const u32 w4 = ctx->read_word(address + 16);
        if (op(w4) != 0x23u || rs(w4) != reg || rt(w4) != reg) return false;
        u32 w5 = ctx->read_word(address + 20);
        // One nop may fill the load delay slot before the jr, which then sits a word later.
        if (w5 == 0) w5 = ctx->read_word(address + 24);
        // Only after the final jr matches is the table read: base 0x80020000, index 3 and offset
        // 0x10 take the word at 0x8002001C.
        if (!is_jr(w5, reg)) return false;
        *target = ctx->read_word(built + 4 * ctx->gpr[index] + sext16(w4));
        return true;
    }
    return false;
}

[[noreturn]] void misaligned_report(CPUState *ctx, u32 address) {
    std::string report = fmt::format(
        "DISPATCH FATAL: misaligned target 0x{:08X}\n  aligned form: 0x{:08X}\n  physical:     0x{:08X}\n"
        "  cpu->pc:      0x{:08X}\n  $ra:          0x{:08X}\n  $t9:          0x{:08X}\n  $v0:          0x{:08X}\n"
        "  $a0:          0x{:08X}\n  $a1:          0x{:08X}\n  $a2:          0x{:08X}\n  $a3:          0x{:08X}\n"
        "  COP0_EPC:     0x{:08X}\n  COP0_SR:      0x{:08X}\n  COP0_Cause:   0x{:08X}\n",
        address, address & ~3u, address & 0x1FFFFFFFu, ctx->pc, ctx->gpr[31], ctx->gpr[25], ctx->gpr[2], ctx->gpr[4],
        ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR],
        ctx->cop0[PSX_COP0_CAUSE]);
    u32 tail[32];
    u64 total = 0;
    const u32 shown = fntrace_dispatch_tail(tail, 32, &total);
    report += fmt::format("\n  dispatch_tail (last {} of {}):\n", shown, total);
    for (u32 i = 0; i < shown; ++i) report += fmt::format("    [{:3}] 0x{:08X}\n", i, tail[i]);
    const u8 *ram = memory_get_ram_ptr();
    // The raw value and its aligned form are both searched, because the word in memory that led
    // here may hold either one.
    const u32 looked_for[2] = {address, address & ~3u};
    for (u32 value : looked_for) {
        report += fmt::format("\n  RAM scan for 0x{:08X}:\n", value);
        u32 found = 0;
        // Looks at aligned words only and stops after 16 matches, so a common value can't flood
        // the report. A null RAM pointer skips the scan and reports nothing found.
        for (u32 off = 0; ram && off + 4 <= g_psx_ram_size && found < 16; off += 4) {
            u32 word;
            std::memcpy(&word, ram + off, 4);
            if (word == value) {
                report += fmt::format("    RAM[0x{:08X}] = 0x{:08X}\n", 0x80000000u | off, word);
                ++found;
            }
        }
        if (found == 0) report += "    (not found in live PSX RAM)\n";
    }
    if (report.size() > REPORT_MAX) report.resize(REPORT_MAX);
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    trap_crash(report.c_str());
}

}  // namespace

int psx_crash_file_write(const char *message) {
    // A new file beside the target, renamed over it: a link at the target is
    // replaced, never followed, and a crash mid-write leaves the old report.
    char temp[64];
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::snprintf(temp, sizeof temp, "%s.%d.%d.tmp", PSX_CRASH_FILE, int(::getpid()), attempt);
        // O_EXCL refuses a name that already exists, and EEXIST moves on to the next of 16
        // attempts. Any other error would repeat, so it ends the loop.
        fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        std::fprintf(stderr, "vexilcast: %s: cannot create the crash report: %s\n", PSX_CRASH_FILE, std::strerror(errno));
        return 0;
    }
    // A null message still produces a file, holding just the newline.
    const std::string text = std::string(message ? message : "") + "\n";
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // write may accept only part of the text; done carries the progress and EINTR retries the
        // same piece.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // fsync and close stand to the left of && so that they run even after a failed write;
    // otherwise the descriptor would stay open.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The rename comes last, once the data has been synced, and only when every earlier step
    // succeeded.
    if (ok && ::rename(temp, PSX_CRASH_FILE) == 0) return 1;
    std::fprintf(stderr, "vexilcast: %s: cannot write the crash report: %s\n", PSX_CRASH_FILE, std::strerror(errno));
    ::unlink(temp);
    return 0;
}

void trap_crash(const char *message) {
    // The file must be written first, because the halt does not return. Its result is ignored so
    // that a full disk can't prevent the halt.
    psx_crash_file_write(message);
    psx_fatal_halt(message);
}

void trap_crashf(const char *format, ...) {
    // Longer messages are cut to 2047 characters plus the terminator.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    trap_crash(text);
}

void psx_break(CPUState *, u32 code, u32 pc) { trap_crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code); }

void psx_arith_overflow(CPUState *ctx) { trap_crashf("OVERFLOW @ PC=0x%08X", ctx->pc); }

void psx_unaligned_access(CPUState *ctx, u32 address, u32 pc) {
    // The words of a guest game table, shown for diagnosis.
    std::string text = fmt::format(
        "ADEL: addr=0x{:08X} PC=0x{:08X} ra=0x{:08X} v0=0x{:08X} a0=0x{:08X} t9=0x{:08X} (hit #{})\n"
        "  Callback table at 0x800DFEE0:",
        address, pc, ctx->gpr[31], ctx->gpr[2], ctx->gpr[4], ctx->gpr[25], 1);
    // The eleven words run from 0x800DFEE0 to 0x800DFF08; the mask printed next is the word right
    // after them, at 0x800DFF0C.
    for (u32 i = 0; i < 11; ++i) text += fmt::format(" [{}]=0x{:08X}", i, psx_peek_word_untraced(0x800DFEE0u + 4 * i));
    text += fmt::format("\n  Mask=0x{:08X} s0=0x{:08X} s1=0x{:08X} s2=0x{:08X}", psx_peek_word_untraced(0x800DFF0Cu),
                        ctx->gpr[16], ctx->gpr[17], ctx->gpr[18]);
    trap_crash(text.c_str());
}

void psx_unknown_dispatch(CPUState *ctx, u32 address, u32 key) {
    // A null target is handled before anything reads guest memory at the address; pc 0 with reason
    // 4 is also how the survive-and-log path ends.
    if (address == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    // Inside an exception the sentinel ends it through the longjmp, with pc cleared beforehand.
    // Outside one it is counted and then handled like any other address.
    if (address == PSX_EXCEPTION_SENTINEL) {
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        ++s_sentinel_hits;
    }
    if (key == KEY_KERNEL_NO_BODY) {
        ctx->pc = 0;
        return;
    }
    // Has to precede the shape test, which reads whole words at address. The report does not
    // return.
    if (address & 3u) misaligned_report(ctx, address);
    u32 target;
    // A recognised shape continues at its target with no record and no fail-fast, so only
    // addresses that can't be continued reach the hook below.
    if (jump_shape_target(ctx, address, &target)) {
        ctx->pc = target;
        return;
    }
    // Recorded before the fail-fast test, so the entry exists both when the run ends here and when
    // it survives.
    if (g_psx_hooks.unknown_dispatch_record)
        g_psx_hooks.unknown_dispatch_record(address, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    if (fail_fast()) {
        if (g_psx_hooks.crash_trace_dump) g_psx_hooks.crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        trap_crashf("FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
                    "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                    "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                    "instead)\n",
                    address, address & 0x1FFFFFFFu, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    }
    g_pc0_reason = 4;
    ctx->pc = 0;
}

u64 psx_unknown_dispatch_sentinel_count() { return s_sentinel_hits; }

void psx_ra_tripwire(CPUState *ctx, u32 previous_ra, u32 pc, u32 site) {
    // Needs a change to 1: when the previous value was already 1, the culprit ran earlier and this
    // site would mislead.
    if (g_ra_tripwire.latched || ctx->gpr[31] != 1 || previous_ra == 1) return;
    g_ra_tripwire = {site, previous_ra, pc, psx_host_frame(), u32(psx_get_in_exception()), ctx->gpr[29], 1};
}

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp) {
    const u32 frame = psx_host_frame();
    // The very first bail is kept apart from the ledger, with its stack pointers and exception
    // state, until psx_bail_ledger_reset.
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame;
        g_bail_first_in_exc = psx_get_in_exception();
    }
    // The mask works as a modulo because the slot count is a power of two, and the products may
    // wrap. With wild_pc 0 and site_ra 0x80010004 the home slot is 708.
    const u32 home = (wild_pc * u32(-457) ^ site_ra * 433u) & (PSX_BAIL_LEDGER_SLOTS - 1);
    for (u32 probe = 0; probe < BAIL_PROBES; ++probe) {
        PsxBailRecord &r = s_bail_ledger[(home + probe) & (PSX_BAIL_LEDGER_SLOTS - 1)];
        // A repeat updates just the hit count and the latest frame; the stack pointers stay those
        // of the pair's first bail.
        if (r.used && r.site_ra == site_ra && r.wild_pc == wild_pc) {
            ++r.hits;
            r.frame = frame;
            return;
        }
        if (!r.used) {
            r = {site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
            ++s_bail_unique;
            return;
        }
    }
    // With all 16 probed slots held by other pairs, the hit is added to the home slot's record and
    // the unique count does not grow.
    ++s_bail_ledger[home].hits;
}

int psx_bail_ledger_top(PsxBailRecord *top, u32 *unique) {
    const PsxBailRecord *best = nullptr;
    for (const PsxBailRecord &r : s_bail_ledger)
        if (r.used && (!best || r.hits > best->hits)) best = &r;
    // Written before the empty check, so the caller gets a count of 0 even when no record is
    // returned. On equal hits the lowest slot wins.
    if (unique) *unique = s_bail_unique;
    if (!best) return 0;
    if (top) *top = *best;
    return 1;
}

void psx_bail_ledger_reset() {
    // Clears records and first-bail values together, so the next bail latches afresh. The sentinel
    // count is kept.
    for (PsxBailRecord &r : s_bail_ledger) r = PsxBailRecord{};
    s_bail_unique = 0;
    s_bail_first_latched = false;
    g_bail_first_site_ra = g_bail_first_wild_pc = g_bail_first_site_sp = g_bail_first_guest_sp = 0;
    g_bail_first_frame = 0;
    g_bail_first_in_exc = 0;
}
