// The cache index: which library files the build folders of both tiers hold,
// the interface preflight that keeps stale libraries out, and the messages
// that tell why no overlay runs natively.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

#include "data_shards.h"
#include "overlay_loader.h"
#include "overlay_path_canon.h"
#include "overlay_posix.h"
#include "plat_file.h"
#include "plat_path.h"
#include "psx_bios_module.h"

// Defined in other loader sources. overlay_loader_init calls the two resets before the scan,
// overlay_loader_iface_init just before it, and the activation as its last step.
void overlay_loader_iface_init();
void overlay_loader_cand_reset();
void overlay_loader_cand_activate();
void overlay_loader_load_reset();

namespace {

// Room for two whole paths and the words around them: a message never loses
// the end of a path, nor what follows it.
char s_last_msg[2 * 4096 + 512] = {};
// Holds the whole root or an empty string; overlay_loader_init turns away a root that does not
// fit.
char s_root[512] = {};
char s_game_id[64] = {};
u32 s_config_hash = 0;
// Slots 0 to s_cache_count - 1 are in use. A removal moves the last entry into the gap, so an
// index or entry pointer may name another library after a scan.
OverlayCacheEntry s_cache_idx[CACHE_IDX_CAP];
int s_cache_count = 0;
// The indexed paths, so that a rescan of thousands of files stays linear.
std::unordered_set<std::string> s_indexed_paths;
unsigned s_marker_sequence = 0;

// The two arrays run in parallel: scan_cache_dir uses one index for a tier's folder name and its
// byte, so an added tier needs an entry in both and a wider loop there.
constexpr const char *kTiers[] = {"gcc", "tcc"};
constexpr u8 kTierBytes[] = {OVERLAY_TIER_GCC, OVERLAY_TIER_TCC};

// The name carries the values that must match for a cached library to be usable, so a changed hash
// selects another folder. A config hash of 0x1A2B appears as gc00001a2b. At their widest the
// fields take 45 characters, which fits the buffer.
std::string build_folder_name() {
    char name[64];
    std::snprintf(name, sizeof name, "cg%d_%08x_gc%08x_f%u", OVERLAY_CACHE_GENERATION, overlay_loader_codegen_hash(),
                  s_config_hash, OVERLAY_CACHE_FLAVOR);
    return name;
}

std::string platform_folder(const char *tier) {
    return std::string(s_root) + "/" + s_game_id + "/" + tier + "/" + PSX_NATIVE_PLATFORM_TAG;
}

// Looks for the mark anywhere in the first 255 bytes of the .resident file beside the library. A
// missing file, or one shorter than the mark, gives 0.
int bios_resident(const char *library_path) {
    FILE *f = std::fopen(overlay_cache_sibling(library_path, ".resident").c_str(), "rb");
    if (!f) return 0;
    char head[256] = {};
    const std::size_t n = std::fread(head, 1, 255, f);
    std::fclose(f);
    static constexpr char kMark[] = "vexilcast bios resident shard v1";
    const std::size_t m = sizeof kMark - 1;
    // The bound i + m <= n keeps the comparison inside the bytes really read; with n below m the
    // loop does not start.
    for (std::size_t i = 0; i + m <= n; ++i)
        if (std::memcmp(head + i, kMark, m) == 0) return 1;
    return 0;
}

// Seconds and nanoseconds joined in one number: 2 s and 5 ns give 2000000005. A failed stat gives
// 0.
u64 last_write_ns(const char *path) {
    struct stat st{};
    if (stat(path, &st) != 0) return 0;
    return u64(st.st_mtim.tv_sec) * 1000000000u + u64(st.st_mtim.tv_nsec);
}

// The set answers for unknown paths without walking the array; the walk is paid for just when the
// path is indexed and its slot number is needed.
int find_path(const char *path) {
    if (!s_indexed_paths.count(path)) return -1;
    for (int i = 0; i < s_cache_count; ++i)
        if (cache_path_equal(s_cache_idx[i].path, path)) return i;
    return -1;
}

// Carried through the directory scan as the callback's user pointer. The full flag lasts for one
// folder, so the cap message is given once per folder and not once per file.
struct FolderIndexing {
    const char *folder;
    u8 tier;
    bool full;
};

// Names that do not parse as cache names are passed over, and so are paths already in the set,
// which lets scan_cache_dir run again without clearing the index.
void index_one(void *user, const char *name) {
    auto &job = *static_cast<FolderIndexing *>(user);
    u32 region = 0, content = 0;
    if (job.full || !psx_overlay_cache_name_parse(name, &region, &content)) return;
    char path[1024];
    const int n = std::snprintf(path, sizeof path, "%s/%s", job.folder, name);
    // The limit is the entry's path field, not the local buffer, because the copy below writes n +
    // 1 bytes into that field.
    if (n <= 0 || std::size_t(n) >= sizeof s_cache_idx[0].path || s_indexed_paths.count(path)) return;
    if (s_cache_count >= CACHE_IDX_CAP) {
        overlay_loader_note("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
                            "interpreted. Raise CACHE_IDX_CAP.",
                            CACHE_IDX_CAP, job.folder);
        job.full = true;
        return;
    }
    OverlayCacheEntry &e = s_cache_idx[s_cache_count++];
    // A slot freed by an earlier removal still holds old bytes, so it is cleared before the fields
    // are set.
    std::memset(&e, 0, sizeof e);
    e.region = region;
    e.content_id = content;
    e.segment = cache_seg_from_path(path);
    e.mtime = last_write_ns(path);
    e.tier = job.tier;
    e.bios_resident = bios_resident(path);
    e.loaded_check_stamp = -1;
    std::memcpy(e.path, path, std::size_t(n) + 1);
    s_indexed_paths.insert(e.path);
}

// False when the folder's listing found no memory.
bool index_folder(const char *folder, u8 tier) {
    FolderIndexing job{folder, tier, false};
    return psx_overlay_posix_scan_cache_dir(folder, index_one, &job) >= 0;
}

// Tests length and underscore positions alone. 20 is 8 + 1 + 8 + 3, as in 00012345_89ABCDEF.so; 29
// has a further underscore and 8 characters, putting the second underscore at 17.
bool library_shape(const char *name) {
    const std::size_t n = std::strlen(name);
    return (n == 20 && name[8] == '_') || (n == 29 && name[8] == '_' && name[17] == '_');
}

struct Preflight {
    const char *folder;
    int rejected;
    int kept;
};

// Loading runs a library's start-up code; only the checked open maps one.
bool answers_interface(const char *path) {
    // A library that cannot be opened, has no overlay_abi symbol or returns another version counts
    // as stale. It is closed again either way; this open serves the check alone.
    void *library = psx_overlay_posix_library_open(path, nullptr, 0);
    if (!library) return false;
    using AbiFn = u32 (*)();
    const auto abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(library, "overlay_abi"));
    const bool ok = abi && abi() == PSX_OVERLAY_ABI_VERSION;
    psx_overlay_posix_library_close(library);
    return ok;
}

// Runs after index_folder has listed the same folder, so a rejected library may already have an
// entry to take out. The file itself stays on disk.
void preflight_one(void *user, const char *name) {
    auto &job = *static_cast<Preflight *>(user);
    if (!library_shape(name)) return;
    const std::string path = std::string(job.folder) + "/" + name;
    if (answers_interface(path.c_str())) {
        ++job.kept;
        return;
    }
    ++job.rejected;
    const int at = find_path(path.c_str());
    if (at < 0) return;
    // The key is read from the slot, so it must be erased before the next line overwrites that
    // slot; otherwise the wrong path would leave the set.
    s_indexed_paths.erase(s_cache_idx[at].path);
    // With five entries and at = 1, entry 4 moves into slot 1 and the count becomes 4. The order
    // of the index is not kept.
    s_cache_idx[at] = s_cache_idx[--s_cache_count];
}

// False when the folder's listing found no memory.
bool preflight_folder(const char *folder) {
    // The interface version is part of the marker's name, so a marker left by one version does not
    // vouch for the folder under another.
    char name[32];
    std::snprintf(name, sizeof name, "/.abi_%08x.ok", PSX_OVERLAY_ABI_VERSION);
    const std::string marker = std::string(folder) + name;
    struct stat st{};
    // An existing marker ends the check here, before a library is opened.
    if (stat(marker.c_str(), &st) == 0) return true;
    Preflight job{folder, 0, 0};
    // Unchecked, the folder gets no marker.
    if (psx_overlay_posix_scan_cache_dir(folder, preflight_one, &job) < 0) return false;
    // No marker is written after a rejection. The stale files are still there and would be indexed
    // again by the next scan, so the folder has to be checked again too.
    if (job.rejected > 0) {
        overlay_loader_note("abi preflight: rejected %d stale DLL(s), kept %d in %s", job.rejected, job.kept, folder);
        return true;
    }
    // A folder that does not exist also ends with nothing rejected; the directory test keeps a
    // marker from being published for it. The marker is empty since its presence is all that is
    // tested.
    if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode))
        plat_publish_file(marker.c_str(), nullptr, 0, &s_marker_sequence, 1);
    return true;
}

// Called when the scan left the index empty. It looks beside the expected build folder of each
// tier for one with another tag, which tells a hash mismatch from a cache that was never built.
void report_hash_mismatch() {
    for (const char *tier : kTiers) {
        const std::string own = build_folder_name();
        // The lambda captures nothing so that it can convert to a plain callback pointer; what it
        // needs travels in this struct, which outlives the call.
        struct Mismatch {
            const char *tier;
            const std::string *own;
        } job{tier, &own};
        psx_overlay_posix_find_other_cache_tag(
            platform_folder(tier).c_str(), own.c_str(),
            [](void *user, const char *other) {
                const auto &m = *static_cast<Mismatch *>(user);
                overlay_loader_note("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under "
                                    "%s/%s. The autocompile is writing to a DIFFERENT codegen/config hash than this "
                                    "runtime reads -> ALL overlays run INTERPRETED (slow). Fix "
                                    "overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's "
                                    "framework.",
                                    m.tier, m.own->c_str(), m.tier, other);
            },
            &job);
    }
}

// Off when unset, empty or starting with 0, so "01" is off as well; other text, even "no",
// switches it on.
bool env_switch(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

void print_inventory() {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_count,
                 overlay_loader_arch_abi());
    for (int i = 0; i < s_cache_count; ++i) {
        const OverlayCacheEntry &e = s_cache_idx[i];
        const char *slash = std::strrchr(e.path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                     e.indexed_count, e.bios_resident ? ", BIOS-resident" : "");
    }
}

}  // namespace

// Swaps a final .so for the suffix: a/b.so with .resident gives a/b.resident. A path without that
// ending keeps its whole name and has the suffix added.
std::string overlay_cache_sibling(const char *library_path, const char *suffix) {
    std::string p = library_path;
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, ".so") == 0) p.resize(p.size() - 3);
    return p + suffix;
}

const char *overlay_loader_last_msg() { return s_last_msg; }

// Each note replaces the one before, and callers of overlay_loader_last_msg see the change through
// the pointer they hold. No argument may point into that buffer, since vsnprintf does not allow
// source and target to overlap.
void overlay_loader_note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, format, args);
    va_end(args);
}

u32 overlay_loader_codegen_hash() { return PSX_OVERLAY_CODEGEN_HASH; }

const char *overlay_loader_arch_abi() { return PSX_NATIVE_PLATFORM_TAG; }

std::string overlay_loader_build_folder(const char *tier) { return platform_folder(tier) + "/" + build_folder_name(); }

// Handles the base folder and two segment folders of both tiers, six in all. Each is indexed first
// and checked second, because the check removes entries from the index. Entries of an earlier scan
// stay, as nothing is cleared here.
void scan_cache_dir() {
    for (int t = 0; t < 2; ++t) {
        const std::string build = overlay_loader_build_folder(kTiers[t]);
        for (const char *sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
            const std::string folder = build + sub;
            // Passed over when its listing finds no memory: its regions run interpreted.
            if (!index_folder(folder.c_str(), kTierBytes[t]) || !preflight_folder(folder.c_str()))
                std::fprintf(stderr, "vexilcast: %s: overlay cache folder not read: out of memory\n", folder.c_str());
        }
    }
    // Entries kept from an earlier scan are skipped by index_one, so their flag is read afresh
    // here in case the .resident file has come or gone.
    for (int i = 0; i < s_cache_count; ++i) s_cache_idx[i].bios_resident = bios_resident(s_cache_idx[i].path);
    rebuild_lazy_manifest_index();
    if (s_cache_count == 0) report_hash_mismatch();
    if (env_switch("PSX_OVERLAY_CACHE_INVENTORY")) print_inventory();
}

// Starts a session. The root, game id and config hash must be in place before scan_cache_dir
// builds folder names from them, and the old index must be emptied before it is filled again. Null
// strings count as empty.
void overlay_loader_init(const char *cache_root, const char *game_id, u32 config_hash) {
    // Root and game id are kept whole or the cache is not used: cut, they name another folder.
    const char *root = cache_root ? cache_root : "";
    const char *game = game_id ? game_id : "";
    if (*root) {
        std::string problem = plat_path_problem(root, sizeof s_root);
        // The size includes the terminator, so with a 64-byte buffer 63 characters fit and 64 are
        // refused.
        if (problem.empty() && std::strlen(game) >= sizeof s_game_id)
            problem = "for a game id longer than " + std::to_string(sizeof s_game_id - 1) + " bytes";
        if (!problem.empty()) {
            std::fprintf(stderr, "vexilcast: %s: overlay cache not used: %s; overlays run interpreted\n", root,
                         problem.c_str());
            // Both are emptied together, so a refused game id does not leave a root that points at
            // the wrong level.
            root = game = "";
        }
    }
    plat_path_copy(s_root, root);
    plat_path_copy(s_game_id, game);
    s_config_hash = config_hash;
    overlay_image_warm_reset();
    s_cache_count = 0;
    // Must be cleared along with the count: a path left in the set would make index_one skip its
    // file though no entry exists.
    s_indexed_paths.clear();
    overlay_loader_cand_reset();
    overlay_loader_load_reset();
    char canonical[1024];
    overlay_path_set_root(overlay_path_canonicalize(s_root, canonical, sizeof canonical) ? canonical : "");
    ds_init(s_root, s_game_id);
    overlay_loader_iface_init();
    scan_cache_dir();
    // Comes after the scan, which has by now settled the entries and their bios_resident flags.
    load_bios_resident_shards();
    overlay_image_warm_seed_boot_text();
    overlay_loader_cand_activate();
}

// Gives -1 for null or a path not in the index. The number holds until a scan removes an entry.
int overlay_loader_cache_find(const char *path) { return path ? find_path(path) : -1; }

OverlayCacheEntry *overlay_loader_cache_entry_mut(int index) {
    return index >= 0 && index < s_cache_count ? &s_cache_idx[index] : nullptr;
}

const char *overlay_loader_cache_root() { return s_root; }
const char *overlay_loader_game_id() { return s_game_id; }

int overlay_loader_cache_count() { return s_cache_count; }

const OverlayCacheEntry *overlay_loader_cache_entry(int index) {
    return index >= 0 && index < s_cache_count ? &s_cache_idx[index] : nullptr;
}
