// Declarative patches turned into guarded writes, and the rules that admit a
// write or overlay only while no two of them disagree about a byte.
#include <algorithm>

#include <fmt/format.h>

#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// The "package/feature" label that names each party in error messages.
std::string side_of(const std::string &package, const std::string &feature) { return package + "/" + feature; }

// The option's value plus `addend`, when the encoding can hold it.
bool encoded_value(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                   const std::string &option, std::int64_t addend, ModValueEncoding encoding, std::uint64_t &out) {
    std::int64_t value = 0;
    // Options are stored as text; anything but a canonical integer, such as "true" or "007",
    // cannot be encoded.
    if (!parse_canonical_int64(effective_option_value(package, selection, feature, option), value)) return false;
    std::int64_t sum = 0;
    // The addend may be negative, but the sum must not be, because it is stored unsigned.
    if (__builtin_add_overflow(value, addend, &sum) || sum < 0) return false;
    if (std::uint64_t(sum) > value_encoding_max(encoding)) return false;
    out = std::uint64_t(sum);
    return true;
}

// Emits the low byte first: 0x1234 with width 2 gives 34 12. The width must stay within 0 to 8,
// since a shift by 64 bits or more is undefined.
std::vector<std::uint8_t> little_endian(std::uint64_t value, int width) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) bytes[std::size_t(i)] = std::uint8_t(value >> (8 * i));
    return bytes;
}

// Builds a full-length replacement by laying the encoded option value over a copy of the expected
// bytes. False means that no write results, either because there is nothing to change or because
// encoding failed; only the failure adds an error.
bool replace_from_write(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                        Write &write, std::vector<std::string> &errors) {
    // The default setting leaves the target as it is, so no write is made and no bytes are
    // claimed.
    if (patch.omit_when_default) {
        const ModOption *option = find_option(package, patch.feature, patch.replace_from_option);
        if (option != nullptr &&
            effective_option_value(package, selection, patch.feature, patch.replace_from_option) ==
                option->default_value)
            return false;
    }
    std::uint64_t value = 0;
    // Starting from the guard keeps the bytes around the encoded value unchanged.
    write.replace = write.expected;
    const bool mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    const std::size_t start = mips ? 0 : std::size_t(patch.replace_from_offset);
    const std::size_t width = mips ? 6 : std::size_t(value_encoding_width(patch.replace_from_encoding));
    // The sign test guards the cast above: a negative offset turns into a huge `start`, but the &&
    // gives up before using it.
    const bool fits = patch.replace_from_offset >= 0 && start + width <= write.replace.size();
    if (!fits || !encoded_value(package, selection, patch.feature, patch.replace_from_option,
                                patch.replace_from_addend, patch.replace_from_encoding, value)) {
        errors.push_back(side_of(package.id, patch.feature) + ": could not encode replace_from option " +
                         patch.replace_from_option);
        return false;
    }
    // Fills the 16-bit immediates of two consecutive little-endian instructions: lui takes the
    // upper half, ori the lower. The value 0x80123456 puts 12 80 in bytes 0 and 1, and 56 34 in
    // bytes 4 and 5. Bytes 2 and 3 hold the opcode and registers of lui and stay as expected. ori
    // zero-extends its immediate, so the upper half needs no carry correction.
    if (mips) {
        write.replace[0] = std::uint8_t(value >> 16);
        write.replace[1] = std::uint8_t(value >> 24);
        write.replace[4] = std::uint8_t(value);
        write.replace[5] = std::uint8_t(value >> 8);
    } else {
        const std::vector<std::uint8_t> bytes = little_endian(value, int(width));
        std::copy(bytes.begin(), bytes.end(), write.replace.begin() + std::ptrdiff_t(start));
    }
    // A replacement equal to the guard is dropped, except with omit_when_default: there the
    // default case has already returned, and the remaining write keeps its claim on the bytes even
    // if they match.
    return write.replace != write.expected || patch.omit_when_default;
}

// Collects the patch's fields as separate byte runs, so the write claims just the bytes it changes
// and other writes may use the gaps. Each field holds literal bytes or an encoded option value.
// One field that cannot be encoded abandons the whole write. write.replace stays empty, which
// valid_write demands of a write with fields.
bool sparse_write(const ModPackage &package, const ModSelection &selection, const ModPatch &patch, Write &write,
                  std::vector<std::string> &errors) {
    std::vector<Write::Field> pieces;
    for (const ModPatchField &field : patch.fields) {
        const std::uint64_t offset = std::uint64_t(field.offset);
        if (field.option.empty()) {
            pieces.push_back({offset, field.replace});
            continue;
        }
        std::uint64_t value = 0;
        if (!encoded_value(package, selection, patch.feature, field.option, field.addend, field.encoding, value)) {
            errors.push_back(side_of(package.id, patch.feature) + ": could not encode sparse field option " +
                             field.option);
            return false;
        }
        // Only the two immediates are claimed: a field at offset 8 gives two bytes at 8 and two at
        // 12, leaving the opcode halves between them unclaimed.
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            pieces.push_back({offset, little_endian(value >> 16, 2)});
            pieces.push_back({offset + 4, little_endian(value & 0xFFFF, 2)});
        } else {
            pieces.push_back({offset, little_endian(value, value_encoding_width(field.encoding))});
        }
    }
    for (Write::Field &piece : pieces) {
        const bool inside = piece.offset + piece.bytes.size() <= write.expected.size();
        // A run that already matches the guard changes nothing and is left out. The bounds test
        // comes first, because std::equal would otherwise read past the guard.
        if (inside && std::equal(piece.bytes.begin(), piece.bytes.end(),
                                 write.expected.begin() + std::ptrdiff_t(piece.offset)))
            continue;
        write.fields.push_back(std::move(piece));
    }
    // valid_write expects ascending offsets, while a patch may list its fields in any order.
    std::stable_sort(write.fields.begin(), write.fields.end(),
                     [](const Write::Field &a, const Write::Field &b) { return a.offset < b.offset; });
    // If every run matched the guard, there is nothing left to write.
    return !write.fields.empty();
}

// A write takes one of two forms: a replacement exactly as long as the guard, or an empty
// replacement with field runs. The runs must be non-empty, ascending, free of overlap and inside
// the guard. In an 8-byte guard, two-byte runs at 0 and 4 pass with ends 2 and 6; a second run at
// 1 fails because it starts before 2.
bool valid_write(const Write &write) {
    if (write.expected.empty()) return false;
    if (write.fields.empty()) return write.replace.size() == write.expected.size();
    if (!write.replace.empty()) return false;
    std::uint64_t previous_end = 0;
    for (const Write::Field &field : write.fields) {
        if (field.bytes.empty() || field.offset < previous_end) return false;
        previous_end = field.offset + field.bytes.size();
        if (previous_end > write.expected.size()) return false;
    }
    return true;
}

// Ignores who made the write, so two features asking for the same change count as one. The target
// is not compared either; the caller must have matched it already.
bool same_write(const Write &a, const Write &b) {
    if (a.offset != b.offset || a.expected != b.expected || a.replace != b.replace) return false;
    if (a.fields.size() != b.fields.size()) return false;
    for (std::size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// One claimed run of bytes at an absolute address.
struct Span {
    std::uint64_t start;
    const std::vector<std::uint8_t> *bytes;
};

// The bytes a write claims, as opposed to those it merely expects. A write without fields claims
// its whole replacement, including bytes equal to the guard; one with fields claims just those
// runs.
std::vector<Span> owned_spans(const Write &write) {
    if (write.fields.empty()) return {{write.offset, &write.replace}};
    std::vector<Span> spans;
    for (const Write::Field &field : write.fields) spans.push_back({write.offset + field.offset, &field.bytes});
    return spans;
}

// One past the last byte, so runs that merely touch do not overlap.
std::uint64_t span_end(const Span &span) { return span.start + span.bytes->size(); }

// Records a conflict twice: as structured data naming both parties, and as a plain message in the
// error list.
void report(const std::string &message, const std::string &source, const std::string &package,
            const std::string &feature, const std::string &related_package, const std::string &related_feature,
            std::vector<ModResolution::Diagnostic> &diagnostics, std::vector<std::string> &errors) {
    diagnostics.push_back({message, source, package, feature, related_package, related_feature});
    errors.push_back(message);
}

// The first address where the two writes disagree, and whether it is a guard.
bool write_conflict(const Write &added, const Write &admitted, std::uint64_t &address, bool &guard) {
    // Guards are compared first, over their common range. Guards at 0x100 to 0x107 and 0x104 to
    // 0x10b share 0x104 to 0x107; a difference there means that both can never match the same
    // target.
    const std::uint64_t low = std::max(added.offset, admitted.offset);
    const std::uint64_t high =
        std::min(added.offset + added.expected.size(), admitted.offset + admitted.expected.size());
    for (std::uint64_t at = low; at < high; ++at)
        if (added.expected[at - added.offset] != admitted.expected[at - admitted.offset]) {
            address = at;
            guard = true;
            return true;
        }
    guard = false;
    // The guards agree, so only claimed bytes can still clash. Two writes may overlap freely where
    // one of them claims nothing, or where both put the same byte.
    for (const Span &mine : owned_spans(added))
        for (const Span &theirs : owned_spans(admitted)) {
            const std::uint64_t from = std::max(mine.start, theirs.start);
            const std::uint64_t to = std::min(span_end(mine), span_end(theirs));
            for (std::uint64_t at = from; at < to; ++at)
                if ((*mine.bytes)[at - mine.start] != (*theirs.bytes)[at - theirs.start]) {
                    address = at;
                    return true;
                }
        }
    return false;
}

}  // namespace

// Two lowercase digits per byte, high nibble first, so 0x0A becomes "0a". parse_hex_bytes reads
// the result back.
std::string hex_bytes(const std::vector<std::uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

const char *patch_target_name(ModPatchTarget target) {
    return target == ModPatchTarget::main_exe   ? "main_exe"
           : target == ModPatchTarget::disc_raw ? "disc_raw"
                                                : "disc_user";
}

// Names a single byte as a half-open range: address 0x1f in main_exe gives "main_exe:0x1f-0x20".
std::string overlap_resource(ModPatchTarget target, std::uint64_t address) {
    return fmt::format("{}:0x{:x}-0x{:x}", patch_target_name(target), address, address + 1);
}

// Turns one patch into at most one write, with the patch's expected bytes as its guard. Field runs
// take precedence over an option-driven replacement, and that over a literal one. The literal form
// is appended without a check of its own; admit_writes validates it with the rest.
void convert_patch(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                   std::vector<Write> &writes, std::vector<std::string> &errors) {
    Write write;
    write.target = patch.target;
    write.offset = std::uint64_t(patch.offset);
    write.expected = patch.expected;
    write.package = package.id;
    write.feature = patch.feature;
    bool keep = true;
    if (!patch.fields.empty())
        keep = sparse_write(package, selection, patch, write, errors);
    else if (!patch.replace_from_option.empty())
        keep = replace_from_write(package, selection, patch, write, errors);
    else
        write.replace = patch.replace;
    if (keep) writes.push_back(std::move(write));
}

// Keeps a write only if it agrees with all those admitted before it, so the order of the list
// decides which side of a conflict survives. Exact repeats vanish silently and the first one's
// package stays on record. A conflicting write is dropped with one report, for the first clash
// found.
void admit_writes(std::vector<Write> &writes, std::vector<ModResolution::Diagnostic> &diagnostics,
                  std::vector<std::string> &errors) {
    std::vector<Write> admitted;
    admitted.reserve(writes.size());
    for (Write &write : writes) {
        if (!valid_write(write)) {
            errors.push_back(side_of(write.package, write.feature) + ": resolver emitted invalid write");
            continue;
        }
        bool keep = true;
        const std::uint64_t end = write.offset + write.expected.size();
        for (const Write &other : admitted) {
            // Guards that do not meet cannot share an owned byte either.
            if (other.target != write.target || other.offset >= end ||
                write.offset >= other.offset + other.expected.size())
                continue;
            // Identical writes do not conflict, so without this test the repeat would be admitted
            // as well.
            if (same_write(write, other)) {
                keep = false;
                break;
            }
            std::uint64_t address = 0;
            bool guard = false;
            // Agreement with this one settles nothing about the rest; a later admitted write may
            // still clash.
            if (!write_conflict(write, other, address, guard)) continue;
            const std::string source = overlap_resource(write.target, address);
            report(side_of(write.package, write.feature) +
                       (guard ? " has an incompatible guard at " : " collides at ") + source + " with " +
                       side_of(other.package, other.feature),
                   source, write.package, write.feature, other.package, other.feature, diagnostics, errors);
            keep = false;
            break;
        }
        if (keep) admitted.push_back(std::move(write));
    }
    writes = std::move(admitted);
}

// Admits overlays after the writes, which therefore win any clash. `writes` should be the list
// admit_writes has already reduced. Only claimed bytes count here: an overlay may cover a write's
// guard bytes, but a claimed byte must have the same value in both.
void admit_overlays(const std::vector<Write> &writes, std::vector<Overlay> &overlays,
                    std::vector<ModResolution::Diagnostic> &diagnostics, std::vector<std::string> &errors) {
    std::vector<Overlay> admitted;
    for (Overlay &overlay : overlays) {
        // Points into overlay.bytes, so it serves only until the overlay is moved at the end of
        // the loop body.
        const Span range{overlay.offset, &overlay.bytes};
        // The first byte where an owned run disagrees with the overlay.
        const auto differs = [&](const Span &span, std::uint64_t &address) {
            const std::uint64_t from = std::max(range.start, span.start);
            const std::uint64_t to = std::min(span_end(range), span_end(span));
            for (std::uint64_t at = from; at < to; ++at)
                if (overlay.bytes[at - range.start] != (*span.bytes)[at - span.start]) {
                    address = at;
                    return true;
                }
            return false;
        };
        bool keep = true;
        const auto collide = [&](std::uint64_t address, const std::string &package, const std::string &feature) {
            const std::string source = overlap_resource(overlay.target, address);
            report(side_of(overlay.package, overlay.feature) + " collides at " + source + " with " +
                       side_of(package, feature),
                   source, overlay.package, overlay.feature, package, feature, diagnostics, errors);
            keep = false;
        };
        for (const Write &write : writes) {
            if (write.target != overlay.target) continue;
            std::uint64_t address = 0;
            bool found = false;
            for (const Span &span : owned_spans(write))
                if (differs(span, address)) {
                    found = true;
                    break;
                }
            if (found) {
                collide(address, write.package, write.feature);
                break;
            }
        }
        if (keep)
            for (const Overlay &other : admitted) {
                if (other.target != overlay.target) continue;
                const Span theirs{other.offset, &other.bytes};
                if (other.offset >= span_end(range) || overlay.offset >= span_end(theirs)) continue;
                // Same place, bytes and digest is a repeat and is dropped without a report.
                // Overlays that merely agree where they overlap both stay.
                if (other.offset == overlay.offset && other.bytes == overlay.bytes &&
                    other.expected_sha256 == overlay.expected_sha256) {
                    keep = false;
                    break;
                }
                std::uint64_t address = 0;
                if (differs(theirs, address)) {
                    collide(address, other.package, other.feature);
                    break;
                }
            }
        if (keep) admitted.push_back(std::move(overlay));
    }
    overlays = std::move(admitted);
}

}  // namespace VexilCastV4
