#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_guard.h"
#include "codegen_release_util.h"
#include "vexilcast_codegen_host.h"

namespace vexilcast_codegen_host_install_test {

namespace fs = std::filesystem;
using namespace vx_codegen;
using namespace codegen_test_util;

// SetUp unsets each of these, so a user's own settings cannot steer where the host looks or what
// it accepts. A test that needs one adds a further entry to saved_ afterwards. HOME, TMPDIR, PATH
// and the download location are not listed because SetUp gives them values of its own.
const char *const kVariables[] = {"HADROVA_TOOLCHAIN_CACHE",
                                  "HADROVA_DATA_HOME",
                                  "LOCALAPPDATA",
                                  "XDG_DATA_HOME",
                                  "HADROVA_TOOLCHAIN_DIR",
                                  "VEXILCAST_TOOLCHAIN_DIR",
                                  "TOOLCHAIN_DIR",
                                  "KVT_TOOLCHAIN_DIR",
                                  "HADROVA_TOOLCHAIN_MIN_VERSION",
                                  "CMAKE",
                                  "HADROVA_PYTHON",
                                  "CMAKE_PREFIX_PATH",
                                  "ZLIB_ROOT",
                                  "HADROVA_TOOLCHAIN_RELEASE_API",
                                  "HADROVA_TOOLCHAIN_REPO",
                                  "HADROVA_TOOLCHAIN_SKIP_UPDATE",
                                  "HADROVA_TOOLCHAIN_STALL_SECONDS"};

// Used both for the host's setting and for the folders on the server. Several tests spell the same
// path out in request lines and routes, so these have to change together.
constexpr const char *kRepo = "hadrova/toolchain";

// Collects what the host reports. The callback is static and gets the object back through the user
// pointer; a null text is stored as an empty string, since a std::string cannot be built from
// null.
struct Progress {
    std::vector<std::pair<float, std::string>> steps;
    static void record(void *user, float fraction, const char *text) {
        static_cast<Progress *>(user)->steps.emplace_back(fraction, text ? text : "");
    }
};

// HOME, TMPDIR and the project in the case folder; nothing reaches past
// 127.0.0.1 (the download location is a closed port unless a test serves).
class Install : public ::testing::Test {
protected:
    // The case folder carries the test's name, so one test's leftovers never count as another's
    // install.
    void SetUp() override {
        dir_ = case_dir(std::string("install_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "tmp");
        for (const char *name : kVariables) saved_.emplace_back(name, std::nullopt);
        saved_.emplace_back("HOME", (dir_ / "home").string());
        saved_.emplace_back("TMPDIR", (dir_ / "tmp").string());
        saved_.emplace_back("HADROVA_TOOLCHAIN_DOWNLOAD_URL", "http://127.0.0.1:1");
        // A folder with a bsdtar goes in front of the search path; an empty answer leaves PATH
        // alone. The fallback text keeps the system tools reachable when PATH is not set at all.
        const std::string unpacker = unpacker_folder(dir_);
        const char *path = std::getenv("PATH");
        if (!unpacker.empty()) saved_.emplace_back("PATH", unpacker + ":" + (path ? path : "/usr/bin:/bin"));
        codegen_env_forget();
        host_toolchain_update_fetch_reset();
        ASSERT_TRUE(codegen_host_reset(nullptr));
        write_text(dir_ / "project/game.toml", "[game]\n");
        // Set after codegen_host_reset so that the reset cannot undo it; the table test below
        // keeps the same order.
        g_project_root.set((dir_ / "project").string());
    }
    // Runs after each test of both fixtures, so the check for leftovers in TMPDIR applies to
    // failed installs as well as successful ones.
    void TearDown() override {
        host_toolchain_update_fetch_reset();
        codegen_env_forget();
        codegen_host_reset(nullptr);
        // Every temporary folder of the installer is gone again.
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(dir_ / "tmp")) left.push_back(entry.path().string());
        // Comparing lists instead of a count puts the leftover names into the failure message.
        EXPECT_EQ(left, std::vector<std::string>());
    }
    // The shared cache as it follows from HOME alone, with the cache and data folder variables
    // unset. It holds one folder per version and the "latest" link. A test that sets LOCALAPPDATA
    // has to look elsewhere.
    fs::path base() const { return dir_ / "home/.local/share/hadrova/toolchains/cmake-clang-v1"; }
    // A zip of a pack at `inner` inside its folder ("" for the top).
    fs::path pack_zip(const std::string &name, std::optional<std::string> version, const std::string &inner = "pack",
                      const std::vector<std::string> &extras = {}) {
        // An extra of the form path=text adds a file and path->target a symbolic link, which lets
        // a case put entries into the zip that no real folder tree would give. The tree is emptied
        // first, so a reused name does not carry over old files.
        const fs::path tree = dir_ / "trees" / name;
        fs::remove_all(tree);
        make_pack(inner.empty() ? tree : tree / inner, version);
        fs::create_directories(tree);
        const fs::path zip = dir_ / "zips" / (name + ".zip");
        make_pack_zip(tree, zip, extras);
        return zip;
    }
    // The text buffer starts empty, so a host that reports nothing yields an empty message and not
    // the one from the call before.
    int install(const fs::path &zip, std::string *message, Progress *progress = nullptr) {
        char text[512] = "";
        const int done = host_install_toolchain_from_zip(zip.c_str(), progress ? Progress::record : nullptr, progress,
                                                         text, sizeof text);
        *message = text;
        return done;
    }
    fs::path dir_;
    std::vector<ScopedEnv> saved_;
};

TEST(ToolchainRelease, TextsOfTheReleaseService) {
    // The tag_name of a JSON record wins over a release address in the same text. Otherwise the
    // version is what follows /releases/tag/ up to a #, a ? or the line end, so "tag/1.0.17#notes"
    // gives 1.0.17. A leading v is kept, and a string without its closing quote gives nothing.
    struct VersionCase {
        const char *text, *expect;
    } versions[] = {
        {R"({"url": "x", "tag_name": "1.0.16", "name": "y"})", "1.0.16"},
        {R"({"tag_name":"v2.0"})", "v2.0"},
        {"http://127.0.0.1:5/dl/o/r/releases/tag/1.0.16", "1.0.16"},
        {"https://x/o/r/releases/tag/1.0.17#notes", "1.0.17"},
        {"https://x/o/r/releases/tag/1.0.18?x=1\n", "1.0.18"},
        {R"({"tag_name": "1.0.19"} /releases/tag/9)", "1.0.19"},
        {R"({"tag_name": "unterminated)", ""},
        {"https://x/o/r/releases/latest", ""},
        {"", ""},
    };
    for (const VersionCase &c : versions) EXPECT_EQ(release_version_from_text(c.text), c.expect) << c.text;

    // 64 digits for 32 bytes, with lower case in the first half and upper case in the second, so
    // both are decoded. Byte 1 comes from the pair "11" and byte 31 from the final "FF", which are
    // the two values checked below.
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    // A digest line passes with exactly 64 hex digits and either no file name or the pack's own,
    // with an optional * before it. 63 or 65 digits fail, and so does a line that names another
    // file.
    struct DigestCase {
        std::string text;
        bool ok;
    } digests[] = {
        {hex, true},
        {hex + "\n", true},
        {hex + "  cmake-clang-v1-linux-x64.zip\n", true},
        {hex + " *cmake-clang-v1-linux-x64.zip\r\n", true},
        {"  " + hex + "\n", true},
        {hex + "  other.zip\n", false},
        {hex.substr(0, 63), false},
        {hex + "0\n", false},
        {"zz" + hex.substr(2), false},
        {"", false},
    };
    for (const DigestCase &c : digests) {
        unsigned char digest[32] = {};
        EXPECT_EQ(published_digest_from_text(c.text, kToolchainPackName, digest), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(digest[1], 0x11) << c.text;
            EXPECT_EQ(digest[31], 0xff) << c.text;
        }
    }

    struct AddressCase {
        const char *address;
        bool ok;
    } addresses[] = {
        {"https://example.org", true}, {"http://127.0.0.1", true},       {"http://127.0.0.1:8080/x", true},
        {"http://example.org", false}, {"http://127.0.0.1.evil", false}, {"https://", false},
        {"https:///x", false},         {"ftp://127.0.0.1", false},       {"https://a b", false},
        {"file:///etc", false},
    };
    for (const AddressCase &c : addresses) EXPECT_EQ(toolchain_address_allowed(c.address), c.ok) << c.address;
}

TEST(ToolchainRelease, VersionFolderNamesAndListings) {
    // The result is used as one folder name beside the "latest" link and the installer's working
    // folders. A slash or plus sign therefore becomes an underscore, the word latest in either
    // case becomes "offline", and a leading dot is replaced so that a version cannot name
    // .staging-host. Dots inside a version stay.
    struct NameCase {
        const char *version, *folder;
    } names[] = {
        {"1.0.15", "1.0.15"},
        {"1.0.14+win/x64", "1.0.14_win_x64"},
        {"", "offline"},
        {"latest", "offline"},
        {"LATEST", "offline"},
        {"..", "__"},
        {".staging-host", "_staging-host"},
        {"a b", "a_b"},
    };
    for (const NameCase &c : names) EXPECT_EQ(toolchain_version_folder_name(c.version), c.folder) << c.version;
    // Long versions are cut: 100 characters give a name of 79.
    EXPECT_EQ(toolchain_version_folder_name(std::string(100, 'x')).size(), 79u);

    // Two dots count only as a whole path component: "..cmake" and "a..b" are ordinary names,
    // while "pack/.." is refused although it climbs just to the top. The first offending entry is
    // handed back without its carriage return.
    struct ListingCase {
        const char *listing, *bad;
    } listings[] = {
        {"pack/\npack/bin/cmake\n", ""},
        {"pack/bin/..cmake\npack/a..b\n", ""},
        {"pack/\n../evil\n", "../evil"},
        {"pack/../../evil\n", "pack/../../evil"},
        {"pack/bin/cmake\r\n/etc/evil\r\n", "/etc/evil"},
        {"pack/..\n", "pack/.."},
    };
    for (const ListingCase &c : listings) {
        std::string bad;
        // An empty bad text in the table means that the listing is contained, hence the negation.
        EXPECT_EQ(pack_listing_is_contained(c.listing, &bad), !*c.bad) << c.listing;
        EXPECT_EQ(bad, c.bad) << c.listing;
    }
}

TEST_F(Install, PacksLandInTheirVersionFolderOrFailWithTheirSentence) {
    // A case has a folder when it should succeed. With neither folder nor failure, the zip has to
    // be refused as a whole because of a single entry that climbs, is absolute or links outside
    // the pack. One wrapping folder is looked through, but not two, as two_deep shows.
    struct Case {
        const char *name;
        std::optional<std::string> version;
        std::string inner;
        std::vector<std::string> extras;
        const char *folder;   // the version folder on success
        const char *failure;  // the start of the message on failure
    } cases[] = {
        {"wrapped", "1.0.15", "pack", {}, "1.0.15", nullptr},
        {"top", "1.0.15", "", {}, "1.0.15", nullptr},
        {"unversioned", std::nullopt, "pack", {}, "offline", nullptr},
        {"named_latest", "latest", "pack", {}, "offline", nullptr},
        {"odd_version", "1.0.14+win/x64", "pack", {}, "1.0.14_win_x64", nullptr},
        {"two_deep", "1.0.15", "outer/inner", {}, nullptr, "Extracted toolchain but cmake was not found."},
        {"no_pack", std::nullopt, "", {"readme.txt=hello"}, nullptr, "Toolchain zip missing bin/cmake."},
        {"dot_dot", "1.0.15", "pack", {"../escaped=x"}, nullptr, nullptr},
        {"absolute", "1.0.15", "pack", {"/tmp/vexilcast-absolute-entry=x"}, nullptr, nullptr},
        {"link_out", "1.0.15", "pack", {"pack/bin/escape->/etc"}, nullptr, nullptr},
        {"link_up", "1.0.15", "pack", {"pack/bin/escape->../../../.."}, nullptr, nullptr},
    };
    // Packs without a version count as ready here.
    saved_.emplace_back("HADROVA_TOOLCHAIN_MIN_VERSION", "off");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With the cache and the project's link gone and the host reset, each case starts with
        // nothing installed, so the checks for missing folders below mean something.
        fs::remove_all(dir_ / "home");
        fs::remove_all(dir_ / "project/toolchain");
        codegen_host_reset(nullptr);
        g_project_root.set((dir_ / "project").string());
        codegen_env_forget();
        // pack_zip puts a pack into each zip it makes, so the case without one builds its zip by
        // hand from an empty folder and the readme.
        const fs::path zip = c.name == std::string("no_pack") ? dir_ / "zips/no_pack.zip"
                                                              : pack_zip(c.name, c.version, c.inner, c.extras);
        if (c.name == std::string("no_pack")) {
            fs::create_directories(dir_ / "trees/no_pack");
            make_pack_zip(dir_ / "trees/no_pack", zip, c.extras);
        }
        std::string message;
        Progress progress;
        const int done = install(zip, &message, &progress);
        if (c.folder) {
            ASSERT_EQ(done, 1) << message;
            EXPECT_TRUE(fs::exists(base() / c.folder / "bin/cmake"));
            EXPECT_TRUE(fs::is_symlink(base() / "latest"));
            // Both sides are resolved, so the check holds whether the link is written relative or
            // absolute.
            EXPECT_EQ(fs::canonical(base() / "latest"), fs::canonical(base() / c.folder));
            EXPECT_TRUE(fs::exists(dir_ / "project/toolchain/bin/cmake"));
            // The stamp names the bin folder by way of the version folder and not through
            // "latest", for example .../cmake-clang-v1/1.0.15/bin, followed by a newline.
            EXPECT_EQ(read_text(dir_ / "project/toolchain/.vexilcast-bin"),
                      (base() / c.folder / "bin").string() + "\n");
            EXPECT_FALSE(fs::exists(base() / ".staging-host"));
            // The readiness query compiles and links a probe: once is enough.
            if (c.name == std::string("wrapped")) {
                EXPECT_EQ(host_toolchain_is_ready(), 1);
            }
            // Asserted first because the steps are indexed below. The killed-installer test
            // depends on fractions from this same sequence, so changing the steps means adjusting
            // both tests.
            ASSERT_EQ(progress.steps.size(), 4u);
            EXPECT_EQ(progress.steps[0].second, "Extracting portable cmake/clang…");
            EXPECT_EQ(progress.steps[3].first, 0.92f);
        } else {
            EXPECT_EQ(done, 0);
            if (c.failure)
                EXPECT_EQ(message, c.failure);
            else
                EXPECT_NE(message.find(zip.string() + ": refused: "), std::string::npos) << message;
            EXPECT_FALSE(fs::exists(base() / ".staging-host"));
            EXPECT_FALSE(fs::exists(base() / "latest"));
            EXPECT_FALSE(fs::exists(base() / "1.0.15"));
            // The places where the climbing entry could have landed, seen from the zip and from
            // the cache, and then the target of the absolute one, which lies outside the case
            // folder.
            EXPECT_FALSE(fs::exists(dir_ / "zips/escaped"));
            EXPECT_FALSE(fs::exists(dir_ / "home/.local/share/hadrova/toolchains/escaped"));
            EXPECT_FALSE(fs::exists("/tmp/vexilcast-absolute-entry"));
        }
    }
}

TEST_F(Install, FilesThatAreNoPackFailBeforeAnythingLands) {
    std::string message;
    EXPECT_EQ(install(dir_ / "nowhere.zip", &message), 0);
    EXPECT_EQ(message, "Toolchain zip not found: " + (dir_ / "nowhere.zip").string());

    write_text(dir_ / "not_a_zip.zip", "this is text, not a zip\n");
    EXPECT_EQ(install(dir_ / "not_a_zip.zip", &message), 0);
    // The exit code depends on the unpacker, so only the start of the sentence is fixed; the next
    // check rules out a failure reported with code 0.
    EXPECT_EQ(message.rfind("Failed to extract toolchain zip (tar exit ", 0), 0u) << message;
    EXPECT_EQ(message.find("(tar exit 0)"), std::string::npos);
    EXPECT_FALSE(fs::exists(base() / ".staging-host"));
    EXPECT_EQ(host_toolchain_is_ready(), 0);
}

// Whether an older folder goes is decided by the marker file and not by its version or contents:
// "mine" is a complete pack older than the new one, yet it stays because make_pack wrote no
// marker.
TEST_F(Install, ANewerPackRemovesOnlyTheOlderInstallsTheHostMade) {
    std::string message;
    ASSERT_EQ(install(pack_zip("old", "1.0.14"), &message), 1) << message;
    // Without the marker here, the removal checked further down could not be put down to it.
    ASSERT_TRUE(fs::exists(base() / "1.0.14" / kToolchainHostMarker));
    make_pack(base() / "mine", "1.0.13");  // a pack the user put there
    fs::create_directories(base() / ".keep");
    fs::create_directories(base() / "notes");
    ASSERT_EQ(install(pack_zip("new", "1.0.15"), &message), 1) << message;
    EXPECT_FALSE(fs::exists(base() / "1.0.14"));
    EXPECT_TRUE(fs::exists(base() / "1.0.15/bin/cmake"));
    EXPECT_TRUE(fs::exists(base() / "mine/bin/cmake"));
    EXPECT_TRUE(fs::exists(base() / ".keep"));
    EXPECT_TRUE(fs::exists(base() / "notes"));
    EXPECT_EQ(fs::canonical(base() / "latest"), fs::canonical(base() / "1.0.15"));
    // The project's link follows, so its stamp is not removed with 1.0.14.
    EXPECT_EQ(fs::canonical(dir_ / "project/toolchain"), fs::canonical(base() / "1.0.15"));
    EXPECT_EQ(read_text(dir_ / "project/toolchain/.vexilcast-bin"), (base() / "1.0.15/bin").string() + "\n");
    std::string version;
    // g_toolchain_bin names the bin folder in use; its parent is the pack's root, where the
    // version file lies. This shows that the host itself moved on to the new pack, not just the
    // links.
    ASSERT_EQ(read_pack_version(toolchain_parent(g_toolchain_bin.text), &version), 1);
    EXPECT_EQ(version, "1.0.15");

    // The same version again replaces the pack where "latest" points.
    write_text(base() / "1.0.15/stale", "old\n");
    ASSERT_EQ(install(pack_zip("again", "1.0.15"), &message), 1) << message;
    // The stray file is gone because the folder is exchanged as a whole; unpacking over the old
    // one would have kept it.
    EXPECT_FALSE(fs::exists(base() / "1.0.15/stale"));
    EXPECT_FALSE(fs::exists(base() / ".incoming-host"));
}

// A release of the toolchain served from 127.0.0.1.
class Download : public Install {
protected:
    // The base fixture runs first and sets the download location to a closed port; the later
    // entries then override it with the server's address.
    void SetUp() override {
        Install::SetUp();
        server_.emplace(dir_ / "site");
        saved_.emplace_back("HADROVA_TOOLCHAIN_DOWNLOAD_URL", server_->url("/dl"));
        saved_.emplace_back("HADROVA_TOOLCHAIN_RELEASE_API", server_->url("/api"));
        saved_.emplace_back("HADROVA_TOOLCHAIN_REPO", kRepo);
        codegen_env_forget();
    }
    // The base goes first, so a running update check is ended while the server still answers.
    void TearDown() override {
        Install::TearDown();
        server_.reset();
    }
    // Follows the path of the addresses the host asks for: "latest/download" for the newest
    // release and "download/1.0.15" for a named one.
    fs::path release_folder(const std::string &tag = "latest/download") const {
        return dir_ / "site/dl" / kRepo / "releases" / tag;
    }
    // The pack on the server, with its digest as given (nullopt: none).
    void publish(const fs::path &zip, std::optional<std::string> digest, const std::string &tag = "latest/download") {
        // Passing no digest does not delete one published earlier; a test that reuses the folder
        // has to empty it first.
        fs::create_directories(release_folder(tag));
        fs::copy_file(zip, release_folder(tag) / kToolchainPackName, fs::copy_options::overwrite_existing);
        if (digest) write_text(release_folder(tag) / (std::string(kToolchainPackName) + ".sha256"), *digest);
    }
    int download(std::string *message) {
        char text[512] = "";
        const int done = host_download_and_install_toolchain(nullptr, nullptr, text, sizeof text);
        *message = text;
        return done;
    }
    std::optional<ReleaseServer> server_;
};

// The matching case comes last because the failing ones check that no 1.0.15 folder exists.
TEST_F(Download, OnlyAPackMatchingItsPublishedDigestIsInstalled) {
    const fs::path zip = pack_zip("release", "1.0.15");
    const std::string good = sha256_line(zip, kToolchainPackName);
    struct Case {
        const char *name;
        std::optional<std::string> digest;
        bool installs;
    } cases[] = {
        {"wrong digest", std::string(64, '0') + "  " + kToolchainPackName + "\n", false},
        {"no digest", std::nullopt, false},
        {"digest for another file", good.substr(0, 64) + "  other.zip\n", false},
        {"matching digest", good, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(release_folder());
        publish(zip, c.digest);
        std::string message;
        EXPECT_EQ(download(&message), c.installs ? 1 : 0) << message;
        if (c.installs) {
            EXPECT_TRUE(fs::exists(base() / "1.0.15/bin/cmake"));
            EXPECT_EQ(host_toolchain_is_ready(), 1);
        } else {
            EXPECT_NE(message.find("did not pass verification"), std::string::npos) << message;
            EXPECT_FALSE(fs::exists(base() / "1.0.15"));
            EXPECT_FALSE(fs::exists(base() / ".staging-host"));
        }
    }
    // The server's log confirms that the digest was really asked for, not just that the installs
    // came out right.
    EXPECT_NE(server_->requests().find("GET /dl/hadrova/toolchain/releases/latest/download/" +
                                       std::string(kToolchainPackName) + ".sha256"),
              std::string::npos);
}

TEST_F(Download, AMissingOrStalledPackFailsWithCurlsExitCode) {
    std::string message;
    EXPECT_EQ(download(&message), 0);
    // Nothing has been published yet, so the server has no such file; curl ends with 22 when it is
    // told to treat an HTTP error as a failure.
    EXPECT_EQ(message, "Toolchain download failed (curl exit 22). Check network / curl.");

    // A transfer that stops moving ends (with its retries) instead of holding the launcher.
    write_text(
        dir_ / "site/routes.json",
        std::string(R"({"stall": ["/dl/hadrova/toolchain/releases/latest/download/)") + kToolchainPackName + "\"]}");
    // One second without progress ends a transfer, and curl reports a timeout as 28. The limit of
    // 40 seconds below leaves room for the retries.
    saved_.emplace_back("HADROVA_TOOLCHAIN_STALL_SECONDS", "1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download(&message), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    EXPECT_EQ(message, "Toolchain download failed (curl exit 28). Check network / curl.");
    EXPECT_FALSE(fs::exists(base() / "latest"));
}

// The settings are judged before the network is used, which the empty request log at the end
// proves. Each further entry in saved_ replaces the value set before it, so the address is put
// right again before the repository is tried.
TEST_F(Download, SettingsThatAreNotHttpsAreRefused) {
    saved_.emplace_back("HADROVA_TOOLCHAIN_DOWNLOAD_URL", "http://example.org");
    std::string message;
    EXPECT_EQ(download(&message), 0);
    EXPECT_EQ(message, "HADROVA_TOOLCHAIN_DOWNLOAD_URL must be an https:// address.");
    saved_.emplace_back("HADROVA_TOOLCHAIN_DOWNLOAD_URL", server_->url("/dl"));
    // It has the shape of owner/name, so counting slashes alone would let it through.
    saved_.emplace_back("HADROVA_TOOLCHAIN_REPO", "../etc");
    EXPECT_EQ(download(&message), 0);
    EXPECT_EQ(message, "HADROVA_TOOLCHAIN_REPO must name a repository as owner/name.");
    saved_.emplace_back("HADROVA_TOOLCHAIN_REPO", "");
    EXPECT_EQ(download(&message), 0);
    EXPECT_EQ(message, "No toolchain repository is set: set HADROVA_TOOLCHAIN_REPO to owner/name.");
    EXPECT_EQ(server_->requests(), "");
}

// The version read from the picked pack selects the release to compare with. A digest that differs
// stops the install, but one that cannot be fetched does not, unlike a download, which needs its
// digest.
TEST_F(Download, APickedZipIsComparedWithItsReleaseWhenThatCanBeReached) {
    const fs::path zip = pack_zip("picked", "1.0.15");
    std::string message;
    // The release publishes another pack under this version: refused.
    const fs::path other = pack_zip("other", "1.0.15", "other");
    publish(other, sha256_line(other, kToolchainPackName), "download/1.0.15");
    EXPECT_EQ(install(zip, &message), 0);
    EXPECT_EQ(message,
              zip.string() + ": does not match the digest published for toolchain release 1.0.15; not installed.");
    EXPECT_FALSE(fs::exists(base() / "1.0.15"));
    // Its own digest: installed.
    publish(zip, sha256_line(zip, kToolchainPackName), "download/1.0.15");
    EXPECT_EQ(install(zip, &message), 1) << message;
    // No digest reachable: the user's choice, installed unverified.
    fs::remove_all(release_folder("download/1.0.15"));
    EXPECT_EQ(install(pack_zip("unpublished", "1.0.15"), &message), 1) << message;
}

// Mode 0 only looks for a pack that is already there, mode 1 downloads when none is ready, and
// mode 2 installs even over a ready one. The steps run in this order because each relies on what
// the one before left.
TEST_F(Download, EnsureModes) {
    std::string message;
    char text[512] = "";
    Progress progress;
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, text, sizeof text, Progress::record, &progress), 0);
    EXPECT_STREQ(text, kToolchainNoPackFound);
    // The empty log shows that mode 0 did not try to download.
    EXPECT_EQ(server_->requests(), "");

    const fs::path zip = pack_zip("release", "1.0.15");
    publish(zip, sha256_line(zip, kToolchainPackName));
    ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, text, sizeof text, Progress::record, &progress), 1)
        << text;
    EXPECT_TRUE(fs::exists(base() / "1.0.15/bin/cmake"));
    // Ready now: mode 1 asks nothing more of the server.
    const std::string asked = server_->requests();
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, text, sizeof text, Progress::record, &progress), 1);
    EXPECT_EQ(server_->requests(), asked);

    // Mode 2 installs a given zip over the ready one.
    const fs::path update = pack_zip("update", "1.0.16");
    ASSERT_EQ(host_ensure_toolchain_with_progress(2, update.c_str(), text, sizeof text, Progress::record, &progress), 1)
        << text;
    EXPECT_TRUE(fs::exists(base() / "1.0.16/bin/cmake"));
    // The 1.0.15 pack was installed by the host, so the newer one clears it away.
    EXPECT_FALSE(fs::exists(base() / "1.0.15"));
    char local[64];
    EXPECT_EQ(host_local_toolchain_version(local, sizeof local), 1);
    EXPECT_STREQ(local, "1.0.16");
    // The recorder is shared by the calls above, so this searches the steps of the whole test.
    const auto has = [&](const char *step) {
        for (const auto &entry : progress.steps)
            if (entry.second == step) return true;
        return false;
    };
    EXPECT_TRUE(has("Downloading latest portable cmake/clang…"));
    EXPECT_TRUE(has("Preparing toolchain update…"));
    EXPECT_TRUE(has("Installing toolchain from zip…"));
}

TEST_F(Download, TheUpdateCheckAsksOnItsOwnThreadUnlessSkipped) {
    std::string message;
    ASSERT_EQ(install(pack_zip("local", "1.0.15"), &message), 1) << message;
    // The path below site repeats the path of the address, so the server can hand the file out as
    // the release record.
    write_text(dir_ / "site/api/repos/hadrova/toolchain/releases/latest", R"({"tag_name": "1.0.16"})");
    char local[64], remote[64];
    // The install above may already have asked for a digest, so the log is compared with this
    // state and not with an empty one.
    const std::string before = server_->requests();

    saved_.emplace_back("HADROVA_TOOLCHAIN_SKIP_UPDATE", "1");
    host_toolchain_update_fetch_start();
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    host_toolchain_update_fetch_wait();
    EXPECT_EQ(server_->requests(), before);

    // The value 0 turns the check back on, so being set is not enough to skip it.
    saved_.emplace_back("HADROVA_TOOLCHAIN_SKIP_UPDATE", "0");
    host_toolchain_update_fetch_start();
    // Waiting for the thread makes the answer certain; a query made earlier could still report no
    // update.
    host_toolchain_update_fetch_wait();
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
    EXPECT_STREQ(local, "1.0.15");
    EXPECT_STREQ(remote, "1.0.16");
    EXPECT_NE(server_->requests().find("GET /api/repos/hadrova/toolchain/releases/latest vexilcast-codegen"),
              std::string::npos)
        << server_->requests();

    // A record that fails: the redirect of the latest release's page tells.
    host_toolchain_update_fetch_reset();
    fs::remove(dir_ / "site/api/repos/hadrova/toolchain/releases/latest");
    write_text(dir_ / "site/dl/hadrova/toolchain/releases/tag/1.0.17", "release page\n");
    write_text(
        dir_ / "site/routes.json",
        R"({"redirect": {"/dl/hadrova/toolchain/releases/latest": "/dl/hadrova/toolchain/releases/tag/1.0.17"}})");
    // The first query starts the fetch when nothing did and answers no update meanwhile.
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    host_toolchain_update_fetch_wait();
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
    EXPECT_STREQ(remote, "1.0.17");
    // A HEAD request is enough, because the version is taken from the address the redirect leads
    // to: .../releases/tag/1.0.17 gives 1.0.17.
    EXPECT_NE(server_->requests().find("HEAD /dl/hadrova/toolchain/releases/latest"), std::string::npos);
}

// The installer dies by SIGKILL at a point of its work; whatever it left,
// the old "latest" still names a working pack, and the next install succeeds.
TEST_F(Install, AKilledInstallerLeavesTheOldLatestWorking) {
    std::string message;
    ASSERT_EQ(install(pack_zip("old", "1.0.14"), &message), 1) << message;
    // The zips are built before any process is killed, so the only work cut short is the
    // installer's.
    const fs::path next = pack_zip("next", "1.0.15");
    const fs::path same = pack_zip("same", "1.0.14");
    // An unpacker that kills the installer as it starts unpacking.
    const std::string real = fs::exists("/usr/bin/bsdtar") ? "/usr/bin/bsdtar" : unpacker_folder(dir_) + "/bsdtar";
    // The script kills its parent, the installer, only when called to extract with -xf. Other
    // calls, such as listing the zip, go on to the real program, so the run gets as far as
    // unpacking.
    write_text(dir_ / "killer/bsdtar",
               "#!/bin/sh\nif [ \"$1\" = -xf ]; then kill -9 $PPID; fi\nexec " + real + " \"$@\"\n", fs::perms(0755));
    // The fractions have to be ones the installer reports. If none matched, the child would finish
    // with code 3 and the check for SIGKILL would fail, so a changed step cannot go unnoticed.
    struct Case {
        const char *name;
        const fs::path *zip;
        float kill_at;  // progress fraction; 0: in the unpacker
    } cases[] = {
        {"mid-unpack", &next, 0.0f},
        {"before the move", &next, 0.70f},
        {"after the move", &next, 0.85f},
        {"same version after the swap", &same, 0.85f},
    };
    // Nothing is cleaned between the cases, so each installer also has to cope with what the
    // killed one before it left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The callback has to be a plain function pointer, so the lambda cannot capture; a static
        // variable is reachable without that. It is assigned on a line of its own because a static
        // initialiser would run only in the first round, and before the fork so that the child
        // inherits it.
        static float kill_at;
        kill_at = c.kill_at;
        ChildProcess child = ChildProcess::fork_run([&] {
            // Set in the child only, so the parent's later install still finds the ordinary
            // unpacker.
            if (c.kill_at == 0.0f) setenv("PATH", ((dir_ / "killer").string() + ":" + std::getenv("PATH")).c_str(), 1);
            codegen_env_forget();
            char text[512];
            host_install_toolchain_from_zip(
                c.zip->c_str(),
                [](void *, float fraction, const char *) {
                    if (kill_at > 0 && fraction == kill_at) raise(SIGKILL);
                },
                nullptr, text, sizeof text);
            return 3;
        });
        ASSERT_TRUE(child.started());
        int status = 0;
        ASSERT_TRUE(child.wait_status(120, status));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        std::string root;
        // Resolving through "latest" is what a user of the pack does. The link has to lead to a
        // complete pack whether the kill came before or after the exchange.
        ASSERT_EQ(unwrap_toolchain_pack_root((base() / "latest").string(), &root), 1);
        EXPECT_EQ(toolchain_bin_is_healthy(root + "/bin"), 1);
    }
    ASSERT_EQ(install(next, &message), 1) << message;
    EXPECT_FALSE(fs::exists(base() / ".staging-host"));
    EXPECT_FALSE(fs::exists(base() / ".incoming-host"));
    EXPECT_EQ(fs::canonical(base() / "latest"), fs::canonical(base() / "1.0.15"));
    // The killed runs' temporary folders are theirs to leave; clear them.
    for (const auto &entry : fs::directory_iterator(dir_ / "tmp")) fs::remove_all(entry.path());
}

TEST_F(Install, StoreMirrorAndLegacyPacksAreTakenUp) {
    // With LOCALAPPDATA set, the shared cache lies below it and no longer where base() points.
    saved_.emplace_back("LOCALAPPDATA", (dir_ / "local").string());
    codegen_env_forget();
    const fs::path shared = dir_ / "local/hadrova/toolchains/cmake-clang-v1";
    // An older layout's pack becomes the shared "latest".
    make_pack(dir_ / "local/vexilcast/toolchains/cmake-clang-v1/latest/wrap", "1.0.14");
    migrate_legacy_vexilcast_toolchain();
    // The old pack is linked and not copied. The link leads to the folder around "wrap", so
    // readiness below also depends on looking through that one level.
    ASSERT_TRUE(fs::is_symlink(shared / "latest"));
    EXPECT_EQ(fs::canonical(shared / "latest"),
              fs::canonical(dir_ / "local/vexilcast/toolchains/cmake-clang-v1/latest"));
    EXPECT_EQ(host_toolchain_is_ready(), 1);

    // A Store Python's pack is found where it lies, and brought into the
    // shared cache by the ensure action's harvest.
    fs::remove_all(dir_ / "local");
    // The project's link goes too, because it would still lead to the removed pack.
    fs::remove_all(dir_ / "project/toolchain");
    const fs::path mirror = dir_ /
                            "local/Packages/PythonSoftwareFoundation.Python.3.12_q/LocalCache/Local/hadrova/"
                            "toolchains/cmake-clang-v1/offline/wrap";
    make_pack(mirror, "1.0.15");
    char text[512] = "";
    // Mode 0 without a zip succeeds, so the pack in the mirror is found without any download.
    ASSERT_EQ(host_ensure_toolchain_with_progress(0, nullptr, text, sizeof text, nullptr, nullptr), 1) << text;
    ASSERT_EQ(harvest_store_python_toolchain(true), 1);
    // The mirror's candidate folder itself, which holds the pack nested.
    EXPECT_EQ(fs::canonical(shared / "latest"), fs::canonical(mirror.parent_path()));
    EXPECT_EQ(fs::canonical(dir_ / "project/toolchain"), fs::canonical(mirror.parent_path()));
    char local[64];
    EXPECT_EQ(host_local_toolchain_version(local, sizeof local), 1);
    // The version file lies one level below the linked folder, so reading it shows that the nested
    // pack is found there as well.
    EXPECT_STREQ(local, "1.0.15");
}

}  // namespace vexilcast_codegen_host_install_test
