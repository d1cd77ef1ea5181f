// IPS, IPS32 and BPS from hand-built patches; the BPS checksums were
// computed apart from this code (Python's zlib.crc32).
#include "ips_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs the IPS, IPS32 and BPS appliers on small patches spelled in hex and compares the whole
// output, or expects a refusal. Each table row becomes bytes through hex, then goes through apply
// twice: once with the applier of its own format and once with rom_patch_apply, which has to pick
// the format from the header. Both must agree on every row. The remaining tests cover format
// detection and null arguments.
std::vector<uint8_t> hex(const std::string &text) {
    std::vector<uint8_t> bytes;
    // Takes two digits at a time; an odd last digit would be dropped silently, so the hex texts
    // need an even length.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

using ApplyFn = int (*)(const uint8_t *, std::size_t, const uint8_t *, std::size_t, uint8_t **, std::size_t *);

// Applies and returns the result; a failure must leave out and out_len as they were.
bool apply(ApplyFn fn, const std::vector<uint8_t> &src, const std::vector<uint8_t> &patch,
           std::vector<uint8_t> *result) {
    // Neither the address of sentinel nor 12345 can be mistaken for a result, so a failing call
    // that touched its outputs is noticed.
    uint8_t sentinel = 0;
    uint8_t *out = &sentinel;
    std::size_t out_len = 12345;
    if (!fn(src.data(), src.size(), patch.data(), patch.size(), &out, &out_len)) {
        EXPECT_EQ(out, &sentinel);
        EXPECT_EQ(out_len, 12345u);
        return false;
    }
    // On success the buffer belongs to the caller and is released with free, so the bytes are
    // copied out first.
    result->assign(out, out + out_len);
    std::free(out);
    return true;
}

TEST(RomPatch, DetectFormat) {
    struct Case {
        const char *bytes;
        // 1 is IPS, 2 is IPS32, 3 is BPS and 0 is none of them. Only the leading bytes count, so
        // "PATCHxx" is still 1 while the cut "PATC" is 0.
        int want;
    } const cases[] = {{"PATCH", 1}, {"PATCHxx", 1},  {"PATC", 0}, {"IPS32", 2}, {"IPS3", 0},
                       {"BPS1", 3},  {"BPS1....", 3}, {"BPS", 0},  {"", 0},      {"UPS1", 0}};
    for (const Case &c : cases) {
        const std::vector<uint8_t> b = bytes_of(c.bytes);
        EXPECT_EQ(ips_detect_format(b.data(), b.size()), c.want) << c.bytes;
    }
    // A null pointer gives 0 even when the length claims 8 bytes.
    EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
}

TEST(RomPatch, IpsRecords) {
    const std::string src80(0x80, 'S');
    const std::string zeros(0x80, '\0');
    // After the header, a record is an offset (3 bytes, or 4 in IPS32), a 2-byte size and the
    // data. Size 0 marks a run: a 2-byte count and one byte to repeat. So 000002 0000 0003 2a
    // writes three "*" at offset 2, turning "abcdef" into "ab***f".
    struct Case {
        const char *name;
        // A std::string, like want, because some rows hold zero bytes: a record at offset 0x100
        // over a source of 0x80 bytes must fill the gap with 0x80 zeros.
        std::string source;
        const char *patch;  // hex
        // False where the patch must be refused. The 1 GiB limit applies to the end of a record,
        // not its start: offset 3fffffff with a run of 2 ends one byte above it.
        bool ok;
        std::string want;
    } const cases[] = {
        {"header and EOF copy the source", "abcdef", "5041544348454f46", true, "abcdef"},
        {"data record", "abcdef",
         "50415443480000010002585945"
         "4f46",
         true, "aXYdef"},
        {"run record", "abcdef", "5041544348000002000000032a454f46", true, "ab***f"},
        {"record beyond the end grows with zeros", src80, "5041544348000100000431323334454f46", true,
         src80 + zeros + "1234"},
        {"no EOF after a complete record", "abcdef", "504154434800000000015a", true, "Zbcdef"},
        {"bytes after EOF are ignored", "abcdef", "504154434800000000015a454f46000010", true, "Zbcdef"},
        {"cut inside the data", "abcdef", "504154434800000000035a", false, ""},
        {"cut inside the size", "abcdef", "504154434800000000", false, ""},
        {"cut inside a run", "abcdef", "50415443480000000000000a", false, ""},
        {"empty source", "", "5041544348000002000141454f46", true, std::string("\0\0A", 3)},
        {"IPS32 record and EEOF", "abcdef",
         "495053333200000004000158"
         "45454f46",
         true, "abcdXf"},
        {"IPS32 too short", "abcdef", "4950533332000000", false, ""},
        {"IPS too short", "abcdef", "50415443480000", false, ""},
        {"IPS32 end above 1 GiB", "abcdef", "495053333240000000000158", false, ""},
        {"IPS32 run to 1 GiB plus one", "abcdef", "49505333323fffffff0000000258", false, ""},
        {"unknown header", "abcdef", "5041544358454f46", false, ""},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> patch = hex(c.patch);
        for (ApplyFn fn : {ApplyFn(ips_apply), ApplyFn(rom_patch_apply)}) {
            std::vector<uint8_t> out;
            const bool ok = apply(fn, bytes_of(c.source), patch, &out);
            ASSERT_EQ(ok, c.ok) << c.name;
            if (ok) {
                EXPECT_EQ(std::string(out.begin(), out.end()), c.want) << c.name;
            }
        }
    }
}

// Numbers hold 7 bits a byte, lowest first, and the high bit marks the last byte; each further
// byte also adds its place value, so 00 80 is 128 and not 0. An action number holds the kind in
// its low two bits and the length minus one above them: 9c is 28, kind 0 (source read), length 8.
TEST(RomPatch, BpsVectors) {
    struct Case {
        const char *name;
        // Header, source size, target size and metadata size. 88 83 80 after the header means 8
        // source bytes, 3 target bytes and no metadata.
        const char *head;  // hex, up to the metadata
        int zeros;         // metadata bytes, all zero
        // The last 12 bytes are the checksums of source, target and patch. Copy offsets before
        // them are relative and keep their sign in the lowest bit: in "source copy backward", 8c
        // moves by +6 to read GH, which leaves the cursor at 8, and 8d moves by -6 to read CD from
        // 2.
        const char *tail;  // hex, actions and footer
        const char *source;
        // An empty text is a valid result, an empty target, so a refusal needs a null pointer of
        // its own.
        const char *want;  // null: refused
    } const cases[] = {
        {"source read", "42505331888880", 0, "9c1cb6dc681cb6dc682764c33a", "ABCDEFGH", "ABCDEFGH"},
        {"target read", "42505331888380", 0, "8978797a1cb6dc6867ba8eeb122aa061", "ABCDEFGH", "xyz"},
        {"source copy forward", "42505331888480", 0, "8e881cb6dc680196a63e39f0e836", "ABCDEFGH", "EFGH"},
        {"source copy backward", "42505331888480", 0, "868c868d1cb6dc68affaebf3973eb694", "ABCDEFGH", "GHCD"},
        {"target copy one back repeats", "42505331888580", 0, "81418f801cb6dc680951f81928255b86", "ABCDEFGH", "AAAAA"},
        {"target copy at the output position", "42505331888280", 0, "814183821cb6dc68bd1d60a91759354e", "ABCDEFGH",
         nullptr},
        {"metadata skipped", "42505331888883", 3, "9c1cb6dc681cb6dc6870feb520", "ABCDEFGH", "ABCDEFGH"},
        {"number 0 is 80, 128 is 00 80", "4250533188880080", 128, "9c1cb6dc681cb6dc68ee12d453", "ABCDEFGH", "ABCDEFGH"},
        {"number 16511 is 7F FF", "4250533188887fff", 16511, "9c1cb6dc681cb6dc687e0f9b9e", "ABCDEFGH", "ABCDEFGH"},
        {"empty target, no actions", "42505331888080", 0, "1cb6dc6800000000f0401440", "ABCDEFGH", ""},
        {"empty target with an action", "42505331888080", 0, "81411cb6dc68000000003b809fa8", "ABCDEFGH", nullptr},
        {"actions run out", "42505331888880", 0, "8c1cb6dc681cb6dc6856260396", "ABCDEFGH", nullptr},
        {"actions go on past the target", "42505331888480", 0, "8c801cb6dc68a52017dbe207a1a7", "ABCDEFGH", nullptr},
        {"source read beyond the source", "42505331888980", 0, "a01cb6dc68746f6bc6e2ef68d5", "ABCDEFGH", nullptr},
        {"target checksum wrong", "42505331888380", 0, "8978797a1cb6dc68dac63f95a3ee3099", "ABCDEFGH", nullptr},
        {"source size differs", "42505331878380", 0, "8978797a1cb6dc6867ba8eeb8fe92835", "ABCDEFGH", nullptr},
        {"source cursor below zero", "42505331888180", 0, "82831cb6dc688b9ed9d36105c9cc", "ABCDEFGH", nullptr},
        {"number of 11 bytes", "4250533188880000000000000000000080", 0, "1cb6dc681cb6dc687e99e749", "ABCDEFGH",
         nullptr},
        {"number into the footer", "4250533188880000", 0, "1cb6dc681cb6dc680cdc67f0", "ABCDEFGH", nullptr},
        {"target above 1 GiB", "4250533188017f7e7e8280", 0, "9c1cb6dc681cb6dc687a040c3d", "ABCDEFGH", nullptr},
        // Valid but for the source checksum: the same patch as "target read".
        {"wrong source", "42505331888380", 0, "8978797a1cb6dc6867ba8eeb122aa061", "ABCDEFGX", nullptr},
        // A metadata byte changed: nothing but the patch checksum sees it.
        {"changed body byte", "42505331888883", 0, "0100009c1cb6dc681cb6dc6870feb520", "ABCDEFGH", nullptr},
        {"shorter than 19 bytes", "42505331888080", 0, "1cb6dc680000000000", "ABCDEFGH", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> patch = hex(c.head);
        // The zeros are added here, between head and tail, so the row with 16511 metadata bytes
        // need not spell them out.
        patch.insert(patch.end(), std::size_t(c.zeros), 0);
        const std::vector<uint8_t> tail = hex(c.tail);
        patch.insert(patch.end(), tail.begin(), tail.end());
        for (ApplyFn fn : {ApplyFn(bps_apply), ApplyFn(rom_patch_apply)}) {
            std::vector<uint8_t> out;
            const bool ok = apply(fn, bytes_of(c.source), patch, &out);
            // Stops the whole test at the first row whose verdict is wrong; later rows are then
            // not tried.
            ASSERT_EQ(ok, c.want != nullptr) << c.name;
            if (ok) {
                EXPECT_EQ(std::string(out.begin(), out.end()), c.want) << c.name;
            }
        }
    }
}

TEST(RomPatch, Preconditions) {
    const std::vector<uint8_t> patch = hex("5041544348454f46");
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t *out = nullptr;
    std::size_t out_len = 0;
    // Each applier must refuse a null output, a null length, a null source with a length of 4 and
    // a null patch with a length of 8.
    for (ApplyFn fn : {ApplyFn(ips_apply), ApplyFn(bps_apply), ApplyFn(rom_patch_apply)}) {
        EXPECT_EQ(fn(src, 4, patch.data(), patch.size(), nullptr, &out_len), 0);
        EXPECT_EQ(fn(src, 4, patch.data(), patch.size(), &out, nullptr), 0);
        EXPECT_EQ(fn(nullptr, 4, patch.data(), patch.size(), &out, &out_len), 0);
        EXPECT_EQ(fn(src, 4, nullptr, 8, &out, &out_len), 0);
    }
    // An empty source without a pointer is allowed.
    ASSERT_EQ(ips_apply(nullptr, 0, patch.data(), patch.size(), &out, &out_len), 1);
    // The patch is only a header and an end mark, so the result has the length of the empty
    // source.
    EXPECT_EQ(out_len, 0u);
    std::free(out);
}

}  // namespace
