// The dispatcher loop: turns guest addresses into compiled host functions in
// the system's order of precedence, and the game table lookups.
#include "psx_dispatch.h"

#include "dirty_ram.h"
#include "fntrace.h"
#include "idle_skip.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "traps.h"

PsxDispatchHook g_psx_bios_hle_hook = nullptr;
PsxDispatchHook g_psx_func_override_hook = nullptr;
int g_psx_mod_guest_functions = 0;

// Nesting count of psx_dispatch_impl, taken back on every exit path. Only the call that read 0 on
// entry checks interrupts on its way out and flattens bails.
s32 g_psx_dispatch_depth = 0;
// Raised when a callee came back with a stack or return address its caller did not expect. While
// it is 1, nested dispatch calls return one after another until one finds its own stop address and
// entry stack pointer again, or the outermost call takes over.
int g_psx_call_bail = 0;
u64 g_psx_bail_first = 0;
u64 g_psx_bail_resolved = 0;
u64 g_psx_bail_flattened = 0;
u64 g_dispatch_static_hits = 0;
u64 g_psx_segment_misses = 0;
u32 g_psx_last_fn_entry = 0;
u32 g_psx_last_block = 0;
s32 g_psx_cps_mode = 0;

namespace {

PsxGameDispatchTables s_game{};
const PsxBiosDispatchRecord *s_bios_records = nullptr;
u32 s_bios_count = 0;

constexpr u32 T0 = 8;
constexpr u32 SHELL_CODE_LO = 0x30000u;
constexpr u32 SHELL_CODE_HI = 0x43D43u;
constexpr u32 SHELL_ROM_DELTA = 0x1FBDA500u;  // ROM key = RAM address + delta
constexpr u32 KERNEL_LO = 0x500u;
constexpr u32 KERNEL_HI = 0x4B9Fu;
constexpr u32 KERNEL_ROM_LO = 0x1FC1E4D4u;
constexpr u32 KERNEL_ROM_HI = 0x1FC22B73u;
constexpr u32 KERNEL_ROM_DELTA = 0x1FC1DFD4u;

inline bool in_scratchpad(u32 sp) {
    const u32 phys = sp & 0x1FFFFFFFu;
    return phys >= 0x1F800000u && phys <= 0x1F8003FFu;
}

// The subtraction is unsigned, so an address below the text wraps to a huge offset and fails the
// same bound. Index slots are one-based, with 0 for no entry. The final compare uses the full
// address, so an alias through another segment does not match.
const PsxGameDispatchEntry *game_lookup(u32 address) {
    if (address & 3u) return nullptr;
    const u32 off = (address & 0x1FFFFFFFu) - PSX_GAME_TEXT_LO;
    if (off > 0x29FC8u || !s_game.index) return nullptr;
    const u16 slot = s_game.index[off / 4];
    if (slot == 0 || slot > s_game.entry_count) return nullptr;
    const PsxGameDispatchEntry *entry = &s_game.entries[slot - 1];
    return entry->address == address ? entry : nullptr;
}

// The entry's source ranges as (address, length) pairs; the range holding
// `from` is cut to start there.
bool entry_ranges_native(const PsxGameDispatchEntry *entry, u32 from, bool full) {
    if (entry->range_count == 0 || entry->first_range + entry->range_count > s_game.range_count) return false;
    constexpr u32 MAX_PAIRS = 16;
    u32 pairs[2 * MAX_PAIRS];
    const u32 count = entry->range_count < MAX_PAIRS ? entry->range_count : MAX_PAIRS;
    const u32 from_phys = from & 0x1FFFFFFFu;
    for (u32 i = 0; i < count; ++i) {
        const PsxCodeRange &r = s_game.ranges[entry->first_range + i];
        u32 start = r.start, length = r.length;
        const u32 start_phys = start & 0x1FFFFFFFu;
        // Code before the entry point does not run, so changes there must not block it: a
        // 0x100-byte range entered at offset 0x40 is checked for its last 0xC0 bytes only. With
        // full set, the whole range counts.
        if (!full && from_phys > start_phys && from_phys - start_phys < length) {
            length -= from_phys - start_phys;
            start += from_phys - start_phys;
        }
        pairs[2 * i] = start;
        pairs[2 * i + 1] = length;
    }
    return dirty_ram_text_native_ok_ranges(pairs, count) != 0;
}

int dirty_dispatch(CPUState *ctx, u32 address, u32 stop) {
    return g_psx_hooks.dirty_ram_dispatch ? g_psx_hooks.dirty_ram_dispatch(ctx, address, stop) : 0;
}

// The BIOS call vectors at 0xA0, 0xB0 and 0xC0 hold tiny jump stubs that are
// run in place rather than translated.
bool run_trampoline(CPUState *ctx, u32 address, u32 f) {
    // The mask drops the segment bits and bit 4, which folds 0xB0 onto 0xA0; 0xC0 differs in other
    // bits and needs its own test.
    if ((address & 0x1FFFFFEFu) != 0xA0u && f != 0xC0u) return false;
    const u32 w0 = ctx->read_word(f), w1 = ctx->read_word(f + 4), w2 = ctx->read_word(f + 8),
              w3 = ctx->read_word(f + 12);
    u32 target;
    // Short form: load a signed 16-bit constant into T0, jump through T0, then an empty delay
    // slot. Each of the three instructions is still charged its fetch and cycle step, so guest
    // timing matches a real run.
    if ((w0 >> 16) == 0x2408u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        const u32 masks[3] = {1u << T0, 1u << T0, 0};
        for (u32 i = 0; i < 3; ++i) {
            psx_icache_fetch(ctx, address + 4 * i);
            psx_cyc_step(ctx, masks[i]);
        }
        target = u32(s32(s16(w0 & 0xFFFFu)));
    } else if ((w0 >> 16) == 0x3C08u && (w1 >> 16) == 0x2508u && w2 == 0x01000008u && w3 == 0) {
        const u32 masks[4] = {1u << T0, 1u << T0, (1u << T0) | 1u, 1u};
        for (u32 i = 0; i < 4; ++i) {
            psx_icache_fetch(ctx, address + 4 * i);
            psx_cyc_step(ctx, masks[i]);
        }
        // The low half is sign-extended, as the add instruction does it: halves 0x0001 and 0x8000
        // give 0x10000 - 0x8000 = 0x8000.
        target = ((w0 & 0xFFFFu) << 16) + u32(s32(s16(w1 & 0xFFFFu)));
    } else {
        return false;
    }
    // T0 must hold the target as if the stub had run, and the nonzero pc makes the dispatch loop
    // continue there.
    ctx->gpr[T0] = target;
    ctx->pc = target;
    return true;
}

bool run_hooks(CPUState *ctx, u32 address, u32 f) {
    // The mod hook sees the full guest address and leaves pc to say what comes next; the two hooks
    // below get the physical address and are resumed at the return address in register 31.
    if (g_psx_mod_guest_functions && g_psx_hooks.mod_dispatch_guest_function &&
        g_psx_hooks.mod_dispatch_guest_function(ctx, address))
        return true;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, f)) {
        ctx->pc = ctx->gpr[31];
        return true;
    }
    if (run_trampoline(ctx, address, f)) return true;
    if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, f)) {
        ctx->pc = ctx->gpr[31];
        return true;
    }
    return false;
}

const PsxBiosDispatchRecord *bios_lookup(u32 key) {
    // Binary search, so the records must be sorted by ascending key. An empty table returns here
    // because count - 1 would wrap, and the stop at mid 0 below keeps high from wrapping the same
    // way.
    if (s_bios_count == 0) return nullptr;
    u32 low = 0, high = s_bios_count - 1;
    while (low <= high) {
        const u32 mid = (low + high) / 2;
        const u32 k = s_bios_records[mid].key;
        if (k == key) return &s_bios_records[mid];
        if (k < key) low = mid + 1;
        else if (mid == 0) break;
        else high = mid - 1;
    }
    return nullptr;
}

// The BIOS table's physical key of a guest address.
u32 bios_key(u32 address) {
    // RAM addresses lose segment and mirror bits, then shell code moves to its ROM key: with 2 MiB
    // of RAM, 0x80230000 becomes 0x30000 and then 0x1FC0A500. The kernel goes the other way, from
    // ROM to RAM: 0x1FC1E4D4 becomes 0x500.
    const u32 f = address & 0x1FFFFFFFu;
    if ((address & 0x1F800000u) == 0) {
        const u32 key = f & g_psx_ram_mask;
        return key >= SHELL_CODE_LO && key <= SHELL_CODE_HI ? key + SHELL_ROM_DELTA : key;
    }
    return f >= KERNEL_ROM_LO && f <= KERNEL_ROM_HI ? f - KERNEL_ROM_DELTA : f;
}

void bios_table(CPUState *ctx, u32 address, u32 key, u32 stop) {
    const PsxBiosDispatchRecord *rec = bios_lookup(key);
    const bool kernel_key = key >= KERNEL_LO && key <= KERNEL_HI;
    // A kernel body may run only while its RAM copy is still approved; otherwise it is treated as
    // having no record and goes to the dirty-RAM dispatcher.
    if (rec && kernel_key && !psx_kernel_bless_dispatchable(key)) rec = nullptr;
    if (!rec) {
        if (!dirty_dispatch(ctx, address, stop)) psx_unknown_dispatch(ctx, address, key);
        return;
    }
    g_debug_current_func_addr = key;
    g_psx_last_fn_entry = address;
    u32 canonical;
    if (kernel_key) canonical = key;
    else if (key >= SHELL_CODE_LO + SHELL_ROM_DELTA && key <= SHELL_CODE_HI + SHELL_ROM_DELTA)
        canonical = key + 0x60425B00u;
    else canonical = key | 0xA0000000u;
    // The XOR exceeds 0x1FFFFFFF exactly when the top three bits differ, meaning the call used
    // another segment than the canonical one. It is only counted and reported; the same body runs.
    if ((address ^ canonical) > 0x1FFFFFFFu) {
        ++g_psx_segment_misses;
        if (g_psx_hooks.record_segment_miss)
            g_psx_hooks.record_segment_miss(1, address, canonical, ctx->gpr[31], ctx->gpr[29]);
    }
    rec->body(ctx);
    ++g_dispatch_static_hits;
}

void dispatch_step(CPUState *ctx, u32 address, u32 stop) {
    fntrace_record(ctx, address);
    // Cleared before anything runs, so that a pc of 0 afterwards means the callee set no further
    // target.
    ctx->pc = 0;
    const u32 f = address & 0x1FFFFFFFu;
    if (run_hooks(ctx, address, f)) {
        // Only the text tracking's page bookkeeping is wanted here.
        if (f >= SHELL_CODE_LO && f <= 0x39FFFu) dirty_ram_text_native_ok(f);
        return;
    }
    const u32 key = bios_key(address);
    // Once the game has started, this range may hold other code than the shell, so the dirty-RAM
    // dispatcher is asked first and the BIOS table serves only what it declines.
    if (f >= SHELL_CODE_LO && f <= SHELL_CODE_HI && fntrace_is_game_started()) {
        if (f < 0x3A000u) dirty_ram_text_native_ok(f);
        if (dirty_dispatch(ctx, address, stop)) return;
    } else if (f >= SHELL_CODE_LO && f <= 0x39FFFu) {
        if ((dirty_ram_text_native_ok(f) || dirty_ram_is_dirty(f)) && dirty_dispatch(ctx, address, stop)) return;
    } else if (f >= PSX_GAME_TEXT_LO && f <= 0x2FFFFu) {
        if (dirty_ram_is_dirty(f) && dirty_dispatch(ctx, address, stop)) return;
    }
    bios_table(ctx, address, key, stop);
}

void dispatch_finish(CPUState *ctx, s32 d0, u32 stop) {
    --g_psx_dispatch_depth;
    // A zero pc tells the caller its callee returned. In the outermost call an interrupt check
    // follows; if it leaves pc at stop, that is the normal return and is cleared too, while
    // another target is kept.
    ctx->pc = 0;
    if (d0 == 0) {
        psx_check_interrupts_at(ctx, stop);
        if (ctx->pc == stop) ctx->pc = 0;
    }
}

}  // namespace

// The struct is copied but the arrays it points to are not, so they must outlive their use here.
// Null empties the table.
void psx_game_dispatch_set_tables(const PsxGameDispatchTables *tables) {
    s_game = tables ? *tables : PsxGameDispatchTables{};
}

void psx_dispatch_set_bios_table(const PsxBiosDispatchRecord *records, u32 count) {
    s_bios_records = records;
    s_bios_count = records ? count : 0;
}

int psx_game_address_in_text(u32 address) { return (address & 0x1FFFFFFFu) - PSX_GAME_TEXT_LO <= 0x29FFFu ? 1 : 0; }

int psx_game_is_function_entry(u32 address) { return game_lookup(address) ? 1 : 0; }

int psx_game_text_native_ok(u32 address) {
    const PsxGameDispatchEntry *entry = game_lookup(address);
    return entry && entry_ranges_native(entry, address, false) ? 1 : 0;
}

int psx_game_text_native_ok_full(u32 address) {
    const PsxGameDispatchEntry *entry = game_lookup(address);
    return entry && entry_ranges_native(entry, address, true) ? 1 : 0;
}

int psx_resume_address_runnable(u32 pc) {
    if (pc & 3u) return 0;
    const u32 segment = pc & 0xE0000000u;
    if (segment == 0 || segment == 0x80000000u || segment == 0xA0000000u) {
        const u32 phys = pc & PSX_PHYS_MASK;
        // The 8 MiB RAM window: all of it RAM, or 2 MiB of RAM and its mirrors.
        if (phys < PSX_RAM_8MB) return 1;
        if (phys >= PSX_BIOS_PHYS && phys < PSX_BIOS_PHYS + PSX_BIOS_BYTES) return 1;
    }
    return game_lookup(pc) || bios_lookup(bios_key(pc)) ? 1 : 0;
}

int psx_game_dispatch_has_entries() { return s_game.index && s_game.entry_count ? 1 : 0; }

int psx_dispatch_game_compiled(CPUState *ctx, u32 address) {
    const PsxGameDispatchEntry *entry = game_lookup(address);
    // Returning 0 happens before any state changes, so the caller is free to run the address
    // another way.
    if (!entry || !entry_ranges_native(entry, address, false)) return 0;
    psx_check_interrupts_dispatch_entry(ctx, address);
    // The body reads its starting point from pc, so this must be set after the interrupt check and
    // before the body runs.
    ctx->pc = entry->resume;
    if (!psx_vsync_query_hle_try(ctx, address)) entry->body(ctx);
    return 1;
}

void psx_dispatch_impl(CPUState *ctx, u32 address, u32 stop) {
    const s32 d0 = g_psx_dispatch_depth++;
    const u32 sp0 = ctx->gpr[29];
    for (;;) {
        dispatch_step(ctx, address, stop);
        psx_rfe_escape_check(ctx);
        if (g_psx_call_bail) {
            // The bail ends here only if both pc and stack match this call; pc alone could belong
            // to a deeper recursive call of the same site.
            if (stop != 0 && ctx->pc == stop && ctx->gpr[29] == sp0) {
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                dispatch_finish(ctx, d0, stop);
                return;
            }
            if (d0 != 0) {
                --g_psx_dispatch_depth;
                return;
            }
            // No outer call is left to unwind to, so the loop simply continues at pc with the host
            // stack already unwound.
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            address = ctx->pc;
            continue;
        }
        const u32 next = ctx->pc;
        if (next != 0) {
            if (stop == 0 || next != stop) {
                address = next;
                continue;
            }
            const u32 sp = ctx->gpr[29];
            // A callee may come back on a stack moved between scratchpad and RAM.
            const bool done = in_scratchpad(sp0) == in_scratchpad(sp) ? sp == sp0 : ctx->gpr[31] == stop;
            // Reaching stop on a different stack is not this call's return, as with recursion
            // through the same call site; the loop goes on dispatching from that address.
            if (done) {
                dispatch_finish(ctx, d0, stop);
                return;
            }
            address = next;
            continue;
        }
        // Without a stop address there is nothing to match, so a pc of 0 ends the call.
        if (stop == 0) {
            --g_psx_dispatch_depth;
            if (d0 == 0) psx_check_interrupts(ctx);
            return;
        }
        if (ctx->gpr[29] == sp0 && ctx->gpr[31] == stop) {
            dispatch_finish(ctx, d0, stop);
            return;
        }
        // The callee did not come back the way it was called: bail outwards.
        ctx->pc = ctx->gpr[31];
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        // The outermost call cannot pass a bail outwards, so it clears the flag and carries on at
        // the return address itself.
        if (d0 == 0) {
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            address = ctx->gpr[31];
            continue;
        }
        --g_psx_dispatch_depth;
        return;
    }
}
