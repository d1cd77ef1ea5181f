// Cover-art discovery and folder addresses. Nothing here throws to its
// caller: every problem is an empty list or an error text.
#include "launcher_artwork.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "launcher_text_util.h"
#include "plat_dir.h"

namespace {

using launcher_util::lowered;

namespace fs = std::filesystem;

// The limit is inclusive: an image of exactly 32 MiB is still listed, and one byte more drops it.
constexpr std::uintmax_t kMaxImageBytes = 33554432;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters, digits and "-._" only, never a leading dot: the name stays one
// folder below the base.
bool safe_folder_name(const std::string &name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// The extension is compared in lower case, so "Front.PNG" passes. Just the last extension counts:
// "cover.png.txt" is left out.
bool image_extension(const fs::path &path) {
    const std::string ext = lowered(path.extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga";
}

}  // namespace

namespace launcher_artwork {

// The tests run in order and the first match decides, so "disc_back.png" ranks 1 and not 2. The
// folder's own name plays no part.
int rank(const fs::path &path) {
    const std::string name = lowered(path.filename().string());
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

std::vector<fs::path> scan(const fs::path &base, const std::string &name) {
    std::vector<fs::path> found;
    try {
        if (!safe_folder_name(name)) return {};
        std::error_code ec;
        // The error-code overload reports a failure without throwing. The path is made absolute
        // before it is normalised, so the results do not depend on a later change of the working
        // folder.
        const fs::path folder = fs::absolute(base / name, ec).lexically_normal();
        if (ec) return {};
        // An error after the folder opened keeps what was read before it.
        std::vector<PlatDirEntry> entries;
        plat_dir_list(folder, entries, ec);
        for (const PlatDirEntry &entry : entries) {
            if (entry.type != PlatDirType::file) continue;
            const fs::path path = folder / entry.name;
            if (!image_extension(path)) continue;
            // Each file has its own error code, so one that cannot be measured is skipped and the
            // rest are still listed.
            std::error_code size_ec;
            const std::uintmax_t size = fs::file_size(path, size_ec);
            if (size_ec || size > kMaxImageBytes) continue;
            found.push_back(path);
        }
        // Pairs compare by rank first and then by path, which makes the result independent of the
        // order the folder was read in: b_front.png, back.png and a_front.png come out as a_front,
        // b_front, back.
        std::vector<std::pair<int, std::string>> keys;
        keys.reserve(found.size());
        for (const fs::path &path : found) keys.emplace_back(rank(path), path.string());
        std::sort(keys.begin(), keys.end());
        found.clear();
        for (auto &key : keys) found.emplace_back(std::move(key.second));
        return found;
    } catch (...) {
        return {};
    }
}

}  // namespace launcher_artwork

std::string launcher_directory_path_url(const fs::path &folder) {
    const std::string original = folder.string();
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    // Taken from the path as given, because normalising may merge the two leading slashes that
    // mark a network share.
    const bool network = original.size() >= 2 && slash(original[0]) && slash(original[1]);
    std::string text = folder.lexically_normal().string();
    std::replace(text.begin(), text.end(), '\\', '/');
    if (network && text.compare(0, 2, "//") != 0) text.insert(0, !text.empty() && text[0] == '/' ? "/" : "//");
    std::string url = text.compare(0, 2, "//") == 0 ? "file:" : !text.empty() && text[0] == '/' ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The colon stays plain in a drive prefix such as "C:/"; anywhere else it becomes %3A.
        const bool drive_colon = i == 1 && c == ':' && text.size() > 2 && text[2] == '/';
        if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || drive_colon) {
            url += c;
        } else {
            // Without the unsigned cast a byte above 127 could be negative and index outside kHex.
            // Byte 0xC3 splits into 12 and 3 and is written as %C3.
            const unsigned char byte = static_cast<unsigned char>(c);
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 15];
        }
    }
    return url;
}

bool launcher_directory_url(const char *folder, std::string &address, std::string &error) {
    address.clear();
    error.clear();
    if (!folder || !*folder) {
        error = "No folder selected.";
        return false;
    }
    try {
        const std::string text(folder);
        // Building the path from a u8string has the bytes read as UTF-8 on every platform, not in
        // the system's own code page.
        const fs::path path(std::u8string(text.begin(), text.end()));
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        const fs::file_status status = fs::status(absolute, ec);
        if (fs::is_directory(status)) {
            address = launcher_directory_path_url(absolute);
            return true;
        }
        // A path that is not there is an answer, not a failed test.
        error = ec && status.type() != fs::file_type::not_found ? ec.message() : "The selected folder does not exist.";
        return false;
    } catch (const std::exception &e) {
        address.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}
