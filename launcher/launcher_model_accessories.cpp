// The audio device, battery saves, MSU-1 audio, the solar sensor, display
// extras and the light gun.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atomic_file.h"
#include "ips_patch.h"
#include "launcher_binds.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_text_util.h"
#include "plat_path.h"

namespace {

using launcher_util::clamp;
using launcher_util::copy_cut;
using launcher_util::empty;
using launcher_util::read_whole_file;

// Applies the launcher's accessory choices to the shared LauncherModel, with null models ignored
// and numbers held to fixed ranges. Importing or clearing the battery save goes through
// back_up_save first, and the save is touched only once that has succeeded. The MSU-1 step reads
// the selected ROM and the patch into memory, writes the result beside the ROM and hands the new
// path to launcher_model_set_rom. The light gun toggles flip a flag in the model, then pass the
// change to the settings or to the binding model.
bool exists(const char *path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// Copies a whole file through a temporary renamed over the target, so the
// target is either as it was or the complete copy.
bool copy_file_whole(const char *from, const char *to) {
    // The source is fully in memory before the target is written, so an unreadable source leaves
    // the target alone.
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t size = 0;
    if (!read_whole_file(from, &bytes, &size)) {
        std::fprintf(stderr, "[launcher] %s: cannot read the file\n", from ? from : "");
        return false;
    }
    std::string error;
    if (!psx::atomic_write_file(to, std::string_view(reinterpret_cast<const char *>(bytes.get()), size), &error)) {
        std::fprintf(stderr, "[launcher] %s: cannot write the copy: %s\n", to, error.c_str());
        return false;
    }
    return true;
}

// The save's ".bak" beside it; false (with the save untouched) when the
// save exists but cannot be backed up.
bool back_up_save(const char *save) {
    // With no save there is nothing to lose, so this counts as success and a first import can go
    // ahead.
    if (!exists(save)) return true;
    const std::string backup = std::string(save) + ".bak";
    // An older backup keeps the first number free, so a second import never
    // loses the save the first one replaced.
    if (exists(backup.c_str())) {
        std::string kept;
        // With "game.sav.bak" and "game.sav.bak.1" present, the loop stops at n = 2 and the older
        // backup becomes "game.sav.bak.2". The plain ".bak" name is then free for the newest copy.
        for (int n = 1;; ++n) {
            kept = backup + "." + std::to_string(n);
            if (!exists(kept.c_str())) break;
        }
        if (std::rename(backup.c_str(), kept.c_str()) != 0) {
            std::fprintf(stderr, "[launcher] %s: cannot keep the older backup\n", backup.c_str());
            return false;
        }
    }
    return copy_file_whole(save, backup.c_str());
}

// Strips spaces and tabs from both ends but keeps those inside the text. Null, or text made only
// of blanks, stores an empty string.
void trim_copy(char *buffer, std::size_t capacity, const char *text) {
    const char *start = text ? text : "";
    while (*start == ' ' || *start == '\t') ++start;
    std::size_t n = std::strlen(start);
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t')) --n;
    const std::string trimmed(start, n);
    copy_cut(buffer, capacity, trimmed.c_str());
}

}  // namespace

// Audio device.

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
    if (m) copy_cut(m->settings.audio_device, name);
}

// An empty name stands for the system default. The returned pointer may lead into the model's own
// buffer, so it shows later changes and must not outlive the model.
const char *launcher_model_audio_device_label(const LauncherModel *m) {
    if (!m || !m->settings.audio_device[0]) return "(system default)";
    return m->settings.audio_device;
}

// Battery save file.

bool launcher_model_import_sram(LauncherModel *m, const char *path) {
    if (!m || empty(m->sram_path) || empty(path) || !launcher_path_accept(m, path)) return false;
    if (!back_up_save(m->sram_path)) return false;
    return copy_file_whole(path, m->sram_path);
}

// False also covers the case where there is no save file, so true means that a file was really
// deleted and its backup was written first.
bool launcher_model_clear_sram(LauncherModel *m) {
    if (!m || empty(m->sram_path) || !exists(m->sram_path)) return false;
    // Only a save whose backup is complete is deleted.
    if (!back_up_save(m->sram_path)) return false;
    if (std::remove(m->sram_path) != 0) {
        std::fprintf(stderr, "[launcher] %s: cannot delete the save file\n", m->sram_path);
        return false;
    }
    return true;
}

// MSU-1.

void launcher_model_toggle_msu1(LauncherModel *m) {
    if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

// A folder that launcher_path_accept turns down leaves the earlier one in place. Unlike the
// toggle, this does not depend on msu1_offered.
void launcher_model_set_msu1_dir(LauncherModel *m, const char *folder) {
    if (m && launcher_path_accept(m, folder)) plat_path_copy(m->settings.msu1_dir, folder);
}

// Closing the prompt also disarms launcher_model_apply_msu1_patch, which does nothing unless the
// prompt is open.
void launcher_model_skip_msu1_patch(LauncherModel *m) {
    if (!m) return;
    m->msu1_prompt_open = 0;
    m->msu1_prompt_dismissed = 1;
}

void launcher_model_apply_msu1_patch(LauncherModel *m) {
    // Every failure from here on returns before the prompt flags are changed, so the user can try
    // again.
    if (!m || !m->msu1_prompt_open || !m->media_selected || !m->media_path[0] || empty(m->msu1_patch_path)) return;
    std::unique_ptr<uint8_t[]> rom, patch;
    std::size_t rom_size = 0, patch_size = 0;
    if (!read_whole_file(m->media_path, &rom, &rom_size) || !read_whole_file(m->msu1_patch_path, &patch, &patch_size))
        return;
    // ips_apply hands back a raw buffer that this function must release with std::free, unlike the
    // two inputs, which free themselves on each return.
    uint8_t *patched = nullptr;
    std::size_t patched_size = 0;
    if (!ips_apply(rom.get(), rom_size, patch.get(), patch_size, &patched, &patched_size)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    const char *rom_path = m->media_path;
    // The later of the two separators ends the folder part, so paths that mix them work. With
    // neither present, slash stays null and the whole path is the name.
    const char *slash = std::strrchr(rom_path, '/');
    const char *backslash = std::strrchr(rom_path, '\\');
    if (!slash || (backslash && backslash > slash)) slash = backslash;
    const char *name = slash ? slash + 1 : rom_path;
    // Only the name is searched, so a dot in a folder is not taken for an extension:
    // "roms/v1.2/game.sfc" gives "roms/v1.2/game.msu1.sfc", and a plain "game" gives "game.msu1".
    const char *dot = std::strrchr(name, '.');
    const int folder_len = int(name - rom_path);
    const int stem_len = int(dot ? dot - name : std::strlen(name));
    const std::string out = std::string(rom_path, std::size_t(folder_len)) + std::string(name, std::size_t(stem_len)) +
                            ".msu1" + (dot ? dot : "");
    // Written whole or not at all: a cut name would be another file.
    std::string error = launcher_path_problem(out.c_str());
    const bool written =
        error.empty() &&
        psx::atomic_write_file(out, std::string_view(reinterpret_cast<char *>(patched), patched_size), &error);
    // Freed before the result is looked at, so success and failure both release the buffer.
    std::free(patched);
    if (!written) {
        std::fprintf(stderr, "launcher: %s: cannot write: %s\n", out.c_str(), error.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out.c_str());
    m->msu1_prompt_dismissed = 1;
    // The new path is held in its own string, so it does not depend on m->media_path, which the
    // name pieces above point into.
    launcher_model_set_rom(m, out.c_str());
}

// Solar sensor.

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
    if (m && m->solar_sensor_offered) trim_copy(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
    if (m && m->solar_sensor_offered) trim_copy(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel *m, int value) {
    // Out-of-range values are pulled to the nearest end rather than refused, so 5 is stored as 1.
    if (m && m->solar_sensor_offered) m->settings.solar_source = clamp(value, 0, 1);
}

void launcher_model_set_solar_manual_step(LauncherModel *m, int step) {
    if (m && m->solar_sensor_offered) m->settings.solar_manual_step = clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel *m, int level) {
    // A level of 200 is stored as 300 and one of 2000 as 1200.
    if (m && m->solar_sensor_offered) m->settings.solar_full_sun = clamp(level, 300, 1200);
}

// Display extras.

void launcher_model_toggle_integer_scale(LauncherModel *m) {
    if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel *m) {
    if (m && m->hd_pack_offered) m->settings.hd_pack_enabled = m->settings.hd_pack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel *m, const char *folder) {
    if (m && launcher_path_accept(m, folder)) plat_path_copy(m->settings.hd_pack_dir, folder);
}

// Light gun: the binding model keeps the pair unless the host keeps binds.

void launcher_model_toggle_zapper_mouse(LauncherModel *m) {
    // The settings field receives 1 or -1, so an explicit "off" is stored as something other than
    // 0. The binding model takes both flags in one call, so the unchanged crosshair flag is passed
    // along with the new mouse flag.
    if (!m || !m->zapper_offered) return;
    m->zapper_mouse = m->zapper_mouse ? 0 : 1;
    if (m->host_keeps_binds)
        m->settings.zapper_mouse_setting = m->zapper_mouse ? 1 : -1;
    else
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel *m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
    if (m->host_keeps_binds)
        m->settings.zapper_crosshair_setting = m->zapper_crosshair ? 1 : -1;
    else
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
