#include "regional.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fmt/core.h>

#include "atomic_file.h"
#include "config_toml.h"
#include "disc_identity.h"
#include "disc_path.h"
#include "kept_files.h"
#include "plat_proc.h"
#include "psx_sha256.h"

namespace fs = std::filesystem;

namespace VexilCastV4::regional {

namespace {

constexpr const char *kCatalogName = "regional-launch.toml";
constexpr const char *kSelectionName = "europe-selection.toml";

std::vector<Profile> s_profiles;
fs::path s_self;
fs::path s_root;
std::vector<std::string> s_launch_flags;
fs::path s_selected_disc;
std::optional<Profile> s_pending;
fs::path s_pending_disc;
bool s_disc_selection_locked = false;

bool same_path(const fs::path &a, const fs::path &b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// Only we or the system may control what runs: a folder or catalog that
// another user can change could name any program as a backend.
bool owner_trusted(const struct stat &st) { return st.st_uid == geteuid() || st.st_uid == 0; }

bool folder_trusted(const fs::path &dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return owner_trusted(st) && (st.st_mode & S_IWOTH) == 0;
}

bool catalog_trusted(const fs::path &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return owner_trusted(st) && (st.st_mode & S_IWOTH) == 0;
}

fs::path module_file_name() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path normalised_absolute(const fs::path &path) { return fs::absolute(path).lexically_normal(); }

std::string lower_hex(const u8 digest[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        text[std::size_t(i) * 2] = digits[digest[i] >> 4];
        text[std::size_t(i) * 2 + 1] = digits[digest[i] & 15];
    }
    return text;
}

fs::path selection_path() { return s_root / kSelectionName; }

}  // namespace

const std::vector<Profile> &profiles() { return s_profiles; }
const fs::path &self() { return s_self; }
const fs::path &root() { return s_root; }
const fs::path &selected_disc() { return s_selected_disc; }
bool disc_selection_locked() { return s_disc_selection_locked; }

void load(const char *argv0) {
    s_profiles.clear();
    s_root.clear();
    s_disc_selection_locked = false;
    // Finding ourselves must never stop a start-up without a catalog.
    std::error_code ec;
    if (argv0 && *argv0) {
        const fs::path canonical = fs::weakly_canonical(fs::absolute(argv0, ec), ec);
        s_self = ec ? fs::absolute(argv0, ec) : canonical;
    }
    const fs::path module = module_file_name();
    if (!module.empty()) {
        const fs::path canonical = fs::weakly_canonical(module, ec);
        s_self = ec ? module : canonical;
    }

    fs::path dir = s_self.parent_path();
    fs::path catalog;
    for (int level = 0; level < 4 && !dir.empty(); ++level) {
        if (!folder_trusted(dir)) break;
        if (fs::is_regular_file(dir / kCatalogName, ec)) {
            catalog = dir / kCatalogName;
            break;
        }
        const fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    if (catalog.empty()) return;
    if (!catalog_trusted(catalog)) {
        fmt::print(stderr, "{}: ignored, it can be changed by other users\n", catalog.string());
        return;
    }

    s_root = fs::weakly_canonical(dir);
    psx::kept_file_claim("regional selection", selection_path());
    const toml::value doc = parse_toml_file(catalog, TOML_SMALL_MAX_BYTES);
    if (doc.is_table() && doc.contains("disc_selection_locked"))
        s_disc_selection_locked = toml::find<bool>(doc, "disc_selection_locked");
    const auto &tables = toml::find<toml::array>(doc, "profile");
    for (const toml::value &table : tables) {
        Profile profile;
        profile.id = toml::find<std::string>(table, "id");
        profile.sha256 = toml::find<std::string>(table, "sha256");
        const std::int64_t size = toml::find<std::int64_t>(table, "size");
        const fs::path backend = toml::find<std::string>(table, "backend");
        if (backend.empty() || backend.is_absolute()) throw std::runtime_error("Profile backend must be relative");
        profile.backend = fs::weakly_canonical(s_root / backend);
        const fs::path inside = profile.backend.lexically_relative(s_root);
        if (inside.empty() || *inside.begin() == "..") throw std::runtime_error("Profile backend escapes package");
        if (profile.id.empty() || profile.sha256.size() != 64 || size <= 0)
            throw std::runtime_error("Invalid regional identity");
        profile.size = std::uint64_t(size);
        for (const Profile &other : s_profiles)
            if (other.id == profile.id || same_path(other.backend, profile.backend))
                throw std::runtime_error("Duplicate regional profile");
        s_profiles.push_back(std::move(profile));
    }
    bool declared = false;
    for (const Profile &profile : s_profiles) declared = declared || same_path(profile.backend, s_self);
    if (!declared) throw std::runtime_error("Executable not declared in regional catalog");
}

std::optional<Profile> identify(const fs::path &disc, bool need_backend) {
    const DiscPathResolution resolution = resolve_disc_path(disc);
    const DiscIdentity identity = identify_disc(disc, "", 0, false, false, nullptr);
    if (!identity.opened || !identity.iso9660 || resolution.cue_fallback) return std::nullopt;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(resolution.mount_path, ec);
    if (ec) return std::nullopt;
    std::string digest;
    for (const Profile &profile : s_profiles) {
        if (profile.id != identity.boot_serial || profile.size != size) continue;
        if (digest.empty()) {
            u8 bytes[32];
            if (psx_sha256_file(resolution.mount_path, bytes) != PsxFileHashResult::Ok) return std::nullopt;
            digest = lower_hex(bytes);
        }
        if (profile.sha256 != digest) continue;
        if (need_backend && !fs::is_regular_file(profile.backend, ec)) continue;
        return profile;
    }
    return std::nullopt;
}

void remember(const Profile &profile, const fs::path &disc) {
    const toml::value doc(toml::table{{"profile", profile.id}, {"disc", disc.string()}});
    const std::string text = toml::format(doc, 0);
    std::string error;
    if (!psx::atomic_write_file(selection_path(), text, &error))
        throw std::runtime_error(
            fmt::format("Cannot commit regional selection ({}: {})", selection_path().string(), error));
}

int spawn(const Profile &profile, const fs::path &disc) {
    std::vector<std::string> args = {profile.backend.string(), "--disc", disc.string()};
    args.insert(args.end(), s_launch_flags.begin(), s_launch_flags.end());
    std::string error;
    if (!plat_spawn_detached(args, &error)) return 1;
    // The backend already runs with the disc: a choice that could not be
    // remembered is reported, but the hand-off itself succeeded.
    try {
        remember(profile, disc);
    } catch (const std::exception &e) {
        fmt::print(stderr, "regional launcher: {}\n", e.what());
    }
    return 0;
}

int picked(const fs::path &chosen) {
    if (s_profiles.empty()) return 0;
    try {
        const fs::path disc = normalised_absolute(chosen);
        const std::optional<Profile> profile = identify(disc, true);
        if (!profile) return -1;
        if (same_path(profile->backend, s_self)) {
            remember(*profile, disc);
            return 0;
        }
        s_pending = *profile;
        s_pending_disc = disc;
        return 1;
    } catch (const std::exception &e) {
        fmt::print(stderr, "regional selection: {}\n", e.what());
        return -1;
    }
}

int handoff() {
    if (!s_pending) return 1;
    try {
        const Profile profile = *s_pending;
        s_pending.reset();
        return spawn(profile, s_pending_disc);
    } catch (const std::exception &e) {
        fmt::print(stderr, "regional handoff: {}\n", e.what());
        return 1;
    }
}

int startup(int argc, char **argv) {
    try {
        load(argc > 0 ? argv[0] : nullptr);
        if (s_profiles.empty()) return -1;

        bool probe = false, select_only = false, exec_probe = false, ui_route = false, disc_given = false;
        fs::path disc;
        s_launch_flags.clear();
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool has_value = i + 1 < argc;
            if (arg == "--disc" && has_value) {
                disc = argv[++i];
                disc_given = true;
            } else if (arg == "--game" && has_value) {
                ++i;
            } else if (arg == "--regional-probe") {
                probe = true;
            } else if (arg == "--regional-select-only") {
                select_only = true;
            } else {
                exec_probe = exec_probe || arg == "--regional-exec-probe";
                ui_route = ui_route || arg == "--regional-ui-route-probe";
                s_launch_flags.push_back(arg);
            }
        }

        if (!disc_given) {
            std::error_code ec;
            if (fs::exists(selection_path(), ec)) {
                try {
                    disc = toml::find<std::string>(parse_toml_file(selection_path(), TOML_SMALL_MAX_BYTES), "disc");
                } catch (const std::exception &error) {
                    const std::string name = selection_path().string();
                    fmt::print(stderr, "{}: Ignoring unreadable European selection record ({})\n", name,
                               toml_failure_line(name, error).substr(name.size() + 2));
                    disc.clear();
                }
            }
            if (disc.empty()) return probe || select_only ? 1 : -1;
        }

        disc = normalised_absolute(disc);
        const std::optional<Profile> profile = identify(disc, true);
        if (!profile) {
            fmt::print(stderr, "Unsupported European disc or missing backend\n");
            return probe || select_only || disc_given ? 1 : -1;
        }
        if (select_only) remember(*profile, disc);
        if (probe || select_only) {
            fmt::print("regional profile={} backend={}\n", profile->id, profile->backend.filename().string());
            std::fflush(stdout);
            return 0;
        }
        if (same_path(profile->backend, s_self)) {
            if (exec_probe) {
                fmt::print("regional entered={}\n", profile->id);
                std::fflush(stdout);
                return 0;
            }
            s_selected_disc = disc;
            remember(*profile, disc);
            return -1;
        }
        if (ui_route) return picked(disc) == 1 ? handoff() : 1;
        return spawn(*profile, disc);
    } catch (const std::exception &e) {
        fmt::print(stderr, "regional launcher: {}\n", e.what());
        return 1;
    }
}

}  // namespace VexilCastV4::regional
