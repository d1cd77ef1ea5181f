// The decode caches and preloads of both pack formats, on packs of images
// PIL writes at test time; waits for the workers are time-limited.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_guard.h"
#include "duck_texture_pack.h"
#include "hd_texture_pack.h"
#include "test_temp_dir.h"
#include "texture_decode_cache.h"

namespace texture_decode_cache_test {

namespace fs = std::filesystem;
using texture_cache::Pixels;

// Runs the same checks on both pack formats through one interface, so a test body loops over
// subjects() and calls request, acquire, release and preload without knowing the format.
// make_folder() has a script write images whose colour and file name both follow from the image
// number, which lets expect_colour() tell whether the right picture came back. A pack must be open
// before images are requested; wait_decoded() then polls until the background decode has an
// answer, and a handle from acquire() is given back with release(). The last test drives the cache
// object directly, with no worker behind it, to reach states that timing would otherwise hide.
constexpr u64 kMiB = 1ull << 20;

// The number picks both the key in the file name and the red value, number * 40 + 10: image 1
// gives 50. Numbers up to 6 keep that value within a byte (250). The kind is passed on to the
// image script and leaves the file name unchanged.
struct Image {
    int index;
    u32 width, height;
    std::string kind = "png";
};

// Both formats behind one face; images are numbered from 0.
class Subject {
public:
    // Tests own subjects through std::unique_ptr<Subject>, so the derived destructor, which closes
    // the pack, is reached only because this one is virtual.
    virtual ~Subject() = default;
    virtual const char *name() const = 0;
    virtual std::string file(int index) const = 0;
    // Two names of one key, which makes the key unusable.
    virtual std::vector<std::string> ambiguous_files(int index) const = 0;
    virtual bool open(const fs::path &root) = 0;
    virtual void close() = 0;
    // Answers 1 once the image is decoded, 0 while it is pending or has to be asked for again, and
    // -1 when it is refused or cannot be decoded.
    virtual int request(int index) = 0;
    // Fills the handle and answers 1 for a decoded image. 0 means there is nothing decoded to hand
    // out, -1 a failed decode or a null output pointer. It does not start a decode itself.
    virtual int acquire(int index, Pixels *out) = 0;
    virtual void release(Pixels *pixels) = 0;
    virtual void set_budget(u64 bytes) = 0;
    // Answers 1 when all candidates are pinned, 0 when some were over the cap or failed, and -1
    // when the cap is below the bytes already pinned. Pinned images are exempt from the decode
    // budget.
    virtual int preload(u64 cap, u32 threads, TexturePreloadStats *stats) = 0;
    virtual u64 evictions() = 0;
};

class HdSubject : public Subject {
public:
    ~HdSubject() override { close(); }
    const char *name() const override { return "replacement-folder"; }
    std::string file(int index) const override {
        char name[32];
        // Image 0 becomes 00000001-00000000.png. The first half is the number plus one, the same
        // value request() and acquire() pass as the first key half; their second half is 0.
        std::snprintf(name, sizeof name, "%08X-00000000.png", unsigned(index + 1));
        return name;
    }
    std::vector<std::string> ambiguous_files(int index) const override {
        char name[32];
        // The same key without leading zeros: image 1 gives 2-0.png beside 00000002-00000000.png,
        // two different files that read as the same pair of hex numbers.
        std::snprintf(name, sizeof name, "%X-0.png", unsigned(index + 1));
        return {file(index), name};
    }
    bool open(const fs::path &root) override {
        // Lets a test reopen a folder on the same subject: the previous pack goes first, and with
        // it its cache, pins and budget.
        close();
        char error[256] = "";
        const bool made = hd_texture_pack_create(root.c_str(), &pack_, error, sizeof error) == 1;
        EXPECT_TRUE(made) << error;
        return made;
    }
    void close() override {
        hd_texture_pack_destroy(pack_);
        // A test may close explicitly before the destructor closes again; the null keeps the same
        // pack from being destroyed twice.
        pack_ = nullptr;
    }
    int request(int index) override { return hd_texture_pack_request_decode(pack_, u32(index + 1), 0); }
    int acquire(int index, Pixels *out) override {
        // The cast needs HdTexturePixels and Pixels to have the same layout. A field changed in
        // one of them must be changed in the other as well.
        return hd_texture_pack_acquire_decoded(pack_, u32(index + 1), 0, reinterpret_cast<HdTexturePixels *>(out));
    }
    void release(Pixels *pixels) override { hd_texture_pixels_release(reinterpret_cast<HdTexturePixels *>(pixels)); }
    void set_budget(u64 bytes) override { hd_texture_pack_set_decode_budget(pack_, bytes); }
    int preload(u64 cap, u32 threads, TexturePreloadStats *stats) override {
        return hd_texture_pack_preload(pack_, cap, threads, stats);
    }
    // A fixed 0, not a measured count; the eviction test compares the count for the other format
    // only.
    u64 evictions() override { return 0; }

private:
    HdTexturePack *pack_ = nullptr;
};

class DuckSubject : public Subject {
public:
    ~DuckSubject() override { close(); }
    const char *name() const override { return "hash-named"; }
    std::string file(int index) const override { return "replacements/" + stem(index) + ".png"; }
    std::vector<std::string> ambiguous_files(int index) const override {
        // Both names share one stem and differ only in extension, which is enough to make the key
        // ambiguous in this format.
        return {file(index), "replacements/" + stem(index) + ".webp"};
    }
    bool open(const fs::path &root) override {
        close();
        char error[256] = "";
        const bool made = duck_texture_pack_create(root.c_str(), &pack_, error, sizeof error) == 1;
        EXPECT_TRUE(made) << error;
        return made;
    }
    void close() override {
        duck_texture_pack_destroy(pack_);
        pack_ = nullptr;
    }
    int request(int index) override { return duck_texture_pack_request_decode(pack_, entry(index)); }
    int acquire(int index, Pixels *out) override {
        return duck_texture_pack_acquire_decoded(pack_, entry(index), reinterpret_cast<DuckTexturePixels *>(out));
    }
    void release(Pixels *pixels) override { duck_texture_pixels_release(reinterpret_cast<DuckTexturePixels *>(pixels)); }
    void set_budget(u64 bytes) override { duck_texture_pack_set_decode_budget(pack_, bytes); }
    int preload(u64 cap, u32 threads, TexturePreloadStats *stats) override {
        return duck_texture_pack_preload(pack_, cap, threads, stats);
    }
    u64 evictions() override {
        // The count is read from the pack's info on each call, so a pack has to be open.
        DuckTexturePackInfo info{};
        duck_texture_pack_get_info(pack_, &info);
        return info.decode_evictions;
    }
    DuckTexturePack *pack() { return pack_; }

    // The catalogue number of image `index` (entries are sorted by path).
    u64 entry(int index) const {
        // Compares stems, so folder and extension play no part. Numbers start at 1, which leaves 0
        // for an image without a file; request() and acquire() pass that 0 on as an entry that
        // does not exist. The pack must be open, as its entries are read directly.
        const std::string wanted = stem(index);
        for (std::size_t i = 0; i < pack_->entries.size(); ++i)
            if (fs::path(pack_->entries[i].path).stem() == wanted) return i + 1;
        return 0;
    }

private:
    static std::string stem(int index) {
        char name[64];
        // The 16x8 parts are fixed text and do not follow the size of the image written, so a 1024
        // x 1024 picture carries them too. Only the hex number varies, image 0 giving fifteen
        // zeros and a 1.
        std::snprintf(name, sizeof name, "texupload-C16-%016X-16x8-0-0-16x8", unsigned(index + 1));
        return name;
    }
    DuckTexturePack *pack_ = nullptr;
};

std::vector<std::unique_ptr<Subject>> subjects() {
    std::vector<std::unique_ptr<Subject>> all;
    all.push_back(std::make_unique<HdSubject>());
    all.push_back(std::make_unique<DuckSubject>());
    return all;
}

// Raised before each use, so repeated calls within one test get separate folders and never see
// each other's files. It is a plain int, to be used from the test thread only.
int folder_number = 0;

// A fresh pack folder holding the images.
fs::path make_folder(const Subject &subject, const std::vector<Image> &images) {
    const fs::path root = vx_test_process_dir("vx_decode_cache_") / std::to_string(++folder_number);
    fs::create_directories(root);
    std::string command = std::string(VX_PYTHON3) + " " + VX_PACK_IMAGES + " images '" + root.string() + "'";
    // One quoted argument for each image, as file:width:height:kind:colour. Image 1 at 32 x 16
    // ends in :32:16:png:50.
    for (const Image &image : images)
        command += " '" + subject.file(image.index) + ":" + std::to_string(image.width) + ":" +
                   std::to_string(image.height) + ":" + image.kind + ":" + std::to_string(image.index * 40 + 10) + "'";
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a path.
    EXPECT_EQ(guarded_system(command), 0) << command;
    return root;
}

// The answer once it is no longer pending, or 0 after ten seconds.
int wait_decoded(Subject &subject, int index) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The first round also queues the decode. Asking before looking at the clock means an
        // answer that is ready at the deadline still counts, and -1 ends the wait as well as 1.
        const int result = subject.request(index);
        if (result != 0 || std::chrono::steady_clock::now() > limit) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The PIL picture of image `index`: one colour.
void expect_colour(const Pixels &pixels, int index, u32 tolerance = 0) {
    // Red comes from the image number, green and blue from the size modulo 256. Image 1 at 24 x 16
    // is {50, 24, 16, 255}; a side of 1024 gives 0.
    const u8 expected[4] = {u8(index * 40 + 10), u8(pixels.width % 256), u8(pixels.height % 256), 255};
    // Byte offset of the bottom right pixel, found through the stride: 24 x 16 with stride 96
    // gives 15 * 96 + 23 * 4 = 1532. Checking both corners also catches rows that are missing or
    // misplaced.
    const std::size_t last = std::size_t(pixels.height - 1) * pixels.stride + (pixels.width - 1) * 4;
    for (std::size_t at : {std::size_t(0), last})
        for (int c = 0; c < 4; ++c)
            EXPECT_LE(std::abs(int(pixels.pixels[at + c]) - int(expected[c])), int(tolerance)) << "byte " << at + c;
}

TEST(TextureDecodeCache, FirstRequestQueuesThenTheHandleHoldsTheRows) {
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        // Image 1 is JPEG data under a .png name.
        const fs::path root = make_folder(*subject, {{0, 16, 8}, {1, 24, 16, "jpeg"}});
        ASSERT_TRUE(subject->open(root));
        Pixels pixels{};
        EXPECT_EQ(subject->acquire(0, &pixels), 0);  // nothing requested yet
        EXPECT_EQ(subject->acquire(0, nullptr), -1);
        // The call that queues the image answers 0 itself; the result is seen by a later call.
        EXPECT_EQ(subject->request(0), 0);
        ASSERT_EQ(wait_decoded(*subject, 0), 1);
        ASSERT_EQ(subject->acquire(0, &pixels), 1);
        EXPECT_EQ(pixels.width, 16u);
        EXPECT_EQ(pixels.height, 8u);
        EXPECT_EQ(pixels.stride, 64u);
        expect_colour(pixels, 0);
        subject->release(&pixels);
        EXPECT_EQ(pixels.pixels, nullptr);
        EXPECT_EQ(pixels.holder, nullptr);
        // Release has just cleared the handle, so this second call has nothing left to give back.
        subject->release(&pixels);  // an empty handle is accepted
        subject->release(nullptr);

        ASSERT_EQ(wait_decoded(*subject, 1), 1);
        ASSERT_EQ(subject->acquire(1, &pixels), 1);
        EXPECT_EQ(pixels.width, 24u);
        EXPECT_EQ(pixels.stride, 96u);
        // JPEG is lossy, so each channel may differ by up to 4 from the colour that was written.
        expect_colour(pixels, 1, 4);
        subject->release(&pixels);
    }
}

TEST(TextureDecodeCache, UnreadableFilesFailForGood) {
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        // 0 bytes; a 65 MiB file; 100 bytes declaring 60000 x 60000 pixels.
        const fs::path root =
            make_folder(*subject, {{0, 1, 1, "empty"}, {1, 1, 1, "sparse"}, {2, 60000, 60000, "bomb"}});
        ASSERT_TRUE(subject->open(root));
        for (int index = 0; index < 3; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(wait_decoded(*subject, index), -1);
            Pixels pixels{};
            // A failed decode keeps its slot and answers -1, unlike the 0 for an image that was
            // never requested, so a caller can stop asking.
            EXPECT_EQ(subject->acquire(index, &pixels), -1);
            EXPECT_EQ(pixels.pixels, nullptr);
        }
    }
}

TEST(TextureDecodeCache, BudgetEvictsTheLeastRecentlyUsedWhileItsHandleStaysReadable) {
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        const fs::path root = make_folder(*subject, {{0, 1024, 1024}, {1, 1024, 1024}, {2, 1024, 1024}});
        ASSERT_TRUE(subject->open(root));
        // Each image decodes to 1024 * 1024 * 4 bytes, or 4 MiB. Two fit into 10 MiB; the third
        // would make 12 MiB, so exactly one has to go.
        subject->set_budget(10 * kMiB);
        ASSERT_EQ(wait_decoded(*subject, 0), 1);
        Pixels held{};
        // Taken before images 1 and 2 are requested, so image 0 stays the least recently used
        // although its handle is held.
        ASSERT_EQ(subject->acquire(0, &held), 1);
        ASSERT_EQ(wait_decoded(*subject, 1), 1);
        ASSERT_EQ(wait_decoded(*subject, 2), 1);
        Pixels pixels{};
        EXPECT_EQ(subject->acquire(0, &pixels), 0);  // evicted: no slot
        EXPECT_EQ(subject->acquire(1, &pixels), 1);
        subject->release(&pixels);
        if (std::string(subject->name()) == "hash-named") {
            EXPECT_EQ(subject->evictions(), 1u);
        }
        // The slot is gone by now, but the handle shares ownership of the rows, so both corners
        // must still read correctly.
        expect_colour(held, 0);
        subject->release(&held);
    }
}

TEST(TextureDecodeCache, BudgetZeroRefusesNewImagesButKeepsPinnedOnes) {
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        const fs::path root = make_folder(*subject, {{0, 16, 16}, {1, 16, 16}});
        ASSERT_TRUE(subject->open(root));
        ASSERT_EQ(wait_decoded(*subject, 0), 1);
        // Image 0 came in by request and is not pinned, so lowering the budget drops it at once.
        // Later requests answer -1 instead of 0, which would have callers poll for an image that
        // can never be kept.
        subject->set_budget(0);
        Pixels pixels{};
        EXPECT_EQ(subject->acquire(0, &pixels), 0);  // dropped
        EXPECT_EQ(subject->request(0), -1);
        EXPECT_EQ(subject->request(1), -1);

        // A fresh pack, because the zero budget above would otherwise still apply.
        ASSERT_TRUE(subject->open(root));
        ASSERT_EQ(subject->preload(64 * kMiB, 2, nullptr), 1);
        subject->set_budget(0);
        for (int index = 0; index < 2; ++index) {
            // Pinned by the preload, so the first request already answers 1 and no wait is needed.
            EXPECT_EQ(subject->request(index), 1);
            ASSERT_EQ(subject->acquire(index, &pixels), 1);
            expect_colour(pixels, index);
            subject->release(&pixels);
        }
    }
}

TEST(TextureDecodeCache, HandleOutlivesThePack) {
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        ASSERT_TRUE(subject->open(make_folder(*subject, {{0, 32, 8}})));
        ASSERT_EQ(wait_decoded(*subject, 0), 1);
        Pixels pixels{};
        ASSERT_EQ(subject->acquire(0, &pixels), 1);
        // The pack is destroyed while the handle is out; reading and releasing the handle must
        // work without it.
        subject->close();
        expect_colour(pixels, 0);
        subject->release(&pixels);
    }
}

TEST(TextureDecodeCache, KeysWithoutOneUsableEntryGetNoSlot) {
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        const fs::path root = make_folder(*subject, {{0, 16, 16}});
        for (const std::string &file : subject->ambiguous_files(1)) fs::copy_file(root / subject->file(0), root / file);
        ASSERT_TRUE(subject->open(root));
        Pixels pixels{};
        EXPECT_EQ(subject->request(1), -1);  // ambiguous
        // 0 and not -1: the refused request left no failed slot behind.
        EXPECT_EQ(subject->acquire(1, &pixels), 0);
        EXPECT_EQ(subject->request(7), -1);  // no such entry
        EXPECT_EQ(subject->acquire(7, &pixels), 0);
        EXPECT_EQ(subject->request(0), 0);
    }
    DuckSubject duck;
    ASSERT_TRUE(duck.open(make_folder(duck, {{0, 16, 16}})));
    const u64 count = duck.pack()->entries.size();
    // Entries run from 1 to the count, so these are the nearest numbers outside on either side.
    for (u64 entry : {u64(0), count + 1}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(duck_texture_pack_request_decode(duck.pack(), entry), -1);
        DuckTexturePixels pixels{};
        EXPECT_EQ(duck_texture_pack_acquire_decoded(duck.pack(), entry, &pixels), 0);
    }
    EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 1), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
}

TEST(TextureDecodePreload, CapsCandidatesAndPinnedBytes) {
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        // Decoded size of one image, 2048 bytes at four bytes a pixel.
        const u64 one = 32 * 16 * 4;
        const fs::path root = make_folder(*subject, {{0, 32, 16}, {1, 32, 16}, {2, 1, 1, "empty"}});
        TexturePreloadStats stats{};

        ASSERT_TRUE(subject->open(root));
        // With no room at all the three candidates still split by reason: two are over the cap,
        // and the empty file counts as failed.
        EXPECT_EQ(subject->preload(0, 4, &stats), 0);
        EXPECT_EQ(stats.candidates, 3);
        EXPECT_EQ(stats.preloaded, 0);
        EXPECT_EQ(stats.over_cap, 2);
        EXPECT_EQ(stats.failed, 1);  // the empty file
        EXPECT_EQ(stats.bytes, 0u);

        // Room for one of the two images.
        ASSERT_TRUE(subject->open(root));
        // The first image uses up the 2048 bytes and the second would need 4096. Which of the two
        // is pinned is left open, as several threads share the work.
        EXPECT_EQ(subject->preload(one, 4, &stats), 0);
        EXPECT_EQ(stats.preloaded, 1);
        EXPECT_EQ(stats.over_cap, 1);
        EXPECT_EQ(stats.bytes, one);
        // A cap of 2047 is below the 2048 bytes held. The call is refused, nothing is unpinned,
        // and the stats still report what is pinned.
        EXPECT_EQ(subject->preload(one - 1, 4, &stats), -1);  // below what is pinned
        EXPECT_EQ(stats.preloaded, 1);
        EXPECT_EQ(stats.bytes, one);

        // With the empty file gone everything can be pinned; then a second
        // preload reads no file.
        fs::remove(root / subject->file(2));
        ASSERT_TRUE(subject->open(root));
        EXPECT_EQ(subject->preload(64 * kMiB, 4, &stats), 1);
        EXPECT_EQ(stats.preloaded, 2);
        EXPECT_EQ(stats.bytes, 2 * one);
        // Without their files the images could not be decoded again, so success below has to come
        // from the pinned copies.
        fs::remove(root / subject->file(0));
        fs::remove(root / subject->file(1));
        const u64 started = texture_cache::preload_threads_started.load();
        EXPECT_EQ(subject->preload(64 * kMiB, 4, &stats), 1);
        EXPECT_EQ(stats.preloaded, 2);
        EXPECT_EQ(texture_cache::preload_threads_started.load(), started);
        Pixels pixels{};
        ASSERT_EQ(subject->acquire(1, &pixels), 1);
        expect_colour(pixels, 1);
        subject->release(&pixels);

        // A pack whose only key is ambiguous has no candidates.
        const fs::path none = make_folder(*subject, {{3, 8, 8}});
        // make_folder() has already written the first name; only the second is added here.
        fs::copy_file(none / subject->file(3), none / subject->ambiguous_files(3)[1]);
        ASSERT_TRUE(subject->open(none));
        EXPECT_EQ(subject->preload(0, 4, &stats), 1);
        EXPECT_EQ(stats.candidates, 0);
    }
}

TEST(TextureDecodePreload, StartsOneThreadLessThanItsWorkers) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread";
    for (auto &subject : subjects()) {
        SCOPED_TRACE(subject->name());
        ASSERT_TRUE(subject->open(make_folder(*subject, {{0, 8, 8}, {1, 8, 8}})));
        const u64 started = texture_cache::preload_threads_started.load();
        EXPECT_EQ(subject->preload(64 * kMiB, 4, nullptr), 1);
        // Four threads are allowed, but two images give work to two workers, and the calling
        // thread is one of them. The counter is shared by all packs, hence the difference.
        EXPECT_EQ(texture_cache::preload_threads_started.load() - started, 1u);
    }
}

// The queue and slot bounds, without a worker draining them.
TEST(TextureDecodeCache, QueueAndSlotBounds) {
    // Stands in for starting a worker: it reports success and starts nothing, so queued entries
    // stay where they are.
    const auto no_worker = [] { return true; };
    bool queued = false;
    texture_cache::Cache cache;
    for (u64 key = 1; key <= 32; ++key) ASSERT_EQ(cache.request(key, "x", no_worker, queued), 0);
    // The 33rd key finds the queue full. It gets 0, so the caller asks again later, but no slot is
    // made and queued stays false.
    EXPECT_EQ(cache.request(33, "x", no_worker, queued), 0);
    EXPECT_FALSE(queued);
    EXPECT_EQ(cache.slots.size(), 32u);
    EXPECT_EQ(cache.queue.size(), 32u);
    EXPECT_EQ(cache.request(34, "x", [] { return false; }, queued), 0);  // still full

    // At the slot bound the oldest finished slot makes room; queued ones never.
    texture_cache::Cache bounded;
    bounded.unpinned_limit = 2;
    ASSERT_EQ(bounded.request(1, "a", no_worker, queued), 0);
    ASSERT_EQ(bounded.request(2, "b", no_worker, queued), 0);
    EXPECT_EQ(bounded.request(3, "c", no_worker, queued), 0);
    EXPECT_FALSE(queued);
    u64 key = 0, budget = 0;
    std::string path;
    // Takes the oldest entry, key 1, which now counts as decoding while key 2 stays queued.
    // Neither may be evicted yet.
    ASSERT_TRUE(bounded.take(key, path, budget));
    EXPECT_EQ(path, "a");
    auto image = std::make_shared<DecodedTextureImage>();
    image->width = 1;
    image->height = 1;
    image->pixels.assign(4, 9);
    // Key 1 is now finished and accounts for its four bytes, which makes it the only slot that can
    // give way to key 3.
    bounded.finish(key, image);
    EXPECT_EQ(bounded.used_bytes, 4u);
    EXPECT_EQ(bounded.request(3, "c", no_worker, queued), 0);
    EXPECT_TRUE(queued);
    EXPECT_EQ(bounded.slots.count(1), 0u);
    EXPECT_EQ(bounded.used_bytes, 0u);
    EXPECT_EQ(bounded.request(4, "d", [] { return false; }, queued), 0);
    EXPECT_FALSE(queued);  // both slots still queued or decoding

    // A worker that cannot start refuses.
    texture_cache::Cache unstarted;
    EXPECT_EQ(unstarted.request(1, "a", [] { return false; }, queued), -1);
    // A slot left behind would look pending for ever, with no worker to decode it.
    EXPECT_TRUE(unstarted.slots.empty());
}

}  // namespace texture_decode_cache_test
