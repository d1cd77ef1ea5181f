// The services plugins call while they run: guest memory, code and
// allocations, the resources of their package, HD texture packs, the
// display size, diagnostic counters, named commands for the debug server
// and the widescreen layer's tags. Inside a host-output scope of the
// own-view netplay plan nothing here changes the shared guest state.
#pragma once

#include <cstddef>

#include "psx_types.h"

// Reads without side effects: the aligned word's lane, 0 when it cannot be peeked.
u32 mod_peek_word(u32 address);
u32 mod_peek_half(u32 address);
u32 mod_peek_byte(u32 address);

u32 psx_mod_read_byte(u32 address);
u32 psx_mod_read_half(u32 address);
u32 psx_mod_read_word(u32 address);
void psx_mod_write_byte(u32 address, u32 value);
void psx_mod_write_half(u32 address, u32 value);
void psx_mod_write_word(u32 address, u32 value);
// The word is treated as changed code from now on.
void psx_mod_write_code_word(u32 address, u32 word);
// Guest address of zeroed memory of the mod arenas, or 0.
u32 psx_mod_alloc_guest_memory(u32 size, u32 alignment);
u32 psx_mod_alloc_gpu_dma_memory(u32 size, u32 alignment);

// The running plugin's resources: 1 when the UTF-8 path fits whole with its NUL.
int psx_mod_current_resource_path(const char *resource_id, char *out, std::size_t size);
// 1 when the resource is held in memory (valid while its plan stays installed).
int psx_mod_current_resource_bytes(const char *resource_id, u64 *address, u64 *length);

// 1 when the pack folder resource of the running plugin was configured.
int psx_mod_set_hd_texture_pack(const char *resource_id, int replacements, int dumping);
// 1 when a session has a pack, after switching dumping.
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack();

int psx_mod_display_width();
int psx_mod_display_height();
int psx_mod_game_started();

inline constexpr int kModCounterCapacity = 128;
// Adds to the counter `name`; the name is copied. Amounts of names beyond
// the table's capacity go to the overflow sum.
void psx_mod_counter_add(const char *name, u32 amount);
// Copies min(count, capacity) entries; the names stay valid for the process.
// Returns the number of counters in use.
int psx_mod_counters_snapshot(const char **names, u64 *values, u64 *last_vblanks, int capacity, u64 *overflow);

inline constexpr int kModCommandCapacity = 16;
inline constexpr int kModCommandNameBytes = 64;
// The argument is always a NUL-terminated string, which the handler must
// parse within its own bounds.
using ModCommandHandler = s32 (*)(const char *arguments, char *reply, int reply_size);
// 1 stored (an existing name gets the new handler), 0 refused.
int psx_mod_register_command(const char *name, ModCommandHandler handler);
// The handler's result, or -1 for an unknown command or an unusable reply buffer.
int psx_mod_run_command(const char *name, const char *arguments, char *reply, int reply_size);

// The widescreen layer, as it answers.
s32 psx_mod_widescreen_x_margin();
s32 psx_mod_widescreen_view_x_margin();
void psx_mod_set_widescreen_view_anchor(int on, s32 anchor);
void psx_mod_tag_hud_primitive(u32 packet, int value);
void psx_mod_anchor_hud_primitive(u32 packet, int anchor);
void psx_mod_anchor_hud_primitive_projected(u32 packet, int anchor);
int psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(s32 sx, s32 sy);
void psx_mod_tag_screen_mask_quad(u32 packet);
void psx_mod_tag_reveal_edge_quad(u32 packet, int side);
void psx_mod_tag_radial_screen_mask_quad(u32 packet, float radius);
void psx_mod_tag_world_primitive(u32 packet, int world);
void psx_mod_tag_feedback_rect(u32 packet);
void psx_mod_set_adaptive_backdrop_preload(int on);
