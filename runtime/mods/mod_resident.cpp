// The resident pack file: header, tables and their digest, then the blobs at
// 16-aligned offsets. Written through a temporary and a durable rename; read
// back as outside input, every count, index and digest checked.
#include "mod_resident.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "plat_file.h"
#include "plat_thread.h"
#include "psx_sha256.h"

namespace fs = std::filesystem;

// Built packs keep one buffer per blob, while loaded packs index into the single data block, so
// readers should come through here and not touch either store directly. The index is not
// range-checked; callers must pass one below the blob count.
const std::uint8_t *PSXResidentPack::blob_bytes(std::uint32_t index) const {
    if (separate) return blob_buffers[index].data();
    return data.data() + blobs[index].offset;
}

namespace VexilCastV4 {

namespace {

// Numbers are stored low byte first whatever the host's byte order: 0x00000800 becomes 00 08 00
// 00. get32 and get64 undo exactly this.
void put32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}
void put64(std::vector<std::uint8_t> &out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}
std::uint32_t get32(const std::uint8_t *p) {
    // Each byte is widened to unsigned before its shift, since a plain int shifted by 24 could run
    // into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t get64(const std::uint8_t *p) { return get32(p) | std::uint64_t(get32(p + 4)) << 32; }

// Source of the padding between blobs; its size is also the largest gap resident_publish can fill.
constexpr std::uint8_t kZeros[16] = {};
// Below this the digests are checked on the calling thread.
constexpr std::uint64_t kParallelDigestBytes = 8u << 20;

// Every blob's bytes against its digest, spread over a few threads when the
// data is large: checking the digests is nearly all of a cached preparation.
bool blobs_match(const PSXResidentPack &pack) {
    // Shared by all workers: the atomic increment hands each blob index to one thread only, so no
    // blob is hashed twice.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (std::size_t i = next++; i < pack.blobs.size() && ok; i = next++) {
            const auto &b = pack.blobs[i];
            const auto digest = resident_sha(pack.data.data() + b.offset, b.size);
            // Clearing the flag also stops the other workers the next time they claim a blob.
            if (std::memcmp(digest.data(), b.sha256, 32) != 0) ok = false;
        }
    };
    // The count includes the calling thread, so 4 means three helpers. A hardware_concurrency of 0
    // (unknown) simply yields no helpers.
    const unsigned threads = pack.data.size() < kParallelDigestBytes || pack.blobs.size() < 2
                                 ? 0
                                 : std::min({std::thread::hardware_concurrency(), 8u, unsigned(pack.blobs.size())});
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::exception &failure) {
        // No more threads: the ones started and this one finish the work.
        plat_thread_say_not_started("a resident pack's digest helper", plat_thread_start_failure(failure),
                                    "fewer threads check the pack; the game goes on");
    }
    // The calling thread takes part too; with no helpers it checks every blob by itself.
    work();
    // The workers hold references to this frame's locals, and destroying a joinable thread ends
    // the process, so the joins must come before the return.
    for (std::thread &thread : pool) thread.join();
    return ok;
}

// Closes on scope exit; reads of exactly `size` bytes.
struct ReadFile {
    int fd = -1;
    explicit ReadFile(const fs::path &path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (fd >= 0) ::close(fd);
    }
    bool read(std::uint8_t *dst, std::uint64_t size) const {
        while (size > 0) {
            // A read may deliver fewer bytes than asked, hence the loop; each request is capped at
            // 1 GiB.
            const ssize_t got = ::read(fd, dst, std::size_t(std::min<std::uint64_t>(size, 1u << 30)));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ended early, which counts as a failure just like a read error.
            if (got <= 0) return false;
            dst += got;
            size -= std::uint64_t(got);
        }
        return true;
    }
};

}  // namespace

const HostSha256 &HostSha256::api() {
    // Initialised once even when several digest workers arrive here together.
    static const HostSha256 table;
    return table;
}

std::uint64_t resident_table_bytes(std::uint64_t files, std::uint64_t derived, std::uint64_t blobs) {
    return 20 * files + 28 * derived + 48 * blobs;
}

std::array<std::uint8_t, 32> resident_sha(const void *data, std::uint64_t size) {
    std::array<std::uint8_t, 32> digest{};
    if (const auto platform = HostSha256::api().compute)
        platform(data, size, digest.data());
    else
        psx_sha256_compute(data, size, digest.data());
    return digest;
}

// The write order here is the file format: resident_load reads the same fields at fixed offsets,
// so both must change together. The digest appended after the tables covers header and tables
// only; blob bytes are covered by the digests in their own records.
void resident_publish(const fs::path &path, const PSXResidentPack &pack, const std::uint8_t key[32]) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());

    std::vector<std::uint8_t> head(kResidentMagic, kResidentMagic + 8);
    put32(head, 1);
    put32(head, std::uint32_t(pack.files.size()));
    put32(head, std::uint32_t(pack.derived.size()));
    put32(head, std::uint32_t(pack.blobs.size()));
    head.insert(head.end(), key, key + 32);
    // Must equal the bytes written after the table digest, because resident_load compares it with
    // the real file size.
    put64(head, pack.byte_size());
    for (const auto &f : pack.files)
        for (std::uint32_t v : {f.lba, f.size, f.padded_size, f.stock, f.blob}) put32(head, v);
    for (const auto &d : pack.derived) {
        put32(head, d.file);
        put32(head, d.tag);
        head.insert(head.end(), d.key, d.key + 16);
        put32(head, d.blob);
    }
    for (const auto &b : pack.blobs) {
        put64(head, b.offset);
        put32(head, b.size);
        // Fills the record to 48 bytes and puts the digest at offset 16, where the loader looks
        // for it.
        put32(head, 0);
        head.insert(head.end(), b.sha256, b.sha256 + 32);
    }
    const auto digest = resident_sha(head.data(), head.size());
    head.insert(head.end(), digest.begin(), digest.end());

    // The parts point into existing buffers, so head must not grow from here on.
    std::vector<PlatFilePart> parts{{head.data(), head.size()}};
    if (pack.separate) {
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < pack.blobs.size(); ++i) {
            const auto &blob = pack.blobs[i];
            // Blobs must ascend without overlap, with gaps of at most 16 bytes. For example, a
            // blob ending at 2060 followed by one at 2064 gets 4 zero bytes. Testing the order
            // first keeps the subtraction from wrapping.
            if (blob.offset < at || blob.offset - at > sizeof kZeros)
                throw std::runtime_error("cannot publish " + path.string() + ": blobs out of order");
            parts.push_back({kZeros, std::size_t(blob.offset - at)});
            parts.push_back({pack.blob_buffers[i].data(), blob.size});
            at = blob.offset + blob.size;
        }
    } else {
        parts.push_back({pack.data.data(), pack.data.size()});
    }
    thread_local unsigned sequence = 0;
    if (plat_publish_file(path.c_str(), parts.data(), int(parts.size()), &sequence, 1) != 0)
        throw std::runtime_error("cannot publish " + path.string() + ": " + std::strerror(errno));
}

// Checks run from cheap to costly: size, header, tables with their digest, indices, and the blob
// data last. Any mismatch gives null.
std::unique_ptr<PSXResidentPack> resident_load(const fs::path &path, const std::uint8_t key[32],
                                               std::uint32_t file_count) {
    std::error_code ec;
    const std::uint64_t file_size = fs::file_size(path, ec);
    if (ec || file_size < kResidentHeaderBytes || file_size > kResidentSizeLimit) return nullptr;
    ReadFile in(path);
    if (in.fd < 0) return nullptr;

    std::vector<std::uint8_t> head(kResidentHeaderBytes);
    if (!in.read(head.data(), head.size())) return nullptr;
    if (std::memcmp(head.data(), kResidentMagic, 8) != 0 || get32(&head[8]) != 1 || get32(&head[12]) != file_count ||
        std::memcmp(&head[24], key, 32) != 0)
        return nullptr;
    const std::uint32_t derived_count = get32(&head[16]), blob_count = get32(&head[20]);
    const std::uint64_t tables = resident_table_bytes(file_count, derived_count, blob_count);
    const std::uint64_t data_length = get64(&head[56]);
    // With 2 files, 1 derived record and 3 blobs the tables take 40 + 28 + 144 = 212 bytes, so the
    // data starts at 308 and must fill the rest exactly. This also bounds the table allocation
    // below by the real file size, whatever counts the header claims.
    if (file_size < 96 + tables || file_size - 96 - tables != data_length) return nullptr;

    head.resize(std::size_t(kResidentHeaderBytes + tables + 32));
    if (!in.read(head.data() + kResidentHeaderBytes, tables + 32)) return nullptr;
    const auto digest = resident_sha(head.data(), kResidentHeaderBytes + tables);
    if (std::memcmp(digest.data(), head.data() + kResidentHeaderBytes + tables, 32) != 0) return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    const std::uint8_t *p = head.data() + kResidentHeaderBytes;
    pack->files.resize(file_count);
    for (auto &f : pack->files) {
        f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += 20;
    }
    pack->derived.resize(derived_count);
    for (auto &d : pack->derived) {
        d.file = get32(p);
        d.tag = get32(p + 4);
        std::memcpy(d.key, p + 8, 16);
        d.blob = get32(p + 24);
        p += 28;
    }
    pack->blobs.resize(blob_count);
    for (auto &b : pack->blobs) {
        b.offset = get64(p);
        b.size = get32(p + 8);
        std::memcpy(b.sha256, p + 16, 32);
        p += 48;
        // Comparing against the remaining length avoids overflow in offset + size: with 4096 data
        // bytes, offset 4080 and size 32 are refused because only 16 remain.
        if (b.offset > data_length || b.size > data_length - b.offset) return nullptr;
    }
    // The padded size must be the file size rounded up to whole 2048-byte sectors: 5000 pairs with
    // 6144, not with 8192.
    for (const auto &f : pack->files)
        if (f.blob >= blob_count || f.padded_size != pack->blobs[f.blob].size || f.padded_size % 2048 != 0 ||
            f.size > f.padded_size || f.padded_size - f.size > 2047)
            return nullptr;
    for (const auto &d : pack->derived)
        if (d.blob >= blob_count || d.file >= file_count) return nullptr;

    pack->data.resize(std::size_t(data_length));
    if (!in.read(pack->data.data(), data_length)) return nullptr;
    if (!blobs_match(*pack)) return nullptr;
    // The LBA order and modified count are not stored in the file, so they are rebuilt on each
    // load.
    resident_index_lba(*pack);
    return pack;
}

// Sorts indices rather than the files themselves, because derived records refer to files by
// position. LBAs 500, 20, 300 give the order 1, 2, 0.
void resident_index_lba(PSXResidentPack &pack) {
    pack.lba_order.resize(pack.files.size());
    std::iota(pack.lba_order.begin(), pack.lba_order.end(), 0u);
    std::sort(pack.lba_order.begin(), pack.lba_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified = std::uint32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                                [](const PSXResidentPack::FileRec &f) { return f.stock == 0; }));
}

}  // namespace VexilCastV4
