/* The interface between the runtime and natively compiled overlay libraries
 * (and BIOS modules): the interface version, the codegen hash and the table
 * of runtime entry points and variable addresses handed to a library once at
 * load. Plain C, so that the libraries' own compiler includes it as it is;
 * the slot order is part of the interface. */
#ifndef PSX_OVERLAY_ABI_H
#define PSX_OVERLAY_ABI_H

#include <stddef.h>
#include <stdint.h>

/* Stands for the exact shape of the tables below. Nothing in C checks a struct's layout across a
   library load, so a library built against another slot order would call through the wrong
   pointer. */
#define PSX_OVERLAY_ABI_VERSION 0x20023u
/* Changes whenever the generated-code contract changes; part of the cache folder name. */
#define PSX_OVERLAY_CODEGEN_HASH 0x3c9d0a17u
/* Counts the reserved slot as well: slots 0 to 54 make 55. Adding a slot without raising this
   number stops the build at the size assertion below. */
#define PSX_OVERLAY_CALLBACK_SLOTS 55

#ifdef __cplusplus
extern "C" {
#endif

/* Declared at file scope because C would otherwise limit a struct first named in a parameter list
   to that one prototype, making the pointer types incompatible. Only pointers cross here, so the
   layout is not needed. */
struct CPUState;

/* Slot 43 points at this: the precise-geometry hooks compiled code calls. */
typedef struct PsxOverlayPgxpHooks {
    void (*load)(struct CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*store)(struct CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
    /* The operands are passed by value next to the result, so the inputs are still known when the
       destination register is also a source, as in ADDU r2, r2, r3. */
    void (*alu)(struct CPUState *ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
    /* Both halves of the result are passed: 0x10000 times 0x10000 arrives as hi 1, lo 0. */
    void (*muldiv)(struct CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs_value,
                   uint32_t rt_value);
    /* Here value comes before address, the reverse of load and store. Both are uint32_t, so the
       compiler accepts swapped arguments without a word. */
    void (*cop2)(struct CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);
} PsxOverlayPgxpHooks;

/* Every member is a single pointer, to a function or to data, so slot n lies at n times the
   pointer size: with 8-byte pointers load_word, slot 17, is at byte 136. A member inserted in the
   middle moves all those after it. */
typedef struct OverlayRuntimeCallbacks {
    void (*dispatch_call_probed)(struct CPUState *ctx, uint32_t target, uint32_t return_address); /* 0 */
    void (*ci)(struct CPUState *ctx);                                                            /* 1 */
    void (*ci_at)(struct CPUState *ctx, uint32_t resume_pc);                                      /* 2 */
    void (*cpu_charge)(uint32_t cycles);                                                          /* 3 */
    void (*gte_execute)(struct CPUState *ctx, uint32_t command);                                  /* 4 */
    int (*syscall)(struct CPUState *ctx, uint32_t code);                                          /* 5 */
    void (*unknown_dispatch)(struct CPUState *ctx, uint32_t address, uint32_t key);               /* 6 */
    /* Holds the place so that slot 8 and the later ones keep their offsets. It is null and must
       not be called. */
    void *reserved7;                                                                              /* 7, null */
    int (*restore_state_escape)(void);                                                            /* 8 */
    /* Slots 9 to 11 are addresses of variables, not functions, so a library works on the runtime's
       own storage instead of a copy. The widths must match the definitions: int for the flag, 64
       bits for the two counters. */
    int *call_bail;                                                                               /* 9 */
    uint64_t *bail_first;                                                                         /* 10 */
    uint64_t *bail_resolved;                                                                      /* 11 */
    int32_t (*ws_backdrop_x)(int32_t value);                                                      /* 12 */
    int32_t (*ws_x_margin)(void);                                                                 /* 13 */
    void (*ws_sprite_tag)(struct CPUState *ctx);                                                  /* 14 */
    int32_t (*ws_backdrop_value)(int32_t value, int32_t right, int32_t delta);                    /* 15 */
    void (*native_bad_entry)(void *ignored, uint32_t owner, uint32_t pc);                          /* 16 */
    /* Slots 17 to 19 have the signature of the timed loads in psx_loads.h, where rt shows whether
       a new load supersedes the pending one to the same register. */
    uint32_t (*load_word)(struct CPUState *ctx, uint32_t address, uint32_t rt, uint32_t read_mask); /* 17 */
    uint32_t (*load_half)(struct CPUState *ctx, uint32_t address, uint32_t rt, uint32_t read_mask); /* 18 */
    uint32_t (*load_byte)(struct CPUState *ctx, uint32_t address, uint32_t rt, uint32_t read_mask); /* 19 */
    /* Takes no rt or read_mask, since LWC2 puts its word in a GTE register and not in a CPU
       register. */
    uint32_t (*lwc2_read)(struct CPUState *ctx, uint32_t address);                                /* 20 */
    void (*icache_fetch)(struct CPUState *ctx, uint32_t pc);                                      /* 21 */
    void (*muldiv_set)(struct CPUState *ctx, uint32_t latency);                                   /* 22 */
    void (*muldiv_stall)(struct CPUState *ctx);                                                   /* 23 */
    /* Signed and unsigned multiplies need separate entries because the time depends on the
       operand's magnitude: 0xFFFFFFFF is -1 to the first and 4294967295 to the second. */
    uint32_t (*mult_latency_s)(int32_t x);                                                        /* 24 */
    uint32_t (*mult_latency_u)(uint32_t x);                                                       /* 25 */
    void (*gte_stall)(struct CPUState *ctx);                                                      /* 26 */
    void (*gte_read)(struct CPUState *ctx, uint32_t reg);                                         /* 27 */
    int (*slice_block)(struct CPUState *ctx, uint32_t block_pc, uint32_t block_cycles, int force); /* 28 */
    /* Data and control registers are separate sets, so the same index names different registers in
       slots 29 and 30. The reads take a const context; the writes in slots 31 and 32 do not. */
    uint32_t (*gte_read_data)(const struct CPUState *ctx, uint32_t index);                        /* 29 */
    uint32_t (*gte_read_ctrl)(const struct CPUState *ctx, uint32_t index);                        /* 30 */
    void (*gte_write_data)(struct CPUState *ctx, uint32_t index, uint32_t value);                 /* 31 */
    void (*gte_write_ctrl)(struct CPUState *ctx, uint32_t index, uint32_t value);                 /* 32 */
    int (*rfe_mark_escape)(void);                                                                 /* 33 */
    int32_t (*ws_player_x_bound)(int32_t value);                                                  /* 34 */
    void (*gte_precision_store_word)(uint32_t address, uint32_t reg);                             /* 35 */
    int32_t (*ws_depth_bound)(int32_t value);                                                     /* 36 */
    int32_t (*ws_plane_nx)(int32_t value);                                                        /* 37 */
    int32_t (*ws_xclip_bound)(int32_t value);                                                     /* 38 */
    uint32_t (*ws_cull_keep_result)(uint32_t result, uint32_t keep);                              /* 39 */
    /* The coordinates come in the order x, z, y. All three are int32_t, so a call in the usual
       order would compile and mix up two axes. */
    uint32_t (*ws_aspect_cone_result)(uint32_t pc, uint32_t status, uint32_t object, int32_t x, int32_t z,
                                      int32_t y);                                                 /* 40 */
    int32_t (*ws_angle_widen)(int32_t angle);                                                     /* 41 */
    int (*game_text_native_ok)(uint32_t address);                                                 /* 42 */
    /* A second table behind one slot: a hook is reached in two steps, through this pointer and
       then its member. The order of that table is therefore part of the interface too. */
    const PsxOverlayPgxpHooks *pgxp;                                                              /* 43 */
    int32_t (*ws_screen_x_bound)(int32_t value);                                                  /* 44 */
    int (*mod_function_entry)(struct CPUState *ctx, uint32_t pc);                                 /* 45 */
    /* Compiled code writes the guest address of a store through this pointer before making the
       store. */
    uint32_t *debug_last_store_pc;                                                                /* 46 */
    uint32_t (*ws_masked_reject)(uint32_t value, uint32_t mask);                                  /* 47 */
    int (*ws_nclip_branch)(uint32_t pc, uint32_t word, int32_t value, int taken);                 /* 48 */
    int32_t (*ws_cull_scale)(int32_t value, int32_t half_extent);                                 /* 49 */
    int (*gte_nclip_exact_sign)(int32_t native, uint32_t site);                                   /* 50 */
    void (*mod_instruction)(struct CPUState *ctx, uint32_t pc, uint32_t insn);                    /* 51 */
    uint32_t (*mod_memory_address)(struct CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t address); /* 52 */
    uint32_t (*mod_immediate_select)(uint32_t group);                                             /* 53 */
    int (*mod_try_function_replacement)(struct CPUState *ctx, uint32_t pc);                       /* 54 */
} OverlayRuntimeCallbacks;

#ifdef __cplusplus
}
#define PSX_OVERLAY_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
/* C11 offers this keyword without a further header, while C++ spells it static_assert. */
#define PSX_OVERLAY_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Also fails when a member is not pointer-sized or brings padding with it. */
PSX_OVERLAY_STATIC_ASSERT(sizeof(OverlayRuntimeCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void *),
                          "one machine word per slot");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, reserved7) == 7 * sizeof(void *), "slot 7");
/* The total alone would miss a slot added in one place and dropped in another. With one inserted
   at 20 and one removed at 50 the count stays 55, but slice_block lands at 29 and its check fails.
   Swaps between the pinned slots are not caught, so keep the numbers in the comments true. */
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, native_bad_entry) == 16 * sizeof(void *), "slot 16");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, load_word) == 17 * sizeof(void *), "slot 17");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, slice_block) == 28 * sizeof(void *), "slot 28");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, game_text_native_ok) == 42 * sizeof(void *), "slot 42");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, pgxp) == 43 * sizeof(void *), "slot 43");
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, debug_last_store_pc) == 46 * sizeof(void *), "slot 46");
/* Together with the size check this pins the end of the table: with 8-byte pointers the last slot
   starts at byte 432 and the table ends at 440. */
PSX_OVERLAY_STATIC_ASSERT(offsetof(OverlayRuntimeCallbacks, mod_try_function_replacement) == 54 * sizeof(void *),
                          "slot 54");
/* The hook table has no slot-count constant of its own, so a sixth hook means changing the number
   here. */
PSX_OVERLAY_STATIC_ASSERT(sizeof(PsxOverlayPgxpHooks) == 5 * sizeof(void *), "five hooks");

#endif
