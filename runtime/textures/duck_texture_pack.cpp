// Names and keys, hashes, and the pack's catalogue built from its
// replacement folder.
#include "duck_texture_pack.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "atomic_file.h"
#include "plat_dir.h"

namespace fs = std::filesystem;

namespace duck_pack {

namespace {

// parse_name refuses names longer than this, and stem uses it as its buffer size. The longest text
// a valid key can print is 84 characters, a texupload in STP8 mode with four-digit x and width, so
// stem has ample room.
constexpr std::size_t kMaxNameBytes = 192;
// Reaching this limit, kMaxCollected or kMaxWalked throws and makes pack creation fail, whereas
// kMaxDepth and kNotesLimit only cut off what goes past them.
constexpr u64 kMaxEntries = 262144;
constexpr u64 kMaxCollected = 262144;
constexpr u64 kMaxWalked = 1048576;
constexpr int kMaxDepth = 16;
constexpr std::size_t kNotesLimit = 2048;

const char *kind_word(u8 kind) { return kind == DUCK_TEXTURE_TEXPAGE ? "texpage" : "texupload"; }

const char *mode_word(u8 mode) { return mode == DUCK_TEXTURE_P4 ? "P4" : mode == DUCK_TEXTURE_P8 ? "P8" : "C16"; }

// snprintf's result: the full length the canonical text needs.
int print_name(const DuckTextureKey &key, char *buffer, std::size_t size) {
    const char *st = key.st ? "ST" : "";
    // C16 texels carry their colour directly, so the palette hash and index range are left out.
    // That gives seven dash-separated fields instead of ten, the two counts parse_name accepts.
    if (key.mode == DUCK_TEXTURE_C16)
        return std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind_word(key.kind), st,
                             mode_word(key.mode), static_cast<unsigned long long>(key.texture_hash),
                             unsigned(key.source_width), unsigned(key.source_height), unsigned(key.region_x),
                             unsigned(key.region_y), unsigned(key.region_width), unsigned(key.region_height));
    return std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind_word(key.kind), st,
                         mode_word(key.mode), static_cast<unsigned long long>(key.texture_hash),
                         static_cast<unsigned long long>(key.palette_hash), unsigned(key.source_width),
                         unsigned(key.source_height), unsigned(key.region_x), unsigned(key.region_y),
                         unsigned(key.region_width), unsigned(key.region_height), unsigned(key.palette_min),
                         unsigned(key.palette_max));
}

// Leading zeros are accepted, so "007" gives 7. On failure value is left untouched.
bool decimal(std::string_view text, u64 limit, u64 &value) {
    if (text.empty()) return false;
    u64 result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + u64(c - '0');
        // Checking after every digit also prevents wraparound: callers pass at most 0xFFFFFFFF, so
        // the next multiplication by ten fits easily in 64 bits.
        if (result > limit) return false;
    }
    value = result;
    return true;
}

// The views point into the caller's text, which must outlive them and stay unmodified. Empty
// fields are kept, so "a--b" yields three, and empty text yields one empty field.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) return fields;
        start = dash + 1;
    }
}

// The output type selects the overload of number: u64 reads hexadecimal, while u32 and u16 read
// decimal. Changing the type of a key field would therefore change how its text is read.
bool hash_field(std::string_view text, u64 &value) { return text.size() == 16 && number(text, value); }

bool palette_index(std::string_view text, u8 &value) {
    u32 parsed = 0;
    if (!number(text, parsed) || parsed > 255) return false;
    value = u8(parsed);
    return true;
}

// Turns a file name, with or without an image extension, into a key. *out is written only after
// every check has passed, so a caller's key survives a failure.
int parse_name(const char *name, DuckTextureKey *out) {
    if (!name || !out) return 0;
    const std::size_t length = std::strlen(name);
    if (length > kMaxNameBytes) return 0;
    std::string text(name, length);
    if (text.find_first_of("/\\") != std::string::npos) return 0;
    // The name is cut at its first dot, but the extension test looks at the last one, so
    // "NAME.extra.png" is read as NAME.
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
        if (!image_extension(fs::path(text))) return 0;
        text.resize(dot);
    }
    const std::vector<std::string_view> fields = split_fields(text);
    // C16 names have seven fields and palette names ten. The field indexes used below rely on this
    // check together with the mode-specific one.
    if (fields.size() != 7 && fields.size() != 10) return 0;

    DuckTextureKey key{};
    if (fields[0] == "texupload")
        key.kind = DUCK_TEXTURE_TEXUPLOAD;
    else if (fields[0] == "texpage")
        key.kind = DUCK_TEXTURE_TEXPAGE;
    else
        return 0;
    std::string_view mode = fields[1];
    if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
        key.st = 1;
        mode.remove_prefix(2);
    }
    if (mode == "P4")
        key.mode = DUCK_TEXTURE_P4;
    else if (mode == "P8")
        key.mode = DUCK_TEXTURE_P8;
    else if (mode == "C16")
        key.mode = DUCK_TEXTURE_C16;
    else
        return 0;
    if (!hash_field(fields[2], key.texture_hash)) return 0;

    // Index of the source size field. A palette hash pushes it from 3 to 4, so the region size at
    // next + 3 is field 6 or 7, and the palette range of a ten-field name always sits in fields 8
    // and 9.
    std::size_t next = 3;
    if (key.mode == DUCK_TEXTURE_C16) {
        if (fields.size() != 7) return 0;
    } else {
        if (fields.size() != 10 || !hash_field(fields[3], key.palette_hash)) return 0;
        next = 4;
    }
    if (!dimensions(fields[next], key.source_width, key.source_height) || !number(fields[next + 1], key.region_x) ||
        !number(fields[next + 2], key.region_y) ||
        !dimensions(fields[next + 3], key.region_width, key.region_height))
        return 0;
    if (key.mode != DUCK_TEXTURE_C16) {
        const std::string_view first = fields[8];
        if (first.empty() || first[0] != 'P' || !palette_index(first.substr(1), key.palette_min) ||
            !palette_index(fields[9], key.palette_max))
            return 0;
    }
    // Up to here only the spelling has been checked. A P4 name with region x 3 parses but is
    // refused here, as 3 is not a multiple of 4. add_entry relies on this, since stem returns
    // empty text for an invalid key.
    if (!valid_key(key)) return 0;
    *out = key;
    return 1;
}

// Feeds runs of at most 1024 words to one XXH3-64 stream, low byte first.
class LeHasher {
public:
    LeHasher() {
        // A state that was not allocated by the library must be initialised before its first
        // reset.
        XXH3_INITSTATE(&state_);
        XXH3_64bits_reset(&state_);
    }
    void feed(const u16 *words, u32 count) {
        // On little-endian machines the words already lie in memory in the hashed byte order and
        // need no copy. The other branch swaps through a buffer of 2048 bytes, which is where the
        // limit of 1024 words comes from.
        if constexpr (std::endian::native == std::endian::little) {
            XXH3_64bits_update(&state_, words, std::size_t(count) * 2);
        } else {
            u8 bytes[2048];
            for (u32 i = 0; i < count; ++i) {
                bytes[2 * i] = u8(words[i]);
                bytes[2 * i + 1] = u8(words[i] >> 8);
            }
            XXH3_64bits_update(&state_, bytes, std::size_t(count) * 2);
        }
    }
    u64 digest() { return XXH3_64bits_digest(&state_); }

private:
    // Holding the state by value needs its full definition, which xxhash.h provides only with
    // XXH_STATIC_LINKING_ONLY defined.
    XXH3_state_t state_;
};

// Component-wise path order: the separator sorts before every other byte.
bool path_before(const std::string &a, const std::string &b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue;
        // "a/b.png" comes before "a-b.png" here, although '-' is the smaller byte. The u8 cast
        // keeps bytes above 0x7F after ASCII even where char is signed.
        const unsigned ca = a[i] == '/' ? 0u : u8(a[i]);
        const unsigned cb = b[i] == '/' ? 0u : u8(b[i]);
        return ca < cb;
    }
    return a.size() < b.size();
}

// Files without one of these prefixes are ignored silently. A "vram-write-" name passes here but
// is not a form parse_name knows, so it ends up as a note instead of vanishing unseen.
bool starts_with_prefix(const std::string &name) {
    return name.starts_with("texupload-") || name.starts_with("texpage-") || name.starts_with("vram-write-");
}

// Comparing whole components rather than characters keeps "/packs/one2" from counting as inside
// "/packs/one". The root itself counts as inside.
bool within(const fs::path &root, const fs::path &path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the trailing empty element of "dir/"
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

void catalogue(DuckTexturePack &pack) {
    std::error_code ec;
    const fs::file_status status = fs::status(pack.replacements_dir, ec);
    if (ec) {
        // Having no replacement folder is normal and leaves the catalogue empty. Any other error
        // makes pack creation fail.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return;
        throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    }
    if (!fs::is_directory(status)) return;

    // Files that are not links lie where the walk found them, so only the
    // folder itself and each link need resolving.
    const bool folder_inside = inside_pack(pack, pack.replacements_dir);
    // Paths are gathered first and added after sorting, so the result does not depend on the order
    // in which the file system lists them.
    std::vector<std::string> collected;
    u64 walked = 0;
    const bool listed = plat_dir_walk(
        pack.replacements_dir,
        [&](const fs::path &path, const PlatDirEntry &entry, int depth) {
            // Counts every visited entry, including folders and unrelated files, so a huge tree is
            // stopped even if few of its files match.
            if (++walked > kMaxWalked) throw std::runtime_error("texture replacement directory scan limit exceeded");
            if (depth >= kMaxDepth) {
                note(pack, "replacement nesting exceeds 16 levels");
                // Only folders are cut off at this depth. A file here is noted as well, but still
                // goes through the tests below.
                if (entry.is_folder()) return PlatWalkStep::skip_folder;
            }
            if (!entry.is_file()) return PlatWalkStep::go_on;
            // The prefix is tested before the extension so that unrelated files, such as a readme,
            // produce no note.
            if (!starts_with_prefix(entry.name)) return PlatWalkStep::go_on;
            if (!image_extension(path)) {
                note(pack, "unsupported replacement image format");
                return PlatWalkStep::go_on;
            }
            // A link may point anywhere within the pack. If the replacement folder itself resolves
            // to a place outside it, every file that is not a link is refused.
            if (entry.is_link() ? !inside_pack(pack, path) : !folder_inside) {
                note(pack, "replacement link leaves the pack folder");
                return PlatWalkStep::go_on;
            }
            if (collected.size() >= kMaxCollected)
                throw std::runtime_error("texture replacement file limit (262144) exceeded");
            collected.push_back(path.string());
            return PlatWalkStep::go_on;
        },
        ec, true);
    // A walk that fails partway is an error; the paths found so far are not used as a partial
    // catalogue.
    if (!listed) throw std::runtime_error("cannot scan replacement directory: " + plat_dir_reason(ec));

    // add_entry keeps the first path it sees for a key, so this order decides which of several
    // duplicates is stored.
    std::sort(collected.begin(), collected.end(), path_before);
    for (const std::string &path_text : collected) {
        const fs::path path = fs::path(path_text);
        DuckTextureKey key{};
        if (parse_name(path.filename().string().c_str(), &key))
            add_entry(pack, key, path);
        else
            note(pack, "invalid or unsupported replacement filename");
    }
}

// Makes the path absolute and folds "." and ".." by text alone, without resolving links. An empty
// result means failure.
fs::path pack_path(const char *root_text) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(root_text), ec);
    if (ec) return {};
    path = path.lexically_normal();
    // "/games/pack/" has no file name part and becomes "/games/pack", so that the caller can test
    // the last component. A bare "/" has no relative part and stays as it is.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// Only text is lowered, in its own copy, so word must already be lower case. Other than A to Z
// nothing is folded, which keeps the result independent of the locale.
bool ascii_lower_equals(std::string text, std::string_view word) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text == word;
}

void write_error(char *error, std::size_t size, const char *text) {
    // A message that is too long is cut but still terminated. Without a buffer it is dropped.
    if (error && size) std::snprintf(error, size, "%s", text);
}

}  // namespace

// A 16-bit word holds four 4-bit texels, two 8-bit texels or one 16-bit texel.
u32 texels_per_word(u8 mode) { return mode == DUCK_TEXTURE_P4 ? 4 : mode == DUCK_TEXTURE_P8 ? 2 : 1; }

// The canonical spelling serves as a key's identity in stem_index: file names that differ only in
// hash letter case or leading zeros give the same stem.
std::string stem(const DuckTextureKey &key) {
    if (!valid_key(key)) return {};
    char buffer[kMaxNameBytes];
    const int length = print_name(key, buffer, sizeof buffer);
    if (length < 0 || std::size_t(length) >= sizeof buffer) return {};
    return std::string(buffer, std::size_t(length));
}

// The source size is in words by rows, while the region is in texels. Both formatting and parsing
// depend on these rules.
bool valid_key(const DuckTextureKey &key) {
    if (key.kind > 1 || key.mode > 2 || key.st > 1) return false;
    if (key.source_width < 1 || key.source_width > 1024 || key.source_height < 1 || key.source_height > 512)
        return false;
    if (key.region_width < 1 || key.region_height < 1) return false;
    const u32 t = texels_per_word(key.mode);
    // A region must start and end on a word boundary: multiples of 4 texels for P4 and of 2 for
    // P8.
    if (key.mode != DUCK_TEXTURE_C16 && (key.region_x % t || key.region_width % t)) return false;
    const u32 right = u32(key.region_x) + key.region_width, bottom = u32(key.region_y) + key.region_height;
    // A P4 source 64 words wide holds 64 * 4 = 256 texels, so a region at x 128 may be 128 wide,
    // but not 132.
    if (right > u32(key.source_width) * t || bottom > key.source_height) return false;
    // A texture page is always 256 by 256 texels, which means a source width of 64 words for P4,
    // 128 for P8 and 256 for C16.
    if (key.kind == DUCK_TEXTURE_TEXPAGE &&
        (key.source_height != 256 || key.source_width != 256 / t || right > 256 || bottom > 256))
        return false;
    // C16 names have no room for palette values, so nonzero ones would be lost when the key is
    // printed and are refused.
    if (key.mode == DUCK_TEXTURE_C16) return key.palette_hash == 0 && key.palette_min == 0 && key.palette_max == 0;
    return key.palette_min <= key.palette_max && (key.mode != DUCK_TEXTURE_P4 || key.palette_max <= 15);
}

bool image_extension(const fs::path &path) {
    std::string extension = path.extension().string();
    return ascii_lower_equals(extension, ".png") || ascii_lower_equals(extension, ".jpg") ||
           ascii_lower_equals(extension, ".jpeg") || ascii_lower_equals(extension, ".webp");
}

bool number(std::string_view text, u64 &value) {
    if (text.empty()) return false;
    u64 result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        // Once the top four bits are in use, another shift would push them out. Leading zeros do
        // not trigger this; hash_field is what demands exactly 16 digits.
        if (result >> 60) return false;
        result = (result << 4) | digit;
    }
    value = result;
    return true;
}

bool number(std::string_view text, u32 &value) {
    u64 parsed = 0;
    if (!decimal(text, 0xFFFFFFFFu, parsed)) return false;
    value = u32(parsed);
    return true;
}

bool number(std::string_view text, u16 &value) {
    u64 parsed = 0;
    if (!decimal(text, 0xFFFFu, parsed)) return false;
    value = u16(parsed);
    return true;
}

bool dimensions(std::string_view text, u16 &width, u16 &height) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    u16 w = 0, h = 0;
    // "64x256" gives 64 and 256. A second 'x' fails as a non-digit, a zero side is refused, and
    // the outputs are set only when both halves are good.
    if (!number(text.substr(0, x), w) || !number(text.substr(x + 1), h) || !w || !h) return false;
    width = w;
    height = h;
    return true;
}

void note(DuckTexturePack &pack, std::string_view text) {
    ++pack.note_count;
    // The count goes on after the text is full. The limit is tested before appending, so the text
    // can exceed it by the last note.
    if (pack.notes.size() >= kNotesLimit) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += text;
}

void add_entry(DuckTexturePack &pack, const DuckTextureKey &key, const fs::path &path) {
    std::string key_stem = stem(key);
    if (const auto found = pack.stem_index.find(key_stem); found != pack.stem_index.end()) {
        DuckTextureReplacement &kept = pack.entries[found->second];
        // Counts ambiguous keys, not surplus files: three files with one stem raise
        // ambiguous_count by 1. The first path stays in the entry.
        if (!kept.ambiguous) {
            kept.ambiguous = 1;
            ++pack.ambiguous_count;
        }
        return;
    }
    if (pack.entries.size() >= kMaxEntries) throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    // The indexes store positions, not pointers, because entries may move as the vector grows. The
    // position must be taken before the push_back at the end.
    const u32 index = u32(pack.entries.size());
    pack.stem_index.emplace(std::move(key_stem), index);
    if (key.kind == DUCK_TEXTURE_TEXUPLOAD) {
        // One texture hash can belong to several entries that differ in palette or region, hence a
        // list.
        pack.upload_index[key.mode][key.texture_hash].push_back(index);
    } else {
        // Four 16-bit fields fill the 64 bits exactly, so different regions never share a value. x
        // 64, y 0, width 128, height 256 gives 0x0040000000800100.
        const u64 region = u64(key.region_x) << 48 | u64(key.region_y) << 32 | u64(key.region_width) << 16 |
                           u64(key.region_height);
        DuckTexturePageGroup &group = pack.page_index[key.mode][region];
        group.x = key.region_x;
        group.y = key.region_y;
        group.w = key.region_width;
        group.h = key.region_height;
        group.by_hash[key.texture_hash].push_back(index);
    }
    pack.entries.push_back(DuckTextureReplacement{key, path.string(), 0});
}

bool inside_pack(const DuckTexturePack &pack, const fs::path &path) {
    // real_root is empty when the pack root could not be resolved, and then nothing counts as
    // inside.
    if (pack.real_root.empty()) return false;
    std::error_code ec;
    // Resolves links, and fails for a path that does not exist, which is reported as not inside.
    const fs::path real = fs::canonical(path, ec);
    return !ec && within(pack.real_root, real);
}

}  // namespace duck_pack

extern "C" {

int duck_texture_parse_name(const char *name, DuckTextureKey *out) {
    // Parsing allocates strings and can throw, and an exception must not pass into a C caller.
    try {
        return duck_pack::parse_name(name, out);
    } catch (...) {
        return 0;
    }
}

int duck_texture_format_name(const DuckTextureKey *key, char *buffer, std::size_t size) {
    if (!buffer || !size || !key || !duck_pack::valid_key(*key)) return 0;
    const int length = duck_pack::print_name(*key, buffer, size);
    // snprintf returns the length it needed, so a result of size or more means the text was cut.
    // The call then returns 0, though the buffer holds the cut text.
    return length >= 0 && std::size_t(length) < size ? 1 : 0;
}

u64 duck_texture_hash_words_le(const u16 *words, u64 count) {
    if (words && count > duck_pack::VRAM_WORDS) return 0;
    // Zero means refused input. A count of zero is accepted even with a null pointer and gives the
    // hash of an empty stream.
    if (!words && count) return 0;
    duck_pack::LeHasher hasher;
    // Pieces stay within feed's limit without changing the hash: 2500 words go in as 1024, 1024
    // and 452.
    for (u64 done = 0; done < count; done += 1024) hasher.feed(words + done, u32(std::min<u64>(1024, count - done)));
    return hasher.digest();
}

u64 duck_texture_hash_rect(const u16 *vram, u64 vram_words, u32 x, u32 y, u32 w, u32 h) {
    // With all four values below 65536 the sums in the check cannot wrap. A width of 0x10000
    // becomes 0 and is refused.
    x &= 0xFFFF;
    y &= 0xFFFF;
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (!vram || vram_words < duck_pack::VRAM_WORDS || !w || !h || x + w > 1024 || y + h > 512) return 0;
    duck_pack::LeHasher hasher;
    // Rows are 1024 words apart, and only the words inside the rectangle are hashed. The result
    // equals duck_texture_hash_words_le over the same words packed row after row.
    for (u32 row = y; row < y + h; ++row) hasher.feed(vram + std::size_t(row) * 1024 + x, w);
    return hasher.digest();
}

int duck_texture_pack_create(const char *root, DuckTexturePack **out, char *error, std::size_t size) {
    if (out) *out = nullptr;
    if (!out || !root || !*root) {
        duck_pack::write_error(error, size, "texture pack root is unset");
        return 0;
    }
    // Owns the half-built pack, so any throw below frees it while *out stays null.
    std::unique_ptr<DuckTexturePack> pack;
    try {
        pack = std::make_unique<DuckTexturePack>();
        fs::path path = duck_pack::pack_path(root);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // A root that does not exist yet is accepted; only an existing non-directory or an
        // unusable path fails.
        if (path.empty() || (!ec && fs::exists(status) && !fs::is_directory(status)))
            throw std::runtime_error("texture pack root is not a directory");
        // The caller may pass the replacement folder itself, in any ASCII letter case. Its parent
        // then becomes the pack root.
        if (duck_pack::ascii_lower_equals(path.filename().string(), "replacements")) {
            pack->replacements_dir = path;
            path = path.parent_path();
        } else {
            pack->replacements_dir = path / "replacements";
        }
        pack->root = path.string();
        pack->dumps_dir = path / "dumps";
        // Temporaries of a run that was killed mid-dump: only of dump names.
        psx::remove_stale_temporaries(pack->dumps_dir, duck_pack::dump_file_name);
        // Must be set before catalogue runs, because inside_pack measures every file against it.
        pack->real_root = fs::canonical(path, ec);
        if (ec) pack->real_root.clear();
        duck_pack::catalogue(*pack);
        duck_pack::read_config(*pack);
        pack->decodes.budget = pack->decode_budget;
    } catch (const std::exception &failure) {
        duck_pack::write_error(error, size, failure.what());
        return 0;
    } catch (...) {
        duck_pack::write_error(error, size, "texture pack allocation failed");
        return 0;
    }
    *out = pack.release();
    return 1;
}

void duck_texture_pack_destroy(DuckTexturePack *pack) {
    if (!pack) return;
    // The flush needs the pack alive, so it comes before the delete. No error buffer is passed, so
    // a failure is not reported to the caller.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}

void duck_texture_pack_get_info(DuckTexturePack *pack, DuckTexturePackInfo *info) {
    if (!info) return;
    *info = DuckTexturePackInfo{};
    if (!pack) return;
    // The diagnostics text is rebuilt in the pack on each call. The pointers placed in info belong
    // to the pack, so the text from an earlier call must not be used after the next one, nor any
    // of them after destruction.
    pack->info_text.clear();
    const auto append = [&](const std::string &part) {
        if (part.empty()) return;
        if (!pack->info_text.empty()) pack->info_text += "; ";
        pack->info_text += part;
    };
    append(pack->notes);
    append(pack->last_error);
    {
        // The writer error, dump count and decode figures are read under one lock, so they belong
        // to the same moment.
        std::lock_guard<std::mutex> guard(pack->worker_mutex);
        append(pack->writer_error);
        info->dumps_queued = pack->dumps_queued;
        info->decodes_completed = pack->decodes.completed;
        info->decode_evictions = pack->decodes.evictions;
        info->decoded_bytes = pack->decodes.used_bytes;
    }
    info->root = pack->root.c_str();
    info->diagnostics = pack->info_text.c_str();
    info->replacement_count = pack->entries.size();
    info->ambiguous_count = pack->ambiguous_count;
    info->note_count = pack->note_count;
    for (const auto &source : pack->sources) {
        // Counts only sources still owned by this pack that are dirty and have at least one usage.
        if (source->owner != pack || !source->dirty || source->usages.empty()) continue;
        ++info->pending_sources;
        info->pending_usages += source->usages.size();
    }
    info->snapshot_bytes = pack->snapshot_bytes;
}

void duck_texture_pack_get_config(const DuckTexturePack *pack, DuckTexturePackConfig *config) {
    // A null pack yields the default settings, so callers need no separate case for running
    // without one.
    if (!config) return;
    *config = pack ? pack->config : DuckTexturePackConfig{};
}

int duck_texture_pack_linear_filter(const DuckTexturePack *pack) {
    return pack && pack->config.ReplacementScaleLinearFilter ? 1 : 0;
}

u64 duck_texture_pack_revision(const DuckTexturePack *pack) { return pack ? pack->revision : 0; }
}
