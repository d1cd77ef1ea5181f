#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_plugins.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_plugins_test {

namespace fs = std::filesystem;

std::vector<std::string> calls;
void first_activation() { calls.push_back("first"); }
void second_activation() { calls.push_back("second"); }
void reset_alpha() { calls.push_back("alpha"); }
void reset_mid() { calls.push_back("mid"); }
void reset_zeta() { calls.push_back("zeta"); }
void pcm(s16 *, u32) {}
void entry(CPUState *, u32) {}
s32 filter(CPUState *, u32) { return 1; }
void on_instruction(CPUState *, u32) {}
u32 on_address(const CPUState *, u32, u32, u32 address) { return address; }
bool resolve_first(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                   std::vector<ModResolutionWrite> &, std::vector<std::string> &) {
    return true;
}
bool resolve_second(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                    std::vector<ModResolutionWrite> &, std::vector<std::string> &) {
    return false;
}

constexpr u32 ADDIU = 0x09u << 26;
constexpr u32 LW = 0x23u << 26;
constexpr u32 SW = 0x2Bu << 26;

class ModPlugins : public testing::Test {
protected:
    void SetUp() override {
        mod_clear_registered_plugins();
        mod_clear_builtin_resolvers();
        calls.clear();
    }
    void TearDown() override { SetUp(); }
};

// One registration of each callback kind through its plain function.
struct CallbackKind {
    const char *name;
    int (*register_kind)(const char *id, bool with_callback);
};

const CallbackKind CALLBACK_KINDS[] = {
    {"activation",
     [](const char *id, bool with) { return psx_mod_register_activation_plugin(id, with ? first_activation : nullptr); }},
    {"session reset",
     [](const char *id, bool with) { return psx_mod_register_session_reset_plugin(id, with ? reset_alpha : nullptr); }},
    {"vblank",
     [](const char *id, bool with) { return psx_mod_register_vblank_plugin(id, with ? first_activation : nullptr); }},
    {"pcm", [](const char *id, bool with) { return psx_mod_register_pcm_plugin(id, with ? pcm : nullptr); }},
    {"savestate",
     [](const char *id, bool with) { return psx_mod_register_savestate_plugin(id, with ? first_activation : nullptr); }},
};

TEST_F(ModPlugins, EveryCallbackKindRefusesBadIdsAndNullCallbacksAndKeepsItsFirst) {
    const std::string longest(96, 'a');
    const std::string too_long(97, 'a');
    const char *bad_ids[] = {nullptr, "", "Abc", too_long.c_str(), ".a", "a.", "a b"};
    for (const CallbackKind &kind : CALLBACK_KINDS) {
        SCOPED_TRACE(kind.name);
        mod_clear_registered_plugins();
        for (const char *id : bad_ids) EXPECT_EQ(kind.register_kind(id, true), 0) << (id ? id : "(null)");
        EXPECT_EQ(kind.register_kind("ok.id", false), 0);
        EXPECT_TRUE(mod_registered_plugin_ids().empty());
        EXPECT_FALSE(mod_plugin_registered("ok.id"));

        EXPECT_EQ(kind.register_kind("ok.id", true), 1);
        EXPECT_EQ(kind.register_kind("ok.id", true), 0);
        EXPECT_EQ(kind.register_kind(longest.c_str(), true), 1);
        EXPECT_EQ(kind.register_kind("a.b-c_9", true), 1);
        EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"a.b-c_9", longest, "ok.id"}));
    }
}

TEST_F(ModPlugins, TheFirstCallbackOfAKindIsTheOneThatRuns) {
    EXPECT_EQ(psx_mod_register_activation_plugin("demo", first_activation), 1);
    EXPECT_EQ(psx_mod_register_activation_plugin("demo", second_activation), 0);
    EXPECT_FALSE(mod_register_activation_plugin("demo", second_activation));
    mod_invoke_activation_plugin("demo");
    EXPECT_EQ(calls, std::vector<std::string>{"first"});

    // Each kind runs only its own field; unknown ids and unset fields do nothing.
    EXPECT_TRUE(mod_register_vblank_plugin("demo", second_activation));
    EXPECT_TRUE(mod_register_savestate_plugin("other", reset_zeta));
    EXPECT_TRUE(mod_register_pcm_plugin("other", pcm));
    mod_invoke_vblank_plugin("demo");
    mod_invoke_savestate_plugin("demo");
    mod_invoke_savestate_plugin("other");
    mod_invoke_activation_plugin("other");
    mod_invoke_vblank_plugin("absent");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "zeta"}));
    EXPECT_EQ(mod_pcm_callback("other"), &pcm);
    EXPECT_EQ(mod_pcm_callback("demo"), nullptr);
    EXPECT_EQ(mod_pcm_callback("absent"), nullptr);
}

TEST_F(ModPlugins, SessionResetsRunOnceEachInIdOrder) {
    ASSERT_EQ(psx_mod_register_session_reset_plugin("zeta", reset_zeta), 1);
    ASSERT_EQ(psx_mod_register_session_reset_plugin("alpha", reset_alpha), 1);
    ASSERT_EQ(psx_mod_register_activation_plugin("beta", first_activation), 1);
    ASSERT_EQ(psx_mod_register_session_reset_plugin("mid", reset_mid), 1);
    mod_reset_plugin_sessions();
    EXPECT_EQ(calls, (std::vector<std::string>{"alpha", "mid", "zeta"}));
}

TEST_F(ModPlugins, EntryHooksAndFiltersAreOnePerPhysicalAddressAndPlugin) {
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hooks", 0x80012340, entry), 1);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("hooks", 0x00012340, filter), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hooks", 0xA0012340, entry), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("other", 0x00012340, filter), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hooks", 0, entry), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("hooks", 0x80012344, nullptr), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80012344, entry), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("Hooks", 0x80012344, entry), 0);

    const std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks("hooks");
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].address, 0x80012340u);  // as given, unmasked
    EXPECT_EQ(hooks[0].entry, &entry);
    EXPECT_EQ(hooks[0].filter, nullptr);
    const std::vector<ModFunctionEntryHook> filters = mod_function_entry_hooks("other");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].address, 0x00012340u);
    EXPECT_EQ(filters[0].entry, nullptr);
    EXPECT_EQ(filters[0].filter, &filter);
    EXPECT_TRUE(mod_function_entry_hooks("absent").empty());
}

TEST_F(ModPlugins, GuestFunctionsLiveInTheirOwnRangeOncePerAddress) {
    const struct {
        const char *id;
        u32 address;
        int stored;
    } cases[] = {
        {"guest", 0x8F000000, 1}, {"guest", 0x80001000, 0}, {"guest", 0x8F000002, 0},
        {"other", 0x0F000000, 0}, {"guest", 0xCF000004, 0}, {"guest", 0xAFFFFFFC, 1},
        {"other", 0x0F000008, 1}, {"guest", 0x10000000, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_mod_register_guest_function_plugin(c.id, c.address, entry), c.stored)
            << c.id << " " << std::hex << c.address;
    EXPECT_EQ(psx_mod_register_guest_function_plugin("guest", 0x8F000010, nullptr), 0);
    const std::vector<ModFunctionEntryHook> functions = mod_guest_functions("guest");
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].address, 0x0F000000u);  // stored physical
    EXPECT_EQ(functions[1].address, 0x0FFFFFFCu);
    EXPECT_EQ(functions[0].entry, &entry);
    EXPECT_EQ(mod_guest_functions("other").size(), 1u);
}

TEST_F(ModPlugins, InstructionAndMemoryAddressHooks) {
    EXPECT_EQ(psx_mod_register_instruction_plugin("insn", 0x80800000, 0, on_instruction), 0);
    EXPECT_EQ(psx_mod_register_instruction_plugin("insn", 0x807FFFFE, 0, on_instruction), 0);
    EXPECT_EQ(psx_mod_register_instruction_plugin("insn", 0xC0001000, 0, on_instruction), 0);
    EXPECT_EQ(psx_mod_register_instruction_plugin("insn", 0x80010000, 0, nullptr), 0);
    EXPECT_EQ(psx_mod_register_instruction_plugin("insn", 0x807FFFFC, 0x1234, on_instruction), 1);
    EXPECT_EQ(psx_mod_register_instruction_plugin("insn", 0x007FFFFC, 0x5678, on_instruction), 0);

    EXPECT_EQ(psx_mod_register_memory_address_plugin("mem", 0x80010000, ADDIU, on_address), 0);
    EXPECT_EQ(psx_mod_register_memory_address_plugin("mem", 0x80010000, LW, on_address), 1);
    EXPECT_EQ(psx_mod_register_memory_address_plugin("mem", 0x00010000, LW, on_address), 0);
    EXPECT_EQ(psx_mod_register_memory_address_plugin("mem", 0x80010000, LW | 0x10, on_address), 1);
    EXPECT_EQ(psx_mod_register_memory_address_plugin("mem", 0x80800000, SW, on_address), 0);
    // A memory-address hook may join an instruction hook, never the other way round.
    EXPECT_EQ(psx_mod_register_instruction_plugin("mem", 0x80010000, LW, on_instruction), 0);
    EXPECT_EQ(psx_mod_register_memory_address_plugin("insn", 0x807FFFFC, SW, on_address), 1);

    const std::vector<ModInstructionHook> hooks = mod_instruction_hooks("insn");
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].address, 0x007FFFFCu);
    EXPECT_EQ(hooks[0].instruction, 0x1234u);
    EXPECT_EQ(hooks[0].on_instruction, &on_instruction);
    EXPECT_EQ(hooks[0].on_memory_address, nullptr);
    EXPECT_EQ(hooks[1].on_instruction, nullptr);
    EXPECT_EQ(hooks[1].on_memory_address, &on_address);
    EXPECT_EQ(mod_instruction_hooks("mem").size(), 2u);
}

TEST_F(ModPlugins, AnOverrideMarkerAloneIsRegisteredButNotListed) {
    EXPECT_FALSE(mod_register_function_override_marker("Bad"));
    EXPECT_TRUE(mod_register_function_override_marker("overrides"));
    EXPECT_FALSE(mod_register_function_override_marker("overrides"));
    EXPECT_TRUE(mod_plugin_registered("overrides"));
    EXPECT_TRUE(mod_registered_plugin_ids().empty());
    EXPECT_TRUE(mod_audit_registered_plugins({}).undeclared.empty());

    EXPECT_TRUE(mod_register_vblank_plugin("overrides", first_activation));
    EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"overrides"});
}

TEST_F(ModPlugins, BuiltinResolversKeepTheirFirstRegistration) {
    EXPECT_FALSE(mod_register_builtin_resolver("has space", resolve_first));
    EXPECT_FALSE(mod_register_builtin_resolver("Upper", resolve_first));
    EXPECT_FALSE(mod_register_builtin_resolver("empty", ModBuiltinResolver{}));
    EXPECT_EQ(mod_builtin_resolver("has space"), nullptr);
    EXPECT_EQ(mod_builtin_resolver("empty"), nullptr);

    EXPECT_TRUE(mod_register_builtin_resolver("title.patches", resolve_first));
    EXPECT_FALSE(mod_register_builtin_resolver("title.patches", resolve_second));
    const ModBuiltinResolver *found = mod_builtin_resolver("title.patches");
    ASSERT_NE(found, nullptr);
    using Signature = decltype(&resolve_first);
    ASSERT_NE(found->target<Signature>(), nullptr);
    EXPECT_EQ(*found->target<Signature>(), &resolve_first);
    EXPECT_EQ(mod_builtin_resolver("other"), nullptr);
}

void write_text(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A manifest of one feature whose plugins have the given ids.
std::string manifest(const std::string &package_id, const std::vector<std::string> &plugin_ids) {
    std::string text = "format_version = 5\nid = \"" + package_id +
                       "\"\nversion = \"1.0.0\"\nname = \"Demo\"\n[[target]]\ngame_id = \"SLUS-00001\"\n"
                       "disc_sha256 = \"" + std::string(64, 'd') + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    for (const std::string &id : plugin_ids) text += "[[plugin]]\nfeature = \"main\"\nid = \"" + id + "\"\n";
    return text;
}

class ModPluginAuditTest : public ModPlugins {
protected:
    void SetUp() override {
        ModPlugins::SetUp();
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        root = vx_test_process_dir("vx_mod_plugins_") / info->name();
        fs::remove_all(root);
        ASSERT_TRUE(mod_register_activation_plugin("title.vr", first_activation));
        ASSERT_TRUE(mod_register_vblank_plugin("builtin.speed", first_activation));
    }
    fs::path root;
};

TEST_F(ModPluginAuditTest, ARootDeclaringEveryIdLeavesNothingUndeclared) {
    write_text(root / "installed" / "a" / "1.0.0" / "manifest.toml", manifest("a", {"title.vr", "builtin.speed"}));
    write_text(root / "bundled" / "b" / "2.0.0" / "manifest.toml", manifest("b", {"title.vr", "unused.id"}));
    write_text(root / "bundled" / "b" / "notes" / "manifest.toml.bak", "not read");
    const ModPluginAudit audit = mod_audit_registered_plugins({root});
    EXPECT_EQ(audit.manifests, 2u);
    EXPECT_EQ(audit.declared, (std::vector<std::string>{"builtin.speed", "title.vr", "unused.id"}));
    EXPECT_TRUE(audit.errors.empty());
    EXPECT_TRUE(audit.undeclared.empty());
}

TEST_F(ModPluginAuditTest, UndeclaredIdsRejectedManifestsAndMissingRootsAreListed) {
    write_text(root / "a" / "manifest.toml", manifest("a", {"title.vr"}));
    const fs::path broken = root / "b" / "manifest.toml";
    write_text(broken, "format_version = 0\n");
    const fs::path missing = root / "absent";
    ASSERT_TRUE(mod_register_savestate_plugin("another", first_activation));
    const ModPluginAudit audit = mod_audit_registered_plugins({missing, root, root / "a" / "manifest.toml"});
    EXPECT_EQ(audit.manifests, 1u);
    EXPECT_EQ(audit.declared, std::vector<std::string>{"title.vr"});
    EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"another", "builtin.speed"}));
    ASSERT_EQ(audit.errors.size(), 3u);
    EXPECT_EQ(audit.errors[0], missing.string() + ": not a directory");
    EXPECT_EQ(audit.errors[1].rfind(broken.string() + ": ", 0), 0u) << audit.errors[1];
    EXPECT_GT(audit.errors[1].size(), broken.string().size() + 2);
    EXPECT_EQ(audit.errors[2], (root / "a" / "manifest.toml").string() + ": not a directory");
}

TEST_F(ModPluginAuditTest, DirectoryLinksAreNotFollowedFileLinksAre) {
    const fs::path outside = vx_test_process_dir("vx_mod_plugins_") / "outside";
    fs::remove_all(outside);
    write_text(outside / "pkg" / "manifest.toml", manifest("linked", {"title.vr", "builtin.speed"}));
    fs::create_directories(root);
    fs::create_directory_symlink(outside / "pkg", root / "linked-folder");
    ModPluginAudit audit = mod_audit_registered_plugins({root});
    EXPECT_EQ(audit.manifests, 0u);
    EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"builtin.speed", "title.vr"}));

    fs::create_directories(root / "own");
    fs::create_symlink(outside / "pkg" / "manifest.toml", root / "own" / "manifest.toml");
    audit = mod_audit_registered_plugins({root});
    EXPECT_EQ(audit.manifests, 1u);
    EXPECT_TRUE(audit.undeclared.empty());
    EXPECT_TRUE(audit.errors.empty());
}

}  // namespace mod_plugins_test
