// Precise geometry: sub-pixel shadows of the values the guest computes. The
// GTE reports its own register writes, command ends and MVMVA results.
#pragma once

#include "psx_types.h"

// One MVMVA's inputs and results, followed by the command's FLAG.
struct PGXPMvmva {
    u32 matrix_select;
    u32 vector_select;
    u32 translation_select;
    u32 shift;
    s16 matrix[9];
    s16 vector[3];
    s64 translation[3];
    s32 mac[3];
    u32 ir[3];
    u32 flag;
};

void pgxp_gte_reg_written(u32 reg, u32 value);
void pgxp_gte_op_end(u32 command);
void pgxp_gte_mvmva(const PGXPMvmva *record_and_flag);

// What the GTE's enhancements ask of precise geometry. While it is not
// active every per-vertex hand-off is a no-op, so the GTE skips them.
extern int g_pgxp_active;
int pgxp_active();
int pgxp_preserve_projection();
int pgxp_projection_tracking();
int pgxp_position_fallback();
int pgxp_culling();
void pgxp_set_enabled(int on);
void pgxp_invalidate_all();
int pgxp_suppress_begin();
int pgxp_suppress_end();
int pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// A projected vertex pushed into the precise screen FIFO (16.16 position).
void pgxp_gte_push_sxy(s32 x, s32 y, u16 depth, u32 word);
void pgxp_gte_mark_unclamped(u32 depth);
// x, y, z, w of the last pushed vertex's projection record.
void pgxp_gte_set_projection(const float record[4]);
// 0 no result, 1 a precise position of an unsaturated vertex, 2 an unclamped one.
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, s32 shift, s32 ir1, s32 ir2, s32 sz, u32 h, s32 ofx, s32 ofy,
                         s64 x_num, s64 x_den, s32 *out_x, s32 *out_y);
int pgxp_ppp_accept(s32 x, s32 y, u32 word);

// Area of the three screen words in 2^-32 pixel units; 1 with a result.
int pgxp_gte_nclip_precise(const u32 words[3], s64 *out);
void pgxp_note_nclip(int disagree, int corrected);
int pgxp_get_gte_sxy(u32 index, s32 *x, s32 *y);
int pgxp_get_gte_sxy_checked(u32 index, u32 word, int check_word, s32 *x, s32 *y);
int pgxp_get_gte_projection(u32 index, u32 word, float out[4]);

void pgxp_store_gte_reg(u32 address, u32 reg);
// The guest stored an SXY word with bits changed above its 11-bit coordinates.
int pgxp_store_flagged_gte_sxy(u32 address, u32 reg, u32 gte_word, u32 stored_word);
// A vertex word's precise 16.16 position (y in the high half's units) and depth.
int pgxp_load_precise_word(u32 address, u32 word, s32 *x, u32 *y, u16 *depth);

// ---- Precise vertices for the GPU ----

struct GpuPreciseTriangleRecord;
struct GpuServices;

// 2 precise from the shadow, 1 from the geometry-correction cache, 0 the
// integer position; the outputs are always written.
int pgxp_get_precise_vertex(u32 address, u32 word, s32 x, s32 y, s32 *out_x, s32 *out_y, u16 *out_depth);
int pgxp_probe_precise_vertex(u32 address, u32 word, s32 x, s32 y);
float pgxp_get_unclamped_depth(u32 address, u32 word);
int pgxp_load_projection(u32 address, u32 word, float out[4]);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const GpuPreciseTriangleRecord *record);
void pgxp_note_rect_bypass(int whole);
// The GPU-facing entries of the GPU core's service table.
void pgxp_fill_gpu_services(GpuServices *services);

// Counters reported by the debug server, in its key order.
struct PGXPStats {
    u64 lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, depth_only,
        w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed, tri_native,
        rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
    // Vertex-word loads.
    u64 word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};
static_assert(sizeof(PGXPStats) == 27 * 8);
void pgxp_get_stats(PGXPStats *out);

struct PGXPWordMiss {
    u64 sequence;
    u32 address;
    u32 asked_word;
    u32 shadow_word;
    u8 shadow_flags;
    u8 shadow_current;
    u8 reason;  // 1 untracked, 2 mismatch, 3 partial, 4 no depth
};
u64 pgxp_tri_ring(GpuPreciseTriangleRecord **ring, u32 *capacity);
u64 pgxp_word_miss_ring(PGXPWordMiss **ring, u32 *capacity);

// ---- Shadow values and stores ----

struct CPUState;

// The precise shadow of one guest word: 16.16 halves, the word it was made
// from and the generation it was made in.
struct PGXPValue {
    s32 x;
    s32 y;
    u16 depth;
    u16 flags;
    u32 word;
    u32 generation;
    float projection[4];
};
static_assert(sizeof(PGXPValue) == 36);

enum : u16 {
    PGXP_X = 0x01,
    PGXP_Y = 0x02,
    PGXP_DEPTH = 0x04,
    PGXP_PROJECTION = 0x08,
    PGXP_X_LOOSE = 0x10,
    PGXP_Y_LOOSE = 0x20,
    PGXP_UNCLAMPED = 0x40,
};

// Unrounded value of a whole register (CPU mode).
struct PGXPScalar {
    double value;
    u32 word;
    u32 generation;
};

struct PGXPProjectiveScope {
    u32 previous_enabled;
    u32 previous_cpu_mode;
    u32 open;
};

// A caller-owned capture of one word's shadow.
struct PGXPWordShadow {
    u32 address;
    u32 word;
    u32 generation;
    u32 valid;
    s32 x;
    s32 y;
    u16 depth;
    u16 flags;
    float projection[4];
};
static_assert(sizeof(PGXPWordShadow) == 44);

struct PGXPStoreRecord {
    u64 sequence;
    u32 frame;
    u32 pc;
    u32 address;
    u32 value;
    u8 opcode;
    u8 reg;
    u8 source_current;
    u8 zero;
    u16 source_flags;
    u16 stored_flags;
    s32 x;
    s32 y;
};
static_assert(sizeof(PGXPStoreRecord) == 40);

int pgxp_enabled();
void pgxp_invalidate_word(u32 address);
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
int pgxp_set_preserve_projection(int on);
int pgxp_set_culling(int on);
int pgxp_set_position_fallback(int on);
int pgxp_set_projection_tracking(int on);
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance();
void pgxp_mod_request(int on, int cpu, int cull);
int pgxp_mod_requested(int *cpu, int *cull);
int pgxp_mod_request_take(int *cpu, int *cull);
int pgxp_projective_scope_begin(PGXPProjectiveScope *scope);
void pgxp_projective_scope_end(PGXPProjectiveScope *scope);

// Checkpoints (always rolled back) and single-word capture.
int pgxp_capture_word_shadow(u32 address, u32 word, PGXPWordShadow *out);
int pgxp_restore_word_shadow(u32 address, u32 word, const PGXPWordShadow *in);
int pgxp_restore_relocated_word_shadow(u32 address, u32 word, const PGXPWordShadow *in);

// Hooks run after the guest instruction completed.
void psx_pgxp_load(CPUState *ctx, u32 insn, u32 address, u32 value);
void psx_pgxp_store(CPUState *ctx, u32 insn, u32 address, u32 value);
void psx_pgxp_cop2(CPUState *ctx, u32 insn, u32 value, u32 address);
void psx_pgxp_alu(CPUState *ctx, u32 insn, u32 result, u32 a, u32 b);
void psx_pgxp_muldiv(CPUState *ctx, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value);

// Registers the hooks with the core; the per-instruction ones sit in the
// table only while precise geometry is active, so the interpreter keeps its
// fast paths while it is off.
void pgxp_attach_hooks();

u64 pgxp_store_ring(PGXPStoreRecord **ring, u32 *capacity);
void pgxp_set_trace_sources(const u32 *pc, const u32 *frame);
int pgxp_debug_shadow(int kind, u32 which, int *current, u32 *word, int *flags, s32 *x, s32 *y, s16 *depth);

u32 pgxp_test_generation();
void pgxp_test_set_generation(u32 generation);
u32 pgxp_test_suppress_depth();
int pgxp_test_active();
void pgxp_test_seed_gte_sxy(u32 index, u32 word, s32 x, s32 y, u16 depth, int current);
char *pgxp_test_get_gte_sxy(u32 index, u32 *word, s32 *x, s32 *y, s16 *depth, char *valid);
// kind 0 memory (which = address), 1 general/HI/LO, 2 GTE data, 3 GTE control.
PGXPValue *pgxp_test_value(int kind, u32 which);
PGXPScalar *pgxp_test_scalar(int kind, u32 which);
// Makes the checkpoint log behave as full and unable to grow.
void pgxp_test_fail_log_growth(int fail);
