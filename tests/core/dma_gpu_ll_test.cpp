/*
 * Checks GPU linked-list DMA on channel 2: walking nodes in RAM, sending their words to GP0 and
 * charging guest time for it. One test steps the bare walker over a word vector; the others go
 * through the DMA code with fake GPU ports that record what arrives. A start normally holds the
 * CPU until the walk ends, while one made with psx_in_device_service set returns at once and
 * dma_advance then moves the walk along. A node in RAM costs one cycle for its header and one for
 * each word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_util.h"
#include "dma.h"
#include "memory.h"
#include "mod_memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Its own namespace: the program's sources also compile as one unit.
namespace dma_gpu_ll_test {

namespace {

constexpr u32 DPCR = 0x1F8010F0u;
constexpr u32 DICR = 0x1F8010F4u;
constexpr u32 MADR2 = 0x1F8010A0u;
constexpr u32 CHCR2 = 0x1F8010A8u;
// Bit 24 starts the channel, 0x400 selects linked-list mode and bit 0 the direction from RAM to
// the device.
constexpr u32 LL_START = 0x01000401u;
constexpr u32 IRQ3 = 1u << 3;

std::vector<u32> g_gp0;
std::vector<u32> g_nodes;  // word counts seen by the GPU's node hook
void (*g_on_gp0)(size_t count) = nullptr;

void fake_gp0(u32 word) {
    g_gp0.push_back(word);
    if (g_on_gp0) g_on_gp0(g_gp0.size());
}
void fake_node(u32, u32 words) { g_nodes.push_back(words); }

class GpuLinkedListTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        interrupts_init();
        psx_cycles_reset_for_boot();
        dma_init();
        g_gp0.clear();
        g_nodes.clear();
        g_on_gp0 = nullptr;
        PsxDevicePorts ports{};
        ports.gpu_write_gp0 = fake_gp0;
        ports.gpu_set_gp0_linked_list_node = fake_node;
        psx_set_device_ports(&ports);
        PsxTimedDevices devices{};
        dma_fill_timed_devices(&devices);
        psx_cycles_set_devices(&devices);
        // Enables every channel. The DICR write below sets the master enable, bit 23, and the
        // enable of channel 2, bit 18, without which no interrupt would reach I_STAT.
        dma_write(DPCR, 0x0FFFFFFFu);
        dma_write(DICR, (1u << 23) | (1u << 18));
    }
    void TearDown() override {
        psx_cycles_set_devices(nullptr);
        psx_in_device_service = 0;
    }

    // A node at address with `words` payload words, pointing at next.
    static void node(u32 address, u32 next, std::vector<u32> words = {}) {
        // The count goes in the top byte and the link in the low 24 bits: three words linked to
        // 0x1010 give 0x03001010.
        psx_write_word(address, (u32(words.size()) << 24) | (next & 0xFFFFFFu));
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(address + 4 + 4 * u32(i), words[i]);
    }
    static void start(u32 address) {
        // The address goes first because the CHCR write starts the walk.
        dma_write(MADR2, address);
        dma_write(CHCR2, LL_START);
    }
};

// The walker on its own, over a word vector, to pin its cycle cost exactly.
struct Mem {
    std::vector<u32> words;
    std::vector<u32> emitted;
    int completed = -1;
};
u32 m_resolve(void *, u32 a) { return a & 0xFFFFFCu; }
u32 m_read(void *c, u32 a) { return static_cast<Mem *>(c)->words[a / 4]; }
int m_begin(void *, u32, u32) { return 1; }
void m_emit(void *c, u32, u32 w) { static_cast<Mem *>(c)->emitted.push_back(w); }
void m_complete(void *c, int e) { static_cast<Mem *>(c)->completed = e; }
constexpr DmaGpuLlOps kOps = {m_resolve, m_read, nullptr, m_begin, m_emit, m_complete};

TEST(GpuLinkedListWalker, CycleCostPerNode) {
    struct Case {
        const char *name;
        std::vector<u32> words;
        u32 cycles;
        s32 rank;
        std::vector<u32> emitted;
    };
    // A node of three words and then an empty end costs 1 + 3 + 1 = 5, and a last node with two
    // words 1 + 2 = 3. In these rows the rank ends at the number of empty nodes less one: 2, 0 and
    // -1.
    const Case cases[] = {
        {"three empty nodes", {0x000004, 0x000008, 0xFFFFFF}, 3, 2, {}},
        {"node of three words then end", {0x03000010, 0xA, 0xB, 0xC, 0x00FFFFFF}, 5, 0, {0xA, 0xB, 0xC}},
        {"last node with words", {0x02FFFFFF, 0x1, 0x2}, 3, -1, {0x1, 0x2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mem mem{c.words, {}, -1};
        DmaGpuLinkedList w{};
        dma_gpu_ll_start(&w, 0, DMA_GPU_LL_NODE_LIMIT);
        u32 spent = 0;
        while (w.active && spent < 100) {
            dma_gpu_ll_advance(&w, 1, &kOps, &mem);
            ++spent;
        }
        EXPECT_EQ(spent, c.cycles);
        EXPECT_EQ(mem.completed, 0);
        EXPECT_EQ(w.rank, c.rank);
        EXPECT_EQ(mem.emitted, c.emitted);
        EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), PSX_NO_EVENT);
    }
}

TEST_F(GpuLinkedListTest, HoldAdvancesGuestTimeByTheWalkCost) {
    node(0x1000, 0x1010, {0xE1000001u, 0xE2000002u, 0xE3000003u});
    node(0x1010, 0x1020);
    node(0x1020, 0xFFFFFF);
    const u64 before = psx_get_cycle_count();
    // The hold takes place inside the CHCR write: three headers and three words, so 6 cycles have
    // passed when it returns.
    start(0x1000);
    EXPECT_EQ(psx_get_cycle_count() - before, 6u);
    EXPECT_EQ(g_gp0, (std::vector<u32>{0xE1000001u, 0xE2000002u, 0xE3000003u}));
    EXPECT_EQ(g_nodes, (std::vector<u32>{3, 0, 0}));
    EXPECT_EQ(dma_read(MADR2), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(CHCR2) & (1u << 24), 0u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
    EXPECT_NE(dma_get_dicr() & (1u << 26), 0u);
}

TEST_F(GpuLinkedListTest, LoopEndsAtTheNodeLimit) {
    node(0x2000, 0x2004);
    node(0x2004, 0x2000);
    // The two empty nodes point at each other, so only the node limit can end the walk and let
    // this call return.
    start(0x2000);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    // Ended in error: MADR stays on the node it stopped at; the channel still completes.
    EXPECT_EQ(dma_read(MADR2), 0x2000u);
    EXPECT_EQ(dma_read(CHCR2) & (1u << 24), 0u);
    EXPECT_EQ(g_i_stat & IRQ3, IRQ3);
    DmaGpuOtStats stats{};
    dma_debug_get_gpu_ot_stats(&stats);
    EXPECT_EQ(stats.max_nodes, DMA_GPU_LL_NODE_LIMIT);
}

TEST_F(GpuLinkedListTest, CancelMidWalkStopsCommandsWithoutInterrupt) {
    node(0x3000, 0xFFFFFF, {1, 2, 3, 4, 5, 6});
    // Started from inside a device service: no hold, the walk is paced.
    psx_in_device_service = 1;
    start(0x3000);
    psx_in_device_service = 0;
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
    // One cycle goes to the header and two to words, so two of the six words are out before the
    // cancel, and later time sends no more.
    dma_advance(3);
    EXPECT_EQ(g_gp0.size(), 2u);
    dma_write(CHCR2, LL_START & ~(1u << 24));
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    dma_advance(100);
    EXPECT_EQ(g_gp0.size(), 2u);
    EXPECT_EQ(g_i_stat & IRQ3, 0u);
    DmaGpuOtStats stats{};
    dma_debug_get_gpu_ot_stats(&stats);
    EXPECT_EQ(stats.cancels, 1u);
    EXPECT_EQ(stats.completions, 0u);
}

TEST_F(GpuLinkedListTest, RenderPassDrawsTheWholeListWithoutGuestTime) {
    node(0x4000, 0x4010, {7, 8});
    node(0x4010, 0xFFFFFF, {9});
    PsxCycleWindowSave save{};
    // With the clock frozen the walk cannot be paid for in cycles, so the start sends all three
    // words at once.
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
    const u64 before = psx_get_cycle_count();
    start(0x4000);
    EXPECT_EQ(psx_get_cycle_count(), before);
    EXPECT_EQ(g_gp0, (std::vector<u32>{7, 8, 9}));
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    psx_cycle_freeze_end(&save);
}

TEST_F(GpuLinkedListTest, HostDrawNodesCostNoGuestTime) {
    const u32 arena = psx_mod_gpu_dma_memory_alloc(64, 4);
    ASSERT_NE(arena, 0u);
    // Environment command, then a flat triangle (command and three vertices).
    const u32 payload[7] = {0x05000000u | 0x2000u, 0xE1000123u, 0x20FF0000u, 0x00000000u, 0x00100010u,
                            0x00200000u, 0};
    u32 host_node[6];
    for (int i = 0; i < 6; ++i) host_node[i] = payload[i];
    // The header says five words and links back to RAM at 0x2000. In RAM this node would cost 1 +
    // 5 = 6 cycles; from the host draw range it costs none, which leaves the headers at 0x1000 and
    // 0x2000.
    host_node[0] = (5u << 24) | 0x002000u;  // then the RAM node at 0x2000
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(arena, host_node, sizeof host_node), 1);
    node(0x1000, arena);  // RAM head pointing into the arena
    node(0x2000, 0xFFFFFF);
    ASSERT_EQ(psx_mod_set_host_gpu_draw_range(0, arena, 64), 1);

    const u64 before = psx_get_cycle_count();
    start(0x1000);
    EXPECT_EQ(psx_get_cycle_count() - before, 2u);  // the two RAM headers only
    EXPECT_EQ(g_gp0, (std::vector<u32>{0xE1000123u, 0x20FF0000u, 0x00000000u, 0x00100010u, 0x00200000u}));
    u64 nodes = 0, words = 0;
    dma_debug_host_draw(&nodes, &words);
    EXPECT_EQ(nodes, 1u);
    EXPECT_EQ(words, 5u);
    EXPECT_EQ(dma_read(MADR2), 0x00FFFFFFu);
}

TEST_F(GpuLinkedListTest, HostDrawRangeRefusals) {
    const u32 arena = psx_mod_gpu_dma_memory_alloc(64, 4);
    struct Case {
        int index;
        u32 address;
        u32 size;
        const char *message;
    };
    // The arena is 64 bytes, so 128 runs past its end; 0x80001000 is guest RAM but not draw
    // memory. Both the address and the size must be multiples of 4, so arena + 2 and 18 fail.
    const Case cases[] = {
        {2, arena, 64, "index must be 0 or 1"},
        {0, 0xC0000000u, 64, "not a guest RAM address"},
        {0, arena + 2, 16, "not word-aligned"},
        {0, arena, 18, "not word-aligned"},
        {1, arena, 128, "outside the GPU draw memory"},
        {1, 0x80001000u, 64, "outside the GPU draw memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_host_gpu_draw_range(c.index, c.address, c.size), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
    }
    EXPECT_EQ(dma_host_draw_any(), 0);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(1, arena, 64), 1);
    EXPECT_EQ(dma_host_draw_any(), 1);
    // A size of 0 is accepted and removes the range.
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(1, 0, 0), 1);
    EXPECT_EQ(dma_host_draw_any(), 0);
}

TEST_F(GpuLinkedListTest, RestartWhileActiveContinuesTheWalk) {
    node(0x5000, 0xFFFFFF, {1, 2, 3});
    psx_in_device_service = 1;
    start(0x5000);
    dma_advance(2);
    // MADR and CHCR are both written when the walk has sent only the word 1; the words 2 and 3
    // still come from 0x5000, and one completion is counted for the two starts.
    start(0x6000);  // ignored: the walk in progress continues
    psx_in_device_service = 0;
    dma_advance(10);
    EXPECT_EQ(g_gp0, (std::vector<u32>{1, 2, 3}));
    DmaGpuOtStats stats{};
    dma_debug_get_gpu_ot_stats(&stats);
    EXPECT_EQ(stats.restarts, 1u);
    EXPECT_EQ(stats.completions, 1u);
}

TEST_F(GpuLinkedListTest, SnapshotKeepsARunningWalk) {
    node(0x7000, 0xFFFFFF, {4, 5, 6, 7});
    psx_in_device_service = 1;
    start(0x7000);
    psx_in_device_service = 0;
    dma_advance(3);
    std::vector<u8> saved(DMA_SNAPSHOT_BYTES);
    dma_snapshot_write(saved.data());
    dma_advance(10);
    // The walk runs to its end first, so the snapshot has to take a finished channel back to the
    // middle of the node. The header, 4 and 5 were done when it was taken, which leaves 6 and 7;
    // the node itself is still in RAM.
    ASSERT_EQ(g_gp0.size(), 4u);
    ASSERT_EQ(dma_snapshot_read(saved.data(), DMA_SNAPSHOT_BYTES), 1);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
    g_gp0.clear();
    dma_advance(10);
    EXPECT_EQ(g_gp0, (std::vector<u32>{6, 7}));
}

}  // namespace

}  // namespace dma_gpu_ll_test
