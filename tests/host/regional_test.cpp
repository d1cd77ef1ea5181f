/*
 * Runs the regional start-up as a real child process against a scratch package and checks its exit
 * code, its output and the files it leaves. The fixture builds the package and a disc image; a
 * test then writes a catalog, starts the copied executable and reads the child's streams or, after
 * a hand-off, the argument list left by the backend script. Exit code 42 means start-up would go
 * on in this executable, 0 that a backend was started or a probe finished, 1 that the launch ended
 * with an error. The catalog must be on disk before the child starts.
 */
#include "regional.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "child_run.h"
#include "disc/disc_test_util.h"
#include "disc/identity_test_util.h"

namespace fs = std::filesystem;

namespace {

// Spells the same serial as kSerial in boot-file form: SLES_123.45 here, SLES-12345 there.
const std::string kCnf = "BOOT = cdrom:\\SLES_123.45;1\r\nTCB = 4\r\n";
constexpr const char *kSerial = "SLES-12345";

// A package: pkg/bin/game/app (this build's stand-in executable), a fake
// backend pkg/other/backend that writes its arguments, NUL-separated, to
// pkg/other/args, and a disc outside the package.
class RegionalTest : public testing::Test {
protected:
    // Has to stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    disc_test::ScratchDir dir{"regional"};
    fs::path pkg = dir / "pkg";
    fs::path app = pkg / "bin" / "game" / "app";
    fs::path backend = pkg / "other" / "backend";
    fs::path args_file = pkg / "other" / "args";
    fs::path work = dir / "work";
    // The space in the file name checks that the disc path survives the hand-off as one argument.
    fs::path disc = dir / "discs" / "euro disc.iso";
    std::string digest;
    std::uintmax_t size = 0;

    void SetUp() override {
        fs::create_directories(app.parent_path());
        fs::create_directories(backend.parent_path());
        fs::create_directories(work);
        fs::create_directories(disc.parent_path());
        // Sets the modes explicitly, because those from create_directories depend on the umask. A
        // folder that others can write to would stop the catalog search and turn hand-off tests
        // into plain continues.
        for (const fs::path &p : {dir.path(), pkg, pkg / "bin", app.parent_path(), backend.parent_path()})
            fs::permissions(p, fs::perms(0755));
        // A copy is needed because the catalog is looked for above the executable's own folder,
        // which must therefore lie inside the package.
        fs::copy_file(VX_REGIONAL_APP, app);
        // The script writes to a .part file and renames it at the end, so once args_file exists it
        // is complete. NUL separators keep arguments with spaces, quotes or backslashes intact,
        // and "$0" comes first so the program path can be checked too.
        disc_test::write_text(backend, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"" +
                                           args_file.string() + ".part\"\nmv \"" + args_file.string() + ".part\" \"" +
                                           args_file.string() + "\"\n");
        fs::permissions(backend, fs::perms(0755));
        disc_test::write_file(disc, identity_test::game_iso(kCnf, 64, "EURO"));
        // Taken from the finished image, so the catalog entry matches the bytes that the child
        // will hash.
        digest = identity_test::sha256sum(disc);
        size = fs::file_size(disc);
    }

    // Pastes its values into the TOML text without escaping, so they must not hold quotes or
    // backslashes. It does not check them, which lets the error cases build entries with a bad
    // digest, size or path.
    std::string profile(const std::string &id, const std::string &sha, std::uintmax_t bytes,
                        const std::string &backend_path) const {
        return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha + "\"\nsize = " + std::to_string(bytes) +
               "\nbackend = \"" + backend_path + "\"\n";
    }
    // The stand-in's own profile for another serial, then the backend's.
    void write_catalog(const fs::path &folder, const std::string &extra = "", std::uintmax_t disc_size = 0) const {
        // Backend paths are written relative to the catalog's folder: for pkg they come out as
        // bin/game/app and other/backend.
        const std::string self_rel = fs::relative(app, folder).string();
        const std::string other_rel = fs::relative(backend, folder).string();
        // The first entry declares the running executable, without which the catalog is rejected;
        // its digest is well formed but does not match the test disc. A disc_size of 0 stands for
        // the real size.
        disc_test::write_text(folder / "regional-launch.toml",
                              profile("SCES-00001", std::string(64, 'a'), 1, self_rel) +
                                  profile(kSerial, digest, disc_size ? disc_size : size, other_rel) + extra);
    }
    // The child's working folder is outside the package, so a catalog can only be found from the
    // executable's location.
    ChildResult run(const std::vector<std::string> &args) const { return run_child(app, args, {}, work); }

    // The fake backend's argument vector, once it has run.
    std::vector<std::string> backend_args() const {
        // The backend may still be writing when run returns, so this waits up to 500 × 10 ms,
        // about five seconds.
        for (int i = 0; i < 500 && !fs::exists(args_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = child_read_file(args_file);
        std::vector<std::string> out;
        std::size_t start = 0;
        // Each NUL ends one argument, so "a\0\0b\0" gives "a", "" and "b". Text after the last NUL
        // would be left out.
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
};

// With nothing to consult, even the probe flag leads to an ordinary start, and no disc is recorded
// as selected.
TEST_F(RegionalTest, WithoutCatalogStartUpContinues) {
    const ChildResult r = run({"--regional-probe", "--disc", disc.string()});
    EXPECT_EQ(r.code, 42) << r.err;
    EXPECT_EQ(r.out, "continue disc=\n");
}

TEST_F(RegionalTest, CatalogTwoFoldersUpHandsOffWithArgumentsUnchanged) {
    write_catalog(pkg);
    // The last flag is a --game without a value, which has to be passed on, whereas the pair
    // "--game dropped" in front of the disc has to vanish.
    const std::vector<std::string> flags = {"has space", "quote\"d", "trail\\", "trail2\\\\", "--game"};
    std::vector<std::string> args = {"--game", "dropped", "--disc", disc.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    const ChildResult r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> expected = {fs::weakly_canonical(backend).string(), "--disc", disc.string()};
    expected.insert(expected.end(), flags.begin(), flags.end());
    EXPECT_EQ(backend_args(), expected);
    // The selection is stored beside the catalog, not beside the executable.
    const std::string selection = child_read_file(pkg / "europe-selection.toml");
    EXPECT_NE(selection.find(kSerial), std::string::npos) << selection;
    EXPECT_NE(selection.find(disc.string()), std::string::npos) << selection;
    EXPECT_FALSE(fs::exists(app.parent_path() / "europe-selection.toml"));
}

TEST_F(RegionalTest, ProbeAndSelectOnly) {
    write_catalog(pkg);
    // A probe only reports the match: it must neither remember the disc nor start the backend.
    ChildResult r = run({"--regional-probe", "--disc", disc.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("regional profile={} backend=backend\n", kSerial));
    EXPECT_FALSE(fs::exists(pkg / "europe-selection.toml"));
    EXPECT_FALSE(fs::exists(args_file));

    // Select-only goes one step further and records the disc, still without starting the backend.
    r = run({"--regional-select-only", "--disc", disc.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("regional profile={} backend=backend\n", kSerial));
    EXPECT_NE(child_read_file(pkg / "europe-selection.toml").find(disc.string()), std::string::npos);
    EXPECT_FALSE(fs::exists(args_file));

    // The remembered disc serves a later start that names none.
    r = run({"--regional-probe"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("regional profile={} backend=backend\n", kSerial));
}

// The digest still matches here, so the refusal shows that the size is compared as well.
TEST_F(RegionalTest, SizeOneByteOffIsUnsupported) {
    write_catalog(pkg, "", size + 1);
    const ChildResult r = run({"--disc", disc.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Unsupported European disc or missing backend\n");
    EXPECT_FALSE(fs::exists(args_file));
}

TEST_F(RegionalTest, OwnDiscContinuesHereAndIsRemembered) {
    // The stand-in is this disc's backend.
    disc_test::write_text(pkg / "regional-launch.toml",
                          profile(kSerial, digest, size, "bin/game/app") +
                              profile("SCES-00001", std::string(64, 'a'), 1, "other/backend"));
    ChildResult r = run({"--disc", disc.string()});
    EXPECT_EQ(r.code, 42) << r.err;
    EXPECT_EQ(r.out, "continue disc=" + disc.string() + "\n");
    EXPECT_TRUE(fs::exists(pkg / "europe-selection.toml"));
    // With the executable as its own backend, this probe reports the profile entered and ends with
    // 0 instead of continuing with 42.
    r = run({"--regional-exec-probe", "--disc", disc.string()});
    EXPECT_EQ(r.out, fmt::format("regional entered={}\n", kSerial));
    EXPECT_EQ(r.code, 0);
}

TEST_F(RegionalTest, CatalogErrorsEndWithTheirMessage) {
    // An empty message marks a case where only the exit code and the launcher prefix are checked,
    // since find("") succeeds on any text. In the duplicate backend case the two paths differ as
    // text, but bin/../bin/game/app normalises to bin/game/app.
    const struct {
        const char *what;
        std::string catalog;
        const char *message;
    } cases[] = {
        {"empty array", "profile = []\n", "Executable not declared in regional catalog"},
        {"absolute", profile("A", std::string(64, 'a'), 1, "/bin/sh"), "Profile backend must be relative"},
        {"escapes", profile("A", std::string(64, 'a'), 1, "../outside"), "Profile backend escapes package"},
        {"short digest", profile("A", std::string(63, 'a'), 1, "bin/game/app"), "Invalid regional identity"},
        {"empty id", profile("", std::string(64, 'a'), 1, "bin/game/app"), "Invalid regional identity"},
        {"zero size", profile("A", std::string(64, 'a'), 0, "bin/game/app"), "Invalid regional identity"},
        {"duplicate id", profile("A", std::string(64, 'a'), 1, "bin/game/app") + profile("A", digest, 2, "other/backend"),
         "Duplicate regional profile"},
        {"duplicate backend",
         profile("A", std::string(64, 'a'), 1, "bin/game/app") + profile("B", digest, 2, "bin/../bin/game/app"),
         "Duplicate regional profile"},
        {"not declared", profile("A", std::string(64, 'a'), 1, "other/backend"),
         "Executable not declared in regional catalog"},
        {"locked not boolean", "disc_selection_locked = 1\n" + profile("A", std::string(64, 'a'), 1, "bin/game/app"),
         ""},
        {"syntax", "[[profile]\n", ""},
    };
    for (const auto &c : cases) {
        disc_test::write_text(pkg / "regional-launch.toml", c.catalog);
        const ChildResult r = run({"--disc", disc.string()});
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.err.rfind("regional launcher: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST_F(RegionalTest, CatalogOthersCanChangeIsIgnored) {
    // Planted above a folder anyone may write to: the walk never reaches it.
    write_catalog(pkg);
    // This folder lies between the executable and the catalog, so the upward search has to stop
    // here and start-up behaves as if there were no catalog.
    fs::permissions(pkg / "bin", fs::perms(0777));
    ChildResult r = run({"--disc", disc.string()});
    EXPECT_EQ(r.code, 42) << r.err;
    EXPECT_FALSE(fs::exists(args_file));

    // A catalog anyone may write to is not trusted either.
    fs::permissions(pkg / "bin", fs::perms(0755));
    // The folder mode was put back first, leaving the catalog's own mode as the sole reason for
    // ignoring it. This time the file is reached, so a message is expected.
    fs::permissions(pkg / "regional-launch.toml", fs::perms(0666));
    r = run({"--disc", disc.string()});
    EXPECT_EQ(r.code, 42) << r.err;
    EXPECT_NE(r.err.find("regional-launch.toml: ignored"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(args_file));
}

TEST_F(RegionalTest, BackendStartedButChoiceNotRememberedStillSucceeds) {
    write_catalog(pkg);
    // A folder in the selection file's place makes the final rename fail.
    fs::create_directories(pkg / "europe-selection.toml" / "block");
    // The hand-off counts as the result: the failed save is reported on stderr, but the exit code
    // stays 0.
    const ChildResult r = run({"--disc", disc.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("regional launcher: Cannot commit regional selection"), std::string::npos) << r.err;
    // Three entries: the backend path, --disc and the disc path.
    EXPECT_EQ(backend_args().size(), 3u);
}

TEST_F(RegionalTest, MissingBackendIsSkipped) {
    write_catalog(pkg);
    // The catalog still names the backend, so the disc matches a profile whose program is gone.
    fs::remove(backend);
    const ChildResult r = run({"--disc", disc.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Unsupported European disc or missing backend\n");
}

TEST_F(RegionalTest, UnreadableSelectionIsIgnored) {
    write_catalog(pkg);
    // Valid TOML with the wrong type: the record is reported and dropped, and with no disc named
    // on the command line start-up simply continues.
    disc_test::write_text(pkg / "europe-selection.toml", "disc = 5\n");
    const ChildResult r = run({});
    EXPECT_EQ(r.code, 42) << r.err;
    EXPECT_NE(r.err.find("europe-selection.toml: Ignoring unreadable European selection record (TOML error on "
                         "line 1, bad_cast to string: disc = 5)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(RegionalTest, LauncherRouteHandsOff) {
    write_catalog(pkg);
    const ChildResult r = run({"--regional-ui-route-probe", "--disc", disc.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> got = backend_args();
    // Stops the test before got[3] could read past the end. The flag was given first but arrives
    // last, because the disc pair is placed ahead of the remaining arguments.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], "--regional-ui-route-probe");
}

}  // namespace
