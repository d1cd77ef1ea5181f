// Host functions that replace guest functions by guest address, checked
// against the guest code they were written for.
#pragma once

#include <cstddef>

#include "cpu_state.h"

// Non-zero when it handled the call (the dispatcher then continues at r31).
using FuncOverrideFn = int (*)(CPUState *ctx);
// Calls fn itself, inside the owner's scope.
using FuncOverrideOwnerWrapper = int (*)(CPUState *ctx, FuncOverrideFn fn, void *owner_context);

inline constexpr u32 FUNC_OVERRIDE_MAX = 128;
inline constexpr u32 FUNC_OVERRIDE_NAME_BYTES = 64;
inline constexpr u32 FUNC_OVERRIDE_MAX_GUARDS = 4;

struct FuncOverrideEntry {
    char name[FUNC_OVERRIDE_NAME_BYTES];
    u32 phys;
    FuncOverrideFn fn;
    FuncOverrideOwnerWrapper owner_wrapper;
    void *owner_context;
    u64 hits;
    u64 guard_mismatches;
    u32 guards[FUNC_OVERRIDE_MAX_GUARDS];
    u32 guard_count;
    s32 package_armed;
    s32 cycles;  // charged per handled call; -1 and 0 charge nothing
};

// Registration results.
enum : int {
    FUNC_OVERRIDE_OK = 0,
    FUNC_OVERRIDE_FULL = 1,
    FUNC_OVERRIDE_INVALID = 2,
    FUNC_OVERRIDE_DUPLICATE = 3,
};

int func_override_add(const char *name, u32 address, FuncOverrideFn fn, s32 cycles);
int func_override_add_guarded(const char *name, u32 address, FuncOverrideFn fn, const u32 *guards, u32 guard_count,
                              s32 cycles);
int func_override_add_package(const char *name, u32 address, FuncOverrideFn fn, const u32 *guards, u32 guard_count,
                              s32 cycles);
int func_override_add_package_scoped(const char *name, u32 address, FuncOverrideFn fn, const u32 *guards,
                                     u32 guard_count, s32 cycles, FuncOverrideOwnerWrapper wrapper,
                                     void *owner_context);

// Sets the dispatcher's override hook when an entry exists, else clears it.
void func_override_install();
// Drops every package-armed entry; returns how many.
int func_override_reset_package_armed();
// Drops every entry and clears the hook.
void func_override_reset_all();
int func_override_active();
// From inside an override: run guest code at address as a call returning to return_address.
void func_override_guest_call(CPUState *ctx, u32 address, u32 return_address);
// From inside an override: run the overridden guest function itself, once.
void func_override_call_original(CPUState *ctx);

int func_override_count();
int func_override_get(int index, char *name, size_t name_size, u32 *address, u64 *hits);
int func_override_get_ex(int index, char *name, size_t name_size, u32 *address, u64 *hits, u64 *guard_mismatches,
                         u32 *guard_count, s32 *cycles);

// The hook the dispatcher calls with a physical address; 1 when an override ran.
int func_override_dispatch(CPUState *ctx, u32 phys);
