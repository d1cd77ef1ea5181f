// Patched ROMs: the patch the user chose, applied to the verified ROM at
// launch and kept in the cache folder under a name made of both digests.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atomic_file.h"
#include "ips_patch.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_text_util.h"
#include "lodrenui_hash.h"
#include "plat_file.h"
#include "plat_path.h"

namespace {

using launcher_util::copy_cut;
using launcher_util::empty;
using launcher_util::read_whole_file;

// Empties both strings at once. With the path empty, launcher_model_effective_rom_path falls back
// to the chosen media, and launcher_model_can_launch refuses while a patch is still enabled.
void forget_prepared(LauncherModel *m) { m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0'; }

// Returns false so that a refusing step in launcher_model_prepare_rom_patch can set the status
// text and leave in one statement.
bool fail(LauncherModel *m, const char *message) {
    copy_cut(m->status_text, message);
    return false;
}

// The ROM's extension for the cache name: from its last "." inside the file
// name when shorter than 13 characters, else ".rom".
const char *cache_extension(const char *rom_path) {
    const char *slash = std::strrchr(rom_path, '/');
    const char *backslash = std::strrchr(rom_path, '\\');
    // The later of the two separators starts the file name, so a dot in a folder name is not taken
    // for an extension: "a.b/game" gives ".rom".
    if (!slash || (backslash && backslash > slash)) slash = backslash;
    const char *name = slash ? slash + 1 : rom_path;
    const char *dot = std::strrchr(name, '.');
    // The length counts the dot itself, so the longest extension kept has eleven characters after
    // it.
    return dot && std::strlen(dot) < 13 ? dot : ".rom";
}

}  // namespace

// A path that is not empty also switches the patch on, while an empty one leaves the switch as it
// was. Either way the earlier result is dropped, because it may come from another patch.
void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
    if (!m || !m->rom_patch_offered || !launcher_path_accept(m, path)) return;
    plat_path_copy(m->settings.rom_patch_path, path);
    if (!empty(path)) m->settings.rom_patch_enabled = 1;
    forget_prepared(m);
    m->status_text[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel *m) {
    if (!m) return;
    LodrenLauncherCSettings &s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.patched_source_path[0] = s.patched_sha1[0] = s.patched_crc[0] = '\0';
    forget_prepared(m);
    m->status_text[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
    if (!m || !m->rom_patch_offered) return;
    // Without a patch file the switch is forced off rather than flipped, so a stale "on" cannot
    // survive a press.
    if (!m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = 0;
        copy_cut(m->status_text, "Select a patch file first.");
        return;
    }
    m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
    forget_prepared(m);
}

// True means the launch may go on, which includes the case where no patch is wanted. False means a
// refusal whose reason is in status_text.
bool launcher_model_prepare_rom_patch(LauncherModel *m) {
    if (!m) return true;
    LodrenLauncherCSettings &s = m->settings;
    // With no patch in use the settings still record the source path, but the digests are emptied
    // so that they do not describe an earlier patched result.
    if (!m->rom_patch_offered || !s.rom_patch_enabled) {
        forget_prepared(m);
        plat_path_copy(s.patched_source_path, m->media_selected ? m->media_path : "");
        s.patched_sha1[0] = s.patched_crc[0] = '\0';
        return true;
    }
    if (!m->media_selected || !m->media_path[0] || m->media_verdict != 1 || !m->media_sha1_hex[0])
        return fail(m, "The source ROM must verify before applying a patch.");
    if (!s.rom_patch_path[0] || empty(m->rom_patch_cache_dir))
        return fail(m, "Patch file or cache directory is unavailable.");

    std::unique_ptr<uint8_t[]> rom, patch;
    std::size_t rom_size = 0, patch_size = 0;
    if (!read_whole_file(m->media_path, &rom, &rom_size) || !read_whole_file(s.rom_patch_path, &patch, &patch_size))
        return fail(m, "Could not read the source ROM or patch file.");
    // The patched bytes arrive through a raw pointer that has to be released with free, so the
    // unique_ptr takes it over at once and every later return releases it.
    uint8_t *raw = nullptr;
    std::size_t result_size = 0;
    if (!rom_patch_apply(rom.get(), rom_size, patch.get(), patch_size, &raw, &result_size))
        return fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    const std::unique_ptr<uint8_t, decltype(&std::free)> result(raw, &std::free);
    // The source bytes are not needed past this point, so their memory is given back before
    // hashing and writing. The patch bytes must stay, as they are hashed next.
    rom.reset();

    uint8_t digest[20];
    char patch_sha1[41], result_sha1[41];
    // One digest buffer serves both hashes, so the patch digest must be turned into text before
    // the result is hashed.
    lodrenui_sha1_compute(patch.get(), patch_size, digest);
    lodrenui_sha1_hex(digest, patch_sha1);
    lodrenui_sha1_compute(result.get(), result_size, digest);
    lodrenui_sha1_hex(digest, result_sha1);
    // The comparison ignores case because hex digits may be written either way. An empty
    // expectation skips the check, and a mismatch ends here, before a cache file is written.
    if (!empty(m->expected_patched_sha1) && strcasecmp(m->expected_patched_sha1, result_sha1) != 0)
        return fail(m, "This executable was built for a different patch release.");
    // Eight digits with leading zeros, so a checksum of 0x1a2b is stored as "00001a2b".
    std::snprintf(s.patched_crc, sizeof s.patched_crc, "%08x",
                  unsigned(lodrenui_crc32_compute(result.get(), result_size)));

    const char *dir = m->rom_patch_cache_dir;
    const std::size_t dir_len = std::strlen(dir);
    // Reading the last character relies on the earlier refusal of an empty cache folder; with a
    // length of zero the index would wrap around.
    const char *separator = dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\' ? "" : "/";
    // The name joins the source digest and the patch digest, as in "<source>-<patch>.rom", so
    // another patch for the same ROM gets a file of its own.
    const std::string cache = std::string(dir) + separator + m->media_sha1_hex + "-" + patch_sha1 +
                              cache_extension(m->media_path);
    // Written whole or not at all: the launch uses the path it wrote.
    const std::string problem = launcher_path_problem(cache.c_str());
    if (!problem.empty()) {
        std::fprintf(stderr, "[rui] %s: %s\n", cache.c_str(), problem.c_str());
        return fail(m, launcher_path_refusal_text(cache.c_str(), problem).c_str());
    }

    std::string why;
    if (!psx::atomic_write_file(cache, std::string_view(reinterpret_cast<const char *>(result.get()), result_size),
                                &why)) {
        std::fprintf(stderr, "[rui] %s: %s\n", cache.c_str(), why.c_str());
        // Something in the cache file's place that cannot be replaced, or no file written at all.
        return fail(m, ::access(cache.c_str(), F_OK) == 0 ? "Could not publish the patched-ROM cache."
                                                  : "Could not write the patched-ROM cache.");
    }

    // The path and digests are published after the write has succeeded, so that patched_rom_path
    // does not name a file whose write failed.
    plat_path_copy(m->patched_rom_path, cache.c_str());
    copy_cut(m->patched_rom_sha1, result_sha1);
    copy_cut(s.patched_sha1, result_sha1);
    plat_path_copy(s.patched_source_path, m->media_path);
    copy_cut(m->status_text, "Patch prepared and checksum-verified.");
    return true;
}
