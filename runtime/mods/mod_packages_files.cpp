/*
 * Reads and fingerprints files under a size limit, vets entry names from archives and checks
 * ordered integer options. read_file and fingerprint_file both start in open_limited, which
 * settles the file's type and size, and both then insist on getting exactly that many bytes. The
 * first hands over the whole content, the second keeps just its SHA-256 text and size. Most
 * failures return through fail, which fills the caller's message if there is one.
 */
#include <algorithm>
#include <fstream>
#include <system_error>

#include "config_paths.h"
#include "mod_packages.h"
#include "psx_sha256.h"

namespace VexilCastV4 {

namespace {

// Returns false so that a caller can report and leave in one statement; a null error drops the
// message.
bool fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string hex_digest(const void *data, std::size_t size) {
    u8 digest[32];
    psx_sha256_compute(data, size, digest);
    return sha256_hex(digest);
}

// Opens a regular file of at most MOD_READ_FILE_LIMIT bytes and gives its size.
bool open_limited(const std::filesystem::path &path, std::ifstream &in, std::uintmax_t &size, std::string *error) {
    std::error_code ec;
    in.open(path, std::ios::binary);
    // Opening a directory as a stream succeeds on some systems, so a good stream alone does not
    // prove a regular file.
    if (!in || !std::filesystem::is_regular_file(path, ec)) return fail(error, "cannot open " + path_to_utf8(path));
    size = std::filesystem::file_size(path, ec);
    if (ec) return fail(error, "cannot open " + path_to_utf8(path));
    // Checked before any buffer is sized: the limit bounds what a package can make us allocate.
    if (size > MOD_READ_FILE_LIMIT) return fail(error, "archive is too large");
    return true;
}

}  // namespace

bool read_file(const std::filesystem::path &path, std::vector<std::uint8_t> &out, std::string *error) {
    std::ifstream in;
    std::uintmax_t size = 0;
    if (!open_limited(path, in, size, error)) return false;
    out.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(size));
    // A file that shrank after it was measured comes up short here; the buffer is emptied so that
    // no half-read content is left in it. Bytes added after the measurement are not read.
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        out.clear();
        return fail(error, "cannot read " + path_to_utf8(path));
    }
    return true;
}

// Hashes the file piece by piece, so memory use does not grow with its size. digest and size are
// written at the very end and keep their old values on failure.
bool fingerprint_file(const std::filesystem::path &path, std::string &digest, std::uint64_t &size, std::string *error) {
    std::ifstream in;
    std::uintmax_t expected = 0;
    if (!open_limited(path, in, expected, error)) return false;
    // Fresh pages cost more than the hash itself: one small buffer, reused.
    std::vector<char> piece(256 * 1024);
    PsxSha256Ctx context;
    psx_sha256_init(&context);
    std::uintmax_t done = 0;
    while (done < expected) {
        // The last piece is cut to what remains: 600 KiB is read as 256, 256 and 88 KiB.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(piece.size(), expected - done));
        in.read(piece.data(), static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(in.gcount()) != want) return fail(error, "cannot read " + path_to_utf8(path));
        psx_sha256_update(&context, piece.data(), want);
        done += want;
    }
    u8 bytes[32];
    psx_sha256_final(&context, bytes);
    digest = sha256_hex(bytes);
    size = expected;
    return true;
}

bool safe_archive_name(std::string_view name) {
    if (name.empty() || name.size() > 512 || is_separator(name[0])) return false;
    // Refuses a drive prefix, with or without a separator after it: both "C:x" and "C:/x".
    if (name.size() > 1 && is_ascii_letter(name[0]) && name[1] == ':') return false;
    // A NUL would cut the path short where the file system sees it.
    if (name.find('\0') != std::string_view::npos) return false;
    // Lexical normalisation with both separators, as the archive's makers'
    // systems see them: a name may not end in a separator, "." or "..", and
    // no ".." may climb above the package folder.
    std::size_t depth = 0;
    std::string_view element;
    for (std::size_t start = 0;;) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        element = name.substr(start, end - start);
        // "a/../b" passes, as the depth goes 1, 0, 1; "a/../../b" is refused at the second "..",
        // where the depth is already 0.
        if (element == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!element.empty() && element != ".") {
            ++depth;
        }
        if (end == name.size()) break;
        start = end + 1;
    }
    // element is the last part of the name here. For "mods/" the loop makes one more round after
    // the separator and leaves it empty.
    return !element.empty() && element != "." && element != "..";
}

// Gives the same form of digest as fingerprint_file, so equal bytes in memory and on disk compare
// equal as text.
std::string fingerprint_text(std::string_view bytes) { return hex_digest(bytes.data(), bytes.size()); }

std::string fingerprint_text(const std::vector<std::uint8_t> &bytes) { return hex_digest(bytes.data(), bytes.size()); }

bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueLookup &lookup,
                          std::string *message) {
    // Other kinds of constraint give false and leave the message unset.
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    const auto label = [&](const std::string &id) {
        const ModOption *option = find_option(package, constraint.feature, id);
        return option != nullptr ? option->label : id;
    };
    // Compares neighbours only, which is enough for the whole chain; equal values pass, and so
    // does a list of fewer than two options. With nonincreasing unset, 3, 5, 5 passes and 3, 5, 4
    // fails at its second pair.
    for (std::size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string &previous_id = constraint.options[i - 1];
        const std::string &current_id = constraint.options[i];
        std::int64_t previous = 0, current = 0;
        if (!parse_canonical_int64(lookup(previous_id), previous) ||
            !parse_canonical_int64(lookup(current_id), current))
            return fail(message, "constraint references a non-integer value");
        if (constraint.nonincreasing ? previous < current : current < previous)
            return fail(message, label(previous_id) +
                                     (constraint.nonincreasing ? " must be greater than or equal to "
                                                               : " must be less than or equal to ") +
                                     label(current_id));
    }
    return true;
}

}  // namespace VexilCastV4
