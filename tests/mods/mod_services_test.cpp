// The services plugins call while the game runs: live options, guest memory
// and resources, counters and commands, the HD texture calls and the
// host-output scope, on a runtime that committed a small plan.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_guest_hooks.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_services_test {

namespace fs = std::filesystem;

void put(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A package "<id>" whose features hold `tables` (features, options, plugins, resources).
void put_package(const fs::path &mods, const std::string &id, const std::string &tables) {
    put(mods / "installed" / id / "1.0.0" / "manifest.toml",
        "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
            "\"\n[[target]]\ngame_id = \"SLUS-00001\"\n" + tables);
}

std::string feature(const std::string &id, const std::string &extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = true\n" + extra;
}

std::string plugin(const std::string &feature_id, const std::string &id, const std::string &role = "") {
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n" +
           (role.empty() ? "" : "netplay = \"" + role + "\"\n");
}

std::string int_option(const std::string &feature_id, const std::string &id, const std::string &default_value) {
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 999\nstep = 1\ndefault = " + default_value + "\n";
}

// Registers `plugins` (so the plan can hold them), writes the packages and
// commits them; the plan holds the plugins in manifest order.
void commit(const std::string &name, const std::vector<std::string> &plugins,
            const std::vector<std::pair<std::string, std::string>> &packages, const std::string &state_toml = "") {
    mod_clear_registered_plugins();
    for (const std::string &id : plugins) ASSERT_TRUE(mod_register_activation_plugin(id, [] {}));
    const fs::path root = vx_test_process_dir("vx_mod_services_") / name;
    fs::remove_all(root);
    for (const auto &[id, tables] : packages) put_package(root / "mods", id, tables);
    if (!state_toml.empty()) put(root / "mods" / "state.toml", state_toml);
    put(root / "disc.bin", "disc");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLUS-00001", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    ASSERT_TRUE(state().committed.ok);
    ASSERT_EQ(state().committed.plugins.size(), plugins.size());
    state().netplay_own_view = false;
}

const ModResolution::Plugin *plan_plugin(const std::string &id) {
    for (const ModResolution::Plugin &p : state().committed.plugins)
        if (p.id == id) return &p;
    return nullptr;
}

// Netplay as the host reports it.
int s_netplay = 0;
struct NetplayAs {
    ModHostServices saved = mod_host_services();
    explicit NetplayAs(int active) {
        s_netplay = active;
        mod_host_services().psx_netplay_active = [] { return s_netplay; };
    }
    ~NetplayAs() { mod_host_services() = saved; }
};

std::vector<std::string> s_calls;
int s_accept_a = 0, s_accept_b = 0;
std::string s_read_in_callback;

}  // namespace mod_services_test

using namespace mod_services_test;

// ---- live options ----

TEST(ModLiveOptions, ReadsFitWholeOrNotAtAll) {
    commit("read", {"opt.a"},
           {{"opt", feature("main") + int_option("main", "level", "123") + plugin("main", "opt.a")}});
    char buffer[8];
    const struct {
        const char *option;
        std::size_t size;
        int result;
        const char *text;
    } cases[] = {
        {"level", 3, 0, ""},    // exactly the value's length: no room for the NUL
        {"level", 4, 1, "123"}, // length + 1
        {"absent", 8, 0, ""},   // every declared option has a default: only an undeclared one has none
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " in " + std::to_string(c.size));
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(psx_mod_option_value("opt", "main", c.option, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_EQ(psx_mod_option_value("opt", "main", "level", nullptr, 8), 0);
    EXPECT_EQ(psx_mod_current_option_value("level", buffer, sizeof buffer), 0) << "no plugin runs";
    {
        ModPluginCall call(plan_plugin("opt.a"), nullptr, false);
        EXPECT_EQ(psx_mod_current_option_value("level", buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, "123");
    }
    state().initialized = false;
    EXPECT_EQ(psx_mod_option_value("opt", "main", "level", buffer, sizeof buffer), 0);
    state().initialized = true;
}

TEST(ModLiveOptions, AChangeStaysOnlyWhenAPluginAcceptsIt) {
    const auto callback_a = [](const char *option, const char *value) -> s32 {
        s_calls.push_back(std::string("a:") + option + "=" + value);
        char seen[8];
        psx_mod_current_option_value(option, seen, sizeof seen);
        s_read_in_callback = seen;
        return s_accept_a;
    };
    const auto callback_b = [](const char *option, const char *value) -> s32 {
        s_calls.push_back(std::string("b:") + option + "=" + value);
        return s_accept_b;
    };
    const std::string packages = feature("main") + int_option("main", "level", "5") + plugin("main", "live.a") +
                                 plugin("main", "live.b") + feature("quiet") + int_option("quiet", "level", "5") +
                                 plugin("quiet", "live.quiet");
    commit("live", {"live.a", "live.b", "live.quiet"}, {{"live", packages}});
    ASSERT_EQ(psx_mod_register_option_changed_plugin("live.a", callback_a), 1);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("live.b", callback_b), 1);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("", callback_b), 0);
    EXPECT_EQ(psx_mod_register_option_changed_plugin("live.c", nullptr), 0);
    EXPECT_EQ(psx_mod_option_live_capable("live", "main"), 1);
    EXPECT_EQ(psx_mod_option_live_capable("live", "quiet"), 0) << "no callback";
    EXPECT_EQ(psx_mod_option_live_capable(nullptr, "main"), 0);

    const struct {
        const char *name;
        const char *feature;
        const char *value;
        int accept_a, accept_b;
        int result;
        std::vector<std::string> calls;
        const char *read_back;
    } cases[] = {
        {"no callback stores nothing", "quiet", "7", 1, 1, 0, {}, "5"},
        {"first rejects, second accepts", "main", "7", 0, 1, 1, {"a:level=7", "b:level=7"}, "7"},
        {"nobody accepts: rolled back to the live value", "main", "9", 0, 0, 0, {"a:level=9", "b:level=9"}, "7"},
        {"first accepts: both still called", "main", "11", 1, 0, 1, {"a:level=11", "b:level=11"}, "11"},
        {"a value the option refuses reaches no plugin", "main", "abc", 1, 1, 0, {}, "11"},
        {"out of the option's range", "main", "5000", 1, 1, 0, {}, "11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_calls.clear();
        s_accept_a = c.accept_a;
        s_accept_b = c.accept_b;
        EXPECT_EQ(psx_mod_set_option_live("live", c.feature, "level", c.value), c.result);
        EXPECT_EQ(s_calls, c.calls);
        char buffer[8];
        ASSERT_EQ(psx_mod_option_value("live", c.feature, "level", buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, c.read_back);
    }
    EXPECT_EQ(s_read_in_callback, "11") << "the callback sees the new value as its own plugin";
    EXPECT_EQ(state().current_plugin, nullptr);

    // Nobody ever accepting leaves no trace.
    reset_live_option_overrides();
    s_accept_a = s_accept_b = 0;
    EXPECT_EQ(psx_mod_set_option_live("live", "main", "level", "8"), 0);
    char buffer[8];
    ASSERT_EQ(psx_mod_option_value("live", "main", "level", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "5");
}

TEST(ModLiveOptions, NetplayRefusesFeaturesThatAreNotHostOnly) {
    const auto accept = [](const char *, const char *) -> s32 { return 1; };
    commit("netplay", {"np.shared", "np.host", "np.mixed.host"},
           {{"np", feature("shared") + int_option("shared", "level", "1") + plugin("shared", "np.shared") +
                       feature("host") + int_option("host", "level", "1") + plugin("host", "np.host", "host_only")},
            {"mixed", feature("main") + plugin("main", "np.mixed.host", "host_only")}});
    for (const char *id : {"np.shared", "np.host"}) ASSERT_EQ(psx_mod_register_option_changed_plugin(id, accept), 1);
    EXPECT_EQ(psx_mod_option_live_host_only("np", "host"), 1);
    EXPECT_EQ(psx_mod_option_live_host_only("np", "shared"), 0);
    EXPECT_EQ(psx_mod_option_live_host_only("np", "absent"), 0) << "no plugin of the feature";
    {
        NetplayAs netplay(1);
        EXPECT_EQ(psx_mod_set_option_live("np", "shared", "level", "2"), -1);
        EXPECT_EQ(psx_mod_set_option_live("np", "host", "level", "2"), 1);
    }
    NetplayAs offline(0);
    EXPECT_EQ(psx_mod_set_option_live("np", "shared", "level", "3"), 1);
}

TEST(ModLiveOptions, VsyncNoteOncePerUndeclaredFeature) {
    commit("vsync", {"vs.loud", "vs.declared"},
           {{"vs", feature("loud") + plugin("loud", "vs.loud") + feature("declared", "vsync = \"off\"\n") +
                       plugin("declared", "vs.declared")}});
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        for (const char *id : {"vs.loud", "vs.declared"}) {
            ModPluginCall call(plan_plugin(id), nullptr, false);
            mod_runtime_note_vsync_forced_off();
        }
    mod_runtime_note_vsync_forced_off();  // no plugin runs
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vexilcast: mod vs/loud forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
              "the launcher can show that only from now on, not before the first session\n");
}
