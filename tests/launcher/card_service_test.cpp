// The card service on real files: what it reads from card images and
// single saves, which cards it refuses to edit, and how a save is backed up
// and written so that a card on disk is always whole.
#include "card_service.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "card_image_util.h"
#include "child_guard.h"
#include "launcher_test_util.h"
#include "lodrenui_hash.h"

namespace card_service_test {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::scratch;
using launcher_test::write;
using namespace card_image_util;

// Tells ask() to fill in the card's present revision. For slots 0 and 1 it is replaced before the
// request goes out.
constexpr uint64_t kCurrent = ~uint64_t(0);

// Whether the file holds exactly these bytes, without printing whole cards.
::testing::AssertionResult holds(const fs::path &path, const std::string &bytes) {
    // If one of the two is a prefix of the other, the loop stops at the shorter length: 1000
    // correct bytes of a longer card report a first difference at byte 1000.
    const std::string got = read(path);
    if (got == bytes) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < bytes.size() && got[at] == bytes[at]) ++at;
    return ::testing::AssertionFailure() << path << " holds " << got.size() << " bytes, expected " << bytes.size()
                                         << "; first difference at byte " << at;
}

// Blocks count from 0 here, but the first 8192 bytes of a card are its directory, hence the + 1:
// block 2 starts at byte 24576 and block 9 at 81920. The blocks are joined in the order given,
// which is that of the chain.
std::string blocks_of(const std::string &card, std::vector<int> blocks) {
    std::string out;
    for (int b : blocks) out += card.substr(std::size_t(b + 1) * 8192, 8192);
    return out;
}

struct Reply {
    bool ok;
    std::string error;
};

// Each test gets a service and a folder of its own. Tests send requests through ask(), look at the
// slots through view(), and compare the files on disk with images built in memory by the card
// helpers.
class CardService : public ::testing::Test {
protected:
    const LodrenCardService *api = card_service_table();
    void *service = nullptr;
    fs::path dir;

    void SetUp() override {
        ASSERT_EQ(api->version, 1);
        service = api->create();
        ASSERT_NE(service, nullptr);
        dir = scratch(std::string("card_service_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { api->destroy(service); }

    // A test that names no revision acts on the draft as it is now; one that checks stale requests
    // passes an older number. Slots outside 0 and 1 have no view to ask, so for them the marker is
    // sent unchanged.
    Reply ask(LodrenCardOp op, int card, const std::string &path = "", uint64_t index = 0, int target = 0,
              int confirmed = 0, uint64_t revision = kCurrent) {
        if (revision == kCurrent && (card == 0 || card == 1)) revision = view(card).revision;
        const LodrenCardRequest r = request(op, card, path, index, target, confirmed, revision);
        char error[1024] = {};
        const bool ok = api->request(service, &r, error, sizeof error) != 0;
        return {ok, error};
    }
    // The reference points at the service's own state, so tests ask again after a request instead
    // of holding on to an earlier one.
    const LodrenCardState &view(int card) {
        const LodrenCardState *st = api->view(service, card);
        EXPECT_NE(st, nullptr);
        return *st;
    }
    fs::path card_file(const std::string &name, const std::string &image) {
        write(dir / name, image);
        return dir / name;
    }
    void open(int card, const fs::path &path) {
        const Reply r = ask(LODREN_CARD_OP_OPEN, card, path.string());
        ASSERT_TRUE(r.ok) << r.error;
    }
    // Two folders on two file systems: one under the test's folder, one in
    // /dev/shm; false when the machine has no such second file system.
    bool set_backups(fs::path &primary, fs::path &secondary) {
        primary = dir / "backup_a";
        // Process id and test name keep runs at the same time from sharing a folder outside the
        // test's own.
        secondary = fs::path("/dev/shm") / ("vx_card_backup_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(primary);
        std::error_code ec;
        // Clears what an earlier run may have left. create_directories then returns true only if
        // it really made the folder.
        fs::remove_all(secondary, ec);
        if (!fs::create_directories(secondary, ec)) return false;
        struct stat a {
        }, b{};
        // Equal device numbers mean a single file system, on which a save would be refused, so the
        // callers skip their test when this returns false.
        if (::stat(primary.c_str(), &a) != 0 || ::stat(secondary.c_str(), &b) != 0 || a.st_dev == b.st_dev)
            return false;
        // This folder lies outside `dir`, so it is noted for the destructor to remove.
        cleanup.push_back(secondary);
        EXPECT_TRUE(ask(LODREN_CARD_OP_SET_BACKUP_PRIMARY, 0, primary.string()).ok);
        EXPECT_TRUE(ask(LODREN_CARD_OP_SET_BACKUP_SECONDARY, 0, secondary.string()).ok);
        return true;
    }
    // "one.mcd" in slot 0 with one save over `blocks`, a blank "two.mcd" in
    // slot 1, and that save copied into slot 1's draft.
    void copy_into_blank(const char *name, std::vector<int> blocks, fs::path &one_path, fs::path &two_path) {
        std::string one = blank();
        add_save(one, name, std::move(blocks));
        one_path = card_file("one.mcd", one);
        two_path = card_file("two.mcd", blank());
        open(0, one_path);
        open(1, two_path);
        ASSERT_TRUE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).ok);
    }
    std::vector<fs::path> cleanup;
    // Runs after TearDown(), so the service is gone before its backup folder is removed. Errors go
    // into `ec`, since a destructor must not throw.
    ~CardService() override {
        std::error_code ec;
        for (const fs::path &p : cleanup) fs::remove_all(p, ec);
    }
};

// Sorted because a directory is read in no fixed order; lists to compare with must be sorted too.
std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The name carries the SHA-256 of the whole image, so equal images share one backup and a changed
// one gets a new name. The high half of a byte comes first: 0xA5 becomes "a5".
std::string backup_name(const std::string &stem, const std::string &image) {
    uint8_t digest[32];
    lodrenui_sha256_compute(image.data(), image.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string name = stem + "-";
    for (uint8_t b : digest) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name + ".mcd";
}

TEST_F(CardService, APythonWrittenCardOpensWithItsTwoBlockSave) {
    const fs::path card = dir / "card1.mcd";
    // The card comes from a separate writer in Python, so the service is checked against something
    // other than the helpers used by the other tests.
    const std::string make = std::string(VX_PYTHON3) + " " + VX_PS1_CARD_PY + " make " + card.string() +
                             " --save BESLES-01234RUNS 2 '\xEF\xBC\xB2\xEF\xBC\xB5\xEF\xBC\xAE\xEF\xBC\xB3'";
    ASSERT_EQ(guarded_system(make), 0);
    open(0, card);
    const LodrenCardState &st = view(0);
    EXPECT_STREQ(st.path, card.c_str());
    EXPECT_STREQ(st.message, "");
    EXPECT_STREQ(st.problem, "");
    EXPECT_TRUE(st.loaded && st.valid && st.structure_ok && st.writable);
    EXPECT_FALSE(st.dirty);
    // Bit n stands for block n counted from 0, so the two blocks give 0x0003 and leave 13 of 15
    // free.
    EXPECT_EQ(st.used_mask, 0x0003);
    EXPECT_EQ(st.free_blocks, 13);
    ASSERT_EQ(st.save_count, 1u);
    const LodrenCardEntry &e = st.saves[0];
    EXPECT_STREQ(e.file, "BESLES-01234RUNS");
    EXPECT_STREQ(e.title, "\xEF\xBC\xB2\xEF\xBC\xB5\xEF\xBC\xAE\xEF\xBC\xB3");  // "ＲＵＮＳ"
    // The bytes as they stand on the card, in Shift-JIS, two per character; `title` above is the
    // same text in UTF-8.
    EXPECT_STREQ(e.raw_title, "\x82\x71\x82\x74\x82\x6D\x82\x72");
    EXPECT_STREQ(e.region, "Europe");
    EXPECT_STREQ(e.game_id, "SLES-01234");
    EXPECT_EQ(e.size, 16384u);
    EXPECT_EQ(e.block_count, 2u);
    EXPECT_EQ(e.icon_frames, 1u);
    // The writer's palette: 0 transparent, 1 white, 2 the 15-bit colour 0x1235.
    const auto pixel = [&](int i) {
        const uint8_t *p = e.icons[0] + 4 * i;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    // 0x1235 holds red 21, green 17 and blue 4, five bits each from the bottom. Widening repeats
    // the top bits below: 21 gives 168 + 5 = 0xAD, 17 gives 136 + 4 = 0x8C, and 4 gives 32 + 1 =
    // 0x21.
    EXPECT_EQ(pixel(0), 0xFF218CADu) << "red in the lowest byte, each widened from five bits";
    EXPECT_EQ(pixel(1), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(16), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(17) >> 24, 0u) << "colour 0 is transparent";
}

// Cards that open, each with what is wrong and whether it is a card at all;
// none of them may be edited.
TEST_F(CardService, ADamagedCardOpensWithItsProblemAndRefusesEdits) {
    // `damage` works on a blank card, and `problem` need only be part of the message. `valid` is
    // false just for the two broken headers; the others are cards, but with a damaged structure.
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
        bool valid;
        const char *problem;
    };
    // The helpers count blocks from 0 and the messages from 1, so an entry changed at index 4 is
    // reported as block 5.
    const Case cases[] = {
        {"chain loop",
         [](std::string &c) {
             // A sound chain 0, 1, 2 at first. The next line makes block 2 point to block 1, so
             // the walk goes 0, 1, 2, 1 and would not end without a check. Index 1 is "block 2" in
             // the message.
             add_save(c, "BASLUS-00001LOOP", {0, 1, 2});
             entry(c, 2, 0x52, 0, 1);  // the middle block points back
         },
         true, "the chain of BASLUS-00001LOOP loops back to block 2"},
        {"chain into a free block",
         [](std::string &c) {
             // The second block is marked free while the first still points to it, so the chain
             // runs into a block that could be given to another save.
             add_save(c, "BASLUS-00001FREE", {0, 1});
             entry(c, 1, 0xA0, 0, 0xFFFF);
         },
         true, "runs into block 2, which is not its own"},
        {"chain outside the card", [](std::string &c) { entry(c, 0, 0x51, 8192 * 2, 20, "BASLUS-00001"); }, true,
         "points outside the card"},
        {"middle block at the end",
         [](std::string &c) {
             // The last block of a chain must be marked as an end block; here it says there is
             // more to come, but has no successor.
             add_save(c, "BASLUS-00001MID", {0, 1});
             entry(c, 1, 0x52, 0, 0xFFFF);
         },
         true, "ends on a middle block"},
        {"size against chain", [](std::string &c) { entry(c, 0, 0x51, 8192 * 3, 0xFFFF, "BASLUS-00001"); }, true,
         "BASLUS-00001 is listed with 24576 bytes but holds 1 block(s)"},
        {"orphan block", [](std::string &c) { entry(c, 4, 0x53, 0, 0xFFFF); }, true,
         "block 5 is in use but belongs to no save"},
        {"unknown state", [](std::string &c) { entry(c, 6, 0x7E, 0, 0xFFFF); }, true,
         "block 7 has the unknown state 0x7E"},
        {"directory checksum", [](std::string &c) { frame(c, 3)[127] ^= 1; }, true,
         "directory frame 3 has a wrong checksum"},
        {"relocated sector",
         [](std::string &c) {
             // The frame is sealed again so that its checksum is right and the relocation alone is
             // what the service objects to. The checksum case above does the reverse and changes
             // just the last byte.
             frame(c, 16)[0] = 0x40;
             seal(frame(c, 16));
         },
         true, "replaces broken sectors"},
        {"no header", [](std::string &c) { frame(c, 0)[0] = 'X'; }, false, "does not begin with \"MC\""},
        {"header checksum", [](std::string &c) { frame(c, 0)[127] ^= 0x40; }, false, "checksum is wrong"},
    };
    // A sound card for slot 1, which serves as source and as target, so a refusal can be put down
    // to the damaged card.
    std::string good = blank();
    add_save(good, "BESLES-00002GOOD", {0});
    const fs::path other = card_file("good.mcd", good);
    write(dir / "one.mcs", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = blank();
        c.damage(image);
        const fs::path path = card_file("damaged.mcd", image);
        // Opening has to succeed even for these images: the user should see what is wrong, and
        // only the edits are barred.
        open(0, path);
        open(1, other);
        const LodrenCardState &st = view(0);
        EXPECT_TRUE(st.loaded);
        EXPECT_EQ(bool(st.valid), c.valid);
        EXPECT_FALSE(st.structure_ok);
        EXPECT_NE(std::string(st.problem).find(c.problem), std::string::npos) << st.problem;

        // From the sound card into the damaged one. The message names the target, since it is the
        // target that cannot be changed.
        const Reply copy_in = ask(LODREN_CARD_OP_COPY, 1, "", 0, 0);
        EXPECT_FALSE(copy_in.ok);
        EXPECT_EQ(copy_in.error, "Memory Card 1 has errors or unsupported features and cannot be edited");
        EXPECT_FALSE(ask(LODREN_CARD_OP_IMPORT, 0, (dir / "one.mcs").string()).ok);
        EXPECT_FALSE(ask(LODREN_CARD_OP_SAVE, 0, "", 0, 0, 1).ok);
        EXPECT_FALSE(ask(LODREN_CARD_OP_SAVE_AS, 0, (dir / "new.mcd").string(), 0, 0, 1).ok);
        // Some kinds of damage leave no save in the list, and then there is nothing to delete,
        // export or copy out.
        if (view(0).save_count) {
            EXPECT_FALSE(ask(LODREN_CARD_OP_DELETE, 0, "", 0, 0, 1).ok);
            EXPECT_FALSE(ask(LODREN_CARD_OP_EXPORT, 0, (dir / "out.mcs").string()).ok);
            EXPECT_FALSE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).ok);
        }
        // None of the refused requests may leave a trace: the draft is clean, the file has its
        // damaged bytes, no new file exists and the other card still has its one save.
        EXPECT_FALSE(view(0).dirty);
        EXPECT_TRUE(holds(path, image));
        EXPECT_FALSE(fs::exists(dir / "new.mcd"));
        EXPECT_FALSE(fs::exists(dir / "out.mcs"));
        EXPECT_EQ(view(1).save_count, 1u);
    }
}

TEST_F(CardService, AFileThatIsNoCardIsRefusedByName) {
    const fs::path card = card_file("card.mcd", blank());
    fs::create_directories(dir / "folder.mcd");
    // Opening a pipe for reading normally waits until someone writes to it, so a service that did
    // not look at the file type with care would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.mcd").c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char *reason;
    } cases[] = {
        {dir / "missing.mcd", "cannot open the memory card"},
        {card_file("short.mcd", blank().substr(0, 1000)), "1000 bytes is no memory card image"},
        {card_file("long.mcd", blank() + "tail"), "too large for a memory card"},
        {dir / "folder.mcd", "not a file"},
        {dir / "pipe.mcd", "not a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Slot 1 stays without a card through the whole loop, while slot 0 below has one, so both
        // outcomes of a failed open are checked for each file.
        Reply r = ask(LODREN_CARD_OP_OPEN, 1, c.path.string());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(c.path.string() + ": ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        // A slot without a card shows the reason and keeps the file tried.
        EXPECT_FALSE(view(1).loaded);
        EXPECT_EQ(view(1).message, r.error);
        EXPECT_STREQ(view(1).path, c.path.c_str());
        // A slot with a card keeps it.
        open(0, card);
        // A failed open must not count as a change, or requests chosen on the card still open
        // would turn stale.
        const uint64_t revision = view(0).revision;
        r = ask(LODREN_CARD_OP_OPEN, 0, c.path.string());
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(view(0).loaded);
        EXPECT_STREQ(view(0).message, "");
        EXPECT_STREQ(view(0).path, card.c_str());
        EXPECT_EQ(view(0).revision, revision);
    }
    // A card that opens clears the slot's message.
    open(1, card);
    EXPECT_STREQ(view(1).message, "");
    // There are two slots, and a number on either side of them has no state. That is also why
    // ask() checks the slot before it asks for a revision.
    EXPECT_EQ(api->view(service, 2), nullptr);
    EXPECT_EQ(api->view(service, -1), nullptr);
    EXPECT_FALSE(ask(LODREN_CARD_OP_OPEN, 2, card.string(), 0, 0, 0, 0).ok);
    EXPECT_FALSE(ask(LodrenCardOp(42), 0).ok);
    EXPECT_FALSE(ask(LODREN_CARD_OP_OPEN, 0, "").ok);
    // The confirmation must be exactly 0 or 1; other values are refused instead of being taken for
    // a yes.
    EXPECT_EQ(ask(LODREN_CARD_OP_OPEN, 0, card.string(), 0, 0, 2).error,
              "A card request's confirmation is 2, not 0 or 1");
}

TEST_F(CardService, CopyDeleteAndDiscardChangeOnlyTheDraft) {
    std::string one = blank();
    // This save is added first but starts at block 3, while the next one sits in block 0. The list
    // follows the directory, so "BESLES-00003TWO" ends up at index 1.
    add_save(one, "BESLES-00003TWO", {3, 7}, "\x82\x60", 5);
    add_save(one, "BISLPS-00004ONE", {0}, "\x82\x61", 6);
    const fs::path path1 = card_file("one.mcd", one), path2 = card_file("two.mcd", blank());
    open(0, path1);
    open(1, path2);
    ASSERT_EQ(view(0).save_count, 2u);
    EXPECT_STREQ(view(0).saves[0].file, "BISLPS-00004ONE") << "saves are listed in directory order";
    EXPECT_STREQ(view(0).saves[0].region, "Japan");
    EXPECT_EQ(view(0).used_mask, (1 << 0) | (1 << 3) | (1 << 7));

    const uint64_t before = view(1).revision;
    // Index 1 is the save in blocks 3 and 7. On the blank card it lands in blocks 0 and 1, so a
    // copy keeps the order of the blocks but not their places.
    ASSERT_TRUE(ask(LODREN_CARD_OP_COPY, 0, "", 1, 1).ok);
    EXPECT_NE(view(1).revision, before);
    EXPECT_TRUE(view(1).dirty);
    EXPECT_FALSE(view(0).dirty);
    EXPECT_EQ(view(1).used_mask, 0x0003) << "the copy takes the lowest free blocks";
    EXPECT_EQ(view(1).free_blocks, 13);
    ASSERT_EQ(view(1).save_count, 1u);
    EXPECT_STREQ(view(1).saves[0].file, "BESLES-00003TWO");
    EXPECT_EQ(view(1).saves[0].block_count, 2u);
    EXPECT_TRUE(holds(path2, blank())) << "the disk file waits for Save";

    // A file name may occur once on a card, so the same copy is refused the second time.
    const Reply again = ask(LODREN_CARD_OP_COPY, 0, "", 1, 1);
    EXPECT_EQ(again.error, "Memory Card 2 already holds BESLES-00003TWO");
    EXPECT_EQ(ask(LODREN_CARD_OP_COPY, 0, "", 5, 1).error, "Memory Card 1 has no save at position 5");
    // A copy onto its own card meets its own name.
    EXPECT_FALSE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 0).ok);

    EXPECT_FALSE(ask(LODREN_CARD_OP_DELETE, 1, "", 0, 0, 0).ok) << "a delete needs the confirmation";
    ASSERT_TRUE(ask(LODREN_CARD_OP_DELETE, 1, "", 0, 0, 1).ok);
    EXPECT_EQ(view(1).save_count, 0u);
    EXPECT_EQ(view(1).free_blocks, 15);
    // The draft lists no saves, just like the file, but it still counts as changed; only a save, a
    // discard or an open settles that.
    EXPECT_TRUE(view(1).dirty);
    // The deleted blocks take the next copy.
    ASSERT_TRUE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).ok);
    // The one-block save goes into block 0, which the delete has just freed, instead of block 2.
    EXPECT_EQ(view(1).used_mask, 0x0001);

    EXPECT_FALSE(ask(LODREN_CARD_OP_DISCARD, 1, "", 0, 0, 0).ok);
    // Goes back to the card as it was opened, so the copy made after the delete is gone too.
    ASSERT_TRUE(ask(LODREN_CARD_OP_DISCARD, 1, "", 0, 0, 1).ok);
    EXPECT_FALSE(view(1).dirty);
    EXPECT_EQ(view(1).save_count, 0u);
}

// A full card refuses a save it cannot hold and keeps its draft.
TEST_F(CardService, ACopyNeedsEnoughFreeBlocks) {
    std::string one = blank(), two = blank();
    add_save(one, "BESLES-00005BIG", {0, 1, 2});
    // One block each in 0 to 12 leaves two free, one short of what the save from the other card
    // needs.
    for (int b = 0; b < 13; ++b) add_save(two, ("BESLES-1000" + std::to_string(b)).c_str(), {b});
    open(0, card_file("one.mcd", one));
    open(1, card_file("two.mcd", two));
    const uint64_t revision = view(1).revision;
    EXPECT_EQ(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).error,
              "Memory Card 2 has 2 free block(s); BESLES-00005BIG needs 3");
    // A refused copy places no part of the save, so neither the revision nor the dirty flag may
    // move.
    EXPECT_EQ(view(1).revision, revision);
    EXPECT_FALSE(view(1).dirty);
}

// A request decided on an older draft is refused, whatever it would do.
TEST_F(CardService, ARequestOnAnOlderRevisionIsRefused) {
    std::string one = blank();
    add_save(one, "BESLES-00006OLD", {0});
    open(0, card_file("one.mcd", one));
    open(1, card_file("two.mcd", blank()));
    const uint64_t old = view(0).revision;
    ASSERT_TRUE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).ok);
    // Card 1 changes: a delete of the copy's source and back.
    ASSERT_TRUE(ask(LODREN_CARD_OP_DELETE, 0, "", 0, 0, 1).ok);
    // The discard brings the same saves back, yet the revision is a new one. A request is judged
    // by that number and not by whether the content happens to match again.
    ASSERT_TRUE(ask(LODREN_CARD_OP_DISCARD, 0, "", 0, 0, 1).ok);
    ASSERT_NE(view(0).revision, old);
    const struct {
        LodrenCardOp op;
        int target, confirmed;
        std::string path;
    } cases[] = {
        {LODREN_CARD_OP_COPY, 1, 0, ""},
        {LODREN_CARD_OP_DELETE, 0, 1, ""},
        {LODREN_CARD_OP_EXPORT, 0, 0, (dir / "x.mcs").string()},
        {LODREN_CARD_OP_IMPORT, 0, 0, (dir / "x.mcs").string()},
        {LODREN_CARD_OP_SAVE, 0, 1, ""},
        {LODREN_CARD_OP_SAVE_AS, 0, 1, (dir / "x.mcd").string()},
        {LODREN_CARD_OP_DISCARD, 0, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        // The message must be the same for each op, so the revision is checked ahead of the rest:
        // the copy would also meet its own name on card 2, and the file to import does not exist.
        const Reply r = ask(c.op, 0, c.path, 0, c.target, c.confirmed, old);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Memory Card 1 changed since this action was chosen; review it and try again");
    }
    // The refusal comes before a target file is created.
    EXPECT_FALSE(fs::exists(dir / "x.mcs"));
    EXPECT_FALSE(fs::exists(dir / "x.mcd"));
    EXPECT_EQ(view(1).save_count, 1u);
}

TEST_F(CardService, ExportAndImportCarryTheSaveWhole) {
    std::string one = blank();
    add_save(one, "BESLES-00007MCS", {2, 9}, "\x82\x60", 9);
    const fs::path path1 = card_file("one.mcd", one), path2 = card_file("two.mcd", blank());
    open(0, path1);
    open(1, path2);
    const fs::path mcs = dir / "save.mcs";
    ASSERT_TRUE(ask(LODREN_CARD_OP_EXPORT, 0, mcs.string()).ok);
    const std::string bytes = read(mcs);
    // One directory frame of 128 bytes and then the two blocks, 16512 bytes in all.
    ASSERT_EQ(bytes.size(), 128u + 2 * 8192);
    EXPECT_EQ(uint8_t(bytes[0]), 0x51);
    // The name has 15 characters, so the length 16 takes in the literal's closing NUL.
    EXPECT_EQ(bytes.substr(10, 16), std::string("BESLES-00007MCS", 16)) << "the name ends in NUL";
    uint8_t x = 0;
    // The last byte of a frame is the XOR of the 127 before it.
    for (int i = 0; i < 127; ++i) x ^= uint8_t(bytes[std::size_t(i)]);
    EXPECT_EQ(uint8_t(bytes[127]), x);
    // The blocks lie apart on the card, at 2 and 9, and the file joins them in chain order.
    EXPECT_TRUE(bytes.substr(128) == blocks_of(one, {2, 9})) << "the blocks follow the frame";
    EXPECT_FALSE(view(0).dirty) << "an export changes no card";
    EXPECT_TRUE(holds(path1, one));

    ASSERT_TRUE(ask(LODREN_CARD_OP_IMPORT, 1, mcs.string()).ok);
    ASSERT_EQ(view(1).save_count, 1u);
    EXPECT_STREQ(view(1).saves[0].file, "BESLES-00007MCS");
    EXPECT_TRUE(view(1).dirty);
    // The import chooses blocks like a copy does: the lowest free ones, not the 2 and 9 the save
    // came from.
    EXPECT_EQ(view(1).used_mask, 0x0003);

    // Single saves that are cut, padded or damaged are refused by name.
    std::string bad_sum = bytes;
    // Flips one bit of the checksum and leaves the rest of the frame intact, so the frame must be
    // refused for that alone.
    bad_sum[127] = char(bad_sum[127] ^ 1);
    std::string huge = bytes;
    // The size is stored from byte 4 with the lowest byte first, so these three bytes read
    // 0x020000. That is 131072 bytes, or 16 blocks, one more than a card can hold.
    huge[4] = 0;
    huge[5] = 0;
    huge[6] = 0x02;  // 128 KiB: more blocks than a card has
    // Makes the checksum fit the new size, or the file would be refused as damaged before its size
    // was looked at.
    seal(reinterpret_cast<uint8_t *>(huge.data()));
    const struct {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"cut.mcs", bytes.substr(0, bytes.size() - 100),
         "truncated single save: 16384 bytes of blocks announced, 16284 present"},
        {"frame.mcs", bytes.substr(0, 60), "truncated single save: 60 bytes"},
        {"padded.mcs", bytes + "xx", "2 bytes follow the save's 16384 bytes"},
        {"damaged.mcs", bad_sum, "not a single save"},
        {"huge.mcs", huge, "no whole number of 1 to 15 blocks"},
    };
    const uint64_t revision = view(1).revision;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        write(path, c.bytes);
        // Card 1 already has a save of this name, yet the reason given is about the file, so the
        // file is judged before the card is.
        const Reply r = ask(LODREN_CARD_OP_IMPORT, 0, path.string());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(path.string() + ": ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    }
    EXPECT_FALSE(ask(LODREN_CARD_OP_IMPORT, 1, mcs.string()).ok) << "the name is on card 2 already";
    EXPECT_EQ(view(1).revision, revision);
    EXPECT_FALSE(view(0).dirty);
}

TEST_F(CardService, ASaveNeedsBackupsOnTwoLocalFileSystems) {
    fs::path path1, path2;
    copy_into_blank("BESLES-00008BAK", {0, 1}, path1, path2);
    // A folder that was not chosen is null, and so is an index beyond the two.
    EXPECT_EQ(api->backup_folder(service, 0), nullptr);
    EXPECT_EQ(api->backup_folder(service, 1), nullptr);
    EXPECT_EQ(api->backup_folder(service, 2), nullptr);

    Reply r = ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1);
    EXPECT_EQ(r.error.rfind("Choose the primary backup folder first", 0), 0u) << r.error;
    // A missing folder is refused when it is chosen, and the choice does not stick.
    r = ask(LODREN_CARD_OP_SET_BACKUP_PRIMARY, 0, (dir / "nowhere").string());
    EXPECT_EQ(r.error, (dir / "nowhere").string() + ": the primary backup folder is missing");

    // Two folders on one file system are refused at Save, and nothing is written.
    const fs::path a = dir / "same_a", b = dir / "same_b";
    fs::create_directories(a);
    fs::create_directories(b);
    // Each folder is accepted by itself; whether the two share a file system is checked once a
    // save needs both.
    ASSERT_TRUE(ask(LODREN_CARD_OP_SET_BACKUP_PRIMARY, 0, a.string()).ok);
    r = ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1);
    EXPECT_EQ(r.error.rfind("Choose the secondary backup folder first", 0), 0u) << r.error;
    ASSERT_TRUE(ask(LODREN_CARD_OP_SET_BACKUP_SECONDARY, 0, b.string()).ok);
    EXPECT_STREQ(api->backup_folder(service, 0), a.c_str());
    EXPECT_STREQ(api->backup_folder(service, 1), b.c_str());
    r = ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1);
    EXPECT_EQ(r.error, "The backup folders " + a.string() + " and " + b.string() +
                           " are on the same file system; choose folders on two different local file systems");
    EXPECT_FALSE(ask(LODREN_CARD_OP_SAVE_AS, 1, (dir / "as.mcd").string(), 0, 0, 1).ok);
    EXPECT_TRUE(fs::is_empty(a) && fs::is_empty(b));
    EXPECT_TRUE(holds(path2, blank()));
    EXPECT_FALSE(fs::exists(dir / "as.mcd"));
    EXPECT_TRUE(view(1).dirty);

    fs::path primary, secondary;
    if (!set_backups(primary, secondary)) GTEST_SKIP() << "no second local file system at /dev/shm";
    // Opening and refreshing make no backup.
    open(0, path1);
    open(0, path1);
    EXPECT_TRUE(fs::is_empty(primary) && fs::is_empty(secondary));

    EXPECT_FALSE(ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 0).ok) << "a save needs the confirmation";
    // Built from scratch with the helpers, not read back from the service. It can match byte for
    // byte because the copy went into blocks 0 and 1, the same places used here.
    const std::string draft = [&] {
        std::string image = blank();
        add_save(image, "BESLES-00008BAK", {0, 1});
        return image;
    }();
    r = ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(holds(path2, draft));
    EXPECT_FALSE(view(1).dirty);
    // A save backs up two versions, the file as it was and the draft about to replace it, both
    // under the card's stem and told apart by their hashes.
    const std::vector<std::string> expected = [&] {
        std::vector<std::string> names = {backup_name("two", blank()), backup_name("two", draft)};
        std::sort(names.begin(), names.end());
        return names;
    }();
    for (const fs::path &folder : {primary, secondary}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(names_in(folder), expected);
        EXPECT_TRUE(holds(folder / backup_name("two", blank()), blank()));
        EXPECT_TRUE(holds(folder / backup_name("two", draft), draft));
    }

    // The next save of the same versions reads the backups back and reuses
    // them; a damaged one is written again.
    const fs::path kept = primary / backup_name("two", blank());
    const fs::path spoiled = secondary / backup_name("two", draft);
    // The name still promises the draft's hash but the content no longer fits, so a backup must be
    // read and not just found by name.
    write(spoiled, "not a card");
    struct stat before {};
    ASSERT_EQ(::stat(kept.c_str(), &before), 0);
    // Puts the old card back, so the next save goes from the same old version to the same new one
    // and needs the same two backups.
    write(path2, blank());
    open(1, path2);
    ASSERT_TRUE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).ok);
    r = ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1);
    ASSERT_TRUE(r.ok) << r.error;
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    // A backup written as a new file and moved into place would have another inode number, so an
    // equal number shows that the file was left alone.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an identical backup is reused";
    EXPECT_TRUE(holds(spoiled, draft));
    // Repairing the spoiled backup adds no file: it goes back under the name it had.
    EXPECT_EQ(names_in(secondary), expected);
}

TEST_F(CardService, SaveAsWritesANewFileAndNeverReplacesOne) {
    fs::path primary, secondary, path1, path2;
    if (!set_backups(primary, secondary)) GTEST_SKIP() << "no second local file system at /dev/shm";
    copy_into_blank("BESLES-00009ASA", {0}, path1, path2);
    const fs::path taken = card_file("taken.mcd", "keep me");
    Reply r = ask(LODREN_CARD_OP_SAVE_AS, 1, taken.string(), 0, 0, 1);
    // The target is checked before the backups are made, which is why the primary folder is still
    // empty below.
    EXPECT_EQ(r.error, taken.string() + ": the file already exists; Save Card As never replaces a file");
    EXPECT_EQ(read(taken), "keep me");
    EXPECT_TRUE(fs::is_empty(primary)) << "a refused Save As makes no backup";

    const fs::path fresh = dir / "fresh.mcd";
    r = ask(LODREN_CARD_OP_SAVE_AS, 1, fresh.string(), 0, 0, 1);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string draft = read(fresh);
    // 16 times 8192 bytes: the directory block and the 15 blocks for saves.
    EXPECT_EQ(draft.size(), 131072u);
    // The slot moves to the new file, so a later Save Card goes there and not to the card it was
    // opened from.
    EXPECT_STREQ(view(1).path, fresh.c_str());
    EXPECT_FALSE(view(1).dirty);
    EXPECT_TRUE(view(1).writable);
    EXPECT_TRUE(holds(path2, blank())) << "the card it came from is unchanged";
    EXPECT_EQ(names_in(primary).size(), 2u);
    // Each backup is named after the file it belongs to: the new content after the target, the old
    // content after the card it was opened from.
    EXPECT_TRUE(fs::exists(primary / backup_name("fresh", draft)));
    EXPECT_TRUE(fs::exists(primary / backup_name("two", blank())));
    // The card is not to leave a temporary file behind in its folder.
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Another program wrote the card after it was opened: Save keeps its bytes.
TEST_F(CardService, ACardChangedOnDiskIsNotOverwritten) {
    fs::path primary, secondary, path1, path2;
    if (!set_backups(primary, secondary)) GTEST_SKIP() << "no second local file system at /dev/shm";
    copy_into_blank("BESLES-00010DSK", {0}, path1, path2);
    std::string elsewhere = blank();
    add_save(elsewhere, "BASLUS-99999GAME", {4});
    // Slot 1 still has a draft based on the blank card. Saving it now would wipe out the save
    // another program put there.
    write(path2, elsewhere);
    Reply r = ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1);
    EXPECT_EQ(r.error,
              path2.string() + ": the card file changed on disk since it was opened; use Refresh or Save Card As");
    EXPECT_TRUE(holds(path2, elsewhere));
}

TEST_F(CardService, AReadOnlyCardIsNotSavedInPlace) {
    std::string one = blank();
    add_save(one, "BESLES-00010DSK", {0});
    const fs::path path1 = card_file("one.mcd", one);
    fs::path primary, secondary;
    if (!set_backups(primary, secondary)) GTEST_SKIP() << "no second local file system at /dev/shm";
    ASSERT_EQ(::chmod(path1.c_str(), 0444), 0);
    open(0, path1);
    EXPECT_FALSE(view(0).writable);
    // The draft of a read-only card can be edited; it is the save in place that fails, and the
    // message points to Save Card As.
    ASSERT_TRUE(ask(LODREN_CARD_OP_DELETE, 0, "", 0, 0, 1).ok);
    const Reply r = ask(LODREN_CARD_OP_SAVE, 0, "", 0, 0, 1);
    EXPECT_NE(r.error.find("cannot be written in place; use Save Card As"), std::string::npos) << r.error;
    EXPECT_TRUE(holds(path1, one));
}

// A writer killed in the middle of writing the card (the file-size limit
// kills it, as nothing catches SIGXFSZ) leaves the old card whole; the
// backups it found are reused, so the card is the only file it writes.
TEST_F(CardService, AWriterKilledDuringSaveLeavesACardWhole) {
    fs::path primary, secondary, path1, path2;
    if (!set_backups(primary, secondary)) GTEST_SKIP() << "no second local file system at /dev/shm";
    copy_into_blank("BESLES-00011CUT", {0, 1}, path1, path2);
    // This complete save leaves both versions in both backup folders, which the killed writers
    // below depend on.
    ASSERT_TRUE(ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1).ok);
    const std::string saved = read(path2);
    // The same change again, from the old card.
    write(path2, blank());
    open(1, path2);
    ASSERT_TRUE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).ok);

    // The writer is a forked child with its own copy of the service. Its limits and its death
    // leave this process as it was, with the draft in slot 1 still unsaved.
    const auto killed_writer = [&](LodrenCardOp op, const fs::path &target) {
        ChildProcess child = ChildProcess::fork_run([&] {
            // 65536 bytes is half of a card, so the write is bound to pass the limit with the file
            // incomplete. The core limit of 0 keeps the kill from leaving a core file.
            const rlimit no_core{0, 0}, limit{65536, 65536};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // With the signal ignored the write would fail with an error instead, and the service
            // could clean up; the default action ends the process at once.
            std::signal(SIGXFSZ, SIG_DFL);
            ask(op, 1, op == LODREN_CARD_OP_SAVE ? "" : target.string(), 0, 0, 1);
        });
        int status = 0;
        EXPECT_TRUE(child.wait_status(60, status));
        // Proves that the kill came from the size limit. Had the child finished, or failed
        // earlier, the checks on the files would say nothing about a torn write.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped mid-write";
    };
    killed_writer(LODREN_CARD_OP_SAVE, path2);
    EXPECT_TRUE(holds(path2, blank()));
    // Save As under the same name in another folder finds its backups too.
    fs::create_directories(dir / "elsewhere");
    // Backup names come from the stem "two" and the content, so this target needs the files that
    // exist already. Another name would need a new backup, and the writer would hit the limit
    // there and not at the card.
    killed_writer(LODREN_CARD_OP_SAVE_AS, dir / "elsewhere" / "two.mcd");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "two.mcd")) << "no part of a card under the new name";
    for (const fs::path &folder : {primary, secondary}) {
        // The writers had these files in use when they were killed, and they must still be whole.
        EXPECT_TRUE(holds(folder / backup_name("two", blank()), blank()));
        EXPECT_TRUE(holds(folder / backup_name("two", saved), saved));
    }
    // The service carries on: the same save completes.
    const Reply r = ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(holds(path2, saved));
}

// The Python reader sees the service's copy as the same blocks.
TEST_F(CardService, ThePythonReaderFindsTheSavedCopy) {
    const fs::path card1 = dir / "card1.mcd", card2 = dir / "card2.mcd", json = dir / "dump.json";
    const std::string py = std::string(VX_PYTHON3) + " " + VX_PS1_CARD_PY;
    ASSERT_EQ(guarded_system(py + " make " + card1.string() + " --save BESLES-01234RUNS 2 RUNS"), 0);
    // This card already has a save in its first block, so the copy has to take the next two.
    ASSERT_EQ(guarded_system(py + " make " + card2.string() + " --save BASLUS-00001A 1 A"), 0);
    const std::string before = read(card1);
    fs::path primary, secondary;
    if (!set_backups(primary, secondary)) GTEST_SKIP() << "no second local file system at /dev/shm";
    open(0, card1);
    open(1, card2);
    ASSERT_TRUE(ask(LODREN_CARD_OP_COPY, 0, "", 0, 1).ok);
    ASSERT_TRUE(ask(LODREN_CARD_OP_SAVE, 1, "", 0, 0, 1).ok);
    // Both dumps go through one file, so the first is read into `two` before the second replaces
    // it.
    ASSERT_EQ(guarded_system(py + " dump " + card2.string() + " > " + json.string()), 0);
    const std::string two = read(json);
    ASSERT_EQ(guarded_system(py + " dump " + card1.string() + " > " + json.string()), 0);
    const std::string one = read(json);
    EXPECT_NE(two.find("\"header_ok\": true, \"directory_ok\": true"), std::string::npos) << two;
    // The reader counts blocks from 0, so [1, 2] are the two after the save that was there before.
    EXPECT_NE(two.find("\"file\": \"BESLES-01234RUNS\", \"size\": 16384, \"blocks\": [1, 2]"), std::string::npos)
        << two;
    const std::size_t digest = one.find("\"sha256\": \"");
    ASSERT_NE(digest, std::string::npos);
    // 11 characters for the key with its quotes, colon and space, then the 64 hex digits. Finding
    // the same text in the other dump means the save's data has the same hash on both cards.
    EXPECT_NE(two.find(one.substr(digest, 11 + 64)), std::string::npos) << "the copied blocks differ";
    EXPECT_TRUE(holds(card1, before));
}

}  // namespace card_service_test
