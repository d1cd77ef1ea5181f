/*
 * Drives the netplay side of the mod runtime through its host-facing functions and checks which
 * plug-ins, fingerprints and selections come out. Most runtime tests build a NetplayRuntime,
 * enable features, put a lobby offer behind the host service with install_offer, commit, and then
 * read the process-wide state. That state (manager, committed plan, title profile, saved offline
 * manager, session fingerprint) outlives a test, so the fixture resets it on entry and exit. A
 * title profile has to be registered after the fixture is built, because its constructor clears
 * the registered one. A successful commit is undone with mod_runtime_end_netplay, which brings the
 * offline selection back.
 */
#include "mod_netplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_guard.h"
#include "cpu_state.h"
#include "mod_guest_hooks.h"
#include "mod_host_services.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_runtime_gates.h"
#include "mod_selection_util.h"
#include "psx_lobby_match_caps.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
using namespace mod_selection_util;

namespace mod_netplay_test {

namespace fs = std::filesystem;

constexpr const char *kGame = "SLUS-00001";

// Shared by the fixture plug-in ids, so activation leaves no trace of its own; the tests tell
// plug-ins apart by the ids in the committed plan.
void plugin_noop() {}

// The plug-in ids the fixtures name, registered once.
void register_plugins() {
    // Runs for each NetplayRuntime built, so within one process the same pairs of id and function
    // are registered again.
    for (const char *id : {"np.view", "np.sim", "np.host", "np.input", "np.title", "np.wide", "np.loader", "np.whole"})
        mod_register_activation_plugin(id, plugin_noop);
}

// At most one role flag ends up set. An empty role leaves all three false, which is how the
// fixtures describe a plug-in that takes part in the shared simulation and so cannot be kept as a
// player's own view.
ModPlugin plugin_of(const std::string &feature, const std::string &id, const std::string &role = "") {
    ModPlugin plugin;
    plugin.feature = feature;
    plugin.id = id;
    plugin.local_view = role == "local_view";
    plugin.input = role == "input";
    plugin.host_only = role == "host_only";
    return plugin;
}

// Ties the package to kGame, the same id the fixture passes to mod_runtime_initialize. The package
// is taken by value, so callers can wrap a freshly built one.
ModPackage targeted(ModPackage package) {
    package.targets = {ModTarget{kGame, "", ""}};
    return package;
}

// "v.pkg": hud (a view plug-in), cheat (a plug-in without a role), host
// (host-only feature and plug-in), pair (a requires b inside the package).
ModPackage view_package() {
    // Several tests lean on these details: size accepts 0 to 9 and starts at 1, so an offer of 4
    // is accepted and 12 is refused, and a needs b, which the cascade test uses to build an offer
    // that contradicts itself. The features' order here is also the order in which enabled_text
    // lists them.
    ModPackage package = targeted(package_of("v.pkg"));
    ModFeature host = feature_of("host");
    host.host_only = true;
    package.features = {feature_of("hud"), feature_of("cheat"), host, feature_of("a"), feature_of("b")};
    package.options = {integer_of("hud", "size", 0, 9, "1")};
    package.constraints = {needs("a", "b")};
    package.plugins = {plugin_of("hud", "np.view", "local_view"), plugin_of("cheat", "np.sim"),
                       plugin_of("host", "np.host", "host_only")};
    return package;
}

// Carries one legacy feature and is switched on as a whole through set_enabled, not feature by
// feature.
ModPackage whole_package(const std::string &id) {
    ModPackage package = targeted(package_of(id));
    package.features = {legacy_feature_of()};
    return package;
}

fs::path fresh(const std::string &name) { return vx_test_fresh_dir("vx_mod_netplay_", name); }

// An initialised runtime over an empty mods folder whose catalog the test fills.
struct NetplayRuntime {
    fs::path dir;
    fs::path disc;
    // The order matters: the runtime is initialised over an empty mods folder first, and the
    // packages then go straight into the live catalog, so no package files are needed on disk.
    // EXPECT is used because the fatal ASSERT macros return from the function and do not compile
    // in a constructor.
    explicit NetplayRuntime(const std::string &name, std::vector<ModPackage> packages = {view_package()}) {
        register_plugins();
        mod_netplay_reset_profile_for_tests();
        dir = fresh(name);
        fs::create_directories(dir / "mods");
        EXPECT_TRUE(mod_runtime_initialize(dir / "mods", kGame, 0x80010000u, {}));
        for (ModPackage &package : packages) add(state().manager.catalog, std::move(package));
        disc = dir / "game.iso";
        // Four blocks of 2048 bytes, the user-data size of an ISO sector, give the commits a
        // readable disc to measure. The temporary stream closes at the end of this statement, so
        // the bytes are on disk before a test uses the path.
        std::ofstream(disc, std::ios::binary) << std::string(2048 * 4, 'D');
        // Without an offer from an earlier test, a commit sees a lobby only once the test has
        // called install_offer.
        mod_host_services().psx_lobby_match_caps = nullptr;
    }
    // Undoes what a session leaves in process-wide state. Without this, a test that stops early on
    // a failed ASSERT would pass its active plan, saved offline manager or session fingerprint on
    // to the next one.
    ~NetplayRuntime() {
        mod_runtime_clear_for_netplay(nullptr);
        mod_host_services().psx_lobby_match_caps = nullptr;
        mod_host_services().psx_netplay_active = nullptr;
        mod_netplay_reset_profile_for_tests();
        offline_manager_before_netplay().reset();
        session_plan_fp().clear();
    }
    ModPackageManager &manager() { return state().manager; }
    // A failed ASSERT here returns from this helper alone. The calling test is marked as failed
    // but runs on with the feature unchanged.
    void enable(const std::string &package, const std::string &feature, bool on = true) {
        std::string error;
        ASSERT_TRUE(manager().set_feature_enabled(package, feature, on, &error)) << error;
    }
    // "pkg/feature" of every enabled feature, in catalog order.
    std::string enabled_text() {
        // Every entry ends in a space, the last one included, so expected strings such as
        // "l.pkg/fast " carry it too. Being a plain string, the result can be taken before a
        // commit and compared afterwards to show that the selection did not move.
        std::string text;
        for (const auto &[id, versions] : manager().catalog)
            for (const ModFeature &feature : manager().selected_package(id)->features)
                if (manager().feature_enabled(id, feature.id)) text += id + "/" + feature.id + " ";
        return text;
    }
    // Reads the resolved plan, not the selection, and keeps the plan's order, so comparisons check
    // the order of the plug-ins as well as the set.
    std::vector<std::string> committed_plugins() {
        std::vector<std::string> ids;
        for (const ModResolution::Plugin &plugin : state().committed.plugins) ids.push_back(plugin.id);
        return ids;
    }
};

// A function-local static gives the record a lifetime beyond install_offer, and lets the host
// callback reach it without a capture, which a plain function pointer could not hold.
std::unique_ptr<PsxLobbyMatchCaps> &offer_record() {
    static std::unique_ptr<PsxLobbyMatchCaps> record;
    return record;
}

// One offered package in plain text. features uses the wire form: commas between features, "="
// before a feature's options, "+" between options and "~" between an option and its value, as in
// "hud=size~4,a,b".
struct OfferRow {
    const char *id;
    const char *version;
    const char *features;
};

// Installs a lobby offer as the host hands it to the runtime.
PsxLobbyMatchCaps &install_offer(const std::string &fingerprint, std::vector<OfferRow> rows) {
    // Replaces and frees the previous record, so a reference returned by an earlier call no longer
    // refers to a live object.
    offer_record() = std::make_unique<PsxLobbyMatchCaps>();
    PsxLobbyMatchCaps &caps = *offer_record();
    std::memset(&caps, 0, sizeof caps);
    caps.present = 1;
    std::snprintf(caps.fingerprint, sizeof caps.fingerprint, "%s", fingerprint.c_str());
    // The rows must fit the record's package array, as the loop below writes one entry for each;
    // the tests pass at most two.
    caps.package_count = int(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::snprintf(caps.packages[i].id, sizeof caps.packages[i].id, "%s", rows[i].id);
        std::snprintf(caps.packages[i].version, sizeof caps.packages[i].version, "%s", rows[i].version);
        std::snprintf(caps.packages[i].features, sizeof caps.packages[i].features, "%s", rows[i].features);
    }
    // The callback reads the holder when it is called, so it follows later install_offer calls and
    // yields null once the holder has been reset.
    mod_host_services().psx_lobby_match_caps = [] { return static_cast<const PsxLobbyMatchCaps *>(offer_record().get()); };
    return caps;
}

// Value-initialisation leaves the other fields zero or null, so each test sets just the parts it
// is about. On its own this record already passes registration.
VAVEreNetplayProfile base_profile() {
    VAVEreNetplayProfile profile{};
    profile.simulation_plugin = "np.title";
    profile.version = "1.0";
    return profile;
}

}  // namespace mod_netplay_test

using namespace mod_netplay_test;

// ---- feature lists ----

TEST(ModNetplayFeatureLists, TokensNameFeatures) {
    // Matching is by whole token: "ab" does not count as "a", and x is an option of b, not a
    // feature. An empty list holds no tokens, so even the empty name is not found there, whereas
    // "a,,b" does hold an empty token between its commas.
    struct Case {
        const char *list;
        const char *feature;
        bool wanted;
    } cases[] = {
        {"a,b=x~1+y~off", "a", true}, {"a,b=x~1+y~off", "b", true}, {"a,b=x~1+y~off", "x", false},
        {"ab", "a", false},           {"", "a", false},             {"", "", false},
        {"b=", "b", true},            {"a,,b", "", true},           {nullptr, "a", false},
    };
    // The null list is a real input here, so the message swaps in a word for it; streaming a null
    // character pointer is undefined.
    for (const Case &c : cases)
        EXPECT_EQ(feat_csv_wants(c.list, c.feature), c.wanted) << (c.list ? c.list : "null") << " / " << c.feature;
    std::string name, value;
    // The cut falls at the first "=", so later ones stay in the value: "b=w~a=b" gives "b" and
    // "w~a=b".
    feat_token_split("b=w~a=b", name, value);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(value, "w~a=b");
    // The output strings still hold the previous result, so this also checks that a token without
    // "=" empties the value instead of leaving "w~a=b" in it.
    feat_token_split("plain", name, value);
    EXPECT_EQ(name, "plain");
    EXPECT_EQ(value, "");
}

TEST(ModNetplayFeatureLists, AssignmentsReachTheSelectionInOrder) {
    // Assignments are applied one at a time from left to right, and those before a bad one stay.
    // In "b=x~3++y~off", x becomes 3, the empty part between the two plus signs is malformed, and
    // y keeps "on". With "b=x~4,b=x~5" the first token naming b is used, so x ends at 4. An
    // assignment is cut at its first "~", which lets w take the value "a=b~c".
    struct Case {
        const char *list;
        bool ok;
        const char *error;
        const char *x;  // the values afterwards
        const char *y;
        const char *w;
    } cases[] = {
        {"a,b=x~1+y~off", true, "", "1", "off", "plain"},
        {"b=", true, "", "0", "on", "plain"},
        {"b=x~2+", true, "", "2", "on", "plain"},
        {"b=x~3++y~off", false, "p/b: malformed option in netplay mod plan", "3", "on", "plain"},
        {"b=~1", false, "p/b: malformed option in netplay mod plan", "0", "on", "plain"},
        {"b=x1", false, "p/b: malformed option in netplay mod plan", "0", "on", "plain"},
        {"b=x~4,b=x~5", true, "", "4", "on", "plain"},
        {"b=w~a=b~c", true, "", "0", "on", "a=b~c"},
        {"b=q~1", false, "unknown feature option", "0", "on", "plain"},
        {"b=x~99", false, "invalid feature option value", "0", "on", "plain"},
        {"a=x~7", true, "", "0", "on", "plain"},
    };
    for (const Case &c : cases) {
        // A fresh manager for each case keeps values applied by a failing list out of the next
        // case.
        ModPackageManager manager{fs::path()};
        ModPackage package = package_of("p");
        package.features = {feature_of("a"), feature_of("b", true)};
        package.options = {integer_of("b", "x", 0, 9, "0"), choice_of("b", "y", {"on", "off"}, "on"),
                           choice_of("b", "w", {"plain", "a=b~c"}, "plain")};
        add(manager.catalog, package);
        std::string error;
        EXPECT_EQ(feat_csv_apply_options(manager, "p", "b", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(error, c.error) << c.list;
        EXPECT_EQ(manager.feature_option_value("p", "b", "x"), c.x) << c.list;
        EXPECT_EQ(manager.feature_option_value("p", "b", "y"), c.y) << c.list;
        EXPECT_EQ(manager.feature_option_value("p", "b", "w"), c.w) << c.list;
    }
}

// ---- the offer as read from a peer ----

TEST(ModNetplayOffer, PeerRecordsAreReadWithinTheirFields) {
    std::optional<ModNetplayOffer> offer;
    std::string error;
    // A null record is not an error: the call succeeds and leaves the offer empty, which is how a
    // caller tells "no offer" from "malformed offer".
    ASSERT_TRUE(mod_netplay_read_offer(nullptr, offer, &error));
    EXPECT_FALSE(offer);

    const std::string fingerprint(64, 'c');
    PsxLobbyMatchCaps &caps = install_offer(fingerprint, {{"p", "1.0.0", "a,b=x~1"}});
    caps.present = 0;
    ASSERT_TRUE(mod_netplay_read_offer(&caps, offer, &error));
    EXPECT_FALSE(offer) << "a record without an offer counts for nothing";
    caps.present = 1;

    // Each row damages a copy of one valid record. Counts are clamped, -3 to 0 and 40 to the 12
    // entries there are. Unterminated text refuses the record if it is the fingerprint or belongs
    // to a counted entry; entry 5 lies beyond the count of 1 and is not looked at. A terminated
    // fingerprint that is not 64 lower-case hex digits does not refuse the record but is read as
    // empty.
    struct Case {
        const char *name;
        void (*change)(PsxLobbyMatchCaps &caps);
        bool ok;
        std::size_t packages;
        bool fingerprint_kept;
    } cases[] = {
        {"as sent", [](PsxLobbyMatchCaps &) {}, true, 1, true},
        {"negative count", [](PsxLobbyMatchCaps &c) { c.package_count = -3; }, true, 0, true},
        {"count beyond the record", [](PsxLobbyMatchCaps &c) { c.package_count = 40; }, true, 12, true},
        {"fingerprint without NUL", [](PsxLobbyMatchCaps &c) { std::memset(c.fingerprint, 'f', 72); }, false, 0, false},
        {"id without NUL", [](PsxLobbyMatchCaps &c) { std::memset(c.packages[0].id, 'i', 96); }, false, 0, false},
        {"features without NUL", [](PsxLobbyMatchCaps &c) { std::memset(c.packages[0].features, 'a', 392); }, false,
         0, false},
        {"unread entry without NUL", [](PsxLobbyMatchCaps &c) { std::memset(c.packages[5].version, 'v', 96); }, true, 1,
         true},
        {"upper-case fingerprint", [](PsxLobbyMatchCaps &c) { std::memset(c.fingerprint, 'C', 64); }, true, 1, false},
        {"short fingerprint", [](PsxLobbyMatchCaps &c) { c.fingerprint[63] = '\0'; }, true, 1, false},
    };
    for (const Case &c : cases) {
        // The change goes into a copy, so the cases stay independent and the original can be read
        // again after the loop.
        PsxLobbyMatchCaps copy = caps;
        c.change(copy);
        // Emptied so that a message left by a refused case cannot satisfy a later check.
        error.clear();
        EXPECT_EQ(mod_netplay_read_offer(&copy, offer, &error), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(error, "Netplay mod offer is malformed.") << c.name;
            continue;
        }
        ASSERT_TRUE(offer) << c.name;
        EXPECT_EQ(offer->packages.size(), c.packages) << c.name;
        EXPECT_EQ(offer->fingerprint, c.fingerprint_kept ? fingerprint : "") << c.name;
    }
    ASSERT_TRUE(mod_netplay_read_offer(&caps, offer, &error));
    EXPECT_EQ(offer->packages[0].features, "a,b=x~1");
    // install_offer also pointed the host service at this record, so releasing it makes that
    // service report null from here on.
    offer_record().reset();
}

// ---- the title profile ----

TEST(ModNetplayProfile, RegistrationRules) {
    // Static for two reasons: the captureless lambdas below can use them, and the profile keeps
    // their c_str pointers after the lambda has returned.
    static std::string long63(63, 'v'), long64(64, 'v');
    // aspect_modes works as a bit mask over modes 0 to 2, and the starting aspect is the lowest
    // bit set: 4 is bit 2, so aspect 2; 6 is bits 1 and 2, so aspect 1; 8 is bit 3 and is refused.
    // A null renderer, as in the minimal row, means none, while an empty string is refused.
    struct Case {
        const char *name;
        void (*change)(VAVEreNetplayProfile &p);
        int result;
        int aspect;
    } cases[] = {
        {"minimal", [](VAVEreNetplayProfile &) {}, 1, 0},
        {"63-byte version", [](VAVEreNetplayProfile &p) { p.version = long63.c_str(); }, 1, 0},
        {"64-byte version", [](VAVEreNetplayProfile &p) { p.version = long64.c_str(); }, 0, 0},
        {"no simulation", [](VAVEreNetplayProfile &p) { p.simulation_plugin = ""; }, 0, 0},
        {"aspect 4 only", [](VAVEreNetplayProfile &p) { p.aspect_modes = 4; }, 1, 2},
        {"aspect 6", [](VAVEreNetplayProfile &p) { p.aspect_modes = 6; }, 1, 1},
        {"aspect 8", [](VAVEreNetplayProfile &p) { p.aspect_modes = 8; }, 0, 0},
        {"empty renderer", [](VAVEreNetplayProfile &p) { p.renderer_plugin = ""; }, 0, 0},
        {"settings with loading",
         [](VAVEreNetplayProfile &p) {
             // Both groups are filled in completely, so the refusal comes from their combination:
             // a profile takes settings or loading, not both.
             p.settings_package = "s";
             p.settings_feature = "f";
             p.loading_package = "l";
             p.loading_feature = "f";
             p.loading_plugin = "np.loader";
         },
         0, 0},
        {"settings package alone", [](VAVEreNetplayProfile &p) { p.settings_package = "s"; }, 0, 0},
        {"renderer option without renderer",
         [](VAVEreNetplayProfile &p) {
             // The settings half is complete, which leaves the absent renderer plug-in as the
             // reason for refusal.
             p.settings_package = "s";
             p.settings_feature = "f";
             p.renderer_option = "o";
             p.renderer_value = "v";
         },
         0, 0},
        {"loading without plug-in",
         [](VAVEreNetplayProfile &p) {
             p.loading_package = "l";
             p.loading_feature = "f";
         },
         0, 0},
    };
    for (const Case &c : cases) {
        // The cases reuse one address, and registering the address already held succeeds. Without
        // this reset, a case that ought to be refused could pass as a repeat of the one before.
        mod_netplay_reset_profile_for_tests();
        static VAVEreNetplayProfile profile;
        profile = base_profile();
        c.change(profile);
        EXPECT_EQ(psx_mod_register_netplay_profile(&profile), c.result) << c.name;
        // The registry hands back the caller's own pointer, not a copy. A profile must therefore
        // outlive its registration, which is why the tests declare theirs static.
        EXPECT_EQ(psx_mod_netplay_profile(), c.result ? &profile : nullptr) << c.name;
        if (c.result) EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << c.name;
    }

    mod_netplay_reset_profile_for_tests();
    // Both records have equal contents, so the refusal of the second shows that a repeat is
    // recognised by address and that the first registration holds until a reset.
    static VAVEreNetplayProfile first = base_profile(), second = base_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1) << "the same record again";
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0) << "a profile without aspect modes allows none, 0 included";
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "1.0");
    mod_netplay_reset_profile_for_tests();
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
}

TEST(ModNetplayProfile, SessionIdAndSessionGates) {
    mod_netplay_reset_profile_for_tests();
    // Without a profile the session id passes through unchanged. With the profile registered below
    // it is combined by exclusive or, so 0x12345678 becomes 0xF9764D8A.
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0) << "no profile to agree on";

    static VAVEreNetplayProfile profile = base_profile();
    profile.savestates = 0;
    profile.rollback = 0;
    profile.requires_texture_banks = 1;
    profile.state_digest = [] { return 0xfeedu; };
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u ^ 0xeb421bf2u);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    // The profile's savestate and digest settings take effect only while a title session is
    // active. Before set_active(1), savestates are still reported as supported and the digest as
    // absent, even though the record says otherwise.
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1) << "no title session yet";
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0xfeedu);
    psx_mod_netplay_set_active(0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0)
        << "neither settings nor loading";
    mod_netplay_reset_profile_for_tests();
}

TEST(ModNetplayProfile, ContentIdentityMatchesAnIndependentHash) {
    mod_netplay_reset_profile_for_tests();
    // Room for 64 hex digits and the terminating NUL.
    char out[65];
    const std::string upper = "ABCDEF" + std::string(58, '0');
    const std::string lower = "abcdef" + std::string(58, '0');
    ASSERT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_EQ(std::string(out), lower) << "without a profile the fingerprint itself, lowered";
    // The input must be exactly 64 hex digits: 63 are refused, and so is a full-length string that
    // starts with "g".
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(63, 'a').c_str(), out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity(("g" + std::string(63, 'a')).c_str(), out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity(nullptr, nullptr), 0);

    static VAVEreNetplayProfile profile = base_profile();
    profile.version = "2.5";
    profile.rollback = 1;
    profile.boot_skip = 1;
    profile.aspect_modes = 3;
    profile.renderer_plugin = "np.wide";
    profile.settings_package = "t.pkg";
    profile.settings_feature = "settings";
    profile.renderer_option = "zoom";
    profile.renderer_value = "3";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    // Mode mask 3 has bits 0 and 1 set, so aspect 1 is allowed. Choosing it moves the aspect away
    // from its starting value of 0 before the identity is hashed.
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    const std::string identity(64, 'e');
    // Given in upper case and read back in lower case. The hash below uses the lower-case form, so
    // peers that differ just in letter case still agree.
    ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'E').c_str()), 1);
    EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), identity);

#ifdef VX_PYTHON3
    // This half needs a Python path from the build and is left out when VX_PYTHON3 is not defined.
    const fs::path script = fresh("identity") / "identity.py";
    // Rebuilds the hashed bytes outside the C++ code, so a change in field order, separators or
    // flag bytes shows up as a mismatch. Each text field ends in a NUL, which keeps neighbours
    // apart: "ab","c" and "a","bc" give different bytes. The six flags have a fixed width and need
    // no separators. The stream is a temporary, so the script is closed before it is run.
    std::ofstream(script) << "import hashlib\n"
                             "z = b'\\0'\n"
                             "data = b'psx-trusted-netplay-profile-v1' + z + b'" + lower + "' + z\n"
                             "data += b'np.title' + z + b'2.5' + z + bytes([3, 1, 1, 0, 1, 0])\n"
                             "data += b'np.wide' + z\n"
                             "for t in [b't.pkg', b'settings', b'" + identity + "', b'np.wide', b'zoom', b'3']:\n"
                             "    data += t + z\n"
                             "print(hashlib.sha256(data).hexdigest())\n";
    const std::string golden = guarded_output(std::string(VX_PYTHON3) + " " + script.string());
    // Must come before the substr: output shorter than a digest means the script failed, and it is
    // then shown as the message. Taking 64 characters also drops the line end that print adds.
    ASSERT_GE(golden.size(), 64u) << golden;
    const std::string expected = golden.substr(0, 64);
    for (const std::string &fingerprint : {upper, lower}) {
        ASSERT_EQ(psx_mod_netplay_content_identity(fingerprint.c_str(), out), 1);
        EXPECT_EQ(std::string(out), expected) << fingerprint;
    }
#endif
    mod_netplay_reset_profile_for_tests();
}

namespace mod_netplay_test {

// Records the order in which the hooks run, so the test can see both who was called and where the
// chain stopped.
std::vector<std::string> g_hook_calls;

void title_entry(CPUState *, u32) { g_hook_calls.push_back("entry"); }
// Returning 1 claims the call: later hooks are skipped and the guest function body does not run.
int title_filter(CPUState *, u32) {
    g_hook_calls.push_back("filter");
    return 1;
}
// Registered after the filter, so it must not appear in the log.
void late_entry(CPUState *, u32) { g_hook_calls.push_back("late"); }

}  // namespace mod_netplay_test

TEST(ModNetplayProfile, TitleFiltersRunOfflineOnlyWithTheProbe) {
    // Offline, the hooks run when the variable is exactly "1"; "10" and "yes" do not count. In
    // netplay they run without the variable.
    struct Case {
        const char *probe;  // null: unset
        int netplay;
        bool runs;
    } cases[] = {{"1", 0, true}, {"10", 0, false}, {"yes", 0, false}, {nullptr, 0, false}, {nullptr, 1, true}};
    for (const Case &c : cases) {
        mod_netplay_reset_profile_for_tests();
        if (c.probe) ::setenv("PSX_GAME_FILTER_OFFLINE_PROBE", c.probe, 1);
        else ::unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        // The unary plus turns the lambda into a function pointer, which gives both branches of
        // the conditional a common type.
        mod_host_services().psx_netplay_active = c.netplay ? +[] { return 1; } : nullptr;
        // Address 0 is refused as a hook target.
        EXPECT_EQ(psx_game_register_netplay_function_entry(0, title_entry), 0);
        ASSERT_EQ(psx_game_register_netplay_function_entry(0x80012000u, title_entry), 1);
        // On the PlayStation, 0x00012000, 0x80012000 and 0xA0012000 are mirrors of the same
        // physical RAM. The filter registered under the first address must therefore fire for a
        // call at the second.
        ASSERT_EQ(psx_game_register_netplay_function_filter(0x00012000u, title_filter), 1);
        ASSERT_EQ(psx_game_register_netplay_function_entry(0xA0012000u, late_entry), 1);
        // Repeating the same address and function reports success without adding an entry, so the
        // count stays at three.
        ASSERT_EQ(psx_game_register_netplay_function_entry(0x80012000u, title_entry), 1) << "no second copy";
        EXPECT_EQ(mod_netplay_title_entry_hook_count(), 3);
        CPUState cpu{};
        // Register 31 is the MIPS return address. When the filter claims the call, pc is set from
        // it, as if the guest function had returned at once.
        cpu.gpr[31] = 0x80010040u;
        g_hook_calls.clear();
        EXPECT_EQ(psx_mod_function_entry(&cpu, 0x80012000u), c.runs ? 1 : 0) << (c.probe ? c.probe : "unset");
        if (c.runs) {
            EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"entry", "filter"})) << "the filter stops the rest";
            EXPECT_EQ(cpu.pc, 0x80010040u) << "the function returns to its caller";
        } else {
            EXPECT_TRUE(g_hook_calls.empty());
        }
    }
    ::unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    mod_host_services().psx_netplay_active = nullptr;
    mod_netplay_reset_profile_for_tests();
}

// ---- view features ----

TEST(ModNetplayView, OnlyRoleHoldingFeaturesThatLeaveTheGameAloneAreViewFeatures) {
    ModResolution plan;
    // The id is the same for each record, since the choice is made by package and feature, not by
    // plug-in id.
    const auto plugin = [](const std::string &package, const std::string &feature, bool role) {
        ModResolution::Plugin record;
        record.id = "x";
        record.package = package;
        record.feature = feature;
        record.local_view = role;
        return record;
    };
    // One case per rule: p/mixed drops out because one of its plug-ins has no role, p/writes
    // because the plan holds a write for it, and d/view because its package builds a derived disc.
    // a/first is listed last here but comes first in the result, which is sorted.
    plan.plugins = {plugin("p", "view", true),   plugin("p", "mixed", true), plugin("p", "mixed", false),
                    plugin("p", "writes", true), plugin("d", "view", true),  plugin("a", "first", true)};
    ModResolution::Write write;
    write.package = "p";
    write.feature = "writes";
    plan.writes = {write};
    // The record names just the package, and that is enough to rule out d's view feature.
    ModResolution::DerivedDisc derived;
    derived.package = "d";
    plan.derived_discs = {derived};
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"a/first", "p/view"}));
}

TEST(ModNetplayView, ViewOnlyKeepsOwnViewFeaturesAndLeavesTheSelection) {
    // A whole-package mod can change the shared game as much as a feature.
    ModPackage whole = whole_package("w.pkg");
    whole.plugins = {plugin_of("legacy", "np.whole")};
    NetplayRuntime runtime("view", {view_package(), whole});
    ASSERT_TRUE(runtime.manager().set_enabled("w.pkg", true));
    runtime.enable("v.pkg", "hud");
    runtime.enable("v.pkg", "cheat");
    runtime.enable("v.pkg", "host");
    const std::string before = runtime.enabled_text();
    // Starts with text in it, to show that success empties the error string instead of leaving it
    // alone.
    std::string error = "stale";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_view(runtime.disc, &error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "");
    EXPECT_NE(out.find("vexilcast: netplay keeps v.pkg/host for this player's own view only\n"), std::string::npos);
    EXPECT_NE(out.find("vexilcast: netplay keeps v.pkg/hud for this player's own view only\n"), std::string::npos);
    EXPECT_EQ(out.find("v.pkg/cheat"), std::string::npos);
    // cheat and the whole-package mod have plug-ins without a role and are left out, although the
    // user has them on. What remains follows the order of v.pkg's plug-in list.
    EXPECT_EQ(runtime.committed_plugins(), (std::vector<std::string>{"np.view", "np.host"}));
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
    EXPECT_EQ(runtime.enabled_text(), before) << "the user's selection is not touched";

    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(state().committed.plugins.empty());
}

TEST(ModNetplayView, AFailedOwnViewInstallPlaysVanillaAndKeepsTheReason) {
    ModPackage textures = targeted(package_of("t.hd"));
    // The feature starts switched on, so the commit tries to install it without an enable call.
    textures.features = {feature_of("tex", true)};
    textures.plugins = {plugin_of("tex", "psx.hd-textures", "local_view")};
    ModResource pack;
    pack.feature = "tex";
    pack.id = "pack";
    pack.format = "directory";
    pack.texture_game_id = kGame;
    // The test gives this resource no path, so the install cannot go through.
    textures.resources = {pack};
    // This id is not among those the fixture registers, so it is added here.
    mod_register_activation_plugin("psx.hd-textures", plugin_noop);
    NetplayRuntime runtime("view_fails", {textures});
    std::string error;
    testing::internal::CaptureStderr();
    // Returns true even though the view could not be installed: the session can go on without
    // mods. A caller who wants to tell the player has to look at the error text, not at the
    // result.
    EXPECT_TRUE(mod_runtime_commit_netplay_view(runtime.disc, &error));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(error, "");
    EXPECT_NE(err.find("vexilcast: netplay own-view mods unavailable (" + error + ")\n"), std::string::npos) << err;
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_TRUE(state().committed.plugins.empty()) << "vanilla";
}

// ---- lobby ----

TEST(ModNetplayLobby, AnOfferWithoutPackagesKeepsHostOnlyViewFeatures) {
    NetplayRuntime runtime("lobby_empty");
    runtime.enable("v.pkg", "hud");
    runtime.enable("v.pkg", "host");
    // Seeds a fingerprint from an earlier session, so the empty string checked below shows that
    // the commit cleared it.
    mod_runtime_set_session_plan_fp(std::string(64, 'd'));
    install_offer("", {});
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(runtime.disc, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    // hud holds the local_view role and is still dropped here, unlike in
    // mod_runtime_commit_netplay_view, which keeps both hud and host.
    EXPECT_EQ(runtime.committed_plugins(), (std::vector<std::string>{"np.host"}));
}

TEST(ModNetplayLobby, RefusalsLeaveTheSelectionAsItWas) {
    NetplayRuntime runtime("lobby_refused");
    runtime.enable("v.pkg", "cheat");
    const std::string before = runtime.enabled_text();
    const std::string previous_fp(64, 'b');
    // An empty fingerprint and a malformed one give the same message, since reading the offer
    // turns the malformed one into an empty string. In the last row 12 lies outside the 0 to 9
    // range of size.
    struct Case {
        const char *name;
        std::string fingerprint;
        std::vector<OfferRow> rows;
        std::string error;
    } cases[] = {
        {"no fingerprint", "", {{"v.pkg", "1.0.0", "hud"}}, "Netplay mod plan is missing its fingerprint."},
        {"not a fingerprint", "XYZ", {{"v.pkg", "1.0.0", "hud"}}, "Netplay mod plan is missing its fingerprint."},
        {"version not installed", std::string(64, 'a'), {{"v.pkg", "9.9.9", "hud"}}, "v.pkg 9.9.9 is not installed"},
        {"package not installed", std::string(64, 'a'), {{"w.pkg", "", "hud"}}, "w.pkg is not installed"},
        {"unknown feature", std::string(64, 'a'), {{"v.pkg", "1.0.0", "hud,nope=x~1"}},
         "v.pkg: unknown netplay feature nope"},
        {"bad option", std::string(64, 'a'), {{"v.pkg", "1.0.0", "hud=size~12"}}, "invalid feature option value"},
    };
    for (const Case &c : cases) {
        // Set again for each case, so a refusal that cleared or replaced the session fingerprint
        // would show up in that case.
        mod_runtime_set_session_plan_fp(previous_fp);
        install_offer(c.fingerprint, c.rows);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay(runtime.disc, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(runtime.enabled_text(), before) << c.name;
        EXPECT_EQ(mod_runtime_session_plan_fp(), previous_fp) << c.name;
    }
    // The fingerprint is filled to its last byte and has no terminator, so the commit must stop at
    // reading the record, before it looks at packages. The record is static because the callback
    // returns its address.
    mod_host_services().psx_lobby_match_caps = [] {
        static PsxLobbyMatchCaps torn{};
        torn.present = 1;
        std::memset(torn.fingerprint, 'a', sizeof torn.fingerprint);
        return static_cast<const PsxLobbyMatchCaps *>(&torn);
    };
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay(runtime.disc, &error));
    EXPECT_EQ(error, "Netplay mod offer is malformed.");
}

TEST(ModNetplayLobby, TheSelectionFollowsTheOfferExceptHostOnlyFeatures) {
    NetplayRuntime runtime("lobby_follow");
    runtime.enable("v.pkg", "cheat");
    runtime.enable("v.pkg", "host");
    const std::string before = runtime.enabled_text();
    // The host plays hud with size 4 and a (which needs b); its host-only feature is its own.
    const std::string fingerprint = [&] {
        const std::map<std::string, ModSelection> saved = runtime.manager().selections;
        runtime.enable("v.pkg", "cheat", false);
        runtime.enable("v.pkg", "hud");
        runtime.enable("v.pkg", "a");
        // EXPECT and not ASSERT, because this lambda returns a string and a fatal assertion needs
        // a void function.
        EXPECT_TRUE(runtime.manager().set_feature_option("v.pkg", "hud", "size", "4"));
        const std::string fp = mod_runtime_plan_fingerprint_portable(runtime.disc, nullptr);
        runtime.manager().selections = saved;
        return fp;
    }();
    ASSERT_EQ(fingerprint.size(), 64u);
    install_offer(fingerprint, {{"v.pkg", "1.0.0", "hud=size~4,a,b"}});
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_netplay(runtime.disc, &error)) << error;
    // cheat is switched off because the offer does not name it, while host stays on without being
    // named.
    EXPECT_EQ(runtime.enabled_text(), "v.pkg/hud v.pkg/host v.pkg/a v.pkg/b ") << "host-only stays as the user chose";
    EXPECT_EQ(runtime.manager().feature_option_value("v.pkg", "hud", "size"), "4");
    EXPECT_EQ(mod_runtime_session_plan_fp(), fingerprint);

    mod_runtime_end_netplay();
    EXPECT_EQ(runtime.enabled_text(), before) << "the offline selection is back";
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST(ModNetplayLobby, ACascadeThatNeverSettlesStopsAfterItsPasses) {
    NetplayRuntime runtime("lobby_cascade");
    // a is offered without b, which it needs: every pass turns a on and b
    // (with a) off again.
    install_offer(std::string(64, 'a'), {{"v.pkg", "1.0.0", "a"}});
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay(runtime.disc, &error));
    // A search anchored at position 0 makes this a prefix check. The message shows the first 16 of
    // the host's 64 digits; the digits for this machine are left unchecked.
    EXPECT_EQ(error.rfind("this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, "
                          "here ",
                          0),
              0u)
        << error;
    // Nothing was enabled beforehand, so an empty list shows that the passes which turned a on
    // have been rolled back.
    EXPECT_EQ(runtime.enabled_text(), "");
}

TEST(ModNetplayLobby, VerificationWithoutAReadableDiscNamesNoFingerprints) {
    NetplayRuntime runtime("verify");
    mod_runtime_set_session_plan_fp(std::string(64, 'a'));
    // Points the measured disc at a file that does not exist and drops the stored hash, so this
    // machine cannot work out its own fingerprint. The error then lacks the host and local digits
    // that a real mismatch reports.
    state().measured_disc_path = runtime.dir / "missing.iso";
    state().measured_disc_sha256.clear();
    std::string error;
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
}

// ---- LAN ----

TEST(ModNetplayLan, APortablePlanBecomesTheSessionFingerprint) {
    NetplayRuntime runtime("lan");
    runtime.enable("v.pkg", "hud");
    const std::string before = runtime.enabled_text();
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(runtime.disc, &error)) << error;
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    // With no lobby to supply a fingerprint, the session takes the one of the plan just committed
    // here.
    EXPECT_EQ(mod_runtime_session_plan_fp(), state().committed.fingerprint);
    // The commit sets the offline manager aside, and ending the session restores from it and
    // releases it.
    ASSERT_TRUE(offline_manager_before_netplay());
    mod_runtime_end_netplay();
    EXPECT_EQ(runtime.enabled_text(), before);
    EXPECT_FALSE(offline_manager_before_netplay());
}

TEST(ModNetplayLan, AResourceWithoutVerifiedBytesHasNoPortableFingerprint) {
    ModPackage package = view_package();
    // Has a path at run time but declares no hash for its contents, so two machines could not tell
    // whether they hold the same bytes. That is why the fingerprint comes back empty and the
    // commit is refused.
    ModResource resource;
    resource.feature = "hud";
    resource.id = "art";
    package.resources = {resource};
    NetplayRuntime runtime("lan_resource", {package});
    runtime.enable("v.pkg", "hud");
    const fs::path art = runtime.dir / "art.bin";
    std::ofstream(art) << "art";
    ASSERT_TRUE(runtime.manager().set_feature_resource_path("v.pkg", "hud", "art", art));
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(runtime.disc, nullptr), "");
    const std::string before = runtime.enabled_text();
    mod_runtime_set_session_plan_fp(std::string(64, 'b'));
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(runtime.disc, &error));
    EXPECT_NE(error, "");
    EXPECT_EQ(runtime.enabled_text(), before);
    EXPECT_EQ(mod_runtime_session_plan_fp(), std::string(64, 'b'));
    // A refused commit must not leave a saved manager behind, or a later end of session could
    // bring back an outdated selection.
    EXPECT_FALSE(offline_manager_before_netplay());
}

// ---- title commit ----

namespace mod_netplay_test {

// "t.pkg" with the settings feature and its options "2p" and "zoom", or "a" and "B".
ModPackage settings_package(bool letters = false) {
    ModPackage package = targeted(package_of("t.pkg"));
    package.features = {feature_of("settings"), feature_of("other")};
    if (letters)
        package.options = {integer_of("settings", "a", 0, 9, "0"), integer_of("settings", "B", 0, 9, "0")};
    else
        package.options = {integer_of("settings", "zoom", 1, 4, "1"), integer_of("settings", "2p", 0, 1, "0")};
    return package;
}

VAVEreNetplayProfile settings_profile() {
    VAVEreNetplayProfile profile = base_profile();
    profile.settings_package = "t.pkg";
    profile.settings_feature = "settings";
    return profile;
}

// The plug-in has no role, so the loader belongs to the shared plan and both sides have to agree
// on it.
ModPackage loading_package() {
    ModPackage package = targeted(package_of("l.pkg"));
    package.features = {feature_of("fast")};
    package.plugins = {plugin_of("fast", "np.loader")};
    return package;
}

}  // namespace mod_netplay_test

TEST(ModNetplayTitle, TheHostsSettingsAreAdoptedAndFingerprinted) {
    NetplayRuntime runtime("title_settings", {settings_package()});
    static VAVEreNetplayProfile profile = settings_profile();
    // Ties the renderer to a setting: np.wide joins the plan when the host's zoom equals 3.
    profile.renderer_plugin = "np.wide";
    profile.renderer_option = "zoom";
    profile.renderer_value = "3";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    const std::string golden = "7e04995f5b98d123c9f1f0e45d88f3b06c3d35af41d5975a0cda8e9bb85e9349";
    std::string fingerprint, error;
    // The fingerprint in this offer is a placeholder of the right form. The function computes the
    // settings fingerprint from the option values, and the next offer then carries that result.
    install_offer(std::string(64, 'a'), {{"t.pkg", "1.0.0", "settings=zoom~3+2p~1"}});
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(offer_record().get(), fingerprint, &error)) << error;
    EXPECT_EQ(fingerprint, golden);

    install_offer(golden, {{"t.pkg", "1.0.0", "settings=zoom~3+2p~1"}});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_for_netplay(runtime.disc, &error)) << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vexilcast: title netplay profile 1.0 (np.title)\n"), std::string::npos);
    EXPECT_EQ(runtime.committed_plugins(), (std::vector<std::string>{"np.title", "np.wide"})) << "zoom 3 is wide";
    char identity[65];
    // Here the committed fingerprint is the content identity computed with no mod fingerprint. The
    // agreed settings enter it through the options identity set during the commit, not through the
    // session plan fingerprint, which stays empty.
    ASSERT_EQ(psx_mod_netplay_content_identity("", identity), 1);
    EXPECT_EQ(state().committed.fingerprint, identity);
    EXPECT_EQ(std::string(psx_mod_netplay_options_identity()), golden);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(runtime.enabled_text(), "") << "the settings plan never touches the selection";

    // Keeps the fingerprint made for zoom 3 but offers zoom 2, so the two disagree. The refusal
    // also ends the title session that the previous commit had started.
    install_offer(golden, {{"t.pkg", "1.0.0", "settings=zoom~2+2p~1"}});
    EXPECT_FALSE(mod_runtime_commit_netplay(runtime.disc, &error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

TEST(ModNetplayTitle, SettingsListOptionsInByteOrder) {
    NetplayRuntime runtime("title_order", {settings_package(true)});
    static VAVEreNetplayProfile profile = settings_profile();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    std::string fingerprint, error;
    // Only B is offered. The option a enters the hash with its default of 0, so options left out
    // of an offer still count.
    install_offer(std::string(64, 'a'), {{"t.pkg", "1.0.0", "settings=B~2"}});
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(offer_record().get(), fingerprint, &error)) << error;
    // "B=2\na=0\n": upper-case sorts first.
    EXPECT_EQ(fingerprint, "93a4748b1094aa2e54886f3ba8366b448d27c00ffe591ed723a1eddc72480416");
    // A settings profile needs the host's package entry. This differs from a loading profile,
    // where an offer without packages selects the original loader.
    install_offer(std::string(64, 'a'), {});
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(offer_record().get(), fingerprint, &error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");
}

TEST(ModNetplayTitle, RefusedOffersAndPlans) {
    // The first four rows use a loading profile, the last two a settings profile. The "differs"
    // row has a well-formed offer and a clean loader, so it gets as far as the fingerprint
    // comparison and fails there.
    struct Case {
        const char *name;
        bool loading;
        std::vector<OfferRow> rows;
        bool loading_writes;
        std::string error;
    } cases[] = {
        {"two loading packages", true, {{"l.pkg", "1.0.0", "fast"}, {"t.pkg", "1.0.0", "settings"}}, false,
         "Unsupported mod in the title netplay loading plan"},
        {"loading with options", true, {{"l.pkg", "1.0.0", "fast=x~1"}}, false,
         "Unsupported mod in the title netplay loading plan"},
        {"loading plan with a write", true, {{"l.pkg", "1.0.0", "fast"}}, true,
         "Title loading option must resolve to its native plugin"},
        {"loading plan differs", true, {{"l.pkg", "1.0.0", "fast"}}, false,
         "Title loading option differs from the host's verified plan"},
        {"two feature tokens", false, {{"t.pkg", "1.0.0", "settings,other"}}, false,
         "Title netplay profile accepts only its declared settings feature"},
        {"another package", false, {{"l.pkg", "1.0.0", "settings"}}, false,
         "Title netplay profile accepts only its declared settings package"},
    };
    for (const Case &c : cases) {
        ModPackage loader = loading_package();
        if (c.loading_writes) {
            // A one-byte patch makes the loading feature resolve to more than its native plug-in,
            // which is the condition this case tests.
            ModPatch patch;
            patch.feature = "fast";
            patch.offset = 0x80010000;
            patch.expected = {0};
            patch.replace = {1};
            loader.patches = {patch};
        }
        NetplayRuntime runtime(std::string("title_refused"), {settings_package(), loader});
        static VAVEreNetplayProfile profile;
        // Assigned anew each time, so fields set by a loading case do not carry over into a
        // settings case.
        profile = base_profile();
        if (c.loading) {
            profile.loading_package = "l.pkg";
            profile.loading_feature = "fast";
            profile.loading_plugin = "np.loader";
        } else {
            profile.settings_package = "t.pkg";
            profile.settings_feature = "settings";
        }
        ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1) << c.name;
        // Gives the selection something to lose; with an empty one, the comparison at the end
        // would prove little.
        runtime.enable("t.pkg", "other");
        const std::string before = runtime.enabled_text();
        install_offer(std::string(64, 'a'), c.rows);
        std::string error;
        // Goes through the direct entry point, which shows that a registered title profile and its
        // offer rules apply there as well as in the lobby path.
        EXPECT_FALSE(mod_runtime_commit_for_direct_netplay(runtime.disc, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(psx_mod_netplay_is_active(), 0) << c.name;
        EXPECT_EQ(runtime.enabled_text(), before) << c.name;
    }
}

TEST(ModNetplayTitle, ALoadingProfileTakesTheHostsChoiceAndTheNextOfflineCommitRestoresTheSelection) {
    NetplayRuntime runtime("title_loading", {settings_package(), loading_package()});
    static VAVEreNetplayProfile profile = base_profile();
    profile.loading_package = "l.pkg";
    profile.loading_feature = "fast";
    profile.loading_plugin = "np.loader";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    runtime.enable("t.pkg", "other");
    ASSERT_TRUE(runtime.manager().select_version("l.pkg", "1.0.0"));
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(runtime.disc, &error, true)) << error;
    // Kept so that the offline plan can be recognised when it is installed again after the failed
    // title commit.
    const std::string offline_fp = state().committed.fingerprint;
    const std::string before = runtime.enabled_text();

    // The host plays with the fast loader: its plan fingerprint is the one
    // of the loading selection with the feature on.
    runtime.enable("l.pkg", "fast");
    // t.pkg/other is still on while this is measured, yet the title commit runs with l.pkg/fast
    // alone and must match. A feature that adds nothing to the plan therefore leaves the portable
    // fingerprint unchanged.
    const std::string host_fp = mod_runtime_plan_fingerprint_portable(runtime.disc, nullptr);
    runtime.enable("l.pkg", "fast", false);
    ASSERT_EQ(host_fp.size(), 64u);

    // A failed title commit has already cleared the plan and leaves the selection.
    install_offer(std::string(64, 'a'), {{"l.pkg", "1.0.0", "fast"}});
    // The fingerprint of repeated a's cannot match the resolved loading plan. Callers should
    // expect the active plan to be gone after such a failure and commit offline again to get it
    // back.
    EXPECT_FALSE(mod_runtime_commit_netplay(runtime.disc, &error));
    EXPECT_TRUE(state().committed.plugins.empty());
    EXPECT_EQ(runtime.enabled_text(), before);
    ASSERT_TRUE(mod_runtime_commit(runtime.disc, &error, true)) << error;
    EXPECT_EQ(state().committed.fingerprint, offline_fp) << "the next offline commit installs it again";

    install_offer(host_fp, {{"l.pkg", "1.0.0", "fast"}});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay(runtime.disc, &error)) << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vexilcast: title netplay loading = resident assets\n"), std::string::npos);
    // The loader comes before the title's simulation plug-in, and the comparison checks that
    // order.
    EXPECT_EQ(runtime.committed_plugins(), (std::vector<std::string>{"np.loader", "np.title"}));
    EXPECT_EQ(mod_runtime_session_plan_fp(), host_fp);
    EXPECT_EQ(psx_mod_netplay_loading(), 1);
    // During the session the loading feature stands alone: t.pkg/other, which the user had on, is
    // off until mod_runtime_end_netplay.
    EXPECT_EQ(runtime.enabled_text(), "l.pkg/fast ");

    mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(runtime.enabled_text(), before) << "the offline selection is back";

    install_offer(host_fp, {});
    ASSERT_TRUE(mod_runtime_commit_netplay(runtime.disc, &error)) << error;
    EXPECT_EQ(psx_mod_netplay_loading(), 0) << "no package offered: the original loader";
    EXPECT_EQ(runtime.committed_plugins(), (std::vector<std::string>{"np.title"}));
    mod_runtime_end_netplay();
}

TEST(ModNetplayTitle, AProfileWithoutFeaturesCommitsItsVersion) {
    NetplayRuntime runtime("title_plain");
    static VAVEreNetplayProfile profile = base_profile();
    // Mask 1 allows aspect 0 and nothing else, so the renderer plug-in is declared but does not
    // join the plan.
    profile.aspect_modes = 1;
    profile.renderer_plugin = "np.wide";
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    std::string error;
    // Even the own-view entry point commits the title profile once one is registered. With no
    // settings or loading to agree on, the committed fingerprint is the bare version text, not a
    // 64-digit hash.
    ASSERT_TRUE(mod_runtime_commit_netplay_view(runtime.disc, &error)) << error;
    EXPECT_EQ(state().committed.fingerprint, "1.0");
    EXPECT_EQ(runtime.committed_plugins(), (std::vector<std::string>{"np.title"})) << "aspect mode 0 is not wide";
    // The profile declares neither a settings nor a loading package, so an offer that names a
    // package is refused whatever its contents.
    install_offer(std::string(64, 'a'), {{"v.pkg", "1.0.0", "hud"}});
    EXPECT_FALSE(mod_runtime_commit_netplay(runtime.disc, &error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    mod_runtime_end_netplay();
}
