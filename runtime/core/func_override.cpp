/*
 * Keeps a table of host functions keyed by physical guest address and runs them in place of the
 * guest code. The add functions fill the table through add_entry; func_override_install then has
 * to be called so that the dispatcher's hook is set. func_override_dispatch finds the entry,
 * compares its guard words with guest memory and calls the host function. Two shared addresses,
 * s_active_phys and s_bypass_phys, tell which override is running and which one is to be passed
 * over next, with 0 meaning none.
 */
#include "func_override.h"

#include <cstdio>

#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_memory.h"

namespace {

FuncOverrideEntry s_entries[FUNC_OVERRIDE_MAX];
u32 s_count = 0;
u32 s_active_phys = 0;
u32 s_bypass_phys = 0;

int add_entry(const char *name, u32 address, FuncOverrideFn fn, const u32 *guards, u32 guard_count, u32 min_guards,
              s32 cycles, s32 package_armed, FuncOverrideOwnerWrapper wrapper, void *owner_context) {
    const u32 phys = address & 0x1FFFFFFFu;
    // Address 0 is refused because 0 means none in s_active_phys and s_bypass_phys.
    if (!fn || cycles < -1 || guard_count < min_guards || guard_count > FUNC_OVERRIDE_MAX_GUARDS ||
        (guard_count && !guards) || phys == 0)
        return FUNC_OVERRIDE_INVALID;
    // Addresses are compared without segment bits, so 0x80010000 and 0xA0010000 are duplicates.
    for (u32 i = 0; i < s_count; ++i)
        if (s_entries[i].phys == phys) return FUNC_OVERRIDE_DUPLICATE;
    if (s_count >= FUNC_OVERRIDE_MAX) return FUNC_OVERRIDE_FULL;
    FuncOverrideEntry &e = s_entries[s_count++];
    e = FuncOverrideEntry{};
    std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    e.phys = phys;
    e.fn = fn;
    e.owner_wrapper = wrapper;
    e.owner_context = owner_context;
    for (u32 i = 0; i < guard_count; ++i) e.guards[i] = guards[i];
    e.guard_count = guard_count;
    e.package_armed = package_armed;
    e.cycles = cycles;
    return FUNC_OVERRIDE_OK;
}

}  // namespace

int func_override_add(const char *name, u32 address, FuncOverrideFn fn, s32 cycles) {
    return add_entry(name, address, fn, nullptr, 0, 0, cycles, 0, nullptr, nullptr);
}

int func_override_add_guarded(const char *name, u32 address, FuncOverrideFn fn, const u32 *guards, u32 guard_count,
                              s32 cycles) {
    return add_entry(name, address, fn, guards, guard_count, 1, cycles, 0, nullptr, nullptr);
}

// Package entries may come without guards, and their package_armed mark is what
// func_override_reset_package_armed selects by.
int func_override_add_package(const char *name, u32 address, FuncOverrideFn fn, const u32 *guards, u32 guard_count,
                              s32 cycles) {
    return add_entry(name, address, fn, guards, guard_count, 0, cycles, 1, nullptr, nullptr);
}

int func_override_add_package_scoped(const char *name, u32 address, FuncOverrideFn fn, const u32 *guards,
                                     u32 guard_count, s32 cycles, FuncOverrideOwnerWrapper wrapper,
                                     void *owner_context) {
    if (!wrapper || !owner_context) return FUNC_OVERRIDE_INVALID;
    return add_entry(name, address, fn, guards, guard_count, 0, cycles, 1, wrapper, owner_context);
}

int func_override_dispatch(CPUState *ctx, u32 phys) {
    FuncOverrideEntry *entry = nullptr;
    for (u32 i = 0; i < s_count; ++i) {
        if (s_entries[i].phys == phys) {
            entry = &s_entries[i];
            break;
        }
    }
    if (!entry) return 0;
    // The bypass is used up by one dispatch, so a recursive call from the guest function to itself
    // meets the override again.
    if (phys == s_bypass_phys) {
        s_bypass_phys = 0;
        return 0;
    }
    const u32 base = phys | 0x80000000u;
    for (u32 i = 0; i < entry->guard_count; ++i) {
        // Guard i is the word at base + 4 * i: with phys 0x10000, guard 1 is compared with the
        // word at 0x80010004. One mismatch leaves the call to the guest code.
        if (psx_peek_word_untraced(base + 4 * i) != entry->guards[i]) {
            ++entry->guard_mismatches;
            return 0;
        }
    }
    // Saved because a host function can dispatch guest code that reaches another override.
    const u32 previous_active = s_active_phys;
    s_active_phys = phys;
    ++entry->hits;
    const int handled = entry->owner_wrapper ? entry->owner_wrapper(ctx, entry->fn, entry->owner_context) : entry->fn(ctx);
    s_active_phys = previous_active;
    // A declined call charges no cycles, though it has already counted as a hit.
    if (!handled) return 0;
    if (entry->cycles > 0) psx_advance_cycles(u32(entry->cycles));
    return 1;
}

void func_override_install() { g_psx_func_override_hook = s_count ? func_override_dispatch : nullptr; }

int func_override_reset_package_armed() {
    u32 kept = 0;
    // Packs the kept entries forward in place, in order; kept never passes i, so no unread entry
    // is overwritten. Indexes for func_override_get may shift.
    for (u32 i = 0; i < s_count; ++i)
        if (!s_entries[i].package_armed) s_entries[kept++] = s_entries[i];
    const int dropped = int(s_count - kept);
    s_count = kept;
    if (dropped) {
        s_active_phys = 0;
        s_bypass_phys = 0;
        func_override_install();
    }
    return dropped;
}

void func_override_reset_all() {
    s_count = 0;
    s_active_phys = 0;
    s_bypass_phys = 0;
    func_override_install();
}

int func_override_active() { return s_active_phys != 0 ? 1 : 0; }

// Only r31 is put back; other registers stay as the guest call left them, so its results can be
// read.
void func_override_guest_call(CPUState *ctx, u32 address, u32 return_address) {
    const u32 saved_ra = ctx->gpr[31];
    ctx->gpr[31] = return_address;
    psx_dispatch_call(ctx, address, return_address);
    ctx->gpr[31] = saved_ra;
}

void func_override_call_original(CPUState *ctx) {
    if (!s_active_phys) return;
    const u32 previous_bypass = s_bypass_phys;
    const u32 saved_ra = ctx->gpr[31];
    // Marks the address being overridden, so the dispatch below falls through to the guest code
    // instead of calling the override again.
    s_bypass_phys = s_active_phys;
    psx_dispatch_call(ctx, s_active_phys | 0x80000000u, saved_ra);
    ctx->gpr[31] = saved_ra;
    s_bypass_phys = previous_bypass;
}

int func_override_count() { return int(s_count); }

int func_override_get(int index, char *name, size_t name_size, u32 *address, u64 *hits) {
    return func_override_get_ex(index, name, name_size, address, hits, nullptr, nullptr, nullptr);
}

int func_override_get_ex(int index, char *name, size_t name_size, u32 *address, u64 *hits, u64 *guard_mismatches,
                         u32 *guard_count, s32 *cycles) {
    if (index < 0 || u32(index) >= s_count) return 0;
    const FuncOverrideEntry &e = s_entries[index];
    if (name && name_size) std::snprintf(name, name_size, "%s", e.name);
    if (address) *address = e.phys;
    if (hits) *hits = e.hits;
    if (guard_mismatches) *guard_mismatches = e.guard_mismatches;
    if (guard_count) *guard_count = e.guard_count;
    if (cycles) *cycles = e.cycles;
    return 1;
}
