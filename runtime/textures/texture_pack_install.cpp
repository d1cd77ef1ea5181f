/*
 * Decides whether a chosen folder leads to exactly one usable texture pack for a game, and reports
 * the pack's folder with a one-line verdict. The folder is cleaned up, the pack and its format are
 * determined, and the validator for that format opens it with the pack's own loader and decodes
 * its images. Refusals are thrown from any depth and become text in the exported function at the
 * end. Having nothing to check (no folder, a missing one, no images) is instead a plain 0 with its
 * own status.
 */
#include "texture_pack_install.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_toml.h"
#include "duck_texture_pack.h"
#include "hd_texture_pack.h"
#include "plat_dir.h"
#include "plat_path.h"
#include "texture_image.h"

namespace fs = std::filesystem;
using VexilCastV4::psx_path::utf8;

namespace {

// Entries of any type that the search below the chosen folder may visit.
constexpr u64 kSearchEntries = 4096;
constexpr int kSearchDepth = 3;
// Serves twice: as the limit on one image file's size and as the budget for its decoded pixels.
constexpr u64 kImageBytes = 64ull << 20;
// Sum of the file sizes in one pack, not of the decoded pixels.
constexpr u64 kTotalBytes = 4ull << 30;
constexpr u64 kImageCount = 0x10000;
constexpr std::size_t kLoaderError = 1024;

constexpr const char *kNoPack = "No texture pack installed";

// Ends the check with "Not installed - " and its text.
struct InstallFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Cuts the text to size - 1 bytes and terminates it. The early return also keeps size - 1 from
// wrapping round at size 0.
void put_text(char *buffer, std::size_t size, const std::string &text) {
    if (!buffer || !size) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// `wanted` must already be normalized, because only the listed ids are converted here:
// "slus_005.94" in the file matches a wanted "SLUS00594".
bool names_game(const toml::value &document, const std::string &wanted) {
    for (const std::string &id : toml::find<std::vector<std::string>>(document, "game_ids"))
        if (texture_pack_install::normalized(id) == wanted) return true;
    return false;
}

// False has two meanings, which `declared` separates: no declaration at all, or one that names
// other games. It is set before the parse. A document the TOML reader rejects throws instead of
// counting as no match.
bool declaration_names_game(const fs::path &folder, const std::string &wanted, bool *declared) {
    const fs::path declaration = folder / "texture-pack.toml";
    *declared = fs::is_regular_file(declaration);
    return *declared &&
           names_game(VexilCastV4::parse_toml_file(declaration, VexilCastV4::TOML_SMALL_MAX_BYTES), wanted);
}

// With a texture-pack.toml only its game_ids decide, else the folder's name.
bool candidate(const fs::path &folder, const std::string &wanted) {
    if (!fs::is_directory(folder / "replacements")) return false;
    bool declared = false;
    if (declaration_names_game(folder, wanted, &declared)) return true;
    return !declared && texture_pack_install::normalized(utf8(folder.filename())) == wanted;
}

// The format as the HD texture session decides it for the same folder: a
// folder that claims the replacement-folder format must open as one; any
// other opens as one when it can.
bool replacement_folder_pack(const fs::path &folder) {
    const std::string text = utf8(folder);
    // A claimed folder gives true even if it cannot be opened, so the loader's error surfaces
    // later in validate_replacement_folder. Otherwise a trial open decides, and its error text is
    // dropped because failure only means the other format applies.
    if (hd_texture_pack_claims_folder(text.c_str())) return true;
    HdTexturePack *pack = nullptr;
    char ignored[256] = "";
    if (!hd_texture_pack_create(text.c_str(), &pack, ignored, sizeof ignored)) return false;
    hd_texture_pack_destroy(pack);
    return true;
}

struct FoundPack {
    fs::path folder;
    bool replacement_folder;  // else hash-named
};

[[noreturn]] void unlisted(const std::error_code &error) {
    throw InstallFailure("Folder scan failed: " + plat_dir_reason(error) + ".");
}

// Shows the id as the caller wrote it, not its normalized form.
[[noreturn]] void no_target(const std::string &game_id) {
    throw InstallFailure("Incompatible or unidentified pack: no target for " + game_id +
                         ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
}

// The chosen folder is tried first, in both formats, and ends the search if it fits. Below it,
// only folders that pass `candidate` count, so a replacement-folder pack found there must also
// contain "replacements" and name the game. None or several matches are refused rather than
// guessed at.
FoundPack find_pack(const fs::path &chosen, const std::string &game_id) {
    const std::string wanted = texture_pack_install::normalized(game_id);
    // A replacement-folder pack names no game: the folder the user picked is
    // the pack, unless its texture-pack.toml names other games.
    if (replacement_folder_pack(chosen)) {
        bool declared = false;
        if (!declaration_names_game(chosen, wanted, &declared) && declared) no_target(game_id);
        return {chosen, true};
    }
    if (candidate(chosen, wanted)) return {chosen, false};
    std::vector<fs::path> found;
    u64 visited = 0;
    std::error_code error;
    const bool walked = plat_dir_walk(
        chosen,
        [&](const fs::path &path, const PlatDirEntry &entry, int depth) {
            // Files count as well as folders, before any filter: entry 4096 still passes and the
            // next one throws.
            if (++visited > kSearchEntries)
                throw InstallFailure("Folder scan limit reached; select the pack folder itself.");
            if (entry.type != PlatDirType::folder) return PlatWalkStep::go_on;
            // `candidate` looks for "replacements" from its parent, so the image folder need not
            // be entered, and its many files do not use up the entry limit.
            if (depth > kSearchDepth || entry.name == "replacements" || entry.name == "dumps")
                return PlatWalkStep::skip_folder;
            // The walk goes on after a match, since a second one has to be noticed for the refusal
            // below.
            if (candidate(path, wanted)) found.push_back(path);
            return PlatWalkStep::go_on;
        },
        error);
    if (!walked) unlisted(error);
    if (found.empty()) no_target(game_id);
    if (found.size() > 1) throw InstallFailure("Several compatible packs found; select the desired pack folder.");
    return {found.front(), replacement_folder_pack(found.front())};
}

// `size` is the value already checked against the limits. A file that has shrunk since then fails
// as too short, and one that has grown is read only up to that size.
std::vector<u8> read_image(const fs::path &path, u64 size, const std::string &name) {
    std::vector<u8> bytes(size);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        // Saved at once, because later calls may overwrite errno. A short read without a stream
        // error has no errno reason, hence the fixed text.
        const int code = errno;
        const std::string reason = !file || std::ferror(file.get()) ? std::strerror(code) : "file is shorter than its size";
        throw InstallFailure("Invalid image " + name + ": " + reason);
    }
    return bytes;
}

// Expects the leading dot, as fs::path::extension gives it. Only ASCII letters are lowered,
// independent of locale, so ".PNG" matches.
bool image_extension(std::string extension) {
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".webp";
}

// The image files of a replacement folder as the walk meets them, within the
// installer's limits; links refused.
class ImageBudget {
public:
    // The file's size, which the read of it then keeps to.
    u64 count(const fs::path &path) {
        // The file is added before the test and the limits are inclusive: image 65536 passes and
        // the next one throws. An empty file is refused as well, so later reads have at least one
        // byte to fetch.
        const u64 size = fs::file_size(path);
        total_ += size;
        ++images_;
        if (size == 0 || size > kImageBytes || total_ > kTotalBytes || images_ > kImageCount)
            throw InstallFailure("Replacement image exceeds installer limits.");
        return size;
    }
    u64 images() const { return images_; }

private:
    u64 total_ = 0;
    u64 images_ = 0;
};

// An image file the walk keeps: a regular file (a link refused) with an image extension.
bool image_file(const PlatDirEntry &entry) {
    // Tested before type and extension, so a link ends the check even if it is named like a text
    // file.
    if (entry.is_link()) throw InstallFailure("Linked replacement files are not supported.");
    return entry.type == PlatDirType::file && image_extension(fs::path(entry.name).extension().string());
}

// The pixels are returned for the hash-named check, which compares their dimensions; the
// replacement-folder check only needs the decode to succeed.
DecodedTextureImage decode_image(const fs::path &path, u64 size, const std::string &name) {
    const std::vector<u8> bytes = read_image(path, size, name);
    DecodedTextureImage image;
    std::string error;
    if (!texture_image_decode(bytes.data(), bytes.size(), kImageBytes, image, error))
        throw InstallFailure("Invalid image " + name + ": " + error);
    return image;
}

// Works on the text alone, without touching the disk. Catalogue paths and walked paths must both
// pass through it to compare equal, for example "a/./b.png" and "a/b.png".
std::string normal_text(const fs::path &path) { return path.lexically_normal().string(); }

// Overloaded so that one deleter type serves the owning pointers of both formats.
struct PackCloser {
    void operator()(DuckTexturePack *pack) const { duck_texture_pack_destroy(pack); }
    void operator()(HdTexturePack *pack) const { hd_texture_pack_destroy(pack); }
};

// Hash-named: every image in "replacements" is an entry of the pack's
// catalogue (by its own name or as an alias's target), decodes, and is its
// entries' region size times one whole factor. Notes of config.yaml stand.
u64 validate_hash_named(const std::string &pack_text) {
    DuckTexturePack *made = nullptr;
    char error[kLoaderError] = "";
    if (!duck_texture_pack_create(pack_text.c_str(), &made, error, sizeof error)) throw InstallFailure(error);
    // Owned from here on, so the throws below also close the pack. The map that follows points
    // into its entries and must not outlive it.
    const std::unique_ptr<DuckTexturePack, PackCloser> pack(made);
    // One file may serve several entries through aliases, and its scale has to suit each of them.
    std::map<std::string, std::vector<const DuckTextureReplacement *>> users;
    std::map<std::string, std::string> ambiguous;  // key text -> the file the catalogue kept
    for (const DuckTextureReplacement &entry : pack->entries) {
        if (entry.ambiguous) ambiguous[duck_pack::stem(entry.key)] = utf8(fs::path(entry.path).filename());
        users[normal_text(entry.path)].push_back(&entry);
    }
    ImageBudget budget;
    std::error_code walk_error;
    const bool walked = plat_dir_walk(
        pack->replacements_dir,
        [&](const fs::path &path, const PlatDirEntry &entry, int) {
            if (!image_file(entry)) return PlatWalkStep::go_on;
            const std::string &name = entry.name;
            const u64 size = budget.count(path);
            DuckTextureKey key{};
            // A name that does not parse is not yet an error, because an alias may point to a file
            // with a free name.
            const bool named = duck_texture_parse_name(name.c_str(), &key) == 1;
            // Comes before the lookup in `users`, so that a clash is reported with both names
            // rather than as an image the pack does not read. The kept file itself passes, and the
            // walk continues until the other one turns up.
            if (const auto twice = named ? ambiguous.find(duck_pack::stem(key)) : ambiguous.end();
                twice != ambiguous.end() && twice->second != name)
                throw InstallFailure("Ambiguous replacement names: " + twice->second + " and " + name +
                                     " give one key.");
            const auto used = users.find(normal_text(path));
            if (used == users.end()) {
                if (!named) throw InstallFailure("Invalid replacement filename: " + name);
                throw InstallFailure("Replacement image is not read by the pack: " + name);
            }
            const DecodedTextureImage image = decode_image(path, size, name);
            const u32 width = u32(image.width);
            for (const DuckTextureReplacement *user : used->second) {
                const DuckTextureKey &key = user->key;
                // For a 64 x 32 region, 256 x 128 passes with factor 4 on both sides, 256 x 64
                // fails with 4 against 2, and 32 x 16 fails because it leaves a remainder.
                if (width % key.region_width || image.height % key.region_height ||
                    width / key.region_width != image.height / key.region_height)
                    throw InstallFailure("Replacement image has an incompatible scale: " + name);
            }
            return PlatWalkStep::go_on;
        },
        walk_error);
    if (!walked) unlisted(walk_error);
    // A file the walk could not tell apart from the kept one.
    if (!ambiguous.empty())
        throw InstallFailure("Ambiguous replacement names: " + ambiguous.begin()->second +
                             " and another file give one key.");
    return budget.images();
}

// Replacement-folder: the pack opens as the session opens it, and every image
// file in its replacement folder is a key-named PNG of one key that decodes.
u64 validate_replacement_folder(const std::string &pack_text) {
    HdTexturePack *made = nullptr;
    char error[kLoaderError] = "";
    if (!hd_texture_pack_create(pack_text.c_str(), &made, error, sizeof error)) throw InstallFailure(error);
    const std::unique_ptr<HdTexturePack, PackCloser> pack(made);
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(pack.get(), &info);
    // Maps each key to the first file that gave it, so a clash can name both files.
    std::map<u64, std::string> keys;
    ImageBudget budget;
    const fs::path folder(info.replacement_dir);
    std::vector<PlatDirEntry> entries;
    std::error_code list_error;
    if (!plat_dir_list(folder, entries, list_error)) unlisted(list_error);
    for (const PlatDirEntry &entry : entries) {
        if (!image_file(entry)) continue;
        const std::string &name = entry.name;
        const fs::path path = folder / name;
        u64 key = 0;
        // Checked before the file is counted or read, so a misnamed image is refused without
        // decoding.
        if (!hd_texture_pack_parse_name(name.c_str(), &key))
            throw InstallFailure("Invalid replacement filename: " + name);
        if (const auto [first, added] = keys.emplace(key, name); !added)
            throw InstallFailure("Ambiguous replacement names: " + first->second + " and " + name + " give one key.");
        // The pixels are discarded: the name yields only a key and no region size, so there is no
        // scale to compare.
        decode_image(path, budget.count(path), name);
    }
    return budget.images();
}

// Returns 0 with a status when there is nothing to install and throws when a folder or pack is
// refused. `pack_folder` is written as the last step, so it stays as the caller emptied it on
// every other path.
int validate(const char *folder, const std::string &game_id, char *pack_folder, std::size_t pack_folder_size,
             std::string &status) {
    if (!folder || !*folder) {
        status = kNoPack;
        return 0;
    }
    if (const std::string problem = plat_path_problem(folder); !problem.empty())
        throw InstallFailure(std::string(folder) + ": " + problem + ".");
    std::error_code ec;
    fs::path chosen = fs::absolute(fs::path(folder), ec).lexically_normal();
    // A trailing separator leaves an empty last component, which would defeat the folder name
    // comparisons: "/packs/game/" becomes "/packs/game". A bare root has no relative part and is
    // left alone.
    if (!ec && !chosen.has_filename() && chosen.has_relative_path()) chosen = chosen.parent_path();
    // `ec` is tested first because is_directory would overwrite an error left by fs::absolute.
    if (ec || !fs::is_directory(chosen, ec) || ec) {
        status = "No texture pack installed - selected folder is missing.";
        return 0;
    }
    // The user picked the images folder of a pack.
    if (chosen.filename() == "replacements") chosen = chosen.parent_path();

    const FoundPack pack = find_pack(chosen, game_id);
    const std::string pack_text = utf8(pack.folder);
    const u64 images =
        pack.replacement_folder ? validate_replacement_folder(pack_text) : validate_hash_named(pack_text);
    if (images == 0) {
        status = kNoPack;
        return 0;
    }
    // put_text would silently shorten the path, and a shortened path names a different folder, so
    // a buffer without room for the text and its terminator is refused. A null buffer counts as
    // size 0.
    if (!pack_folder || pack_text.size() + 1 > pack_folder_size)
        throw InstallFailure(pack_text + ": " + plat_path_problem(pack_text, pack_folder ? pack_folder_size : 0) + ".");
    // Built before the folder is written: formatting can throw, and a failure must leave
    // `pack_folder` empty.
    status = fmt::format("Installed - {} validated images; target {}. Asset coverage depends on the pack.", images,
                         game_id);
    put_text(pack_folder, pack_folder_size, pack_text);
    return 1;
}

}  // namespace

namespace texture_pack_install {

// Compares plain ASCII ranges, so the result does not depend on the locale, and the bytes of
// non-ASCII UTF-8 characters are dropped.
std::string normalized(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (c >= 'a' && c <= 'z') kept += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
    }
    return kept;
}

bool declares_game(std::string_view text, const std::string &name, const std::string &game_id) {
    return names_game(VexilCastV4::parse_toml_text(text, name), normalized(game_id));
}

}  // namespace texture_pack_install

extern "C" int gpu_hd_textures_validate_install(const char *folder, const char *game_id, char *pack_folder,
                                                std::size_t pack_folder_size, char *status,
                                                std::size_t status_size) {
    // Emptied before anything can fail, so a caller never finds an old path beside a result of 0.
    put_text(pack_folder, pack_folder_size, "");
    std::string verdict;
    int result = 0;
    try {
        result = validate(folder, game_id ? game_id : "", pack_folder, pack_folder_size, verdict);
    } catch (const std::exception &failure) {
        verdict = std::string("Not installed - ") + failure.what();
        result = 0;
    } catch (...) {
        verdict = "Not installed - unexpected failure";
        result = 0;
    }
    // Reached on success and failure alike. A small status buffer shortens the text but does not
    // change the result.
    put_text(status, status_size, verdict);
    return result;
}
