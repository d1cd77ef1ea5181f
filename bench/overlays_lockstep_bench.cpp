// What the interpreter's diagnostics cost: the dispatch -> interpret ->
// return round trip and the load/store loop with lockstep off and the probes
// unarmed (compare against a build without the diagnostics), and guest
// memory accesses per second while a lockstep recording runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cpu_state.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#if __has_include("dirty_ram_lockstep.h")
#include "dirty_ram_lockstep.h"
// Defined only where the header exists, so the file still builds without the recorder and simply
// drops the recording benchmark.
#define VX_HAVE_LOCKSTEP 1
#endif

namespace {

constexpr u32 CODE = 0x80100000u;
constexpr u32 DATA = 0x80180000u;
constexpr u32 STOP = 0x80100F00u;

// Fields are not masked, so registers and shift amounts must stay below 32 or they spill into
// their neighbours. addu(4, 2, 3) gives 0x00432021.
constexpr u32 r_type(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask lets negative offsets through: -14 arrives as 0xFFFFFFF2 and is stored as 0xFFF2,
// leaving the register and opcode fields intact.
constexpr u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(0x21, rs, rt, rd); }
constexpr u32 or_(u32 rd, u32 rs, u32 rt) { return r_type(0x25, rs, rt, rd); }
constexpr u32 jr(u32 rs) { return r_type(0x08, rs, 0, 0); }
constexpr u32 addiu(u32 rt, u32 rs, s32 imm) { return i_type(9, rs, rt, u32(imm)); }
constexpr u32 andi(u32 rt, u32 rs, u32 imm) { return i_type(0x0C, rs, rt, imm); }
constexpr u32 lui(u32 rt, u32 imm) { return i_type(0x0F, 0, rt, imm); }
constexpr u32 lw(u32 rt, s32 off, u32 base) { return i_type(0x23, base, rt, u32(off)); }
constexpr u32 sw(u32 rt, s32 off, u32 base) { return i_type(0x2B, base, rt, u32(off)); }
constexpr u32 lhu(u32 rt, s32 off, u32 base) { return i_type(0x25, base, rt, u32(off)); }
constexpr u32 sb(u32 rt, s32 off, u32 base) { return i_type(0x28, base, rt, u32(off)); }
constexpr u32 beq(u32 rs, u32 rt, s32 off) { return i_type(4, rs, rt, u32(off)); }

// An endless loop of 15 instructions, seven of which access memory. The branch at index 13 counts
// from its delay slot at 14, so -14 leads back to index 0. Register 16 advances by 16 per pass and
// is rebuilt as 0x80180000 | (r16 & 0xFFF0), so after 0x8018FFF0 it wraps to 0x80180000 and never
// runs into other memory.
const std::vector<u32> k_load_store = {
    lw(2, 0, 16), lw(3, 4, 16), addu(4, 2, 3), sw(4, 8, 16), lhu(5, 2, 16), addiu(5, 5, 1), sb(5, 12, 16),
    lw(6, 8, 16), addiu(16, 16, 16), andi(7, 16, 0xFFF0), lui(8, 0x8018), or_(16, 8, 7), sw(6, 0, 16),
    beq(0, 0, -14), addiu(9, 9, 1),
};

// Resets everything first and copies the code in last. Callers set their own registers afterwards,
// since the CPU reset comes in here.
void init_machine(CPUState *ctx, const std::vector<u32> &code) {
    bench_load_blank_bios();
    psx_set_core_hooks(nullptr);
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    // With SR at zero the interrupt enable bits are clear, so no interrupt diverts the measured
    // code.
    ctx->cop0[PSX_COP0_SR] = 0;
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
    dirty_ram_dispatch_reset_for_boot();
    std::memcpy(memory_get_ram_ptr() + (CODE & 0x1FFFFF), code.data(), code.size() * 4);
}

// A leaf function in dirty RAM, entered and left through the dirty-RAM dispatch.
void BM_DispatchInterpretReturn(benchmark::State &state) {
    CPUState ctx;
    // The fourth instruction sits in the delay slot of jr, so it still runs before control reaches
    // STOP.
    init_machine(&ctx, {addiu(2, 2, 1), addu(3, 3, 2), jr(31), addiu(4, 4, 1)});
    for (auto _ : state) {
        ctx.gpr[31] = STOP;
        dirty_ram_dispatch(&ctx, CODE, STOP);
    }
    benchmark::DoNotOptimize(ctx.gpr[2]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchInterpretReturn);

// Steps the interpreter directly, without the dispatch. The caller keeps pc, so a batch may stop
// in the middle of a pass and the next one resumes there.
void run_load_store(CPUState *ctx, u32 *pc, int count) {
    for (int i = 0; i < count; ++i) {
        u32 next;
        // A nonzero result means control went elsewhere and the new address is in ctx->pc;
        // otherwise next holds it.
        const int left = exec_one_fetched(ctx, *pc, fetch_word(*pc), &next);
        *pc = left ? ctx->pc : next;
    }
}

void BM_InterpLoadStoreLoop(benchmark::State &state) {
    CPUState ctx;
    init_machine(&ctx, k_load_store);
    ctx.gpr[16] = DATA;
    u32 pc = CODE;
    // A large batch spreads the cost of the benchmark's own loop over 65536 steps.
    constexpr int kBatch = 1 << 16;
    for (auto _ : state) run_load_store(&ctx, &pc, kBatch);
    benchmark::DoNotOptimize(ctx.gpr[2]);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_InterpLoadStoreLoop);

#ifdef VX_HAVE_LOCKSTEP
// Items are recorded guest memory accesses; each recording stays below the trace size.
void BM_RecordLoadStoreLoop(benchmark::State &state) {
    CPUState ctx;
    init_machine(&ctx, k_load_store);
    ctx.gpr[16] = DATA;
    u32 pc = CODE;
    // A quarter of the batch above, to keep one recording within the trace.
    constexpr int kBatch = 1 << 14;
    u64 accesses = 0;
    for (auto _ : state) {
        if (!ls_shadow_record_begin()) {
            state.SkipWithError("recording refused");
            return;
        }
        run_load_store(&ctx, &pc, kBatch);
        u32 n = 0;
        // Begin and end are timed along with the steps. The count in n covers this recording
        // alone, hence the running total.
        ls_shadow_record_end(&n, nullptr);
        accesses += n;
    }
    benchmark::DoNotOptimize(ctx.gpr[2]);
    state.SetItemsProcessed(s64(accesses));
}
BENCHMARK(BM_RecordLoadStoreLoop);
#endif

}  // namespace

BENCHMARK_MAIN();
