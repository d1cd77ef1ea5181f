// Recorded runs of guest functions whose effect depends only on their
// argument registers and the memory they read, replayed instead of run when
// the same arguments meet the same bytes again.
#pragma once

#include <cstddef>
#include <string>

#include "cpu_state.h"
#include "psx_types.h"

struct PsxCoreHooks;

// The shard folder "<root>/<game id>/datashards", created with its parents;
// either argument null leaves shards in memory only.
void ds_init(const char *cache_root, const char *game_id);
void ds_set_enabled(int on);
int ds_enabled();
// 1 when a shard was replayed (ctx->pc holds the return address); 0 runs the
// function, with a recording possibly armed.
int psx_datashard_enter(CPUState *ctx, u32 key);
void psx_datashard_ret(CPUState *ctx);

// What the memory map and the scheduler report while a recording runs.
void ds_note_read(u32 address, u32 bytes);
void ds_note_write(u32 address, u32 bytes);
void ds_note_dma_write();
void ds_note_thread_switch();
void ds_note_mmio();
void ds_fill_core_hooks(PsxCoreHooks *hooks);

// The statistics as JSON members without braces; what snprintf returns.
int ds_stats_json(char *buffer, std::size_t size);
const char *ds_folder();

// One ".dss" file's bytes checked for the key and the CRC its name carries;
// 1 when it would load. Also the fuzz target's door.
int ds_parse_file(const u8 *data, std::size_t size, u32 key, u32 name_crc);

// Forgets every shard, recording and statistic (a new session).
void ds_reset();
