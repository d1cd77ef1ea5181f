// A scripted launcher for tests of the launcher round trip: a test build of
// the executable links this in place of the launcher library. It writes what
// it was given to the file named by VX_LAUNCHER_RECORD and answers as the
// file named by VX_LAUNCHER_SCRIPT says, one command a line:
//   result N          the run's result (default 2)
//   out TEXT          the chosen disc path
//   set FIELD VALUE   change a field of the settings block ("set bios_path" alone clears it)
//   relaunch PATH     the path a rebuild chose to relaunch
//   mod-enable PACKAGE FEATURE 0|1, mod-option PACKAGE FEATURE OPTION VALUE,
//   mod-path PACKAGE FEATURE RESOURCE [PATH] (none: "Clear selection"),
//   mod-commit (PLAY's commit; the launcher stays open when it fails)
//                     a call of the mod table; "callN=RESULT ERROR" is added
//                     to the record, N counting the calls from 1
//   copy FROM TO      copies a file or folder over (the user mending a pack)
//   record [NAME]     adds the table's resources again, as "NAME.mod..." ("now" by default)
//   save              PLAY's save through the game's save_choices, as the
//                     window does before it closes; its answer goes into
//                     the record ("saved=N", "save_error=" with "|" for a new line)
//   run N             the lines after it, up to the next "run", answer only
//                     the Nth opening of the window in the run (counted from
//                     1, as "run=N" in the record); lines before any "run"
//                     answer every opening
// It stands in for the whole entry: the host's SDL choice is recorded too,
// and so are the resources of the mod table's enabled features as the table
// reports them, and its notices ("mod.notice.N").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lodren_launcher.h"

namespace {

int s_preserve_sdl = -1;
std::string s_relaunch;
int s_window_runs = 0;

struct IntField {
    const char *name;
    int32_t LodrenLauncherCSettings::*scalar;
    int32_t (LodrenLauncherCSettings::*array)[8];
    int index;
};

const IntField kIntFields[] = {
    {"output_method", &LodrenLauncherCSettings::output_method, nullptr, 0},
    {"window_scale", &LodrenLauncherCSettings::window_scale, nullptr, 0},
    {"window_width", &LodrenLauncherCSettings::window_width, nullptr, 0},
    {"fullscreen", &LodrenLauncherCSettings::fullscreen, nullptr, 0},
    {"widescreen", &LodrenLauncherCSettings::widescreen, nullptr, 0},
    {"volume", &LodrenLauncherCSettings::volume, nullptr, 0},
    {"renderer", &LodrenLauncherCSettings::renderer, nullptr, 0},
    {"vsync", &LodrenLauncherCSettings::vsync, nullptr, 0},
    {"display_aspect", &LodrenLauncherCSettings::display_aspect, nullptr, 0},
    {"fast_forward_speed", &LodrenLauncherCSettings::fast_forward_speed, nullptr, 0},
    {"host_flag", &LodrenLauncherCSettings::host_flag, nullptr, 0},
    {"language", &LodrenLauncherCSettings::language, nullptr, 0},
    {"multitap", &LodrenLauncherCSettings::multitap, nullptr, 0},
    {"multitap_analog", &LodrenLauncherCSettings::multitap_analog, nullptr, 0},
    {"disc_index", &LodrenLauncherCSettings::disc_index, nullptr, 0},
    {"skip_fmv", &LodrenLauncherCSettings::skip_fmv, nullptr, 0},
    {"input_source0", nullptr, &LodrenLauncherCSettings::input_source, 0},
    {"input_source1", nullptr, &LodrenLauncherCSettings::input_source, 1},
    {"pad_mode0", nullptr, &LodrenLauncherCSettings::pad_mode, 0},
    {"pad_mode1", nullptr, &LodrenLauncherCSettings::pad_mode, 1},
    {"deadzone_pct0", nullptr, &LodrenLauncherCSettings::deadzone_pct, 0},
    {"deadzone_pct1", nullptr, &LodrenLauncherCSettings::deadzone_pct, 1},
    {"player_pad_slot0", nullptr, &LodrenLauncherCSettings::player_pad_slot, 0},
    {"shortcut_pad0", nullptr, &LodrenLauncherCSettings::shortcut_pad_binds, 0},
};

int32_t *int_field(LodrenLauncherCSettings *s, const std::string &name) {
    for (const IntField &f : kIntFields)
        if (name == f.name) return f.scalar ? &(s->*f.scalar) : &(s->*f.array)[f.index];
    return nullptr;
}

char *text_field(LodrenLauncherCSettings *s, const std::string &name, std::size_t *size) {
    struct Text {
        const char *name;
        char *field;
        std::size_t size;
    } texts[] = {{"bios_path", s->bios_path, sizeof s->bios_path},
                 {"player_name", s->player_name, sizeof s->player_name},
                 {"memcard_path0", s->memcard_path[0], sizeof s->memcard_path[0]},
                 {"pad_device0", s->pad_device[0], sizeof s->pad_device[0]}};
    for (const Text &t : texts)
        if (name == t.name) {
            *size = t.size;
            return t.field;
        }
    return nullptr;
}

const char *or_empty(const char *text) { return text ? text : ""; }

// One line of the record: line feeds written as "\n".
std::string one_line(const char *text) {
    std::string line;
    for (const char *at = text; *at; ++at) line += *at == '\n' ? std::string("\\n") : std::string(1, *at);
    return line;
}

// "PREFIXmod.PACKAGE/FEATURE/RESOURCE.path", ".status" and ".ok" of each enabled feature.
void write_mod_resources(std::ofstream &out, const LodrenLauncherCModProvider *mods, const char *prefix = "") {
    if (!mods || !mods->feature_count || !mods->feature_get || !mods->feature_resource_count ||
        !mods->feature_resource_get)
        return;
    for (int i = 0; i < mods->feature_count(mods->user_data); ++i) {
        LodrenLauncherCModFeature feature{};
        if (!mods->feature_get(mods->user_data, i, &feature) || !feature.enabled) continue;
        const int count = mods->feature_resource_count(mods->user_data, feature.package_id, feature.id);
        for (int r = 0; r < count; ++r) {
            LodrenLauncherCModResource resource{};
            if (!mods->feature_resource_get(mods->user_data, feature.package_id, feature.id, r, &resource)) continue;
            const std::string key =
                std::string(prefix) + "mod." + feature.package_id + "/" + feature.id + "/" + resource.id;
            out << key << ".path=" << resource.path << "\n"
                << key << ".status=" << one_line(resource.status) << "\n"
                << key << ".ok=" << resource.ready << "\n";
        }
    }
}

// The Mods page's notices: findings that name no package.
void write_mod_notices(std::ofstream &out, const LodrenLauncherCModProvider *mods) {
    if (!mods || !mods->load_diagnostic_count || !mods->load_diagnostic_get) return;
    for (int i = 0; i < mods->load_diagnostic_count(mods->user_data); ++i) {
        LodrenLauncherCModDiagnostic diagnostic{};
        if (!mods->load_diagnostic_get(mods->user_data, i, &diagnostic) || diagnostic.other_package[0]) continue;
        out << "mod.notice." << i << "=" << one_line(diagnostic.message) << "\n"
            << "mod.notice." << i << ".resource=" << diagnostic.resource << "\n";
    }
}

// One mod-table command of the script; 0 or 1 from the table, -1 when it cannot be called.
int mod_call(const LodrenLauncherCModProvider *mods, const std::string &command, std::istringstream &words,
             const char *disc_path) {
    if (!mods) return -1;
    std::string package, feature, third;
    words >> package >> feature;
    if (command == "mod-commit") return mods->commit ? mods->commit(mods->user_data, disc_path ? disc_path : "") : -1;
    if (command == "mod-enable") {
        int on = 0;
        words >> on;
        return mods->feature_enable ? mods->feature_enable(mods->user_data, package.c_str(), feature.c_str(), on) : -1;
    }
    words >> third;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "mod-option" && mods->feature_set_option)
        return mods->feature_set_option(mods->user_data, package.c_str(), feature.c_str(), third.c_str(), rest.c_str());
    if (command == "mod-path" && mods->feature_resource_set_path)
        return mods->feature_resource_set_path(mods->user_data, package.c_str(), feature.c_str(), third.c_str(),
                                               rest.c_str());
    return -1;
}

void write_record(const char *title, LodrenLauncherCSettings *s, const LodrenLauncherCGameInfo *info,
                  const char *disc_path) {
    const char *path = std::getenv("VX_LAUNCHER_RECORD");
    if (!path) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "title=" << or_empty(title) << "\n"
        << "preserve_sdl=" << s_preserve_sdl << "\n"
        << "disc_path=" << or_empty(disc_path) << "\n";
    if (s) {
        for (const IntField &f : kIntFields) out << f.name << "=" << *int_field(s, f.name) << "\n";
        for (const char *name : {"bios_path", "player_name", "memcard_path0", "pad_device0"}) {
            std::size_t size = 0;
            out << name << "=" << text_field(s, name, &size) << "\n";
        }
        out << "memcard_enabled0=" << s->memcard_enabled[0] << "\n";
    }
    if (info) {
        out << "info.title=" << or_empty(info->title) << "\n"
            << "info.subtitle=" << or_empty(info->subtitle) << "\n"
            << "info.system_key=" << or_empty(info->system_key) << "\n"
            << "info.player_count=" << info->player_count << "\n"
            << "info.renderer_count=" << info->renderer_count << "\n"
            << "info.uses_bios=" << info->uses_bios << "\n"
            << "info.setup_required=" << info->setup_required << "\n"
            << "info.pad_mode_offered=" << info->pad_mode_offered << "\n"
            << "info.default_pad_mode=" << info->default_pad_mode << "\n"
            << "info.language_count=" << info->language_count << "\n"
            << "info.disc_roster_count=" << info->disc_roster_count << "\n"
            << "info.prepare_disc=" << (info->prepare_disc ? 1 : 0) << "\n"
            << "info.bios_prepare=" << (info->bios_prepare ? 1 : 0) << "\n"
            << "info.disc_verify=" << (info->disc_verify ? 1 : 0) << "\n"
            << "info.codegen_host_present=" << info->codegen_host_present << "\n"
            << "info.generate_offered=" << info->generate_offered << "\n"
            << "info.rebuild=" << (info->rebuild ? 1 : 0) << "\n"
            << "info.deadzone_stepped=" << info->deadzone_stepped << "\n"
            << "info.disc_selection_locked=" << info->disc_selection_locked << "\n"
            << "info.regional_artwork=" << or_empty(info->regional_artwork) << "\n";
        write_mod_resources(out, info->mod_provider);
        write_mod_notices(out, info->mod_provider);
    }
}

void save_choices(LodrenLauncherCSettings *settings, const LodrenLauncherCGameInfo *info, const char *disc) {
    const char *path = std::getenv("VX_LAUNCHER_RECORD");
    if (!path || !info || !info->save_choices || !settings) return;
    char error[2048] = "";
    const int saved = info->save_choices(info->save_choices_user, settings, or_empty(disc), error, sizeof error);
    std::string text = error;
    for (char &c : text)
        if (c == '\n') c = '|';
    std::ofstream(path, std::ios::binary | std::ios::app) << "saved=" << saved << "\nsave_error=" << text << "\n";
}

}  // namespace

void lodren_launcher_set_preserve_sdl(int preserve) { s_preserve_sdl = preserve; }

int lodren_launcher_relaunch_exe(char *buf, std::size_t size) {
    if (!buf || size == 0 || s_relaunch.empty()) return 0;
    std::snprintf(buf, size, "%s", s_relaunch.c_str());
    return 1;
}

int32_t lodren_launcher_run_window(const char *title, LodrenLauncherCSettings *settings,
                                   const LodrenLauncherCGameInfo *info, const char *, const char *disc_path,
                                   char *out_path, std::size_t out_size) {
    write_record(title, settings, info, disc_path);
    const char *record = std::getenv("VX_LAUNCHER_RECORD");
    std::ofstream more(record ? record : "/dev/null", std::ios::binary | std::ios::app);
    more << "run=" << ++s_window_runs << "\n";
    more.flush();
    int section = 0;  // the "run" the lines belong to; 0: every run
    const LodrenLauncherCModProvider *mods = info ? info->mod_provider : nullptr;
    int calls = 0;
    int result = 2;
    const char *script = std::getenv("VX_LAUNCHER_SCRIPT");
    std::ifstream in(script ? script : "");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string command, name;
        words >> command;
        if (command == "run") {
            words >> section;
            continue;
        }
        if (section != 0 && section != s_window_runs) continue;
        if (command.rfind("mod-", 0) == 0) {
            const int answer = mod_call(mods, command, words, disc_path);
            more << "call" << ++calls << "=" << answer << " "
                 << one_line(mods && mods->error ? mods->error(mods->user_data) : "") << "\n";
            more.flush();
        } else if (command == "copy") {
            std::string from, to;
            words >> from >> to;
            std::error_code ec;
            std::filesystem::copy(
                from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                ec);
        } else if (command == "record") {
            std::string prefix = "now";
            words >> prefix;
            write_mod_resources(more, mods, (prefix + ".").c_str());
            more.flush();
        } else if (command == "result") {
            words >> result;
        } else if (command == "relaunch") {
            s_relaunch = line.size() > 9 ? line.substr(9) : "";
        } else if (command == "out" && out_path && out_size > 0) {
            std::snprintf(out_path, out_size, "%s", line.size() > 4 ? line.c_str() + 4 : "");
        } else if (command == "save") {
            save_choices(settings, info, out_path && *out_path ? out_path : disc_path);
        } else if (command == "set" && settings) {
            words >> name;
            std::string value;
            std::getline(words >> std::ws, value);
            std::size_t size = 0;
            if (int32_t *field = int_field(settings, name)) {
                *field = std::atoi(value.c_str());
            } else if (char *text = text_field(settings, name, &size)) {
                std::snprintf(text, size, "%s", value.c_str());
            }
        }
    }
    return result;
}
