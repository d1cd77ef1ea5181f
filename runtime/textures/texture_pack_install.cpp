#include "texture_pack_install.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_toml.h"
#include "duck_texture_pack.h"
#include "texture_image.h"

namespace fs = std::filesystem;
using VexilCastV4::psx_path::utf8;

namespace {

constexpr u64 kSearchEntries = 4096;
constexpr int kSearchDepth = 3;
constexpr u64 kImageBytes = 64ull << 20;
constexpr u64 kTotalBytes = 4ull << 30;
constexpr u64 kImageCount = 0x10000;
constexpr std::size_t kLoaderError = 1024;

constexpr const char *kNoPack = "No texture pack installed";

// Ends the check with "Not installed - " and its text.
struct InstallFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PackCloser {
    void operator()(DuckTexturePack *pack) const { duck_texture_pack_destroy(pack); }
};

void put_text(char *buffer, std::size_t size, const std::string &text) {
    if (!buffer || !size) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

bool names_game(const toml::value &document, const std::string &wanted) {
    for (const std::string &id : toml::find<std::vector<std::string>>(document, "game_ids"))
        if (texture_pack_install::normalized(id) == wanted) return true;
    return false;
}

// With a texture-pack.toml only its game_ids decide, else the folder's name.
bool candidate(const fs::path &folder, const std::string &wanted) {
    if (!fs::is_directory(folder / "replacements")) return false;
    const fs::path declaration = folder / "texture-pack.toml";
    if (fs::is_regular_file(declaration))
        return names_game(VexilCastV4::parse_toml_file(declaration, VexilCastV4::TOML_SMALL_MAX_BYTES), wanted);
    return texture_pack_install::normalized(utf8(folder.filename())) == wanted;
}

fs::path find_pack(const fs::path &chosen, const std::string &game_id) {
    const std::string wanted = texture_pack_install::normalized(game_id);
    if (candidate(chosen, wanted)) return chosen;
    std::vector<fs::path> found;
    u64 visited = 0;
    for (auto it = fs::recursive_directory_iterator(chosen); it != fs::recursive_directory_iterator(); ++it) {
        if (++visited > kSearchEntries) throw InstallFailure("Folder scan limit reached; select the pack folder itself.");
        const fs::directory_entry &entry = *it;
        if (entry.is_symlink() || !entry.is_directory()) continue;
        const fs::path name = entry.path().filename();
        if (it.depth() > kSearchDepth || name == "replacements" || name == "dumps") {
            it.disable_recursion_pending();
            continue;
        }
        if (candidate(entry.path(), wanted)) found.push_back(entry.path());
    }
    if (found.empty())
        throw InstallFailure("Incompatible or unidentified pack: no target for " + game_id +
                             ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
    if (found.size() > 1) throw InstallFailure("Several compatible packs found; select the desired pack folder.");
    return found.front();
}

std::vector<u8> read_image(const fs::path &path, u64 size, const std::string &name) {
    std::vector<u8> bytes(size);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        const int code = errno;
        const std::string reason = !file || std::ferror(file.get()) ? std::strerror(code) : "file is shorter than its size";
        throw InstallFailure("Invalid image " + name + ": " + reason);
    }
    return bytes;
}

bool image_extension(std::string extension) {
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".webp";
}

// Every replacement image read, decoded and held against its name's region.
u64 validate_images(const fs::path &pack) {
    u64 count = 0;
    u64 total = 0;
    for (auto it = fs::recursive_directory_iterator(pack / "replacements"); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::directory_entry &entry = *it;
        if (entry.is_symlink()) throw InstallFailure("Linked replacement files are not supported.");
        if (!entry.is_regular_file() || !image_extension(entry.path().extension().string())) continue;
        const std::string name = utf8(entry.path().filename());
        DuckTextureKey key{};
        if (!duck_texture_parse_name(name.c_str(), &key)) throw InstallFailure("Invalid replacement filename: " + name);
        const u64 size = entry.file_size();
        total += size;
        ++count;
        if (size == 0 || size > kImageBytes || total > kTotalBytes || count > kImageCount)
            throw InstallFailure("Replacement image exceeds installer limits.");
        const std::vector<u8> bytes = read_image(entry.path(), size, name);
        DecodedTextureImage image;
        std::string error;
        if (!texture_image_decode(bytes.data(), bytes.size(), kImageBytes, image, error))
            throw InstallFailure("Invalid image " + name + ": " + error);
        const u32 width = u32(image.width);
        if (width % key.region_width || image.height % key.region_height ||
            width / key.region_width != image.height / key.region_height)
            throw InstallFailure("Replacement image has an incompatible scale: " + name);
    }
    return count;
}

int validate(const char *folder, const std::string &game_id, char *pack_folder, std::size_t pack_folder_size,
             std::string &status) {
    if (!folder || !*folder) {
        status = kNoPack;
        return 0;
    }
    std::error_code ec;
    fs::path chosen = fs::absolute(fs::path(folder), ec).lexically_normal();
    if (!ec && !chosen.has_filename() && chosen.has_relative_path()) chosen = chosen.parent_path();
    if (ec || !fs::is_directory(chosen, ec) || ec) {
        status = "No texture pack installed - selected folder is missing.";
        return 0;
    }
    // The user picked the images folder of a pack.
    if (chosen.filename() == "replacements") chosen = chosen.parent_path();

    const fs::path pack = find_pack(chosen, game_id);
    const std::string pack_text = utf8(pack);
    DuckTexturePack *made = nullptr;
    char error[kLoaderError] = "";
    if (!duck_texture_pack_create(pack_text.c_str(), &made, error, sizeof error)) throw InstallFailure(error);
    const std::unique_ptr<DuckTexturePack, PackCloser> loaded(made);
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(loaded.get(), &info);
    const std::string diagnostics = info.diagnostics ? info.diagnostics : "";
    if (info.ambiguous_count || !diagnostics.empty())
        throw InstallFailure(diagnostics.empty() ? "Ambiguous replacement names." : diagnostics);

    const u64 images = validate_images(pack);
    if (images == 0) {
        status = kNoPack;
        return 0;
    }
    if (images != info.replacement_count)
        throw InstallFailure("Incomplete or aliased pack: replacement/image counts differ.");
    if (!pack_folder || pack_text.size() + 1 > pack_folder_size) throw InstallFailure("Selected path is too long.");
    status = fmt::format("Installed - {} validated images; target {}. Asset coverage depends on the pack.", images,
                         game_id);
    put_text(pack_folder, pack_folder_size, pack_text);
    return 1;
}

}  // namespace

namespace texture_pack_install {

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
    put_text(status, status_size, verdict);
    return result;
}
