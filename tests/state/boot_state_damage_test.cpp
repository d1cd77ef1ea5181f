// Damaged savestates: a valid file cut short at every section boundary and at
// random points, and seeded bit flips in the header, the records and the
// payloads. Each either loads completely or is refused, and a refused load
// leaves the machine exactly as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "boot_state_capture_jobs.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "state_test_util.h"

namespace {

struct Baseline {
    Bytes container;
    Bytes machine;
};

// The machine after state_machine_stir, as both the input and the reference.
const Baseline &baseline(bool compressed) {
    static Baseline kinds[2];
    Baseline &b = kinds[compressed];
    state_machine_reset();
    state_machine_stir(21);
    if (compressed) {
        u8 *buf = nullptr;
        size_t len = 0;
        EXPECT_EQ(boot_state_save_buffer(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &buf, &len), 1);
        b.container.assign(buf, buf + len);
        std::free(buf);
    } else {
        b.container = state_raw_capture();
    }
    b.machine = state_raw_capture();
    return b;
}

int load_quiet(const u8 *data, size_t size) {
    return boot_state_load_buffer_quiet(data, size, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &g_state_cpu);
}

// Captures into buffers kept across cases: thousands of fresh 4 MiB copies
// would cost more than the loads under test.
struct Capture {
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    bool take() { return boot_state_capture_raw(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &buf, &cap, &len); }
    bool operator==(const Capture &o) const { return len == o.len && std::memcmp(buf, o.buf, len) == 0; }
};

// What the savestate poll does after every load: guest time goes on from the restored counter.
void resync() {
    psx_cycles_resync_after_restore(&g_state_cpu);
    interrupts_resync_after_restore();
}

// Loads the first `size` bytes of `damaged`; returns whether they loaded. A
// refusal must leave the machine as the capture just before found it; a load
// is undone by loading the reference back.
bool try_damaged(const Baseline &b, const Bytes &damaged, size_t size, const char *what, size_t where) {
    static Capture before, after;
    before.take();
    if (!load_quiet(damaged.data(), size)) {
        after.take();
        EXPECT_TRUE(after == before) << what << " at " << where;
        return false;
    }
    resync();
    EXPECT_EQ(load_quiet(b.machine.data(), b.machine.size()), 1);
    resync();
    return true;
}

std::vector<size_t> section_boundaries(const Bytes &container) {
    const TestContainer c = state_parse(container);
    std::vector<size_t> out;
    size_t at = 36;
    for (const TestSection &s : c.sections) {
        out.push_back(at);
        out.push_back(at + 16);
        at += 16 + s.payload.size();
    }
    return out;
}

class BootStateDamage : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
};

TEST_P(BootStateDamage, TruncatedFilesAreRefusedWithoutATrace) {
    const Baseline &b = baseline(GetParam());
    std::vector<size_t> cuts = section_boundaries(b.container);
    std::mt19937 random(55);
    for (int i = 0; i < 40; ++i) cuts.push_back(random() % b.container.size());
    for (size_t cut : cuts) EXPECT_FALSE(try_damaged(b, b.container, cut, "cut", cut));
}

TEST_P(BootStateDamage, BitFlipsLoadWholeOrNotAtAll) {
    const Baseline &b = baseline(GetParam());
    const TestContainer c = state_parse(b.container);
    // Where the bytes that steer the loader live: header, record heads and
    // the small payloads; the bulk of RAM, VRAM and SPU RAM gets a share too.
    std::vector<std::pair<size_t, size_t>> regions{{0, 36}};
    size_t at = 36;
    for (const TestSection &s : c.sections) {
        regions.push_back({at, 16});
        regions.push_back({at + 16, s.payload.size() < 4096 ? s.payload.size() : 4096});
        at += 16 + s.payload.size();
    }
    std::mt19937 random(GetParam() ? 5501 : 5502);
    int loaded = 0;
    const int flips = GetParam() ? 200 : 2000;  // each compressed case inflates the sections before it
    Bytes damaged = b.container;
    for (int i = 0; i < flips; ++i) {
        const auto &[start, size] = regions[random() % regions.size()];
        if (size == 0) continue;
        const size_t where = start + random() % size;
        const u8 bit = u8(1u << (random() % 8));
        damaged[where] ^= bit;
        loaded += try_damaged(b, damaged, damaged.size(), "flip", where);
        damaged[where] ^= bit;
        if (HasFailure()) break;
    }
    EXPECT_GT(loaded, 0) << "flips in plain payload bytes load";
    EXPECT_LT(loaded, flips);
}

INSTANTIATE_TEST_SUITE_P(Forms, BootStateDamage, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "compressed" : "raw"; });

}  // namespace
