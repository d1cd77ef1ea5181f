// A small ZIP writer for tests, seeds and benchmarks: each refusal can patch
// one field of a known-good archive at the offsets build() records. zlib
// makes the raw DEFLATE streams (only here, never in the installer).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crc32.h"

namespace mod_archive_util {

using Bytes = std::vector<std::uint8_t>;

// zlib's raw stream (no header), as ZIP stores it.
inline Bytes zlib_deflate(const Bytes &data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    // Zeroed allocator fields make zlib use its default memory functions.
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) std::abort();
    // deflateBound gives the worst-case size, so the single Z_FINISH call below has room for the
    // whole stream; any result but Z_STREAM_END is fatal.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Collects entries in order and serialises them on build(). Names, duplicates and methods are not
// checked, so tests can write archives that an installer must refuse.
struct ZipBuilder {
    struct Item {
        std::string name;
        Bytes data;
        // 8 deflates the data. Any other number is written to the headers as it is, with the bytes
        // left uncompressed; 0 is ZIP's stored method.
        int method;
    };
    std::vector<Item> items;
    std::string comment;
    int level = 9;

    // Text is stored by default while add_bytes deflates. Both return the builder so that calls
    // can be chained.
    ZipBuilder &add(const std::string &name, const std::string &text, int method = 0) {
        items.push_back({name, Bytes(text.begin(), text.end()), method});
        return *this;
    }
    ZipBuilder &add_bytes(const std::string &name, const Bytes &data, int method = 8) {
        items.push_back({name, data, method});
        return *this;
    }

    // Offsets of each entry's central and local record and each entry's
    // stored bytes, filled by build().
    std::vector<Bytes> payloads;
    // One offset per item, in the order added, counted from the start of the finished archive.
    std::vector<std::size_t> central;
    std::vector<std::size_t> local;
    std::size_t end_record = 0;

    // Writes local headers with their data, then the central directory, then the end record. It
    // can be called again: the items are left alone, the offsets start afresh and the result is
    // the same bytes.
    Bytes build() {
        Bytes out, directory;
        auto put16 = [](Bytes &b, unsigned v) {
            b.push_back(std::uint8_t(v));
            b.push_back(std::uint8_t(v >> 8));
        };
        auto put32 = [&](Bytes &b, std::uint32_t v) {
            put16(b, v & 0xFFFF);
            put16(b, v >> 16);
        };
        central.clear();
        local.clear();
        payloads.clear();
        // Points into items, which stays unchanged during the loop, so the pointer remains valid.
        const Item *previous = nullptr;
        Bytes stored;
        for (const Item &item : items) {
            // Runs of equal entries compress once.
            if (!previous || previous->data != item.data || previous->method != item.method)
                stored = item.method == 8 ? zlib_deflate(item.data, level) : item.data;
            previous = &item;
            payloads.push_back(stored);
            // Taken over the expanded data, whichever method stores it.
            const std::uint32_t crc = crc32_compute(item.data.data(), item.data.size());
            local.push_back(out.size());
            put32(out, 0x04034B50);
            put16(out, 20);
            // Flags of zero: sizes and checksum stand in this header and no descriptor follows the
            // data.
            put16(out, 0);
            put16(out, unsigned(item.method));
            put32(out, 0);
            put32(out, crc);
            put32(out, std::uint32_t(stored.size()));
            put32(out, std::uint32_t(item.data.size()));
            put16(out, unsigned(item.name.size()));
            put16(out, 0);
            out.insert(out.end(), item.name.begin(), item.name.end());
            out.insert(out.end(), stored.begin(), stored.end());
            // Relative to the directory for now, because its place is known only once all local
            // entries are written. With 500 bytes of local entries, a record at 60 ends up at 560
            // after the shift below.
            central.push_back(directory.size());
            put32(directory, 0x02014B50);
            put16(directory, 20);
            put16(directory, 20);
            put16(directory, 0);
            put16(directory, unsigned(item.method));
            put32(directory, 0);
            put32(directory, crc);
            put32(directory, std::uint32_t(stored.size()));
            put32(directory, std::uint32_t(item.data.size()));
            put16(directory, unsigned(item.name.size()));
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, 0);
            // The local header's absolute offset, which needs no shift because local entries start
            // at byte 0.
            put32(directory, std::uint32_t(local.back()));
            directory.insert(directory.end(), item.name.begin(), item.name.end());
        }
        const std::size_t directory_offset = out.size();
        for (std::size_t &at : central) at += directory_offset;
        out.insert(out.end(), directory.begin(), directory.end());
        end_record = out.size();
        put32(out, 0x06054B50);
        put32(out, 0);
        // The entry count is written twice, for this disk and in total. Both fields have 16 bits,
        // as does the comment length.
        put16(out, unsigned(items.size()));
        put16(out, unsigned(items.size()));
        put32(out, std::uint32_t(directory.size()));
        put32(out, std::uint32_t(directory_offset));
        put16(out, unsigned(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        return out;
    }
};

}  // namespace mod_archive_util
