// The GPU linked-list walker (one step per guest cycle) and the host draw
// ranges whose nodes are consumed without guest time.
#include <cstring>

#include <fmt/core.h>

#include "dma.h"
#include "mod_memory.h"
#include "psx_ports.h"

namespace {

// One registered range; a size of 0 marks the slot as free, and view points at the host byte that
// stands for address.
struct HostDrawRange {
    u32 address;  // 24-bit guest address
    u32 size;
    const u8 *view;
};

HostDrawRange s_host_draw[2];
int s_host_draw_count = 0;
u64 s_host_draw_nodes = 0;
u64 s_host_draw_words = 0;

// The walk is already inactive when complete runs, so the callback may start a new walk on the
// same object; dma_gpu_ll_advance then carries on with the cycles left.
void end_walk(DmaGpuLinkedList *w, int error, const DmaGpuLlOps *ops, void *ctx) {
    w->active = 0;
    w->state = 0;
    w->countdown = 0;
    w->error = u8(error);
    if (ops->complete) ops->complete(ctx, error);
}

u32 resolve(const DmaGpuLlOps *ops, void *ctx, u32 address) {
    return ops->resolve ? ops->resolve(ctx, address) : address & 0xFFFFFCu;
}

// Runs one state: 1 reads a header, 2 announces a node with data, 3 moves one data word. Header
// 0x04001000 means four words and next node 0x001000; it is read in cycle 1 and announced in that
// same cycle, its words go in cycles 2 to 5, and the next header follows in cycle 6.
void step(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *ctx) {
    switch (w->state) {
        case 1: {
            // Tested before the read, so a list that loops back on itself ends with error 1 after
            // node_limit headers.
            if (w->nodes >= w->node_limit) {
                end_walk(w, 1, ops, ctx);
                return;
            }
            const u32 address = resolve(ops, ctx, w->current);
            w->current = address;
            const u32 header = ops->read(ctx, address);
            if (ops->observe_header) ops->observe_header(ctx, address, header);
            ++w->nodes;
            ++w->words_total;
            w->node_words = header >> 24;
            w->words_sent = 0;
            w->next = header & 0xFFFFFFu;
            if (w->node_words) {
                w->state = 2;
                w->emit = 1;
                // A countdown of 0 makes state 2 run in the same dma_gpu_ll_advance call, at no
                // extra cycle.
                w->countdown = 0;
                return;
            }
            // Only empty nodes raise the rank: from -1 the first gives 0, the next 1, and nodes
            // with data leave it as it is.
            w->rank = w->rank < 0 ? 0 : w->rank + 1;
            w->emit = u8(ops->begin_node ? ops->begin_node(ctx, address, 0) != 0 : 1);
            if (w->next == DMA_LL_END) {
                end_walk(w, 0, ops, ctx);
                return;
            }
            w->current = resolve(ops, ctx, w->next);
            w->countdown = 1;
            return;
        }
        case 2:
            w->emit = u8(ops->begin_node ? ops->begin_node(ctx, w->current, w->node_words) != 0 : 1);
            w->state = 3;
            w->countdown = 1;
            return;
        case 3: {
            // Data starts one word after the header, hence the extra 4. Resolving per word lets
            // the default mask wrap a node that crosses the 24-bit end.
            const u32 address = resolve(ops, ctx, w->current + 4u * w->words_sent + 4u);
            // A node that begin_node turned down is not read, yet its words still take their
            // cycles and count in the totals.
            if (w->emit) {
                const u32 word = ops->read(ctx, address);
                if (ops->emit) ops->emit(ctx, address, word);
            }
            ++w->words_sent;
            ++w->words_total;
            if (w->words_sent >= w->node_words) {
                if (w->next == DMA_LL_END) {
                    end_walk(w, 0, ops, ctx);
                    return;
                }
                w->state = 1;
                w->current = resolve(ops, ctx, w->next);
            }
            w->countdown = 1;
            return;
        }
        default:
            end_walk(w, 1, ops, ctx);
            return;
    }
}

// Length in words of a GPU command a host-drawn node may hold; 0 for any other.
u32 host_command_words(u32 command) {
    const u32 op = command >> 24;
    if (op >= 0xE1u && op <= 0xE6u) return 1;
    if (op < 0x20u || op > 0x3Fu) return 0;
    const bool quad = (op & 0x08u) != 0;
    const bool shaded = (op & 0x10u) != 0;
    // Opcode 0x2C is a flat textured quad: 5 words plus 4 for the texture gives 9. Opcode 0x34, a
    // shaded textured triangle, is 6 plus 3, also 9.
    u32 words = shaded ? (quad ? 8u : 6u) : (quad ? 5u : 4u);
    if (command & (1u << 26)) words += quad ? 4u : 3u;
    return words;
}

const HostDrawRange *range_holding(u32 address, u32 bytes) {
    const u32 a = address & 0xFFFFFFu;
    for (int i = 0; i < 2; ++i) {
        const HostDrawRange &r = s_host_draw[i];
        if (r.size == 0) continue;
        // The sums are 64-bit so that a large size cannot wrap. The end may touch: a range at
        // 0x1000 of size 0x10 holds the word at 0x100C but not the one at 0x1010.
        if (a >= r.address && u64(a) + bytes <= u64(r.address) + r.size) return &r;
    }
    return nullptr;
}

u32 view_word(const HostDrawRange *r, u32 address) {
    u32 word;
    std::memcpy(&word, r->view + ((address & 0xFFFFFFu) - r->address), 4);
    return word;
}

}  // namespace

void dma_gpu_ll_start(DmaGpuLinkedList *w, u32 address, u32 limit) {
    *w = DmaGpuLinkedList{};
    w->active = 1;
    w->state = 1;
    w->start = address;
    w->current = address;
    w->countdown = 1;
    w->node_limit = limit;
    w->rank = -1;
}

void dma_gpu_ll_cancel(DmaGpuLinkedList *w) { *w = DmaGpuLinkedList{}; }

u32 dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList *w) {
    if (!w->active) return PSX_NO_EVENT;
    // 0 becomes 1 because dma_gpu_ll_advance ignores a call with 0 cycles.
    return w->countdown ? w->countdown : 1u;
}

// Spends cycles on whole countdowns and takes what is left off the next one. PSX_NO_EVENT runs
// until the walk is inactive, without counting.
void dma_gpu_ll_advance(DmaGpuLinkedList *w, u32 cycles, const DmaGpuLlOps *ops, void *ctx) {
    if (!w->active || cycles == 0 || ops == nullptr || ops->read == nullptr) return;
    const bool to_end = cycles == PSX_NO_EVENT;
    u32 budget = cycles;
    while (w->active) {
        if (!to_end) {
            if (budget < w->countdown) {
                w->countdown -= budget;
                return;
            }
            budget -= w->countdown;
        }
        w->countdown = 0;
        step(w, ops, ctx);
    }
}

// Refusals return 0 before the slot is written, so an earlier range in it stays in force.
int psx_mod_set_host_gpu_draw_range(int index, u32 address, u32 size) {
    if (index < 0 || index > 1) {
        fmt::print(stderr, "vexilcast: host GPU draw range {} refused: index must be 0 or 1\n", index);
        return 0;
    }
    if (address > 0xBFFFFFFFu) {
        fmt::print(stderr, "vexilcast: host GPU draw range {} refused: address 0x{:08X} is not a guest RAM address\n",
                   index, address);
        return 0;
    }
    if (g_psx_hooks.mod_host_output_scope && g_psx_hooks.mod_host_output_scope() != 0) return 0;
    HostDrawRange &r = s_host_draw[index];
    if (size == 0) {
        if (r.size) --s_host_draw_count;
        r = HostDrawRange{};
        return 1;
    }
    if ((address & 3u) || (size & 3u)) {
        fmt::print(stderr, "vexilcast: host GPU draw range {} refused: 0x{:08X} size {} is not word-aligned\n", index,
                   address, size);
        return 0;
    }
    const u8 *view = psx_mod_gpu_dma_memory_contains(address, size) ? psx_mod_gpu_dma_read_view(address, size) : nullptr;
    if (view == nullptr) {
        fmt::print(stderr,
                   "vexilcast: host GPU draw range {} refused: 0x{:08X} size {} lies outside the GPU draw memory\n",
                   index, address, size);
        return 0;
    }
    if (r.size == 0) ++s_host_draw_count;
    r = HostDrawRange{address & 0xFFFFFFu, size, view};
    return 1;
}

void dma_host_draw_reset() {
    s_host_draw[0] = s_host_draw[1] = HostDrawRange{};
    s_host_draw_count = 0;
    s_host_draw_nodes = 0;
    s_host_draw_words = 0;
}

int dma_host_draw_any() { return s_host_draw_count > 0; }

int dma_host_draw_read(u32 address, u32 *word) {
    if (s_host_draw_count == 0) return 0;
    const HostDrawRange *r = range_holding(address, 4);
    if (r == nullptr) return 0;
    *word = view_word(r, address);
    return 1;
}

// Tells, without moving the walk, how many timed steps the node at current has left, or 0 unless
// the whole node lies in one range and its data splits exactly into accepted commands.
u32 dma_gpu_ll_host_steps(const DmaGpuLinkedList *w) {
    if (s_host_draw_count == 0 || !w->active || w->state < 1 || w->state > 3) return 0;
    const HostDrawRange *r = range_holding(w->current, 4);
    if (r == nullptr) return 0;
    const u32 header = view_word(r, w->current);
    const u32 words = header >> 24;
    if (words == 0) return w->state == 1 ? 1u : 0u;
    if (range_holding(w->current, 4u * (words + 1u)) != r) return 0;
    for (u32 i = 0; i < words;) {
        const u32 len = host_command_words(view_word(r, w->current + 4u * (i + 1u)));
        // A command must end inside its node: a 9-word quad in an 8-word node gives 0, while the
        // same quad and one 0xE1 word fill a 10-word node.
        if (len == 0 || len > words - i) return 0;
        i += len;
    }
    if (w->state == 1) return words + 1u;
    // The header was read afresh and may now hold a smaller count than words_sent, so the test
    // keeps the subtraction from wrapping.
    return words > w->words_sent ? words - w->words_sent : 0u;
}

void dma_host_draw_count(u32 nodes, u32 words) {
    s_host_draw_nodes += nodes;
    s_host_draw_words += words;
}

void dma_debug_host_draw(u64 *nodes, u64 *words) {
    if (nodes) *nodes = s_host_draw_nodes;
    if (words) *words = s_host_draw_words;
}
