// Host spans and frame stamps, and the trace-range lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "debug_trace_ranges.h"
#include "host_sampler.h"
#include "host_span_ring.h"

namespace {

TEST(HostSpans, ThresholdSequenceAndWindow) {
    const u64 before = host_span_total();
    host_span_record(4, 100, 49, 7);  // below the threshold: no sequence number used
    EXPECT_EQ(host_span_total(), before);
    host_span_record(4, 100, 50, 7);
    ASSERT_EQ(host_span_total(), before + 1);
    HostSpan span{};
    ASSERT_EQ(host_span_get(before, &span), 1);
    EXPECT_EQ(span.start_us, 100u);
    EXPECT_EQ(span.duration_us, 50u);
    EXPECT_EQ(span.detail, 7u);
    EXPECT_EQ(span.kind, 4u);
    EXPECT_EQ(host_span_get(before, nullptr), 0);
    EXPECT_EQ(host_span_get(before + 1, &span), 0);  // not written yet

    host_span_record(16, 0, 0x1'0000'0000ull, 0);
    ASSERT_EQ(host_span_get(before + 1, &span), 1);
    EXPECT_EQ(span.duration_us, 0xFFFFFFFFu);

    host_span_end(1, host_clock_us() + 1000000, 0);  // starts in the future
    EXPECT_EQ(host_span_total(), before + 2);

    // A slot held by another writer is not read.
    ASSERT_EQ(host_span_hold_slot_for_test(before, 1), 1);
    EXPECT_EQ(host_span_get(before, &span), 0);
    host_span_hold_slot_for_test(before, 0);
    EXPECT_EQ(host_span_get(before, &span), 1);

    // After 65,537 more spans the oldest of them is gone and the next is not.
    const u64 first = host_span_total();
    for (u32 i = 0; i < HOST_SPAN_SLOTS + 1; ++i) host_span_record(2, i, 60, i);
    EXPECT_EQ(host_span_get(first, &span), 0);
    ASSERT_EQ(host_span_get(first + 1, &span), 1);
    EXPECT_EQ(span.detail, 1u);
    EXPECT_STREQ(host_span_kind_name(16), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
}

TEST(HostSpans, ConcurrentWritersNeverYieldATornRecord) {
    const u64 first = host_span_total();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (u32 w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (u32 i = 0; !stop.load(); ++i) {
                const u32 value = (w << 28) | (i & 0x0FFFFFFF);
                // Every field carries the same value, so a torn record shows.
                host_span_record(static_cast<u16>(w), value, 50 + (value & 0xFFFF), value);
            }
        });
    u64 checked = 0;
    // Until enough records were read, or five seconds (threads start late on a busy machine).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (u64 round = 0; checked < 2000 && std::chrono::steady_clock::now() < give_up; ++round) {
        // A little behind the newest, where writers have mostly finished.
        const u64 total = host_span_total();
        if (total <= first + 64) continue;
        HostSpan span{};
        if (host_span_get(total - 1 - u64(round % 64), &span)) {
            ++checked;
            ASSERT_EQ(span.start_us, span.detail);
            ASSERT_EQ(span.duration_us, 50 + (span.detail & 0xFFFF));
            ASSERT_EQ(span.kind, span.detail >> 28);
        }
    }
    stop = true;
    for (auto &t : writers) t.join();
    EXPECT_GT(checked, 0u);
}

TEST(HostFrameStamps, StampsCarryTheirValuesAndTheSpanFrame) {
    const u64 seq = host_frame_stamp_total();
    host_frame_stamp(77, 5, 6);
    u32 frame = 0, a = 0, b = 0, faults = 0, kib = 0;
    u64 time = 0;
    ASSERT_EQ(host_frame_stamp_get(seq, &frame, &time, &a, &b, &faults, &kib), 1);
    EXPECT_EQ(frame, 77u);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 6u);
    EXPECT_GT(faults, 0u);
    host_span_record(3, 1, 100, 0);
    HostSpan span{};
    ASSERT_EQ(host_span_get(host_span_total() - 1, &span), 1);
    EXPECT_EQ(span.frame, 77u);
    EXPECT_EQ(span.emu_thread, 1u);
    EXPECT_EQ(host_frame_stamp_get(seq + 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(host_sampler_supported(), 0);
    HostSample sample{};
    EXPECT_EQ(host_sampler_get(0, &sample), 0);
}

TEST(TraceRanges, ListsAndTheirFaults) {
    DebugTraceRange ranges[4];
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x80010000,0x80020000", ranges, 4), 1);
    EXPECT_EQ(ranges[0].lo, 0x00010000u);
    EXPECT_EQ(ranges[0].hi, 0x00020000u);
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 16 , 32 ; 0x40 ,\t0200 ", ranges, 4), 2);
    EXPECT_EQ(ranges[1].lo, 0x40u);
    EXPECT_EQ(ranges[1].hi, 0200u);
    const struct {
        const char *text;
        int capacity;
        int result;
    } cases[] = {{"", 4, 0},          {"   ", 4, 0},         {"5,5", 4, -1},     {"-1,5", 4, -1},
                 {"1,5;", 4, -1},     {"1,5;2,6;3,7", 2, -2}, {"1", 4, -1},      {"1,", 4, -1},
                 {"1 5", 4, -1},      {"0x1FFFFFFFF,2", 4, -1}, {"1,5", -1, -1}};
    for (const auto &c : cases) EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, ranges, c.capacity), c.result) << c.text;
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, ranges, 4), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 4), -1);
}

}  // namespace
