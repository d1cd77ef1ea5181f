// The services plugins call while the game runs: live options, guest memory
// and resources, counters and commands, the HD texture calls and the
// host-output scope, on a runtime that committed a small plan.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "gpu_hd_textures.h"
#include "long_path_folders.h"
#include "mod_guest_hooks.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_services.h"
#include "cpu_state.h"
#include "psx_memory.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_services_test {

namespace fs = std::filesystem;

// Binary mode keeps line ends as written on every platform. The stream is a temporary, so it is
// flushed and closed before the function returns and the runtime can read the whole file at once.
void put(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A package "<id>" whose features hold `tables` (features, options, plugins, resources).
void put_package(const fs::path &mods, const std::string &id, const std::string &tables) {
    // The folder names and the manifest repeat the same id and version, and the game id equals the
    // one `commit` initialises with. `tables` follows the [[target]] keys directly, so it must
    // open with a table header of its own or its keys would land in the target.
    put(mods / "installed" / id / "1.0.0" / "manifest.toml",
        "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
            "\"\n[[target]]\ngame_id = \"SLUS-00001\"\n" + tables);
}

// Enabled by default, so its plugins join the plan without a state.toml. `extra` is appended
// inside the same table and must be whole key lines, such as vsync = "off" with its newline.
std::string feature(const std::string &id, const std::string &extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = true\n" + extra;
}

// An empty role leaves the netplay key out altogether instead of writing an empty value.
std::string plugin(const std::string &feature_id, const std::string &id, const std::string &role = "") {
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n" +
           (role.empty() ? "" : "netplay = \"" + role + "\"\n");
}

// The default is pasted without quotes, so it has to be an integer literal: "123" becomes default
// = 123. The range of 0 to 999 is what makes 5000 a refused value in the live test.
std::string int_option(const std::string &feature_id, const std::string &id, const std::string &default_value) {
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 999\nstep = 1\ndefault = " + default_value + "\n";
}

// Registers `plugins` (so the plan can hold them), writes the packages and
// commits them; the plan holds the plugins in manifest order.
void commit(const std::string &name, const std::vector<std::string> &plugins,
            const std::vector<std::pair<std::string, std::string>> &packages, const std::string &state_toml = "") {
    // The registry is shared by the whole test process, so plugins of an earlier test are dropped
    // before this test's ids go in. The activation callbacks do nothing; the tests need just the
    // registration.
    mod_clear_registered_plugins();
    for (const std::string &id : plugins) ASSERT_TRUE(mod_register_activation_plugin(id, [] {}));
    const fs::path root = vx_test_process_dir("vx_mod_services_") / name;
    // Removes packages and a state.toml left under the same name, which would otherwise add to the
    // new plan or change its selections.
    fs::remove_all(root);
    for (const auto &[id, tables] : packages) put_package(root / "mods", id, tables);
    if (!state_toml.empty()) put(root / "mods" / "state.toml", state_toml);
    put(root / "disc.bin", "disc");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root / "mods", "SLUS-00001", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    ASSERT_TRUE(state().committed.ok);
    // Comparing the counts catches a plugin the plan dropped, before a test looks it up and gets
    // null. The ASSERT macros leave a function with a plain return, so this helper has to stay
    // void.
    ASSERT_EQ(state().committed.plugins.size(), plugins.size());
    state().netplay_own_view = false;
}

// The pointer leads into the committed plan's vector and is valid until the next `commit` or
// `plan_with` replaces that plan. An id the plan does not hold gives null.
const ModResolution::Plugin *plan_plugin(const std::string &id) {
    for (const ModResolution::Plugin &p : state().committed.plugins)
        if (p.id == id) return &p;
    return nullptr;
}

// Netplay as the host reports it.
int s_netplay = 0;
// `saved` is initialised before the constructor body, so it holds the table as it was, and the
// destructor puts the whole table back. The lambda captures nothing and reads a global, which lets
// it serve as a plain function pointer.
struct NetplayAs {
    ModHostServices saved = mod_host_services();
    explicit NetplayAs(int active) {
        s_netplay = active;
        mod_host_services().psx_netplay_active = [] { return s_netplay; };
    }
    ~NetplayAs() { mod_host_services() = saved; }
};

// Globals, because the callbacks below capture nothing and can neither report to a test nor read
// its settings in another way.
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
    // "123" has three characters and needs four bytes with its terminator, so sizes 3 and 4 sit on
    // either side of the limit.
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
        // The fill leaves no terminator in the buffer, so reading an empty string after a failed
        // call proves that the call wrote one itself.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(psx_mod_option_value("opt", "main", c.option, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_EQ(psx_mod_option_value("opt", "main", "level", nullptr, 8), 0);
    EXPECT_EQ(psx_mod_current_option_value("level", buffer, sizeof buffer), 0) << "no plugin runs";
    {
        // Makes opt.a the running plugin until the block ends. The "current" call names no package
        // or feature and takes both from that plugin, which is why the same call returned 0 above.
        ModPluginCall call(plan_plugin("opt.a"), nullptr, false);
        EXPECT_EQ(psx_mod_current_option_value("level", buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, "123");
    }
    // The plan is still committed here; clearing this flag alone must stop the reads. It is set
    // back because later tests share the state.
    state().initialized = false;
    EXPECT_EQ(psx_mod_option_value("opt", "main", "level", buffer, sizeof buffer), 0);
    state().initialized = true;
}

TEST(ModLiveOptions, AChangeStaysOnlyWhenAPluginAcceptsIt) {
    const auto callback_a = [](const char *option, const char *value) -> s32 {
        s_calls.push_back(std::string("a:") + option + "=" + value);
        char seen[8];
        // Reading the option back while the change is still being offered shows that the new value
        // is stored before the plugins answer, so a change that is turned down has to be undone
        // afterwards.
        psx_mod_current_option_value(option, seen, sizeof seen);
        s_read_in_callback = seen;
        return s_accept_a;
    };
    const auto callback_b = [](const char *option, const char *value) -> s32 {
        s_calls.push_back(std::string("b:") + option + "=" + value);
        return s_accept_b;
    };
    // Two plugins on one feature let a single change be offered twice. "quiet" has the same option
    // id but its plugin gets no callback, so it shows that being live-capable depends on the
    // callback and not on the option.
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

    // The cases build on each other and must keep their order, since an accepted value stays for
    // the next one. The stored value of main goes 5, 7, 7 (9 is rolled back), 11, and remains 11
    // through the two refused inputs.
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
        // The result is 1 as soon as one plugin accepts, whichever it is; the recorded calls show
        // that both were asked, in plan order.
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
    // With the overrides cleared there is no live value to return to, so the rejected 8 must give
    // way to the manifest default 5. In the table above the rejected 9 went back to the live 7.
    s_accept_a = s_accept_b = 0;
    EXPECT_EQ(psx_mod_set_option_live("live", "main", "level", "8"), 0);
    char buffer[8];
    ASSERT_EQ(psx_mod_option_value("live", "main", "level", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "5");
}

TEST(ModLiveOptions, NetplayRefusesFeaturesThatAreNotHostOnly) {
    // This callback accepts whatever it is given, so a refusal below cannot come from the plugin.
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
        // Refusal by netplay is -1, apart from the 0 that means no plugin took the value. The
        // callback would have accepted, so the session alone decides; the host-only feature goes
        // through under the same session.
        EXPECT_EQ(psx_mod_set_option_live("np", "shared", "level", "2"), -1);
        EXPECT_EQ(psx_mod_set_option_live("np", "host", "level", "2"), 1);
    }
    // The first guard has already restored the table, so this one starts from the original. The
    // shared feature that was refused a moment ago now changes, which ties the refusal to the
    // session.
    NetplayAs offline(0);
    EXPECT_EQ(psx_mod_set_option_live("np", "shared", "level", "3"), 1);
}

TEST(ModLiveOptions, VsyncNoteOncePerUndeclaredFeature) {
    commit("vsync", {"vs.loud", "vs.declared"},
           {{"vs", feature("loud") + plugin("loud", "vs.loud") + feature("declared", "vsync = \"off\"\n") +
                       plugin("declared", "vs.declared")}});
    // Capture starts after the commit, so what committing prints is not part of the comparison.
    testing::internal::CaptureStdout();
    // Three rounds over two plugins and one call without a plugin make seven notes, and one line
    // is expected: the first from vs.loud. Its repeats, the declared feature and the call with no
    // plugin stay silent.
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

// ---- guest memory and the host-output scope ----

namespace mod_services_test {

using Plugin = ModResolution::Plugin;

constexpr u32 kHooked = 0x80030000u;
// Word-aligned, so adding 1, 2 or 3 reaches a chosen byte or half of the same word.
constexpr u32 kWord = 0x80000100u;
constexpr u32 kUnmapped = 0x80400000u;  // above 2 MiB of RAM

// An initialised runtime whose plan holds `plugins` as given (roles set).
void plan_with(const std::vector<Plugin> &plugins) {
    // Writes the plan straight into the state without resolving packages, so roles come from the
    // `Plugin` fields and not from manifest text. The vector is copied, so a caller may pass a
    // temporary.
    mod_clear_registered_plugins();
    const fs::path mods = vx_test_process_dir("vx_mod_services_") / "roles" / "mods";
    fs::create_directories(mods);
    ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, {}));
    state().committed = ModResolution();
    state().committed.ok = true;
    state().committed.fingerprint = std::string(64, 'e');
    state().committed.plugins = plugins;
    state().netplay_own_view = false;
}

// The role is a pointer to one of the bool members, so one helper covers each role; a null pointer
// sets none of them.
Plugin with_role(const std::string &id, bool Plugin::*role) {
    Plugin p{id, "pkg." + id, "main"};
    if (role) p.*role = true;
    return p;
}

// Goes to the RAM array directly, past the services under test, so a dropped write cannot be
// hidden by the read. The mask keeps the low 21 bits: 0x80000100 becomes offset 0x100. kUnmapped
// would wrap to offset 0, so it must not be passed here.
u32 ram_word(u32 address) {
    u32 word;
    std::memcpy(&word, g_psx_ram + (address & 0x1FFFFFu), 4);
    return word;
}

void set_ram_word(u32 address, u32 word) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &word, 4); }

// What one hook run saw, kept by value because the context and the scope are gone by the time the
// test checks them.
struct HookView {
    std::string who;
    int scope;
    bool own_cpu;      // given the guest's own context
    u32 read_word, read_half, read_byte, read_unmapped, mod_half, mod_unmapped;
    u32 allocated;
    int finished;
};
std::vector<HookView> s_views;
bool s_throw = false;
CPUState *s_guest_cpu = nullptr;

// Shared by the recording hooks, which tell themselves apart by the current plugin. It tries each
// read, write and control call in one run, and the test compares the record afterwards.
void record_hook(CPUState *ctx, u32) {
    HookView v;
    v.who = static_cast<const Plugin *>(state().current_plugin)->id;
    v.scope = psx_mod_host_output_scope();
    v.own_cpu = ctx == s_guest_cpu;
    // The offsets are misaligned on purpose, to show how the context's own readers treat the low
    // address bits.
    v.read_word = ctx->read_word(kWord + 2);
    v.read_half = ctx->read_half(kWord + 2);
    v.read_byte = ctx->read_byte(kWord + 3);
    v.read_unmapped = ctx->read_word(kUnmapped);
    v.mod_half = psx_mod_read_half(kWord + 3);
    v.mod_unmapped = psx_mod_read_word(kUnmapped);
    v.allocated = psx_mod_alloc_guest_memory(16, 4);
    v.finished = psx_mod_finish_function(ctx);
    // Writes through the context are made just inside a scope, where they must vanish. Offline
    // they would reach the real word that the test has set up.
    if (v.scope) {
        ctx->write_word(kWord, 0xDEADBEEFu);
        ctx->write_half(kWord, 0xBEEFu);
        ctx->write_byte(kWord, 0xEFu);
    }
    // This write is made in both modes: offline it must arrive in RAM, under the own view it must
    // be dropped.
    psx_mod_write_word(kWord + 4, 0x0BADF00Du);
    // Changing a register and the pc gives the later comparison of the whole context something to
    // find if the copy were written back.
    ctx->gpr[2] = 0x99u;
    ctx->pc = 0x4444u;
    s_views.push_back(v);
    // Thrown after the record is stored, so the test can still count the run.
    if (s_throw) throw std::runtime_error("hook failed");
}

}  // namespace mod_services_test

TEST(ModHostOutput, OwnViewRunsOnlyHostOutputHooksOnAPrivateCopy) {
    // The order matters: "out" stands first, so offline it is the hook that finishes the function
    // before the others get a turn. The remaining roles are there to be skipped under the own
    // view.
    plan_with({with_role("out", &Plugin::host_output), with_role("local", &Plugin::local_view),
               with_role("in", &Plugin::input), with_role("host", &Plugin::host_only), with_role("none", nullptr),
               with_role("filter", &Plugin::host_output)});
    for (const char *id : {"out", "local", "in", "host", "none"})
        ASSERT_TRUE(mod_register_function_entry_plugin(id, kHooked, record_hook));
    ASSERT_TRUE(mod_register_function_filter_plugin("filter", kHooked, [](CPUState *, u32) -> s32 { return 1; }));
    mod_runtime_activate_plugins();
    // Five recording hooks and one filter are counted together.
    ASSERT_EQ(g_psx_mod_function_entry_hooks, 6);

    CPUState guest{};
    // Register 31 is the MIPS return address, so the guest looks as if it had been called from
    // somewhere when a hook finishes the function.
    guest.gpr[31] = 0x80011000u;
    guest.read_word = psx_read_word;
    guest.write_word = psx_write_word;
    guest.read_half = psx_read_half;
    guest.write_half = psx_write_half;
    guest.read_byte = psx_read_byte;
    guest.write_byte = psx_write_byte;
    s_guest_cpu = &guest;
    const CPUState before = guest;

    // Offline the first hook runs on the guest's own context, outside any scope, and may finish.
    set_ram_word(kWord, 0x11223344u);
    s_views.clear();
    // The first hook asks to finish and is allowed to, so the call reports 1 and the other four
    // recording hooks do not run; hence the single record.
    EXPECT_EQ(psx_mod_function_entry(&guest, kHooked), 1);
    ASSERT_EQ(s_views.size(), 1u);
    EXPECT_EQ(s_views[0].scope, 0) << "outside netplay the scope is 0 while a hook runs";
    EXPECT_TRUE(s_views[0].own_cpu);
    EXPECT_NE(s_views[0].allocated, 0u);
    EXPECT_EQ(s_views[0].finished, 1);
    EXPECT_EQ(ram_word(kWord + 4), 0x0BADF00Du) << "offline writes reach RAM";

    // Own view: only the host_output hook, on a copy whose writes are dropped.
    state().netplay_own_view = true;
    // Undoes the offline run, which left 0x0BADF00D in the second word and changed a register and
    // the pc. Without this the checks below could pass or fail on old values.
    set_ram_word(kWord, 0x11223344u);
    set_ram_word(kWord + 4, 0);
    guest = before;
    s_views.clear();
    // The filter would return 1 if it ran, so the 0 shows that it was passed over, and the single
    // record shows the same for the other roles.
    EXPECT_EQ(psx_mod_function_entry(&guest, kHooked), 0) << "the function runs; filters are never run here";
    ASSERT_EQ(s_views.size(), 1u);
    const HookView &v = s_views[0];
    EXPECT_EQ(v.who, "out");
    EXPECT_EQ(v.scope, 1);
    EXPECT_FALSE(v.own_cpu);
    EXPECT_EQ(v.read_word, 0x11223344u) << "an unaligned read gives the aligned word";
    // In little-endian order 0x11223344 lies in memory as 44 33 22 11. Offset 2 therefore gives
    // the half 0x1122 and offset 3 the byte 0x11.
    EXPECT_EQ(v.read_half, 0x1122u) << "bit 1 picks the upper lane";
    EXPECT_EQ(v.read_byte, 0x11u);
    EXPECT_EQ(v.read_unmapped, 0u);
    EXPECT_EQ(v.mod_half, 0x1122u) << "odd address: the lane by bit 1";
    EXPECT_EQ(v.mod_unmapped, 0u);
    EXPECT_EQ(v.allocated, 0u);
    EXPECT_EQ(v.finished, 0) << "finishing is refused";
    EXPECT_EQ(ram_word(kWord), 0x11223344u) << "writes through the copy are dropped";
    EXPECT_EQ(ram_word(kWord + 4), 0u) << "mod writes are dropped";
    EXPECT_EQ(std::memcmp(&guest, &before, sizeof guest), 0) << "nothing of the copy flows back";
    EXPECT_EQ(psx_mod_host_output_scope(), 0);

    // A throw leaves the depth and the call context as they were.
    s_throw = true;
    // The own view is still on, so the exception leaves from inside a scope and has to unwind the
    // depth, the current plugin and the current context on its way out.
    s_views.clear();
    EXPECT_THROW(psx_mod_function_entry(&guest, kHooked), std::runtime_error);
    s_throw = false;
    EXPECT_EQ(s_views.size(), 1u);
    EXPECT_EQ(psx_mod_host_output_scope(), 0);
    EXPECT_EQ(state().current_plugin, nullptr);
    EXPECT_EQ(state().current_cpu, nullptr);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    state().netplay_own_view = false;
    s_guest_cpu = nullptr;
}

TEST(ModServices, HostOutputPluginsNeverWriteUnderOwnView) {
    plan_with({with_role("out", &Plugin::host_output), with_role("view", &Plugin::local_view)});
    // `plugin` indexes the plan above: 0 is "out", 1 is "view". Changing one condition at a time
    // shows that a write is dropped when a host_output plugin runs under the own view, and that
    // neither condition alone is enough.
    const struct {
        const char *name;
        int plugin;  // -1: none runs
        bool own_view;
        bool written;
    } cases[] = {
        {"host_output plugin, own view", 0, true, false},
        {"host_output plugin offline", 0, false, true},
        {"local_view plugin, own view, outside a scope", 1, true, true},
        {"no plugin, own view", -1, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        state().netplay_own_view = c.own_view;
        set_ram_word(kWord, 0);
        set_ram_word(kWord + 8, 0);
        {
            // The plugin is entered directly and not through a function hook, so the scope stays 0
            // and a dropped write must come from the plugin's role.
            ModPluginCall call(c.plugin < 0 ? nullptr : &state().committed.plugins[std::size_t(c.plugin)], nullptr,
                               false);
            EXPECT_EQ(psx_mod_host_output_scope(), 0);
            psx_mod_write_word(kWord, 0xCAFEF00Du);
            psx_mod_write_code_word(kWord + 8, 0x03E00008u);
            psx_mod_write_byte(kWord + 1, 0x55u);
        }
        // The byte write comes after the word write and replaces the byte at offset 1: 0xCAFEF00D
        // is stored as 0D F0 FE CA, F0 becomes 55, and the word reads 0xCAFE550D.
        EXPECT_EQ(ram_word(kWord), c.written ? 0xCAFE550Du : 0u);
        EXPECT_EQ(ram_word(kWord + 8), c.written ? 0x03E00008u : 0u);
    }
    state().netplay_own_view = false;
}

// ---- resources ----

TEST(ModServices, ResourcePathFitsWholeOrNotAtAll) {
    const fs::path pack = vx_test_process_dir("vx_mod_services_") / "pack folder";
    fs::create_directories(pack);
    // The manifest declares the resource, and the state file supplies the folder chosen for it.
    // Both are needed before the plugin can ask for a path.
    commit("resources", {"res.a"},
           {{"res", feature("main") + plugin("main", "res.a") +
                        "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"}},
           "format_version = 2\n[[feature]]\npackage_id = \"res\"\nid = \"main\"\nenabled = true\n"
           "resources = { pack = \"" + pack.string() + "\" }\n");
    const std::string path = pack.string();
    // Sized for the path and its terminator exactly, so taking one byte away below is the smallest
    // case that must fail.
    std::vector<char> buffer(path.size() + 1, 'x');
    EXPECT_EQ(psx_mod_current_resource_path("pack", buffer.data(), buffer.size()), 0) << "no plugin runs";
    ModPluginCall call(plan_plugin("res.a"), nullptr, false);
    EXPECT_EQ(psx_mod_current_resource_path("pack", buffer.data(), buffer.size() - 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    ASSERT_EQ(psx_mod_current_resource_path("pack", buffer.data(), buffer.size()), 1);
    EXPECT_EQ(std::string(buffer.data()), path);
    EXPECT_EQ(psx_mod_current_resource_path("other", buffer.data(), buffer.size()), 0);
    // Both start at 1, so the zeros expected below must have been written by the failed call.
    u64 address = 1, length = 1;
    EXPECT_EQ(psx_mod_current_resource_bytes("pack", &address, &length), 0) << "a folder holds no bytes";
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(length, 0u);
}

// ---- counters and commands ----

TEST(ModServices, CountersKeepTheirOwnNamesAndOverflow) {
    // Null arrays with capacity 0 ask for the number of counters alone. Counters outlive a test,
    // so this test works with differences and free room and not with fixed totals.
    const int before = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_LT(before, kModCounterCapacity - 2) << "room for this test's names";
    const u64 vblanks = g_mod_vblanks;
    {
        // The second text is as long as the first, so the assignment can overwrite the same
        // buffer. A counter that had kept the pointer would now carry the wrong name.
        std::string name = "test.counter.shared";
        psx_mod_counter_add(name.c_str(), 3);
        name = "test.counter.gone!!";  // the caller's buffer changes and dies
    }
    // A different buffer with equal text must find the first counter, so names are matched by
    // content.
    std::string again = "test.counter.shared";
    // Moves the clock between two adds, so the stamp checked below tells the latest add from the
    // first one.
    g_mod_vblanks = vblanks + 5;
    psx_mod_counter_add(again.c_str(), 4);
    psx_mod_counter_add("", 100);
    psx_mod_counter_add(nullptr, 100);
    // Starts at the present count and adds one new name per step, which fills the registry
    // exactly, however many counters other tests have left.
    for (int i = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr); i < kModCounterCapacity; ++i)
        psx_mod_counter_add(("test.fill." + std::to_string(i)).c_str(), 1);
    u64 overflow_before = 0;
    psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow_before);
    // With no slot free, new names add their amounts to the overflow: 7 + 2 = 9. The existing name
    // below still finds its own entry.
    psx_mod_counter_add("test.counter.129th", 7);
    psx_mod_counter_add("test.counter.130th", 2);
    psx_mod_counter_add("test.counter.shared", 1);  // an existing entry still counts

    const char *names[kModCounterCapacity] = {};
    u64 values[kModCounterCapacity] = {}, stamps[kModCounterCapacity] = {};
    u64 overflow = 0;
    EXPECT_EQ(psx_mod_counters_snapshot(names, values, stamps, kModCounterCapacity, &overflow), kModCounterCapacity);
    EXPECT_EQ(overflow - overflow_before, 9u);
    int shared = -1;
    for (int i = 0; i < kModCounterCapacity; ++i)
        if (std::string(names[i]) == "test.counter.shared") shared = i;
    ASSERT_GE(shared, 0);
    // 3 + 4 from before the registry was full, and 1 after it.
    EXPECT_EQ(values[shared], 8u);
    EXPECT_EQ(stamps[shared], vblanks + 5);
    const char *first = nullptr;
    // Room for one name still returns the full count, so a caller must limit its loop to its own
    // capacity and not to the result.
    EXPECT_EQ(psx_mod_counters_snapshot(&first, nullptr, nullptr, 1, nullptr), kModCounterCapacity)
        << "the count may exceed the capacity";
    EXPECT_EQ(first, names[0]);
    g_mod_vblanks = vblanks;
}

namespace mod_services_test {

// snprintf cuts the text and terminates it, so of 16 bytes "echo:" takes five and ten characters
// of the arguments are left. The 7 is there to be recognised as the handler's own result.
s32 echo_command(const char *arguments, char *reply, int reply_size) {
    std::snprintf(reply, std::size_t(reply_size), "echo:%s", arguments);
    return 7;
}

// Fills every byte of the reply, the last one included.
s32 flood_command(const char *, char *reply, int reply_size) {
    // Leaves no terminator, so the one the test finds must come from the caller of the handler.
    std::memset(reply, 'z', std::size_t(reply_size));
    return 1;
}

// Does not touch the reply, so an empty reply after it shows that the buffer was cleared before
// the handler ran.
s32 other_command(const char *, char *, int) { return 2; }

}  // namespace mod_services_test

TEST(ModServices, CommandsRegisterBoundedNamesAndRunWithinTheReply) {
    // 63 characters is the longest name accepted; 64 is refused.
    const std::string name63(63, 'c'), name64(64, 'c');
    EXPECT_EQ(psx_mod_register_command(name63.c_str(), echo_command), 1);
    EXPECT_EQ(psx_mod_register_command(name64.c_str(), echo_command), 0);
    EXPECT_EQ(psx_mod_register_command("", echo_command), 0);
    EXPECT_EQ(psx_mod_register_command("test.null", nullptr), 0);
    ASSERT_EQ(psx_mod_register_command("test.echo", echo_command), 1);
    ASSERT_EQ(psx_mod_register_command("test.flood", flood_command), 1);
    // Registers until the first refusal, so it works with commands already present. The bound ends
    // the loop if the registry were ever to accept without limit.
    for (int i = 0; psx_mod_register_command(("test.fill." + std::to_string(i)).c_str(), other_command); ++i)
        ASSERT_LT(i, kModCommandCapacity);
    EXPECT_EQ(psx_mod_register_command("test.overflow", other_command), 0) << "16 are registered";
    EXPECT_EQ(psx_mod_register_command(name63.c_str(), other_command), 1) << "a full registry still replaces";

    char reply[16];
    // With a size of 0 the reply must keep its old text, as there is no byte to write to; the
    // other failures have room and leave it empty.
    const struct {
        const char *name;
        const char *command;
        const char *arguments;
        int size;
        int result;
        const char *reply;
    } cases[] = {
        {"unknown", "test.absent", "x", 16, -1, ""},
        {"null name", nullptr, "x", 16, -1, ""},
        {"no reply room", "test.echo", "x", 0, -1, "untouched"},
        {"arguments handed over", "test.echo", "a b", 16, 7, "echo:a b"},
        {"null arguments become empty", "test.echo", nullptr, 16, 7, "echo:"},
        {"a long reply is cut by the handler", "test.echo", "0123456789abcdef", 16, 7, "echo:0123456789"},
        {"a flooded reply stays terminated", "test.flood", "", 16, 1, "zzzzzzzzzzzzzzz"},
        {"replaced handler", name63.c_str(), "", 16, 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::snprintf(reply, sizeof reply, "untouched");
        EXPECT_EQ(psx_mod_run_command(c.command, c.arguments, reply, c.size), c.result);
        EXPECT_STREQ(reply, c.reply);
    }
    EXPECT_EQ(psx_mod_run_command("test.echo", "x", nullptr, 16), -1);
}

// ---- HD texture packs ----

namespace mod_services_test {

struct HdCall {
    std::string path;
    int replacements, dumping, make_folders;
};
std::vector<HdCall> s_hd_calls;
std::string s_hd_pack;
// -1 means that dumping was not switched in either direction, which 0 could not tell from switched
// off.
int s_hd_dump = -1;

// Records the call and makes the folder the pack.
int fake_configure(const char *path, int replacements, int dumping, int make_folders, char *, int) {
    // The path is copied into strings, so the record does not depend on how long the caller's
    // pointer lives.
    s_hd_calls.push_back({path, replacements, dumping, make_folders});
    s_hd_pack = path;
    return 1;
}

// Hands out a pointer into `s_hd_pack`, which is good until that string next changes.
void fake_diag(GpuHdTexturesDiag *out) { out->root = s_hd_pack.c_str(); }

// The host's table with the real session, or with the recording fake.
struct HdSession {
    ModHostServices saved = mod_host_services();
    // Each session clears the recordings, so a case sees its own calls alone. Reload is the real
    // function in both modes; the other three entries follow `fake`.
    explicit HdSession(bool fake) {
        ModHostServices &host = mod_host_services();
        host.gpu_hd_textures_configure = fake ? fake_configure : gpu_hd_textures_configure_pack;
        host.gpu_hd_textures_get_diag = fake ? fake_diag : gpu_hd_textures_get_diag;
        host.gpu_hd_textures_set_dump_enabled = fake ? [](int on) { s_hd_dump = on; } : gpu_hd_textures_set_dump_enabled;
        host.gpu_hd_textures_reload = gpu_hd_textures_reload;
        s_hd_calls.clear();
        s_hd_pack.clear();
        s_hd_dump = -1;
    }
    ~HdSession() { mod_host_services() = saved; }
};

}  // namespace mod_services_test

TEST(ModServices, HdTexturePackFromThePluginsResource) {
    const fs::path pack = vx_test_process_dir("vx_mod_services_") / "hd pack";
    fs::create_directories(pack);
    const std::string resource =
        "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n";
    // hd.a belongs to a package with a selected folder, hd.b to one that declares no resource, so
    // one commit serves both outcomes.
    commit("hd", {"hd.a", "hd.b"},
           {{"hd", feature("main") + plugin("main", "hd.a") + resource},
            {"bare", feature("main") + plugin("main", "hd.b")}},
           "format_version = 2\n[[feature]]\npackage_id = \"hd\"\nid = \"main\"\nenabled = true\n"
           "resources = { pack = \"" + pack.string() + "\" }\n");
    const struct {
        const char *name;
        bool fake;
        const char *plugin;
        const char *resource;
        int result;
        // `out` is just the tail of the expected output; the parts with the pack folder are put in
        // front of it below, since the folder is known at run time.
        const char *out, *err;
    } cases[] = {
        {"no pack folder", true, "hd.b", "pack", 0, "", "vexilcast: HD textures require a selected pack folder\n"},
        {"no resource id", true, "hd.a", "", 0, "", "vexilcast: HD textures require a selected pack folder\n"},
        {"the fake configures it", true, "hd.a", "pack", 1,
         "(replacements on, dumping off)\n", ""},
        {"the session configures it", false, "hd.a", "pack", 1, "(replacements on, dumping off)\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HdSession session(c.fake);
        ModPluginCall call(plan_plugin(c.plugin), nullptr, false);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_hd_texture_pack(c.resource, 1, 0), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        if (c.result && !c.fake) {
            EXPECT_EQ(out, "vexilcast: texture pack '" + pack.string() + "': 0 replacements, 0 ambiguous, 0 ignored\n" +
                               "vexilcast: HD textures: " + pack.string() + " " + c.out);
            EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1);
            GpuHdTexturesDiag diag{};
            // The real session keeps no recording, so its state is read back through its own
            // diagnostics.
            gpu_hd_textures_get_diag(&diag);
            EXPECT_EQ(diag.dump, 1);
            EXPECT_EQ(diag.replacements, 1);
        } else if (c.result) {
            EXPECT_EQ(out, "vexilcast: HD textures: " + pack.string() + " " + c.out);
            ASSERT_EQ(s_hd_calls.size(), 1u);
            EXPECT_EQ(s_hd_calls[0].path, pack.string());
            EXPECT_EQ(s_hd_calls[0].replacements, 1);
            EXPECT_EQ(s_hd_calls[0].dumping, 0);
            EXPECT_EQ(s_hd_calls[0].make_folders, 0) << "a folder no check accepted grows no folders";
            EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1);
            EXPECT_EQ(s_hd_dump, 1);
        } else {
            EXPECT_EQ(out, c.out);
            EXPECT_TRUE(s_hd_calls.empty());
            EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0) << "no pack: dumping is not switched";
            // The switch function was not reached at all, as opposed to being called with 0.
            EXPECT_EQ(s_hd_dump, -1);
        }
    }
    HdSession real(false);
    // The last table case left a real session open. It is closed first so that the reload finds
    // none and has to say so.
    gpu_hd_textures_shutdown();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vexilcast: HD textures: No texture-pack session is active.\n");
}

// A resource path that cannot be handed over whole counts as absent, said
// with the path and the reason; so is the HD pack folder, and no session is
// asked to open part of it.
TEST(ModServices, ResourcePathsThatDoNotFitAreSaidByName) {
    const fs::path base = vx_test_process_dir("vx_mod_services_") / "long";
    fs::create_directories(base);
    // 600 bytes fits the 4,096-byte limit for the pack folder with room to spare, and 4,200
    // exceeds it.
    const std::string kept = vx_long_path(base, 600), refused = vx_long_path(base, 4200);
    LongFolders kept_folder(base, kept), refused_folder(base, refused);
    ASSERT_TRUE(kept_folder.made() && refused_folder.made());
    const std::string resource =
        "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n";
    const std::string not_used = ": not used as hd/main resource pack: ";
    // The first two cases use the same path and differ by one byte of buffer: 601 holds 600
    // characters and the terminator, 600 holds 599. The message states the characters that fit, so
    // a 4,096-byte buffer reads as 4,095.
    const struct {
        std::string path;
        std::size_t buffer;
        int found;
        std::string said;
    } cases[] = {
        {kept, kept.size() + 1, 1, ""},
        {kept, kept.size(), 0, "vexilcast: " + kept + not_used + "longer than 599 bytes\n"},
        {refused, 4096, 0, "vexilcast: " + refused + not_used + "longer than 4,095 bytes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buffer);
        commit("long", {"hd.a"}, {{"hd", feature("main") + plugin("main", "hd.a") + resource}},
               "format_version = 2\n[[feature]]\npackage_id = \"hd\"\nid = \"main\"\nenabled = true\n"
               "resources = { pack = \"" + c.path + "\" }\n");
        HdSession session(true);
        ModPluginCall call(plan_plugin("hd.a"), nullptr, false);
        std::vector<char> buffer(c.buffer, 'x');
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_current_resource_path("pack", buffer.data(), buffer.size()), c.found);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(std::string(buffer.data()), c.found ? c.path : "");
        // The pack folder is looked up whole in any case.
        const bool usable = c.path.size() < 4096;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 1, 0), usable ? 1 : 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), usable ? "" : c.said);
        // For the refused path the session must not be called at all; a call with a shortened path
        // would open a different folder.
        ASSERT_EQ(s_hd_calls.size(), usable ? 1u : 0u) << out;
        if (usable) EXPECT_EQ(s_hd_calls[0].path, c.path);
    }
}
