// Building a resident pack: each requested file read once through the mod
// view of the disc and hashed once (the digest decides both stock and
// sharing), then handed to the mod's derive callback.
#include <cstring>
#include <new>
#include <stdexcept>

#include "mod_resident.h"
#include "mod_runtime.h"
#include "psx_sha256.h"

namespace VexilCastV4 {

namespace {

// Turns a list of disc files into one pack in memory. resident_build reads the files in order,
// stores their sectors through resident_add_blob and runs the derive callback after each; the
// callback hands back its own data through psx_resident_emit, which ends in the same
// resident_add_blob. File data and derived data therefore share one digest map and one size limit,
// both reached through the sink.
constexpr std::uint32_t kDefaultMaxFileBytes = 737280000;

// The whole pack file once `extra_derived` more records and `extra_blobs`
// more blobs ending at `data_end` are in it: the limit counts all of it, so
// a pack that is built can always be read back.
std::uint64_t file_bytes_with(const PSXResidentSink &sink, std::uint64_t extra_derived, std::uint64_t extra_blobs,
                              std::uint64_t data_end) {
    const PSXResidentPack &pack = *sink.pack;
    return 96 + resident_table_bytes(sink.file_count, pack.derived.size() + extra_derived,
                                     pack.blobs.size() + extra_blobs) +
           data_end;
}

}  // namespace

// Returns the index of the blob holding these bytes; content already in the pack adds nothing. A
// caller that passes `digest` must have made it over exactly these bytes, since it is both the
// sharing key and the stored hash. Going over the limit throws before the pack is changed.
std::uint32_t resident_add_blob(PSXResidentSink &sink, const std::uint8_t *bytes, std::uint32_t size,
                                const std::array<std::uint8_t, 32> *digest, std::vector<std::uint8_t> *buffer) {
    const std::array<std::uint8_t, 32> sha = digest ? *digest : resident_sha(bytes, size);
    if (const auto found = sink.by_digest.find(sha); found != sink.by_digest.end()) return found->second;
    PSXResidentPack &pack = *sink.pack;
    const std::uint64_t end = pack.separate ? pack.total_bytes : pack.data.size();
    // Rounds up to a multiple of 16: an end of 20 gives 32, and 32 stays 32. Separate buffers get
    // such offsets too, so the size check counts the same layout in both modes.
    const std::uint64_t offset = (end + 15) & ~std::uint64_t(15);
    if (file_bytes_with(sink, 1, 1, offset + size) > kResidentSizeLimit) throw std::runtime_error("pack size limit");
    if (pack.separate) {
        // A given buffer is moved in, not copied, and is lost to the caller. An empty blob gets
        // one byte of storage because data() of an empty vector may be null; its recorded size
        // stays 0.
        if (buffer != nullptr)
            pack.blob_buffers.push_back(std::move(*buffer));
        else if (size == 0)
            pack.blob_buffers.emplace_back(1, std::uint8_t(0));
        else
            pack.blob_buffers.emplace_back(bytes, bytes + size);
        pack.total_bytes = offset + size;
    } else {
        pack.data.resize(std::size_t(offset), 0);
        pack.data.insert(pack.data.end(), bytes, bytes + size);
    }
    PSXResidentPack::Blob blob{offset, size, 0, {}};
    std::memcpy(blob.sha256, sha.data(), 32);
    pack.blobs.push_back(blob);
    const auto index = std::uint32_t(pack.blobs.size() - 1);
    sink.by_digest.emplace(sha, index);
    return index;
}

std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec &spec, std::string &error) {
    auto pack = std::make_unique<PSXResidentPack>();
    // One heap buffer per blob: derive is handed a pointer to the file's bytes and may emit more
    // blobs while using it. Appending to a single `data` vector could reallocate and leave that
    // pointer dangling.
    pack->separate = true;
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = spec.file_count;
    const std::uint32_t limit = spec.max_file_bytes != 0 ? spec.max_file_bytes : kDefaultMaxFileBytes;

    for (std::uint32_t j = 0; j < spec.file_count; ++j) {
        const PSXResidentFileSpec &want = spec.files[j];
        const std::string path = want.path;
        std::vector<std::uint8_t> sectors;
        std::uint32_t lba = 0, size = 0;
        if (!mod_runtime_read_disc_file_sectors(path, limit, sectors, lba, size, &error)) return nullptr;
        const auto digest = resident_sha(sectors.data(), sectors.size());

        std::uint32_t stock = 0;
        // Without an expected digest the file counts as not stock, and even stock_mode 1 lets it
        // pass. An expected_size of 0 leaves the size unchecked.
        if (want.expected_sha256 != nullptr) {
            stock = (want.expected_size == 0 || want.expected_size == size) &&
                    sha256_hex(digest.data()) == want.expected_sha256;
            if (!stock && spec.stock_mode == 1) {
                error = path + ": differs from the original disc";
                return nullptr;
            }
        }
        // Taken before the call below, which may move `sectors` away.
        const auto padded = std::uint32_t(sectors.size());
        const std::uint32_t blob = resident_add_blob(sink, sectors.data(), padded, &digest, &sectors);
        pack->files.push_back({lba, size, padded, stock, blob});

        if (spec.derive == nullptr) continue;
        const std::size_t derived_before = pack->derived.size();
        if (spec.derive(&sink, j, pack->blob_bytes(blob), padded, stock, spec.user) == 0) {
            error = !sink.error.empty() ? sink.error : path + ": derive failed";
            return nullptr;
        }
        // psx_resident_emit checks just that the file index is in range; here the records this
        // callback added must name file `j`.
        for (std::size_t k = derived_before; k < pack->derived.size(); ++k)
            if (pack->derived[k].file != j) {
                error = path + ": derived blob names another file";
                return nullptr;
            }
    }
    resident_index_lba(*pack);
    return pack;
}

}  // namespace VexilCastV4

// Returns 0 on failure, and exceptions stop here so that none crosses the C interface. Bad
// arguments leave sink->error as it was, while a caught exception puts its text there for
// resident_build to report.
extern "C" int psx_resident_emit(PSXResidentSink *sink, std::uint32_t file, std::uint32_t tag,
                                 const std::uint8_t *key, const void *bytes, std::uint32_t size) {
    if (sink == nullptr || sink->pack == nullptr || file >= sink->file_count || (bytes == nullptr && size > 0))
        return 0;
    try {
        const std::uint32_t blob =
            VexilCastV4::resident_add_blob(*sink, static_cast<const std::uint8_t *>(bytes), size, nullptr, nullptr);
        const PSXResidentPack &pack = *sink->pack;
        // Shared content returns from resident_add_blob ahead of its limit check, so the one new
        // record is checked here as well.
        if (96 + VexilCastV4::resident_table_bytes(sink->file_count, pack.derived.size() + 1, pack.blobs.size()) +
                pack.byte_size() >
            VexilCastV4::kResidentSizeLimit)
            throw std::runtime_error("pack size limit");
        PSXResidentPack::DerivedRec record{file, tag, {}, blob};
        if (key != nullptr) std::memcpy(record.key, key, 16);
        sink->pack->derived.push_back(record);
        return 1;
    } catch (const std::exception &e) {
        sink->error = e.what();
        return 0;
    }
}
