// The mod snapshot blob: the registration table, blobs built byte by byte
// here and checked against one table of faults, capture with providers that
// change under it, the layout cookie against an independent FNV-1a, loaded
// observers, and which names take part during a title netplay session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mod_netplay.h"
#include "mod_plan_util.h"
#include "mod_runtime.h"
#include "mod_snapshot.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_snapshot_test {

namespace fs = std::filesystem;

// A runtime whose committed plan takes part with these packages.
void commit_packages(const std::vector<std::string> &ids) {
    mod_plan_util::commit_direct_plan("vx_mod_snapshot_", {}, ids);
}

// One test provider: its payload, what it last read and how it answers.
struct TestProvider {
    // Payload is what the provider will write out. Restored is filled by read alone, so a test can
    // tell bytes that came back from a blob from bytes that were there before.
    std::vector<u8> payload;
    std::vector<u8> restored = {};
    int reads = 0;
    int size_calls = 0;
    bool size_drifts = false;  // answers one byte more from the second call on
    bool accepts = true;
    bool write_fails = false;
    int ready = 1;
};
TestProvider g_demo, g_idle;
int g_guard_accepts = 1;

// The descriptor holds plain function pointers, so its lambdas can't capture anything. Taking the
// provider as a reference template argument gives each global its own set of functions, and they
// look at its state when called, so a test can change a provider after registering it.
template <TestProvider &P>
PsxModSnapshotProvider provider_of(u32 version) {
    // The call counter moves only while size_drifts is set, because && stops early. With 3 payload
    // bytes and the flag on, the first call answers 3 and later ones answer 4.
    return {version,
            [] { return u32(P.payload.size()) + (P.size_drifts && P.size_calls++ > 0 ? 1u : 0u); },
            [](u8 *destination, u32 size) {
                // A size other than the present payload length is refused before the copy, so the
                // memcpy neither reads past the payload nor writes past the size it was given.
                if (P.write_fails || size != P.payload.size()) return 0;
                std::memcpy(destination, P.payload.data(), size);
                return 1;
            },
            [](const u8 *, u32) { return P.accepts ? 1 : 0; },
            [](const u8 *bytes, u32 size) {
                // The bytes are copied, so restored stays usable after the blob they came from is
                // freed.
                P.restored.assign(bytes, bytes + size);
                ++P.reads;
            },
            [] { return P.ready; }};
}

// Registers "demo.snap" (active) and "idle.snap" (never active), both version 1.
void register_demo_pair() {
    // Starts from an empty registry, otherwise names left by an earlier test would be refused as
    // taken. Assigning whole new TestProvider values also clears counters and fault flags.
    mod_snapshot_reset_for_tests();
    g_demo = TestProvider{{1, 2, 3, 4, 5}};
    g_idle = TestProvider{{9}};
    g_guard_accepts = 1;
    // Static, so the descriptors outlive this call. They hold no payload themselves and work for
    // each test that comes through here.
    static const PsxModSnapshotProvider demo = provider_of<g_demo>(1), idle = provider_of<g_idle>(1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("demo.snap", &demo), 1);
    ASSERT_EQ(psx_mod_register_snapshot_provider("idle.snap", &idle), 1);
    // Only demo.snap is in the plan. idle.snap stays registered but inactive, which is what the
    // tests for skipped and refused records rely on.
    commit_packages({"demo.snap"});
}

int guard_validate(const u8 *, u32) { return g_guard_accepts; }

// A blob put together field by field.
struct Blob {
    std::vector<u8> bytes;
    Blob &word(u32 value) {
        // Writes the low byte first, whatever the host's byte order: 97 becomes 61 00 00 00 in
        // hex.
        for (int i = 0; i < 4; ++i) bytes.push_back(u8(value >> (8 * i)));
        return *this;
    }
    // Four words, 16 bytes. The defaults make a valid header, and count is taken as given rather
    // than worked out from the records, so a test can make the two disagree.
    Blob &header(u32 count, u32 magic = 0x504E534Du, u32 version = 1, u32 reserved = 0) {
        return word(magic).word(version).word(count).word(reserved);
    }
    // A 12-byte head (version, name length, payload length), then the name without a terminator
    // and the payload, with no padding. "demo.snap" with 3 bytes takes 12 + 9 + 3 = 24 bytes.
    Blob &record(u32 version, const std::string &name, const std::vector<u8> &payload) {
        word(version).word(u32(name.size())).word(u32(payload.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
};

// The 32-bit form: xor the byte in first, then multiply, with unsigned wraparound doing the
// modulo. Swapping the two steps would give a different hash.
u32 fnv1a(const std::vector<u8> &bytes) {
    u32 hash = 2166136261u;
    for (u8 b : bytes) hash = (hash ^ b) * 16777619u;
    return hash;
}

// What one name adds to the cookie: the name, a zero byte that keeps it apart from what follows,
// and the version low byte first. "demo.snap" gives 9 + 1 + 4 = 14 bytes.
std::vector<u8> cookie_bytes(const std::string &name, u32 version) {
    std::vector<u8> out(name.begin(), name.end());
    out.push_back(0);
    for (int i = 0; i < 4; ++i) out.push_back(u8(version >> (8 * i)));
    return out;
}

int g_observed = 0;
void observe(const u8 *, size_t) { ++g_observed; }

}  // namespace mod_snapshot_test

using namespace mod_snapshot_test;

TEST(ModSnapshotRegistry, NamesFollowTheIdRuleAndTakenNamesAndFullTablesRefuse) {
    mod_snapshot_reset_for_tests();
    static const PsxModSnapshotProvider provider = provider_of<g_demo>(1);
    // The accepted names stay registered. "ok_name-1.x" is needed again below, where a guard asks
    // for the same name.
    const struct {
        std::string name;
        int added;
    } names[] = {{std::string(96, 'a'), 1},
                 {std::string(97, 'b'), 0},
                 {"Upper.case", 0},
                 {"a/b", 0},
                 {".lead", 0},
                 {"trail.", 0},
                 {"", 0},
                 {"ok_name-1.x", 1}};
    for (const auto &c : names)
        EXPECT_EQ(psx_mod_register_snapshot_provider(c.name.c_str(), &provider), c.added) << c.name;
    EXPECT_EQ(psx_mod_register_snapshot_provider(nullptr, &provider), 0);
    EXPECT_EQ(psx_mod_register_snapshot_provider("no.descriptor", nullptr), 0);
    // A copy of a good descriptor with one field spoiled, so the refusal can only come from that
    // field.
    PsxModSnapshotProvider versionless = provider;
    versionless.version = 0;
    EXPECT_EQ(psx_mod_register_snapshot_provider("no.version", &versionless), 0);
    PsxModSnapshotProvider readless = provider;
    readless.read = nullptr;
    EXPECT_EQ(psx_mod_register_snapshot_provider("no.read", &readless), 0);

    // One namespace for both kinds.
    EXPECT_EQ(psx_mod_register_snapshot_guard("ok_name-1.x", nullptr, 0, nullptr), 0) << "taken by a provider";
    ASSERT_EQ(psx_mod_register_snapshot_guard(
                  "gate.only", [] { return 1; }, 0, nullptr),
              1);
    EXPECT_EQ(psx_mod_register_snapshot_provider("gate.only", &provider), 0) << "taken by a guard";
    EXPECT_EQ(psx_mod_register_snapshot_guard("half.one", nullptr, 2, nullptr), 0) << "a version without validate";
    EXPECT_EQ(psx_mod_register_snapshot_guard("half.two", nullptr, 0, guard_validate), 0) << "validate at version 0";
    // Names old.0 to old.7 fill the eight places for versioned guards. gate.only has version 0 and
    // takes none of them.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(psx_mod_register_snapshot_guard(("old." + std::to_string(i)).c_str(), nullptr, 3, guard_validate), 1);
    EXPECT_EQ(psx_mod_register_snapshot_guard("old.8", nullptr, 3, guard_validate), 0) << "the ninth versioned guard";
    EXPECT_EQ(psx_mod_register_snapshot_guard("gate.two", nullptr, 0, nullptr), 1) << "unversioned guards still fit";
    // The empty body is intended: registering happens in the condition, and the loop ends at the
    // first refusal. Twelve entries exist by now (two providers, gate.only, eight versioned
    // guards, gate.two), so 52 more reach 64.
    for (int i = 0; psx_mod_register_snapshot_guard(("fill." + std::to_string(i)).c_str(), nullptr, 0, nullptr); ++i) {
    }
    EXPECT_EQ(psx_mod_register_snapshot_provider("one.more", &provider), 0) << "64 entries at most";

    // This succeeds with the provider and guard table full, so observers don't use up its entries.
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("watch", observe), 1);
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("watch", observe), 0) << "observers have their own names";
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("watch.none", nullptr), 0);
    EXPECT_EQ(psx_mod_register_snapshot_loaded_observer("Watch", observe), 0);
    mod_snapshot_reset_for_tests();
}

TEST(ModSnapshotCookie, MatchesAnIndependentFnv1aAndAcceptsOlderGuardLayouts) {
    mod_snapshot_reset_for_tests();
    commit_packages({"demo.snap"});
    // A pointer that is never dereferenced and a size of 7, both plainly wrong, so the checks
    // below prove that capture itself wrote null and 0. Having nothing to save counts as success.
    u8 *blob = reinterpret_cast<u8 *>(1);
    size_t size = 7;
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u) << "no registrations";
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 1);
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);

    static const PsxModSnapshotProvider demo = provider_of<g_demo>(1);
    g_demo = TestProvider{{1, 2, 3}};
    ASSERT_EQ(psx_mod_register_snapshot_provider("demo.snap", &demo), 1);
    commit_packages({"other.pkg"});
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), 0u) << "registered but not taking part";
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
    EXPECT_EQ(blob, nullptr);

    commit_packages({"demo.snap"});
    const u32 plain = fnv1a(cookie_bytes("demo.snap", 1));
    // Pins the helper to a fixed number first. Without this, a mistake shared by the helper and
    // the code under test would go unnoticed.
    ASSERT_EQ(plain, 0xB9E834B5u) << "the Python reference";
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), plain);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(plain), 1);
    // The guard's bytes go first because the layout is hashed in name order, and "a.guard" sorts
    // before "demo.snap". The hash runs over 12 + 14 = 26 bytes.
    std::vector<u8> guarded = cookie_bytes("a.guard", 2);
    const std::vector<u8> demo_bytes = cookie_bytes("demo.snap", 1);
    guarded.insert(guarded.end(), demo_bytes.begin(), demo_bytes.end());
    ASSERT_EQ(fnv1a(guarded), 0x6781486Fu);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0x6781486Fu), 0) << "no guard: only the plain layout";
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0), 0);

    // a.guard isn't in the committed plan, yet once it is registered the layout that includes it
    // is accepted. A versioned guard widens what can be loaded without changing what is written.
    ASSERT_EQ(psx_mod_register_snapshot_guard("a.guard", nullptr, 2, guard_validate), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), plain) << "the cookie written names the providers alone";
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(plain), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0x6781486Fu), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie_matches(0x12345678u), 0);
    mod_snapshot_reset_for_tests();
}

TEST(ModSnapshotBlob, EveryFaultMakesTheBlobInvalidAndReadingIgnoresIt) {
    register_demo_pair();
    ASSERT_EQ(psx_mod_register_snapshot_guard("a.guard", nullptr, 2, guard_validate), 1);
    ASSERT_EQ(psx_mod_register_snapshot_guard("gate.x", nullptr, 0, nullptr), 1);
    const std::vector<u8> mine = {7, 7, 7};
    // The chain yields a reference to a temporary, but the lambda's deduced return type drops the
    // reference, so a copy is returned. Each call builds a fresh blob.
    const auto valid = [&] { return Blob().header(2).record(2, "a.guard", {0xAA}).record(1, "demo.snap", mine); };
    const auto one = [&] { return Blob().header(1).record(1, "demo.snap", mine); };
    struct Case {
        const char *fault;
        std::vector<u8> blob;
        int valid;
    };
    // The faulty blobs keep the rest in order where they can, so one rule is tested at a time.
    // "zz.top", "gate.x" and "idle.snap" sort after "demo.snap", for instance, so they aren't
    // refused for their order. The guard's record may be left out; the active provider's may not.
    std::vector<Case> cases = {
        {"provider and versioned guard", valid().bytes, 1},
        {"the provider alone", one().bytes, 1},
        {"the active provider's record missing", Blob().header(1).record(2, "a.guard", {}).bytes, 0},
        {"an inactive provider's record",
         Blob().header(2).record(1, "demo.snap", mine).record(1, "idle.snap", {}).bytes, 0},
        {"two records out of name order", Blob().header(2).record(1, "demo.snap", mine).record(2, "a.guard", {}).bytes,
         0},
        {"the same record twice", Blob().header(2).record(1, "demo.snap", mine).record(1, "demo.snap", mine).bytes, 0},
        {"a trailing byte", one().word(0).bytes, 0},
        {"wrong magic", Blob().header(1, 0x504E534Eu).record(1, "demo.snap", mine).bytes, 0},
        {"format version 2", Blob().header(1, 0x504E534Du, 2).record(1, "demo.snap", mine).bytes, 0},
        {"reserved word set", Blob().header(1, 0x504E534Du, 1, 1).record(1, "demo.snap", mine).bytes, 0},
        {"no records", Blob().header(0).bytes, 0},
        {"65 records", Blob().header(65).record(1, "demo.snap", mine).bytes, 0},
        {"record version other than registered", Blob().header(1).record(2, "demo.snap", mine).bytes, 0},
        {"unregistered name", Blob().header(2).record(1, "demo.snap", mine).record(1, "zz.top", {}).bytes, 0},
        {"a guard without a version", Blob().header(2).record(1, "demo.snap", mine).record(0, "gate.x", {}).bytes, 0},
        {"name length 0", Blob().header(1).word(1).word(0).word(0).bytes, 0},
        {"name length 97", Blob().header(1).word(1).word(97).word(0).bytes, 0},
        {"name past the end", Blob().header(1).word(1).word(9).word(0).bytes, 0},
        {"a cut record head", Blob().header(1).word(1).bytes, 0},
        {"just a header", Blob().header(1).bytes, 0},
        {"15 bytes", std::vector<u8>(15, 0), 0},
    };
    std::vector<u8> past = one().bytes;
    // The record's version and name length fill the first eight bytes after the header, so this is
    // the low byte of the payload length. It goes from 3 to 4 while only 3 bytes follow.
    past[kModSnapshotHeaderBytes + 8] = 4;  // payload length one past the end
    cases.push_back({"payload past the end", past, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(psx_mod_snapshot_validate(c.blob.data(), c.blob.size()), c.valid);
        // Cleared for each case, so the valid column doubles as the expected number of reads: 1
        // for a good blob, 0 for a bad one.
        g_demo.reads = 0;
        psx_mod_snapshot_read(c.blob.data(), c.blob.size());
        EXPECT_EQ(g_demo.reads, c.valid) << "reading follows the same parse";
    }
    EXPECT_EQ(psx_mod_snapshot_validate(nullptr, 16), 0);

    // Each record's own check counts; reading skips the guard's.
    g_guard_accepts = 0;
    // valid() runs twice here. Both temporaries live until the whole expression ends, and they are
    // equal, so the pointer and the size agree.
    EXPECT_EQ(psx_mod_snapshot_validate(valid().bytes.data(), valid().bytes.size()), 0) << "the guard refuses";
    g_guard_accepts = 1;
    g_demo.accepts = false;
    EXPECT_EQ(psx_mod_snapshot_validate(valid().bytes.data(), valid().bytes.size()), 0) << "the provider refuses";
    g_demo.accepts = true;
    g_demo.reads = 0;
    psx_mod_snapshot_read(valid().bytes.data(), valid().bytes.size());
    EXPECT_EQ(g_demo.reads, 1);
    EXPECT_EQ(g_demo.restored, mine);
    mod_snapshot_reset_for_tests();
}

TEST(ModSnapshotCapture, BlobsRoundTripAndAnythingThatMovesFailsTheCapture) {
    register_demo_pair();
    u8 *blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
    ASSERT_NE(blob, nullptr);
    // 16 + 12 + 9 + 5 = 42 bytes, with no record for idle.snap.
    const Blob expected = Blob().header(1).record(1, "demo.snap", {1, 2, 3, 4, 5});
    EXPECT_EQ(std::vector<u8>(blob, blob + size), expected.bytes) << "only the active provider";
    // Changed after the capture, so the five bytes that come back must be from the blob and not
    // from the provider's current payload.
    g_demo.payload = {0};
    psx_mod_snapshot_read(blob, size);
    EXPECT_EQ(g_demo.restored, (std::vector<u8>{1, 2, 3, 4, 5}));
    // The caller owns a captured blob and releases it with free.
    std::free(blob);

    EXPECT_EQ(psx_mod_snapshot_capture(nullptr, &size), 0);
    const struct {
        const char *change;
        void (*apply)();
    } faults[] = {
        {"size answers differently the second time", [] { g_demo.size_drifts = true; }},
        {"write fails", [] { g_demo.write_fails = true; }},
        {"its gate is closed", [] { g_demo.ready = 0; }},
        {"its own check refuses what it wrote", [] { g_demo.accepts = false; }},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.change);
        // A new provider for each case, so faults don't add up and size_calls starts at 0. The
        // drift case needs that: it answers 3 first and 4 after.
        g_demo = TestProvider{{1, 2, 3}};
        f.apply();
        // Stale values again: a failed capture must clear both, so that a caller is left with no
        // pointer to free.
        blob = reinterpret_cast<u8 *>(1);
        size = 9;
        EXPECT_EQ(psx_mod_snapshot_capture(&blob, &size), 0);
        EXPECT_EQ(blob, nullptr);
        EXPECT_EQ(size, 0u);
    }
    g_demo = TestProvider{{1}};
    g_demo.ready = 0;
    EXPECT_EQ(psx_mod_snapshot_ready(), 0);
    // The gates are now swapped: the inactive provider's is closed and the active one's is open.
    g_idle.ready = 0;
    g_demo.ready = 1;
    EXPECT_EQ(psx_mod_snapshot_ready(), 1) << "an inactive provider's gate is not asked";

    // 16 MiB whole at most.
    g_demo.payload.assign(kModSnapshotMaxBytes - 16 - 12 - 9, 0x5A);
    ASSERT_EQ(psx_mod_snapshot_capture(&blob, &size), 1);
    EXPECT_EQ(size, kModSnapshotMaxBytes);
    std::free(blob);
    g_demo.payload.push_back(0);
    EXPECT_EQ(psx_mod_snapshot_capture(&blob, &size), 0);
    mod_snapshot_reset_for_tests();
}

TEST(ModSnapshotObservers, OneCallPerCallbackForActiveNames) {
    mod_snapshot_reset_for_tests();
    commit_packages({"a.pkg", "b.pkg", "c.pkg"});
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("a.pkg", observe), 1);
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("b.pkg", observe), 1);
    // A static can be named in a lambda without capturing it, so the lambdas below still convert
    // to plain function pointers.
    static int other = 0;
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("c.pkg", [](const u8 *, size_t) { ++other; }), 1);
    // Adds 100 rather than 1, so a wrong call to the inactive name would show as 101 and couldn't
    // be mistaken for a second call to c.pkg's observer.
    ASSERT_EQ(psx_mod_register_snapshot_loaded_observer("idle.pkg", [](const u8 *, size_t) { other += 100; }), 1);
    const u8 container[4] = {1, 2, 3, 4};
    g_observed = other = 0;
    psx_mod_snapshot_notify_loaded(container, sizeof container);
    EXPECT_EQ(g_observed, 1) << "two names, one callback";
    EXPECT_EQ(other, 1) << "the inactive name is not told";
    // An empty container or a null pointer tells nobody, so the count stays at 1.
    psx_mod_snapshot_notify_loaded(container, 0);
    psx_mod_snapshot_notify_loaded(nullptr, 4);
    EXPECT_EQ(g_observed, 1);
    mod_snapshot_reset_for_tests();
}

TEST(ModSnapshotActivity, TitleNetplayTakesOnlyTheSimulationPluginAndOwnViewNothing) {
    register_demo_pair();
    // Borrows g_idle's state under another name and version, which is why the blob below carries
    // the single byte 9.
    static const PsxModSnapshotProvider sim = provider_of<g_idle>(4);
    ASSERT_EQ(psx_mod_register_snapshot_provider("np.sim", &sim), 1);
    EXPECT_EQ(mod_runtime_snapshot_package_active("demo.snap"), 1);
    EXPECT_EQ(mod_runtime_snapshot_package_active("np.sim"), 0);

    static VAVEreNetplayProfile profile{};
    profile.simulation_plugin = "np.sim";
    profile.version = "1.0";
    mod_netplay_reset_profile_for_tests();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    // From here the active package comes from the profile's simulation plugin and not from the
    // plan. The cookie and the validation must follow that switch as well.
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(mod_runtime_snapshot_package_active("demo.snap"), 0) << "a plan package, but a title session";
    EXPECT_EQ(mod_runtime_snapshot_package_active("np.sim"), 1);
    EXPECT_EQ(psx_mod_snapshot_layout_cookie(), fnv1a(cookie_bytes("np.sim", 4)));
    const Blob sim_blob = Blob().header(1).record(4, "np.sim", {9});
    EXPECT_EQ(psx_mod_snapshot_validate(sim_blob.bytes.data(), sim_blob.bytes.size()), 1);
    const Blob demo_blob = Blob().header(1).record(1, "demo.snap", {1});
    EXPECT_EQ(psx_mod_snapshot_validate(demo_blob.bytes.data(), demo_blob.bytes.size()), 0);
    // The session has to end before the next checks, or demo.snap would be inactive for that
    // reason already and they would prove nothing.
    psx_mod_netplay_set_active(0);
    mod_netplay_reset_profile_for_tests();

    state().netplay_own_view = true;
    EXPECT_EQ(mod_runtime_snapshot_package_active("demo.snap"), 0) << "own-view mods keep no state";
    // Put back before the plan is marked as failed, so the last refusal comes from the plan alone.
    state().netplay_own_view = false;
    state().committed.ok = false;
    EXPECT_EQ(mod_runtime_snapshot_package_active("demo.snap"), 0);
    mod_snapshot_reset_for_tests();
}
