// DMA controller: seven channels between guest RAM and the devices (0 MDEC in,
// 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 PIO, 6 ordering-table clear), the
// interrupt register, the paced GPU linked-list walker and host CD delivery.
#pragma once

#include "psx_cycles.h"
#include "psx_types.h"

inline constexpr u32 DMA_SNAPSHOT_BYTES = 253u;
inline constexpr u32 DMA_GPU_LL_NODE_LIMIT = 0x40000u;
inline constexpr u32 DMA_BLOCK_WORD_LIMIT = 0x80000u;
inline constexpr u32 DMA_LL_END = 0x00FFFFFFu;

void dma_init();
u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
void dma_write_masked(u32 address, u32 value, u32 mask);

// The device step of the cycle model and its queries.
void dma_advance(u32 cycles);
// 1 when dma_advance has nothing to do: no transfer in flight, no completion pending.
int dma_is_quiet();
u32 dma_cycles_to_internal_event();
u32 dma_cycles_to_irq(u32 mask);
u32 dma_cycles_to_deliverable_irq(u32 mask);
// Fills the DMA controller's slots of the cycle model's device table.
void dma_fill_timed_devices(PsxTimedDevices *devices);

u32 dma_get_dicr();
u32 dma_get_dpcr();
int dma_gpu_linked_list_active();
int dma_cdrom_transfer_active();

// Host delivery of CD data into guest RAM, as a CD-ROM transfer would write
// it; 1 on success, 0 (nothing written) on a refused request.
int dma_host_cdrom_write(u32 address, const void *data, u32 length, s32 lba);

u32 dma_snapshot_bytes();
void dma_snapshot_write(u8 *buffer);
int dma_snapshot_read(const u8 *buffer, u32 size);

// Above 0 while a transfer executes; its stores count as DMA stores.
extern int g_dma_exec_depth;
// Guest pc that started the running transfer (0 = unknown).
extern u32 g_dma_initiator_pc;
// The running transfer's channel (-1 when idle), MADR and BCR.
extern int g_dma_cur_ch;
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;

// ---- GPU linked-list walker ----

struct DmaGpuLinkedList {
    u8 active;
    u8 state;  // 1 read a header, 2 begin a node with words, 3 send words
    u8 emit;
    u8 error;
    u32 start;
    u32 current;
    u32 next;
    u32 node_words;
    u32 words_sent;
    u32 countdown;
    u32 nodes;
    u32 node_limit;
    u32 words_total;
    s32 rank;
};

// What the walker asks of its owner, in step order.
struct DmaGpuLlOps {
    u32 (*resolve)(void *context, u32 address);
    u32 (*read)(void *context, u32 address);
    void (*observe_header)(void *context, u32 address, u32 header);
    int (*begin_node)(void *context, u32 address, u32 words);
    void (*emit)(void *context, u32 address, u32 word);
    void (*complete)(void *context, int error);
};

void dma_gpu_ll_start(DmaGpuLinkedList *walker, u32 address, u32 limit);
void dma_gpu_ll_cancel(DmaGpuLinkedList *walker);
u32 dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList *walker);
// Cycles PSX_NO_EVENT run the walk to its end.
void dma_gpu_ll_advance(DmaGpuLinkedList *walker, u32 cycles, const DmaGpuLlOps *ops, void *context);

// Host draw ranges: nodes wholly inside one are drawn without guest time.
int psx_mod_set_host_gpu_draw_range(int index, u32 address, u32 size);
void dma_host_draw_reset();
int dma_host_draw_any();
// Walker steps the current node can be consumed in from host draw memory (0: it cannot).
u32 dma_gpu_ll_host_steps(const DmaGpuLinkedList *walker);
// A word of host draw memory; 1 when the address lies in a range.
int dma_host_draw_read(u32 address, u32 *word);
void dma_debug_host_draw(u64 *nodes, u64 *words);
void dma_host_draw_count(u32 nodes, u32 words);

// ---- Diagnostics ----

struct DmaTraceEntry {
    u64 seq;
    u32 frame;
    u32 kind;  // 'W' interrupt-register write, 'S' start, 'C' completion
    s32 channel;
    u32 words;
    u32 address;
    u32 value;
    u32 mask;
    u32 madr;
    u32 bcr;
    u32 chcr;
    u32 dpcr;
    u32 dicr_before;
    u32 dicr_after;
    u32 i_stat_before;
    u32 i_stat_after;
    u32 func;
    u32 store_pc;
};
static_assert(sizeof(DmaTraceEntry) == 80);

struct CdDmaHistoryEntry {
    u64 seq;
    u32 frame;
    u32 destination;
    u32 length;
    u32 cdrom_state[12];
    u32 bcr;
    u32 dpcr;
    u32 dicr;
    u32 i_stat;
    u32 func;
    u32 store_pc;
    u32 completed;
    u32 first_words[16];
    u32 last_words[16];
};
static_assert(sizeof(CdDmaHistoryEntry) == 224);

struct DmaTraceRing {
    const DmaTraceEntry *entries;
    u32 capacity;
    u64 seq;
};
struct CdDmaHistoryRing {
    const CdDmaHistoryEntry *entries;
    u32 capacity;
    u64 seq;
};

struct DmaDebugChannel {
    u32 madr;
    u32 bcr;
    u32 chcr;
    u32 in_progress;
    u32 remaining;
    u32 pending;
};
struct DmaDebugState {
    u32 dpcr;
    u32 dicr;
    DmaDebugChannel channels[7];
};

struct DmaGpuHoldEntry {
    u64 seq;
    u64 start_cycle;
    u32 cycles_held;
    u32 nodes;
    u32 iterations;
    u32 host_us;
    u32 frame;
    u32 chcr;
    u32 madr;
    u8 in_exception;
    u8 walk_active;
};
struct DmaGpuHoldStats {
    u64 holds;
    u64 cycles;
    u64 nodes;
    u64 iterations;
    u64 host_us;
    u64 exception_holds;
    u64 exception_cycles;
};
struct DmaGpuHoldRing {
    const DmaGpuHoldEntry *entries;
    u32 capacity;
    u64 seq;
};

struct DmaGpuCancelEntry {
    u32 store_pc;
    u32 chcr;
    u32 nodes;
    u32 words;
    u32 cycles;
    u32 polls;
};
struct DmaGpuOtStats {
    u64 walks;
    u64 restarts;
    u64 completions;
    u64 cancels;
    u64 nodes;
    u64 max_nodes;
    u64 words;
    u64 max_words;
    u64 last_cycles;
    u64 max_cycles;
    u64 chcr_reads;
    u64 chcr_reads_in_walk;
    DmaGpuCancelEntry cancel_ring[8];
};
static_assert(sizeof(DmaGpuOtStats) == 288);

void dma_debug_get_state(DmaDebugState *state);
void dma_debug_get_trace(DmaTraceRing *ring);
void dma_debug_clear_trace();
void dma_debug_get_cdrom_history(CdDmaHistoryRing *ring);
void dma_debug_clear_cdrom_history();
void dma_debug_get_gpu_hold(DmaGpuHoldStats *stats, DmaGpuHoldRing *ring);
void dma_debug_get_gpu_ot_stats(void *buffer);
u64 cd_dma_log_get_total();
int cd_dma_log_get_entry(u32 index, s32 *lba, u32 *address, u32 *length);
