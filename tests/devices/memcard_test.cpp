// Card files: creation, loading with the bytes behind the image, atomic
// write-back that survives a killed writer, rebinding and the readers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "child_guard.h"
#include "long_path_folders.h"
#include "memcard.h"
#include "memcard_test_util.h"
#include "plat_file.h"
#include "psx_sha256.h"

namespace fs = std::filesystem;

namespace {

// Sector n starts at byte n * F of a card image, which is how the tests below patch and compare
// single sectors.
constexpr u32 F = MEMCARD_SECTOR_BYTES;

std::string fmt_hex(u8 b) {
    static const char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

std::string sha256_hex(const std::vector<u8> &bytes) {
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string hex;
    for (u8 b : digest) hex += fmt_hex(b);
    return hex;
}

// The reference image for most comparisons. It comes from memcard_format itself, so it cannot
// reveal a change in the format; the digest in the first test does that.
std::vector<u8> formatted() {
    std::vector<u8> image(MEMCARD_BYTES);
    memcard_format(image.data());
    return image;
}

std::vector<u8> sector_of(u8 fill) { return std::vector<u8>(F, fill); }

// The codec is state shared by the whole process and matters when a card is loaded, so it is
// cleared before the slots are bound.
void init_dir(const MemcardTempDir &dir) {
    memcard_set_extension_codec(nullptr, nullptr);
    memcard_init_slots(dir.path.c_str(), nullptr);
}

// Binds each slot to its own file instead of a folder. An empty string leaves that slot without a
// card. The config only borrows the string pointers, so both strings must outlive the call.
void init_paths(const std::string &p0, const std::string &p1) {
    memcard_set_extension_codec(nullptr, nullptr);
    const MemcardSlotConfig slots[2] = {{p0.c_str(), 1}, {p1.c_str(), 1}};
    memcard_init_slots(nullptr, slots);
}

// Counts direct children only, so a subfolder is one entry whatever it holds.
size_t dir_entries(const fs::path &dir) { return size_t(std::distance(fs::directory_iterator(dir), {})); }

}  // namespace

TEST(Memcard, FirstStartCreatesBothFormattedCards) {
    MemcardTempDir dir;
    // Neither "saves" nor "cards" exists yet, so the start has to make both levels.
    const fs::path nested = dir.path / "saves" / "cards";
    memcard_init_slots(nested.c_str(), nullptr);
    for (int n : {1, 2}) {
        const auto bytes = memcard_test_slurp(nested / ("card" + std::to_string(n) + ".mcd"));
        ASSERT_EQ(bytes.size(), MEMCARD_BYTES);
        // A fixed digest pins the exact formatted bytes, independently of formatted().
        EXPECT_EQ(sha256_hex(bytes), "7706c7d43edaf8cb7618e574f03457105153e3bdc196db803a600ad96a8f58e8");
        EXPECT_EQ(memcard_is_present(n - 1), 1);
    }
    EXPECT_EQ(dir_entries(nested), 2u) << "no temporary file is left";
    // The directory frames read as free, the used test needs the 0x5x nibble.
    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path((nested / "card1.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.readable, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_entries, 0);
    EXPECT_EQ(s.total_entries, 15);
    EXPECT_EQ(s.size, s64(MEMCARD_BYTES));
}

TEST(Memcard, AnExistingCardIsLoadedAndNeverRewrittenAtStart) {
    MemcardTempDir dir;
    auto image = formatted();
    // The mark in sector 5 tells the loaded card apart from a newly formatted one.
    std::memset(image.data() + 5 * F, 0x3C, F);
    memcard_test_put(dir.card(1), image);
    init_dir(dir);
    std::vector<u8> sector(F);
    ASSERT_EQ(memcard_read_sector(0, 5, sector.data()), 0);
    EXPECT_EQ(sector, sector_of(0x3C));
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), image);
    // Nothing changed: the exit flush writes nothing.
    const auto before = fs::last_write_time(dir.card(1));
    memcard_flush_all();
    // Equal contents would not reveal a rewrite with the same bytes; the modification time does.
    EXPECT_EQ(fs::last_write_time(dir.card(1)), before);
}

// Only a missing file is created; anything else at the path is left exactly as it is.
TEST(Memcard, CardFilesThatCannotBeUsedLeaveTheSlotEmptyAndTheFileUntouched) {
    MemcardTempDir dir;
    memcard_test_put(dir.path / "short.mcd", std::vector<u8>(1000, 0x11));
    fs::create_directory(dir.path / "folder.mcd");
    memcard_test_put(dir.path / "plain", {1, 2, 3});
    ASSERT_EQ(::mkfifo((dir.path / "pipe.mcd").c_str(), 0600), 0);
    // Why is kept for the host's box, the one place it is said: the binding prints nothing.
    const struct {
        const char *name;
        fs::path path;
        const char *why;
    } cases[] = {
        {"shorter than a card", dir.path / "short.mcd", "is 1000 bytes, shorter than a memory card (131072 bytes)"},
        {"a folder", dir.path / "folder.mcd", "is a folder"},
        {"below a plain file", dir.path / "plain" / "card.mcd", "Not a directory"},
        {"a named pipe, never waited on", dir.path / "pipe.mcd", "is a named pipe, not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // Slot 2 gets no card, so whatever is printed or refused comes from the path under test.
        init_paths(c.path.string(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_STREQ(memcard_unavailable_reason(0), c.why);
        EXPECT_EQ(memcard_is_present(0), 0);
        std::vector<u8> sector(F);
        EXPECT_EQ(memcard_read_sector(0, 0, sector.data()), -1);
        EXPECT_EQ(memcard_write_sector(0, 0, sector.data()), -1);
        // With no card in either slot this must not touch the paths; the checks after the loop
        // compare each one with what was put there.
        memcard_flush_all();
    }
    EXPECT_EQ(memcard_test_slurp(dir.path / "short.mcd"), std::vector<u8>(1000, 0x11));
    EXPECT_TRUE(fs::is_directory(dir.path / "folder.mcd"));
    EXPECT_TRUE(fs::is_empty(dir.path / "folder.mcd"));
    EXPECT_EQ(memcard_test_slurp(dir.path / "plain"), (std::vector<u8>{1, 2, 3}));
    EXPECT_TRUE(fs::is_fifo(dir.path / "pipe.mcd"));
    MemcardSummary summary;
    // Opening a pipe for reading normally waits for a writer, so a summary that opened it that way
    // would hang the test here. The call itself succeeds and reports the pipe through readable =
    // 0.
    EXPECT_EQ(memcard_summary_path((dir.path / "pipe.mcd").c_str(), &summary), 0);
    EXPECT_EQ(summary.readable, 0);
    // The four entries are the ones made above, so neither a card nor a temporary file was added.
    EXPECT_EQ(dir_entries(dir.path), 4u);
}

// Every entry below `root`, as paths relative to it.
std::vector<std::string> tree(const fs::path &root) {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(root)) found.push_back(entry.path().lexically_relative(root));
    // Directory iteration has no fixed order; sorting lets two listings be compared directly.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Memcard, PathsAreUsedWholeUpToTheSystemsLimitAndRefusedBeyondIt) {
    MemcardTempDir dir;
    // A card file and a folder of about 600 bytes: used as given.
    const std::string long_card = vx_long_path(dir.path / "file", 620) + ".mcd";
    // Slots bound by file path do not get their missing parent folders made at start, so the test
    // makes them. The folder form below needs no such help.
    fs::create_directories(fs::path(long_card).parent_path());
    const std::string long_dir = vx_long_path(dir.path / "folder", 600);
    init_paths(long_card, (dir.path / "ok.mcd").string());
    EXPECT_EQ(memcard_is_present(0), 1);
    const char *bound = nullptr;
    ASSERT_EQ(memcard_debug_info(0, &bound, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(bound), long_card);
    EXPECT_EQ(memcard_test_slurp(long_card), formatted());
    memcard_init_slots(long_dir.c_str(), nullptr);
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(memcard_is_present(slot), 1) << slot;
        EXPECT_STREQ(memcard_unavailable_reason(slot), "");
        EXPECT_EQ(memcard_test_slurp(long_dir + "/card" + std::to_string(slot + 1) + ".mcd"), formatted());
    }
    // Taken after the valid long paths have made their files; every refusal below must leave this
    // listing as it is.
    const std::vector<std::string> made = tree(dir.path);

    // What the system cannot take is refused with its reason, and nothing is made for it.
    struct Refused {
        const char *what;
        std::string path;
        const char *why;
    };
    // The second path is short as a whole, but its last component has 256 + 4 = 260 bytes, so it
    // breaks the limit for a single name instead of the one for the path.
    const Refused paths[] = {
        {"a card path over the limit", vx_long_path(dir.path / "over", 4200) + ".mcd", "longer than 4,095 bytes"},
        {"a name over the limit", (dir.path / std::string(256, 'n')).string() + ".mcd", "a name longer than 255 bytes"},
    };
    for (const Refused &r : paths) {
        SCOPED_TRACE(r.what);
        testing::internal::CaptureStderr();
        init_paths(r.path, (dir.path / "ok.mcd").string());
        // At start the reason is only stored for the host to show. The rebind below must print the
        // same reason to standard error, so the two captures expect opposite results.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find(r.why), std::string::npos) << "the host's box says it";
        EXPECT_STREQ(memcard_unavailable_reason(0), r.why);
        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_EQ(memcard_is_present(1), 1);
        ASSERT_EQ(memcard_debug_info(0, &bound, nullptr, nullptr, nullptr), 0);
        EXPECT_STREQ(bound, "");
        testing::internal::CaptureStderr();
        // Slot 1 holds a working card here. A refused rebind must fail before it lets go of the
        // old file, as the next two checks confirm.
        EXPECT_EQ(memcard_rebind_path(1, r.path.c_str()), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(r.why), std::string::npos);
        ASSERT_EQ(memcard_debug_info(1, &bound, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(std::string(bound), (dir.path / "ok.mcd").string()) << "the old binding stays";
    }
    // A folder over the limit, and one that is not but whose card2.mcd would be.
    const Refused folders[] = {
        {"a folder over the limit", vx_long_path(dir.path / "over", 4200), "longer than 4,095 bytes"},
        {"a folder at the limit", vx_long_path(dir.path / "edge", 4090),
         "card1.mcd in it would have a path longer than 4,095 bytes"},
    };
    // The 4090-byte folder fits by itself, but "/card1.mcd" adds 10 bytes and makes 4100, over the
    // limit of 4095. Both slots then report the folder's problem, not one of their own.
    for (const Refused &r : folders) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(memcard_dir_problem(r.path.c_str()), r.why);
        testing::internal::CaptureStderr();
        memcard_init_slots(r.path.c_str(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (int slot = 0; slot < 2; ++slot) {
            EXPECT_STREQ(memcard_unavailable_reason(slot), r.why) << "said of the folder";
            EXPECT_EQ(memcard_is_present(slot), 0);
        }
        EXPECT_EQ(memcard_rebind_dir(r.path.c_str()), -1);
    }
    EXPECT_EQ(memcard_dir_problem(long_dir.c_str()), "");
    // A path cut to fit a buffer would have created something under a shorter name, and that would
    // show up as an extra entry here.
    EXPECT_EQ(tree(dir.path), made) << "nothing made under a refused path, nor under a shortened one";
}

TEST(Memcard, SectorsWriteThroughToTheFileAtFlush) {
    MemcardTempDir dir;
    init_dir(dir);
    const auto pattern = sector_of(0x5A);
    // Sector 1023 is the last one, so an offset error at the end of the image would show. The
    // write changes memory and sets the dirty flag; the file changes at the flush.
    ASSERT_EQ(memcard_write_sector(1, 1023, pattern.data()), 0);
    int dirty = 0;
    memcard_debug_info(1, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    memcard_flush(1);
    EXPECT_EQ(memcard_last_flush_result(1), MEMCARD_WRITTEN);
    memcard_debug_info(1, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
    auto expected = formatted();
    std::memcpy(expected.data() + 1023 * F, pattern.data(), F);
    EXPECT_EQ(memcard_test_slurp(dir.card(2)), expected);
    // Slot 0 was not written, so its file must not pick up the change made in slot 1.
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), formatted());

    std::vector<u8> out(F);
    // Sector 1024 is the first beyond the card and slot 2 the first beyond the pair; both are
    // rejected with -1.
    EXPECT_EQ(memcard_read_sector(0, 1024, out.data()), -1);
    EXPECT_EQ(memcard_write_sector(0, 1024, out.data()), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, out.data()), -1);
    EXPECT_EQ(memcard_last_flush_result(2), -1);

    // A failed publish keeps the change in memory and dirty; the next flush retries.
    fs::remove_all(dir.path);
    // The write succeeds although the folder is gone, because it only reaches memory. The error
    // appears at the flush, which does not recreate the folder.
    ASSERT_EQ(memcard_write_sector(0, 2, pattern.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITE_FAILED);
    fs::create_directory(dir.path);
    // No sector is written between the two flushes, so this one succeeds only if the failed flush
    // left the card dirty.
    memcard_flush_all();
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITTEN);
    // Only sector 2 of this slot was ever written, and the file had been deleted, so the retry
    // must have published the whole image and not just the changed sector.
    expected = formatted();
    std::memcpy(expected.data() + 2 * F, pattern.data(), F);
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), expected);
}

// The host hears of a card that stops and starts saving once per change, and
// standard error gets one line per change, however many sectors fail between.
struct NoticeLog {
    // The notice callback is a plain function without a context argument, so the log has to be
    // static. Each test that uses it clears it first.
    static std::vector<std::string> &lines() {
        static std::vector<std::string> seen;
        return seen;
    }
    static void record(int slot, MemcardNoticeKind kind, const char *, const char *reason) {
        // A resumed notice is expected to carry an empty reason, so it is logged as just "0
        // resumed".
        lines().push_back(std::to_string(slot) + (kind == MEMCARD_NOTICE_WRITE_FAILED ? " failed: " : " resumed") +
                          reason);
    }
};

TEST(Memcard, AFailingCardIsSaidOncePerChangeAndAgainAfterASuccess) {
    MemcardTempDir dir;
    NoticeLog::lines().clear();
    memcard_set_notice(NoticeLog::record);
    init_dir(dir);
    const auto pattern = sector_of(0x33);
    testing::internal::CaptureStderr();
    fs::remove_all(dir.path);
    // Each round dirties another sector, so every flush has something to publish and fails again.
    // Five failures must still give one notice and one line.
    for (u32 sector = 64; sector < 69; ++sector) {
        ASSERT_EQ(memcard_write_sector(0, sector, pattern.data()), 0);
        memcard_flush(0);
        EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITE_FAILED);
    }
    fs::create_directory(dir.path);
    // The five unsaved sectors are still dirty, so this flush publishes them without a new write
    // and turns the state back to saving.
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITTEN);
    fs::remove_all(dir.path);
    ASSERT_EQ(memcard_write_sector(0, 70, pattern.data()), 0);
    memcard_flush(0);
    // A second failure in the same state adds nothing; the third and last notice belongs to the
    // flush before it.
    memcard_flush(0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The callback is shared by the whole process, so it is removed before the checks to keep
    // later tests out of this log.
    memcard_set_notice(nullptr);
    EXPECT_EQ(NoticeLog::lines(), (std::vector<std::string>{"0 failed: No such file or directory", "0 resumed",
                                                            "0 failed: No such file or directory"}));
    const std::string failed = "vexilcast: " + dir.card(1).string() +
                               ": memory card 1 cannot be saved: No such file or directory; the game's saves stay in "
                               "memory until a write succeeds\n";
    EXPECT_EQ(err, failed + "vexilcast: " + dir.card(1).string() + ": memory card 1 saved again\n" + failed);
}

// A card that could not be made was never the game's: no write notice and
// no line, only the reason its slot is empty, for the host to say once.
TEST(Memcard, ACardThatCannotBeMadeGetsNoWriteNotice) {
    MemcardTempDir dir;
    NoticeLog::lines().clear();
    memcard_set_notice(NoticeLog::record);
    const fs::path gone = dir.path / "gone" / "card1.mcd";
    testing::internal::CaptureStderr();
    init_paths(gone.string(), "");
    // The slot is empty, so there is nothing to publish and no failure to report, even though the
    // path was configured.
    memcard_flush_all();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    memcard_set_notice(nullptr);
    EXPECT_TRUE(NoticeLog::lines().empty());
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_STREQ(memcard_unavailable_reason(0), "No such file or directory");
    EXPECT_FALSE(fs::exists(gone.parent_path()));
}

// A card file holds an advisory lock while it is bound, also across the
// publishes that replace it; a card someone else holds plays, never written.
TEST(Memcard, ACardHeldElsewhereIsPlayedButNeverWritten) {
    MemcardTempDir dir;
    init_dir(dir);
    for (int slot = 0; slot < 2; ++slot) EXPECT_EQ(memcard_in_use_elsewhere(slot), 0);
    // The lock conflicts even within the same process, so the test can probe its own card's lock
    // without a second program.
    EXPECT_EQ(plat_lock_file(dir.card(1).c_str()), -1) << "the program holds its card";
    EXPECT_EQ(errno, EWOULDBLOCK);
    const auto pattern = sector_of(0x44);
    ASSERT_EQ(memcard_write_sector(0, 64, pattern.data()), 0);
    memcard_flush(0);
    ASSERT_EQ(memcard_last_flush_result(0), MEMCARD_WRITTEN);
    // A publish puts a new file in place of the locked one, so the lock on the old file would no
    // longer protect the path. The new file must be locked as well.
    EXPECT_EQ(plat_lock_file(dir.card(1).c_str()), -1) << "the published card is held too";

    // Another holder (a second copy of the program) of card 1 only.
    memcard_init_slots(nullptr, nullptr);
    // This works only because both slots were unbound just before; the descriptor keeps the lock
    // until it is closed at the end of the test.
    const int other = plat_lock_file(dir.card(1).c_str());
    ASSERT_GE(other, 0) << std::strerror(errno);
    const std::vector<u8> before = memcard_test_slurp(dir.card(1));
    init_dir(dir);
    EXPECT_EQ(memcard_in_use_elsewhere(0), 1);
    EXPECT_EQ(memcard_in_use_elsewhere(1), 0);
    EXPECT_EQ(memcard_is_present(0), 1) << "the card still plays";
    std::vector<u8> read(F);
    ASSERT_EQ(memcard_read_sector(0, 64, read.data()), 0);
    EXPECT_EQ(read, pattern);
    // Writes to the held card are accepted in memory; only the flush tells the two slots apart.
    // Refused means that the file was deliberately left alone, unlike the failed result of a
    // broken write.
    ASSERT_EQ(memcard_write_sector(0, 65, pattern.data()), 0);
    ASSERT_EQ(memcard_write_sector(1, 65, pattern.data()), 0);
    memcard_flush_all();
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITE_REFUSED);
    EXPECT_EQ(memcard_last_flush_result(1), MEMCARD_WRITTEN);
    // The earlier snapshot holds the pattern in sector 64 but not in 65, so an ignored lock would
    // show as a difference.
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), before);
    ::close(other);
    memcard_init_slots(nullptr, nullptr);
}

TEST(Memcard, BytesBehindTheImageAreKeptOrProtected) {
    MemcardTempDir dir;
    auto one_byte_tail = formatted();
    one_byte_tail.push_back(0xE7);
    auto long_tail = formatted();
    // Leaves 131073 bytes behind the image, more than the binding will carry along. Publishing
    // without them would lose data, so this slot's writes are refused.
    long_tail.resize(2 * MEMCARD_BYTES + 1, 0x44);
    memcard_test_put(dir.card(1), one_byte_tail);
    memcard_test_put(dir.card(2), long_tail);
    init_dir(dir);
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 1);
    const auto pattern = sector_of(0x77);
    for (int slot : {0, 1}) {
        ASSERT_EQ(memcard_write_sector(slot, 3, pattern.data()), 0);
        memcard_flush(slot);
    }
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITTEN);
    // The image changes in sector 3 while the last byte stays 0xE7, at offset 131072.
    auto expected = one_byte_tail;
    std::memcpy(expected.data() + 3 * F, pattern.data(), F);
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), expected);
    EXPECT_EQ(memcard_last_flush_result(1), MEMCARD_WRITE_REFUSED);
    // Repeating the flush must not wear the protection down: the slot remains refused and its file
    // keeps every byte.
    memcard_flush_all();
    EXPECT_EQ(memcard_last_flush_result(1), MEMCARD_WRITE_REFUSED);
    EXPECT_EQ(memcard_test_slurp(dir.card(2)), long_tail);
    std::vector<u8> out(F);
    ASSERT_EQ(memcard_read_sector(1, 3, out.data()), 0);
    EXPECT_EQ(out, pattern) << "the card stays usable in memory";
}

namespace {

// The codec callbacks take no context argument, so what they saw and what they should answer goes
// through these globals.
std::vector<u8> g_seen_tail;
int g_load_result = 0;
int codec_load(int slot, const u8 *, const u8 *tail, u32 length) {
    // A reload may call this for both slots; recording slot 0 only keeps the other card from
    // overwriting the captured tail.
    if (slot == 0) g_seen_tail.assign(tail, tail + length);
    return g_load_result;
}
// Returns the number of payload bytes put into the buffer, four here. The capacity check confirms
// that the binding offers the full tail size.
int codec_save(int, const u8 *, u8 *buffer, u32 capacity) {
    if (capacity != MEMCARD_TAIL_MAX) return -1;
    std::memcpy(buffer, "EXT1", 4);
    return 4;
}
// Claims one byte more than fits without touching the buffer, so the caller has to reject the
// length before using it.
int codec_save_too_long(int, const u8 *, u8 *, u32 capacity) { return int(capacity) + 1; }

}  // namespace

TEST(Memcard, AnExtensionCodecOwnsThePayloadAndOneInstalledLaterBlocksWritesUntilReload) {
    MemcardTempDir dir;
    auto file = formatted();
    file.insert(file.end(), {'O', 'L', 'D'});
    memcard_test_put(dir.card(1), file);
    init_dir(dir);
    const auto pattern = sector_of(0x21);
    ASSERT_EQ(memcard_write_sector(0, 7, pattern.data()), 0);

    // The codec arrives after the card was loaded, so it has not seen the "OLD" payload. Saving
    // now would replace bytes it never read, which is why the flush is refused.
    memcard_set_extension_codec(codec_load, codec_save);
    EXPECT_EQ(memcard_extension_codec_active(), 1);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITE_REFUSED);
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), file);

    g_load_result = 0;
    // Reads the card again from the file and shows its tail to the codec, which lifts the block.
    // The file still lacks sector 7, so the write is repeated below.
    memcard_reload_bound();
    EXPECT_EQ(g_seen_tail, (std::vector<u8>{'O', 'L', 'D'}));
    ASSERT_EQ(memcard_write_sector(0, 7, pattern.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITTEN);
    auto expected = formatted();
    std::memcpy(expected.data() + 7 * F, pattern.data(), F);
    // The codec's four bytes replace the three old ones instead of following them, so the file
    // ends at 131076 bytes.
    expected.insert(expected.end(), {'E', 'X', 'T', '1'});
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), expected);

    // A payload the codec refuses, or a length beyond the capacity, writes nothing.
    g_load_result = -1;
    memcard_reload_bound();
    // The codec has rejected the payload, yet the sector write still succeeds in memory; only
    // publishing is blocked.
    ASSERT_EQ(memcard_write_sector(0, 8, pattern.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITE_REFUSED);
    // Loading is accepted again, so the refusal that follows can only come from the oversized
    // length returned by the save callback.
    g_load_result = 0;
    memcard_set_extension_codec(codec_load, codec_save_too_long);
    memcard_reload_bound();
    ASSERT_EQ(memcard_write_sector(0, 8, pattern.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_WRITE_REFUSED);
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), expected);

    // Removes the codec so that later tests which bind slots directly do not inherit it.
    memcard_set_extension_codec(nullptr, nullptr);
    EXPECT_EQ(memcard_extension_codec_active(), 0);
}

TEST(Memcard, RebindingNeverPublishesOverACardAlreadyThere) {
    MemcardTempDir dir;
    init_dir(dir);
    const auto mine = sector_of(0x99);
    // Both cards get the same mark in sector 9 and are flushed, so slot_image describes either
    // file exactly.
    ASSERT_EQ(memcard_write_sector(0, 9, mine.data()), 0);
    ASSERT_EQ(memcard_write_sector(1, 9, mine.data()), 0);
    memcard_flush_all();
    auto slot_image = formatted();
    std::memcpy(slot_image.data() + 9 * F, mine.data(), F);

    // The new folder already holds a second card: it is kept, slot 2 stays where it was.
    const fs::path other = dir.path / "other";
    fs::create_directory(other);
    auto theirs = formatted();
    std::memset(theirs.data() + 9 * F, 0x42, F);
    memcard_test_put(other / "card2.mcd", theirs);
    // The two slots go different ways. The new folder has no first card, so slot 0's image is
    // published there at once, while slot 1 meets an existing card and keeps its old file. The
    // call still returns 0.
    ASSERT_EQ(memcard_rebind_dir(other.c_str()), 0);
    EXPECT_EQ(memcard_test_slurp(other / "card1.mcd"), slot_image);
    EXPECT_EQ(memcard_test_slurp(other / "card2.mcd"), theirs);
    const char *bound = nullptr;
    memcard_debug_info(1, &bound, nullptr, nullptr, nullptr);
    EXPECT_EQ(fs::path(bound), dir.card(2));
    EXPECT_EQ(memcard_rebind_dir(""), -1);

    // Rebinding one slot to an existing card loads that card before any write.
    ASSERT_EQ(memcard_rebind_path(1, (other / "card2.mcd").c_str()), 0);
    std::vector<u8> out(F);
    ASSERT_EQ(memcard_read_sector(1, 9, out.data()), 0);
    EXPECT_EQ(out, sector_of(0x42));
    // If the rebind had kept slot 1's old image and marked it dirty, this flush would overwrite
    // the card it was just bound to.
    memcard_flush_all();
    EXPECT_EQ(memcard_test_slurp(other / "card2.mcd"), theirs);

    // Both paths at once: the dirty image of slot 1 does not land on the existing file.
    ASSERT_EQ(memcard_write_sector(0, 10, mine.data()), 0);
    // The target is the file slot 1 left behind, which holds the mark in sector 9 but nothing in
    // sector 10. That makes the unsaved write to sector 10 easy to recognise if it leaked.
    ASSERT_EQ(memcard_rebind_paths(dir.card(2).c_str(), nullptr), 0);
    memcard_flush_all();
    EXPECT_EQ(memcard_test_slurp(dir.card(2)), slot_image);
    // Sector 10 now comes from the loaded file. It is compared with the same sector of a formatted
    // image, so the test assumes nothing about the fill value.
    ASSERT_EQ(memcard_read_sector(0, 10, out.data()), 0);
    const auto blank = formatted();
    EXPECT_EQ(out, std::vector<u8>(blank.begin() + 10 * F, blank.begin() + 11 * F));

    // A new file path below missing folders: the parents are made and the card appears at the next write.
    const fs::path fresh = dir.path / "a" / "b" / "fresh.mcd";
    // Unlike a start with file paths, a rebind makes the missing parent folders itself.
    ASSERT_EQ(memcard_rebind_path(0, fresh.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(fresh.parent_path()));
    ASSERT_EQ(memcard_write_sector(0, 11, mine.data()), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_test_slurp(fresh).size(), MEMCARD_BYTES);

    // An empty path takes the card out of the slot.
    ASSERT_EQ(memcard_rebind_path(1, ""), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(memcard_rebind_path(2, "x"), -1);
}

TEST(Memcard, ImportExportFormatAndReaders) {
    MemcardTempDir dir;
    init_dir(dir);
    std::vector<u8> image(MEMCARD_BYTES);
    // The pattern repeats every 256 bytes, or two sectors, so neighbouring sectors differ: sector
    // 0 starts with 0 and sector 1 with 128. It is no formatted card, so an import has to take raw
    // bytes as they are.
    for (u32 i = 0; i < MEMCARD_BYTES; ++i) image[i] = u8(i * 7);
    // Import publishes immediately and returns the flush result, so the file can be compared
    // without a flush.
    EXPECT_EQ(memcard_import_raw(0, image.data()), MEMCARD_WRITTEN);
    EXPECT_EQ(memcard_test_slurp(dir.card(1)), image);
    std::vector<u8> out(MEMCARD_BYTES);
    ASSERT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_EQ(out, image);
    EXPECT_EQ(memcard_import_raw(2, image.data()), -1);
    EXPECT_EQ(memcard_export_raw(0, nullptr), -1);

    u8 two[2];
    int loaded = 0;
    ASSERT_EQ(memcard_debug_info(1, nullptr, two, &loaded, nullptr), 0);
    EXPECT_EQ(two[0], 'M');
    EXPECT_EQ(two[1], 'C');
    EXPECT_EQ(loaded, 1);
    // The request is cut at the end of the image: 10 bytes asked for, 3 left. Starting exactly at
    // the end gives 0 and is not an error.
    EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES - 3, 10, out.data()), 3u);
    EXPECT_EQ(out[0], image[MEMCARD_BYTES - 3]);
    EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES, 10, out.data()), 0u);

    // Formatting a file goes through the same publish; a used directory frame counts.
    auto used = formatted();
    // Sector 0 is the header, so directory entry n lies in sector n + 1. Marking sector 2
    // therefore sets used[1].
    used[2 * F] = 0x51;
    memcard_test_put(dir.path / "used.mcd", used);
    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path((dir.path / "used.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.used_entries, 1);
    EXPECT_EQ(s.used[1], 1);
    ASSERT_EQ(memcard_format_file((dir.path / "used.mcd").c_str()), 0);
    EXPECT_EQ(memcard_test_slurp(dir.path / "used.mcd"), formatted());
    EXPECT_EQ(memcard_format_file(""), -1);
    // Formatting a file does not create missing folders.
    EXPECT_EQ(memcard_format_file((dir.path / "gone" / "x.mcd").c_str()), -1);

    memcard_test_put(dir.path / "small.mcd", std::vector<u8>(1000, 0));
    ASSERT_EQ(memcard_summary_path((dir.path / "small.mcd").c_str(), &s), 0);
    // Readable and valid are separate answers: 1000 bytes can be read, with their size reported,
    // but they do not make a card.
    EXPECT_EQ(s.readable, 1);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.size, 1000);
    // A missing file is a normal answer with readable = 0; the call itself fails only for the null
    // result pointer below.
    ASSERT_EQ(memcard_summary_path((dir.path / "missing.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.readable, 0);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

// What a save in progress leaves behind when the process dies at any moment:
// the writer puts its running count k into sector 64 + (k - 1) % 960, one
// flushed sector at a time, so every image it ever published is known.
namespace {

// The first 64 sectors contain the directory and are left alone by the writer, so the image keeps
// its formatted start. The remaining 1024 - 64 = 960 sectors take the counts in turn.
constexpr u32 FIRST_DATA_SECTOR = 64;
constexpr u32 DATA_SECTORS = MEMCARD_SECTORS - FIRST_DATA_SECTOR;

// The word a sector repeats; false when its words differ.
bool repeated_word(const u8 *sector, u32 *word) {
    // Copying the word avoids an unaligned read through a cast pointer.
    std::memcpy(word, sector, 4);
    for (u32 i = 4; i < F; i += 4)
        if (std::memcmp(sector, sector + i, 4) != 0) return false;
    return true;
}

// The image after k sector writes.
std::vector<u8> image_after(u32 k) {
    auto image = formatted();
    // Only the last 960 counts are still visible. For k = 1000 the loop starts at 41, because
    // count 1000 lands in sector 64 + 999 % 960 = 103 and has replaced count 40 there.
    const u32 first = k > DATA_SECTORS ? k - DATA_SECTORS + 1 : 1;
    for (u32 j = first; j <= k; ++j) {
        u8 *sector = image.data() + (FIRST_DATA_SECTOR + (j - 1) % DATA_SECTORS) * F;
        for (u32 i = 0; i < F; i += 4) std::memcpy(sector + i, &j, 4);
    }
    return image;
}

// The highest count in the image, or ~0u when the image is none the writer made.
u32 published_count(const std::vector<u8> &image) {
    if (image.size() != MEMCARD_BYTES) return ~0u;
    u32 k = 0;
    for (u32 s = FIRST_DATA_SECTOR; s < MEMCARD_SECTORS; ++s) {
        u32 v = 0;
        // A torn sector fails the repetition test, and zero is never a count, since the writer
        // starts at 1. The all-ones word marks a sector not written yet; it is accepted but not
        // counted.
        if (!repeated_word(image.data() + s * F, &v) || v == 0) return ~0u;
        if (v != 0xFFFFFFFFu && v > k) k = v;
    }
    // The highest count alone proves little. Rebuilding the image for k also catches a missing
    // earlier sector or a damaged directory. A freshly formatted card gives k = 0.
    return image_after(k) == image ? k : ~0u;
}

// Runs in the forked child and leaves through _exit, which skips the exit handlers and buffers
// inherited from the test program. Each failure has its own exit code, which the parent prints.
[[noreturn]] void keep_saving(const fs::path &dir) {
    memcard_init_slots(dir.c_str(), nullptr);
    std::vector<u8> image(MEMCARD_BYTES);
    if (memcard_export_raw(0, image.data()) != 0) ::_exit(2);
    // Continues from the count on the card, so the numbers keep rising from one child to the next.
    u32 k = published_count(image);
    if (k == ~0u) ::_exit(3);
    for (int n = 0; n < 100000; ++n) {
        ++k;
        u8 sector[F];
        for (u32 i = 0; i < F; i += 4) std::memcpy(sector + i, &k, 4);
        // One sector per flush is what makes every published image equal image_after(k) for some
        // k; two writes before a flush would skip a state.
        memcard_write_sector(0, FIRST_DATA_SECTOR + (k - 1) % DATA_SECTORS, sector);
        memcard_flush(0);
        if (memcard_last_flush_result(0) != 0) ::_exit(4);
    }
    ::_exit(0);
}

}  // namespace

TEST(Memcard, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewImage) {
    MemcardTempDir dir;
    init_dir(dir);
    u32 last = 0;
    int advanced = 0;
    // Each kill inside a publish leaves its temporary file behind, which the
    // next start removes.
    size_t cut_publishes = 0;
    const auto temporaries = [&] {
        // Matches names that begin with the card's temporary prefix; the finished card1.mcd is not
        // counted.
        size_t n = 0;
        for (const auto &entry : fs::directory_iterator(dir.path))
            n += entry.path().filename().string().rfind("card1.mcd.vx-", 0) == 0;
        return n;
    };
    // Rounds 0 to 35 kill after 200 to 30199 microseconds, in a scattered order: round 1 waits
    // 1977 and round 17 waits 200 + 30209 % 30000 = 409. From round 36 on the wait grows in steps
    // of 250000.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The writer's card must not be held here: a held card is never written.
        memcard_init_slots(nullptr, nullptr);
        ChildProcess child = ChildProcess::fork_run([&] { keep_saving(dir.path); });
        ASSERT_TRUE(child.started());
        // Spread the kill over start-up, the first publishes and a long run of
        // them; the last rounds wait long enough for a busy disk to finish some.
        ::usleep(useconds_t(round < 36 ? 200 + (round * 1777) % 30000 : (round - 35) * 250000));
        // SIGKILL cannot be caught, so the writer gets no chance to finish a publish or remove its
        // temporary file.
        child.signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(child.wait_status(60, status));
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped early with " << WEXITSTATUS(status);
        // The file is read before the slots are bound again, so this is exactly what the killed
        // writer left behind.
        const auto bytes = memcard_test_slurp(dir.card(1));
        const u32 k = published_count(bytes);
        ASSERT_NE(k, ~0u) << "the card file is neither an old nor a new image";
        // Equality is allowed because an early kill may come before the first publish of the
        // round. A smaller count would mean that an already published save was lost.
        EXPECT_GE(k, last);
        if (k > last) ++advanced;
        last = k;
        // Leftovers have to be counted before the next start, which deletes them.
        cut_publishes += temporaries();
        // And it loads again.
        memcard_init_slots(dir.path.c_str(), nullptr);
        EXPECT_EQ(temporaries(), 0u) << "the start sweeps what the killed writer left";
        ASSERT_EQ(memcard_is_present(0), 1);
        std::vector<u8> loaded(MEMCARD_BYTES);
        ASSERT_EQ(memcard_export_raw(0, loaded.data()), 0);
        // Loading must give back the checked bytes unchanged, so the sweep did not touch the card
        // itself.
        EXPECT_EQ(loaded, bytes);
    }
    // Without these two totals the test could pass with a writer that never saved, or with kills
    // that always fell between publishes.
    EXPECT_GT(advanced, 0) << "the writer got to save";
    EXPECT_GT(cut_publishes, 0u) << "some kills landed in the middle of a publish";
}
