// The launcher's host callbacks, in process. This program lies in
// <lnch>/root/bin with root/game.toml making root the project root, so the
// BIOS toolchain, module cache and preparation script the tests plant beside
// it are the ones the callbacks find.
#include "launcher_callbacks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bios_launch.h"
#include "child_guard.h"
#include "core/bios_module_fixture.h"
#include "crc32.h"
#include "disc/disc_test_util.h"
#include "host_services.h"
#include "host_state.h"
#include "launcher_model.h"
#include "memcard.h"
#include "memcard_format.h"
#include "psx_bios.h"
#include "psx_bios_module.h"
#include "runtime_paths.h"

namespace {

namespace fs = std::filesystem;

// Every BIOS dump the tests build and every image record uses this size, 524288 bytes. A file of
// another size, such as the 1048576-byte one in BiosVerdicts, is refused on its size.
constexpr u32 kBiosBytes = 512 * 1024;
constexpr u32 kFirstProfileCrc = 0x37157331u;  // the builder's first known dump

fs::path exe_dir() { return exe_dir_from_argv(nullptr); }
fs::path project_root() { return exe_dir().parent_path(); }

// Parent folders are made as needed and an existing file is overwritten. The stream is a temporary
// that closes at the end of its statement, so the text is on disk before the mode is set. The mode
// is set outright, so the process's umask does not alter it.
void spit(const fs::path &path, const std::string &text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A backend that carries only an image record; its CRC-32 is never zero, so
// the built-in one does not stand in for every image.
struct TestBackend {
    PsxBiosImage image{};
    PsxBiosBackend backend{};
    TestBackend(const char *name, u32 crc, bool bundled) {
        image.size = kBiosBytes;
        image.crc32 = crc;
        image.image_id = name;
        image.bundled = bundled ? 1 : 0;
        // The backend points into its own object, so a copied or moved TestBackend would still
        // refer to the first one's image. It has to stay where it was built for as long as the
        // registry lists it.
        backend.image = &image;
    }
};

// Swaps the process-wide BIOS registry for two known backends, connects the module services and
// makes the folder above the program a project root. Those globals and the planted folders outlive
// a test, so anything new a test changes there needs a matching line in TearDown.
class LauncherCallbacks : public testing::Test {
protected:
    void SetUp() override {
        // The result is not used. The call comes before the copy so that whatever it puts in the
        // registry is part of what TearDown restores.
        psx_bios_registry_seeded_count();
        saved_count = psx_bios_registry_count;
        std::memcpy(saved, psx_bios_registry, sizeof(saved));
        std::memset(psx_bios_registry, 0, sizeof(psx_bios_registry));
        // Slot 0 holds the bundled image and slot 1 one that is compiled in but not bundled. The
        // count of 2 is the base for later checks: a prepared module makes it 3.
        psx_bios_registry[0] = &builtin.backend;
        psx_bios_registry[1] = &other.backend;
        psx_bios_registry_count = 2;
        HostServices &services = host_services();
        services.bios_module_supported = psx_bios_module_supported;
        services.bios_module_known_id = psx_bios_module_known_id;
        services.bios_module_is_cached = psx_bios_module_is_cached;
        services.bios_module_acquire = psx_bios_module_acquire;
        g_lnch_argv0.clear();
        spit(project_root() / "game.toml", "");
    }
    void TearDown() override {
        // The test backends belong to the fixture or to a test body, so their addresses must leave
        // the registry before they are destroyed.
        std::memcpy(psx_bios_registry, saved, sizeof(saved));
        psx_bios_registry_count = saved_count;
        HostServices &services = host_services();
        services.bios_module_supported = nullptr;
        services.bios_module_known_id = nullptr;
        services.bios_module_is_cached = nullptr;
        services.bios_module_acquire = nullptr;
        s_openbios_allowed = 1;
        g_lnch_has_crc = 0;
        g_lnch_expected_serial.clear();
        // The error code overload keeps a failed removal from throwing out of the teardown. Paths
        // that a test never made are simply skipped.
        std::error_code ec;
        for (const char *name : {"bios", "overlay_toolchain", "cache"}) fs::remove_all(exe_dir() / name, ec);
        for (const char *name : {"game.toml", "tools", "prepared_disc"}) fs::remove_all(project_root() / name, ec);
        fs::remove_all(project_root().parent_path() / "tools", ec);
    }

    fs::path dump(const std::string &name, u32 crc) {
        const fs::path path = dir / name;
        spit(path, bios_fixture::forced_dump(kBiosBytes, crc));
        return path;
    }

    // The builder's files; its "python" runs the script with sh.
    void install_builder(const std::string &body) {
        const fs::path tools = exe_dir() / "overlay_toolchain";
        spit(tools / "python" / "python", "#!/bin/sh\nexec /bin/sh \"$@\"\n", fs::perms(0755));
        spit(tools / "vexilcast-bios", "", fs::perms(0755));
        spit(tools / "tcc" / "tcc", "", fs::perms(0755));
        // Despite its name this is a shell script. The loop drops arguments until none are left
        // and keeps the one after --out, so for "a --out /t/m.so b" the body runs with $out set to
        // /t/m.so and no arguments.
        spit(tools / "bios_module_build.py",
             "while [ $# -gt 0 ]; do case \"$1\" in --out) out=$2; shift;; esac; shift; done\n" + body + "\n");
    }

    fs::path cache_path(u32 crc) {
        char buffer[1400];
        EXPECT_EQ(psx_bios_module_cache_path(exe_dir().c_str(), "SCPH1001", crc, buffer, sizeof buffer), 1);
        return buffer;
    }

    static LodrenLauncherCBiosVerify verify_bios(const std::string &path) {
        LodrenLauncherCBiosVerify verify;
        // The struct starts as 0x5A bytes, so a field the callback forgets shows up as a wrong
        // value and not as a plausible zero. A return of 1 means only that a verdict was filled
        // in; whether the BIOS can be used is in the usable field.
        std::memset(&verify, 0x5A, sizeof verify);
        EXPECT_EQ(ae_bios_verify(path.c_str(), &verify), 1);
        return verify;
    }

    disc_test::ScratchDir dir{"lnch_cb"};
    TestBackend builtin{"TESTBIOS", 0x11111111u, true};
    TestBackend other{"TEST-1001", 0x22222222u, false};
    PsxBiosBackend *saved[PSX_BIOS_REGISTRY_SLOTS] = {};
    u32 saved_count = 0;
};

TEST_F(LauncherCallbacks, BiosVerdicts) {
    const std::string big(1u << 20, '\0');
    spit(dir / "big.bin", big);
    spit(dir / "empty.bin", "");
    fs::create_directories(dir / "folder.bin");
    // Opening a pipe that has no writer normally blocks, so the callback has to look at the file
    // type before it opens the path, or this test hangs.
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    const fs::path cached_dump = dump("cached.bin", kFirstProfileCrc);
    // This builder fails if it is ever run, so the verdicts below come from looking at files and
    // not from a build.
    install_builder("exit 1");
    // The cached file is plain text and no loadable library. The ready verdict therefore depends
    // on the file being in its place, not on loading it.
    spit(cache_path(kFirstProfileCrc), "module");
    const fs::path unprepared = dump("unprepared.bin", 0xD786F0B9u);  // the fourth known dump
    const fs::path compiled = dump("compiled.bin", 0x22222222u);      // the image of TEST-1001
    // Each refusal says what the file is and what this build accepts.
    const std::string accepts = "This build accepts: " + bios_accepted_images() + ".";

    // Says which file lies at bios/openbios.bin during a case: one with the built-in backend's
    // CRC, one with a CRC that no backend has, or none.
    enum Bundled { matching, other_image, absent };
    struct Case {
        const char *what;
        std::string path;
        int openbios_allowed;
        int usable, attention, needs_build;
        std::string message;
        Bundled bundled = matching;
    };
    // In the case where the replacement is not allowed, the matching file is in place, so the
    // refusal comes from the flag alone. The compiled image is usable and still asks for
    // attention, while the unprepared dump is unusable until it has been built.
    const Case cases[] = {
        {"the replacement BIOS", "", 1, 1, 0, 0, "Using bundled OpenBIOS."},
        {"the replacement BIOS missing", "", 1, 0, 0, 0,
         "The bundled OpenBIOS (bios/openbios.bin) is missing beside the program or does not match; choose a "
         "PlayStation BIOS (TEST-1001).",
         absent},
        {"another image in the replacement BIOS's place", "", 1, 0, 0, 0,
         "The bundled OpenBIOS (bios/openbios.bin) is missing beside the program or does not match; choose a "
         "PlayStation BIOS (TEST-1001).",
         other_image},
        {"the replacement BIOS not allowed", "", 0, 0, 0, 0, "PlayStation BIOS required. " + accepts},
        {"a file of the wrong size", (dir / "big.bin").string(), 1, 0, 0, 0, "Is 1048576 bytes. " + accepts},
        {"an empty file", (dir / "empty.bin").string(), 1, 0, 0, 0, "Is empty (0 bytes). " + accepts},
        {"a folder", (dir / "folder.bin").string(), 1, 0, 0, 0, "Is a folder, not a file. " + accepts},
        {"a pipe", (dir / "pipe.bin").string(), 1, 0, 0, 0, "Is a named pipe, not a regular file. " + accepts},
        {"an image compiled into this build", compiled.string(), 1, 1, 1, 0,
         "CRC32 22222222: TEST-1001, compiled into this build."},
        {"a missing file", (dir / "gone.bin").string(), 1, 0, 0, 0, "No such file. " + accepts},
        {"a known dump already prepared", cached_dump.string(), 1, 1, 0, 0, "SCPH-1001 (CRC OK, ready)."},
        {"a known dump not prepared yet", unprepared.string(), 1, 0, 0, 1,
         "SCPH-5552 (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s_openbios_allowed = c.openbios_allowed;
        // The bundled file is set up afresh on each pass, because the case before may have removed
        // it or put another image there.
        const fs::path bundled = exe_dir() / "bios" / "openbios.bin";
        if (c.bundled == absent) fs::remove(bundled);
        else spit(bundled, bios_fixture::forced_dump(kBiosBytes, c.bundled == matching ? 0x11111111u : 0x44444444u));
        const LodrenLauncherCBiosVerify v = verify_bios(c.path);
        EXPECT_EQ(v.usable, c.usable);
        EXPECT_EQ(v.attention, c.attention);
        EXPECT_EQ(v.needs_build, c.needs_build);
        EXPECT_EQ(v.openbios_in_force, 0);
        EXPECT_STREQ(v.message, c.message.c_str());
    }

    // Without the toolchain the dump is only named by its checksum.
    fs::remove_all(exe_dir() / "overlay_toolchain");
    // This is the dump the table found ready. With the toolchain gone it is refused but still asks
    // for attention, so attention does not imply usable.
    const LodrenLauncherCBiosVerify v = verify_bios(cached_dump.string());
    EXPECT_EQ(v.usable, 0);
    EXPECT_EQ(v.attention, 1);
    EXPECT_STREQ(v.message,
                 "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or "
                 "clear the field for OpenBIOS.");
    EXPECT_EQ(ae_bios_verify("", nullptr), 0);

    // Without a name to give, the message says what the build accepts: a
    // backend whose record names no image, or no backend at all.
    const fs::path plain = dump("plain.bin", 0x33333333u);
    // Its CRC is that of plain.bin, so with a count of 3 the dump matches a record that has no
    // name to show. With a count of 0 no entry is considered at all, and the message must be the
    // same.
    TestBackend unnamed{"", 0x33333333u, false};
    psx_bios_registry[2] = &unnamed.backend;
    for (const u32 backends : {3u, 0u}) {
        SCOPED_TRACE(backends);
        psx_bios_registry_count = backends;
        const LodrenLauncherCBiosVerify any = verify_bios(plain.string());
        EXPECT_EQ(any.usable, 1);
        EXPECT_EQ(any.attention, 1);
        EXPECT_STREQ(any.message, "CRC32 33333333: this build runs any 512 KiB BIOS image.");
    }
}

// A build without compiled BIOS code (its built-in backend records no image)
// ships no BIOS: an empty field says so and what it takes, naming no
// bundled image, and an image put in that image's place is used as it is.
TEST_F(LauncherCallbacks, ABuildThatShipsNoBiosSaysSo) {
    fs::remove_all(exe_dir() / "overlay_toolchain");
    // The zero CRC is what marks a backend without an image of its own, which the fixture's two
    // backends avoid.
    TestBackend runs_any{"", 0u, true};
    psx_bios_registry[0] = &runs_any.backend;
    psx_bios_registry_count = 1;
    fs::remove(exe_dir() / "bios" / "openbios.bin");
    const LodrenLauncherCBiosVerify none = verify_bios("");
    EXPECT_EQ(none.usable, 0);
    EXPECT_STREQ(none.message, ("No BIOS chosen, and none ships with the program. This build accepts: " +
                                bios_accepted_images() + ".")
                                   .c_str());
    // The comparison above builds its expected text with the same function the callback may use,
    // so the wording is also checked here against fixed text.
    EXPECT_NE(std::string(none.message).find("any 524288-byte (512 KiB) image"), std::string::npos) << none.message;
    for (const char *name : {"bundled", "openbios.bin", "SCPH"})
        EXPECT_EQ(std::string(none.message).find(name), std::string::npos) << name << ": " << none.message;

    // This CRC belongs to no backend. The image is accepted because the only record has no CRC to
    // hold it to.
    spit(exe_dir() / "bios" / "openbios.bin", bios_fixture::forced_dump(kBiosBytes, 0x55555555u));
    const LodrenLauncherCBiosVerify placed = verify_bios("");
    EXPECT_EQ(placed.usable, 1);
    EXPECT_STREQ(placed.message, "Using bios/openbios.bin beside the program.");
}

TEST_F(LauncherCallbacks, BiosPreparationReportsProgressAndEndsReady) {
    // The preset text shows that the callback writes its own message even when it refuses at once.
    char error[256] = "untouched";
    EXPECT_EQ(ae_bios_prepare("", error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "No BIOS selected.");

    const fs::path source = dir / "module.c";
    spit(source, bios_fixture::kModuleSource);
    const fs::path module = dir / "module.so";
    // A real shared library is compiled with the ABI number and code hash of this build, so that
    // it fits the runtime that takes it in. The nested quotes around MARKER survive the shell and
    // reach the compiler as a C string literal holding a path.
    const std::string build = std::string(VX_TEST_CC) + " -shared -fPIC -o '" + module.string() + "' '" +
                              source.string() + "' -DMARKER='\"" + (dir / "module").string() + "\"' -DABI=" +
                              std::to_string(PSX_BIOS_MODULE_ABI) + "u -DHASH=" +
                              std::to_string(PSX_BIOS_MODULE_CODEGEN_HASH) + "u -DINIT=1 -DDISPATCH_CALL=dc";
    ASSERT_EQ(guarded_system(build), 0) << build;
    // The builder step only copies the finished library to the path it was given, so the
    // preparation goes through its whole course without generating BIOS code.
    install_builder("echo 'compile: bios.c'; cp '" + module.string() + "' \"$out\"; chmod 644 \"$out\"");

    struct Seen {
        std::vector<std::pair<float, std::string>> reports;
    } seen;
    // The lambda captures nothing so that it can convert to a plain function pointer. The record
    // of reports reaches it through the job pointer, and a null text is kept as an empty string.
    const auto progress = [](void *job, float fraction, const char *text) {
        static_cast<Seen *>(job)->reports.emplace_back(fraction, text ? text : "");
    };
    const fs::path source_dump = dump("scph1001.bin", kFirstProfileCrc);
    EXPECT_EQ(ae_bios_prepare(source_dump.c_str(), error, sizeof error, progress, &seen), 1) << error;
    // The buffer still held "No BIOS selected." from the first call, so success has to clear it.
    EXPECT_STREQ(error, "");
    ASSERT_GE(seen.reports.size(), 2u);
    // At least one report must lie strictly between 0 and 1. A callback that only announced the
    // start and the end would fail here.
    EXPECT_NE(std::find_if(seen.reports.begin(), seen.reports.end(),
                           [](const auto &r) { return r.first > 0.0f && r.first < 1.0f; }),
              seen.reports.end());
    EXPECT_EQ(seen.reports.back().first, 1.0f);
    EXPECT_EQ(seen.reports.back().second, "BIOS ready.");
    // The prepared module joins the two test backends in the registry, so it can be used in this
    // process without a restart.
    EXPECT_EQ(psx_bios_registry_count, 3u);

    install_builder("exit 4");
    fs::remove(cache_path(0xFF3EEB8Cu));
    // No progress function is given here, which the callback has to accept. The builder's exit
    // status 4 must reach the user in the message.
    EXPECT_EQ(ae_bios_prepare(dump("scph5500.bin", 0xFF3EEB8Cu).c_str(), error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "bios_module_build.py exited 4 (see log above)");
}

TEST_F(LauncherCallbacks, DiscVerdicts) {
    // The boot line is what identifies the disc: the file name SLUS_000.01 corresponds to the
    // serial SLUS-00001.
    const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\n";
    std::vector<u8> iso = disc_test::build_iso9660({{"", "SYSTEM.CNF", std::vector<u8>(cnf.begin(), cnf.end())},
                                                    {"", "SLUS_000.01", disc_test::pattern_bytes(4096, 9)}},
                                                   "GAME");
    // Zeros fill the image up to 40 sectors, 81920 bytes, the size of the noise image. The two
    // then differ in content and not in length.
    iso.resize(40 * 2048, 0);
    const fs::path good = dir / "game.iso";
    disc_test::write_file(good, iso);
    const fs::path noise = dir / "noise.iso";
    disc_test::write_file(noise, std::vector<u8>(40 * 2048, 0));
    g_lnch_expected_serial = "SLUS-00001";

    // A folder with a sheet's name exists but cannot be read as a file. Unlike a file without read
    // permission, this also holds when the tests run as root.
    const fs::path sheet_folder = dir / "folder.cue";
    fs::create_directories(sheet_folder);
    // The table fixes what the numbers mean: 1 is an identified disc with no CRC to compare, 2 an
    // identified disc whose CRC differs, and 3 a disc that was not identified. The unread field
    // splits the last group: the noise image was read and judged, the other two could not be.
    struct Case {
        const char *what;
        fs::path disc;
        bool crc_expected;
        int verdict, identified;
        int unread = 0;  // nothing in it could be judged
    };
    const Case cases[] = {
        {"no PlayStation volume", noise, false, 3, 0},
        {"no expected CRC", good, false, 1, 1},
        {"a CRC that does not match", good, true, 2, 1},
        {"a cue sheet that cannot be read", sheet_folder, false, 3, 0, 1},
        {"a disc that is not there", dir / "gone.cue", false, 3, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_lnch_has_crc = c.crc_expected ? 1 : 0;
        // The expected CRC is set in every case but counts only when the flag above it is on. That
        // is why the same good image gets verdict 1 first and 2 afterwards.
        g_lnch_expected_crc = 0x12345678u;
        LodrenLauncherCDiscVerify v;
        std::memset(&v, 0x5A, sizeof v);
        EXPECT_EQ(ae_disc_verify(c.disc.c_str(), &v), 1);
        EXPECT_EQ(v.verdict, c.verdict);
        EXPECT_EQ(v.identified, c.identified);
        EXPECT_EQ(v.unread, c.unread);
        EXPECT_EQ(v.netplay_ok, 1);
        EXPECT_EQ(v.regional, 0);
        // The serial is filled in even for discs that could not be read, so there it can only come
        // from the expected serial set above.
        EXPECT_STREQ(v.serial, "SLUS-00001");
        // The chosen path is remembered whatever the verdict, even for a disc that is not there.
        EXPECT_EQ(g_launcher_disc_path, c.disc);
    }

    LodrenLauncherCDiscVerify untouched;
    // A call with an empty or null path returns 0 and must leave the caller's struct as it was.
    std::memset(&untouched, 0x5A, sizeof untouched);
    const LodrenLauncherCDiscVerify before = untouched;
    EXPECT_EQ(ae_disc_verify("", &untouched), 0);
    EXPECT_EQ(ae_disc_verify(nullptr, &untouched), 0);
    EXPECT_EQ(std::memcmp(&before, &untouched, sizeof before), 0);
    EXPECT_EQ(ae_disc_verify(good.c_str(), nullptr), 0);
}

TEST_F(LauncherCallbacks, DiscPreparationRunsOnlyTheProjectsScript) {
    const fs::path seen = dir / "argv.txt";
    const fs::path marker = dir / "planted-ran";
    // The script writes what it was given, then acts on the dump's first line.
    spit(project_root() / "tools" / "prepare_disc.py",
         "import sys, os\n"
         "open(" + std::string("'") + seen.string() + "', 'w').write('\\n'.join(sys.argv[1:]))\n"
         "mode = open(sys.argv[1]).read().strip()\n"
         "if mode == 'fail': sys.exit(3)\n"
         "out = sys.argv[3]\n"
         "stem = os.path.splitext(os.path.basename(sys.argv[1]))[0]\n"
         "if mode == 'ok': open(os.path.join(out, stem + '.bin'), 'w').write('x')\n");
    // This decoy sits one level above the project root. It leaves the marker file if a search for
    // the script ever climbs past the root.
    spit(project_root().parent_path() / "tools" / "prepare_disc.py",
         "open('" + marker.string() + "', 'w').write('ran')\n");
    // Neither the test nor the script creates this folder, and opening a file in Python does not
    // create one, so the callback has to make it.
    const fs::path out_dir = project_root() / "prepared_disc";

    struct Case {
        const char *what;
        std::string dump_name;
        std::string content;  // empty: no dump at all
        int result;
        std::string error;
    };
    // The succeeding case comes last, so no earlier .bin lies in the output folder when the script
    // that writes nothing is judged. Its file name would be split or expanded if it passed through
    // a shell unquoted.
    const Case cases[] = {
        {"the dump is missing", "gone.bin", "", 0, "Source dump not found."},
        {"the script fails", "fail.bin", "fail", 0,
         "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector."},
        {"the script writes nothing", "quiet.bin", "quiet", 0, "prepare_disc finished but no .cue/.bin was written."},
        {"a path with spaces and quotes", "my \"raw\" 'dump' $(x).bin", "ok", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir / c.dump_name;
        if (!c.content.empty()) spit(source, c.content);
        // A failed preparation must empty the output buffer, so that a path from an earlier run is
        // not taken for its result.
        char output[512] = "stale";
        char error[256] = "";
        EXPECT_EQ(ae_prepare_disc(source.c_str(), output, sizeof output, error, sizeof error), c.result);
        EXPECT_EQ(std::string(error), c.error);
        if (c.result == 1) {
            EXPECT_EQ(std::string(output), (out_dir / (source.stem().string() + ".bin")).string());
            // The script wrote one argument per line, so this shows that the odd file name arrived
            // whole as a single argument.
            EXPECT_EQ(slurp(seen), source.string() + "\n--out-dir\n" + out_dir.string());
        } else {
            EXPECT_STREQ(output, "");
        }
    }

    // Without the project's own script the one planted above the root is never run.
    fs::remove_all(project_root() / "tools");
    const fs::path source = dir / "ok.bin";
    spit(source, "ok");
    char error[256] = "";
    EXPECT_EQ(ae_prepare_disc(source.c_str(), nullptr, 0, error, sizeof error), 0);
    EXPECT_STREQ(error, "tools/prepare_disc.py not found near the executable.");
    EXPECT_FALSE(fs::exists(marker));
    // Without game.toml nothing marks the project root any more. Only the refusal and the missing
    // marker are checked, not the wording.
    fs::remove(project_root() / "game.toml");
    EXPECT_EQ(ae_prepare_disc(source.c_str(), nullptr, 0, error, sizeof error), 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LauncherCallbacks, MemcardInspectionCopiesTheSummary) {
    const fs::path card = dir / "card.mcd";
    ASSERT_EQ(memcard_format_file(card.c_str()), 0);
    LodrenLauncherCMemcard summary{};
    // The preset 9 shows that the callback writes the count, since a fresh card must report 0.
    summary.used_blocks = 9;
    EXPECT_EQ(ae_memcard_inspect(card.c_str(), &summary), 1);
    EXPECT_EQ(summary.formatted, 1);
    EXPECT_EQ(summary.used_blocks, 0);
    // A file too short to be a card can still be inspected: the call returns 1 and reports it as
    // unformatted. A return of 0 is kept for an empty path or a missing file.
    spit(dir / "short.mcd", "MC");
    EXPECT_EQ(ae_memcard_inspect((dir / "short.mcd").c_str(), &summary), 1);
    EXPECT_EQ(summary.formatted, 0);
    EXPECT_EQ(ae_memcard_inspect("", &summary), 0);
    EXPECT_EQ(ae_memcard_inspect((dir / "gone.mcd").c_str(), &summary), 0);
}

// A card the launcher creates is one the runtime mounts, and a save the
// runtime writes shows as a used block in the launcher's slot.
TEST_F(LauncherCallbacks, LauncherCardRoundTrip) {
    const fs::path card = dir / "launcher.mcd";
    ASSERT_EQ(lodrenui_memcard_format_file(card.c_str()), 0);
    LodrenLauncherCMemcard summary{};
    ASSERT_EQ(ae_memcard_inspect(card.c_str(), &summary), 1);
    EXPECT_EQ(summary.formatted, 1);
    EXPECT_EQ(summary.used_blocks, 0);
    for (uint8_t used : summary.block_used) EXPECT_EQ(used, 0);

    const std::string other = (dir / "other.mcd").string();
    const MemcardSlotConfig slots[2] = {{card.c_str(), 1}, {other.c_str(), 1}};
    // The runtime mounts the file the launcher just formatted as slot 0, so a difference between
    // the two formats would show here.
    memcard_init_slots(dir.path().c_str(), slots);
    ASSERT_EQ(memcard_is_present(0), 1);
    // The directory frame of block 1 marks the first block of a save.
    u8 frame[128] = {};
    ASSERT_EQ(memcard_read_sector(0, 1, frame), 0);
    // 0x51 marks the first block of a save. Bytes 4 and 5 begin the little-endian size, 0x2000 or
    // 8192 bytes, which is exactly one block, and 0xFFFF in bytes 8 and 9 says that no block
    // follows.
    frame[0] = 0x51;
    frame[4] = 0x00;
    frame[5] = 0x20;
    frame[8] = frame[9] = 0xFF;
    // The last byte of a directory frame is the XOR of the 127 before it. If the other bytes are
    // zero, 0x51 ^ 0x20 ^ 0xFF ^ 0xFF gives 0x71. It is computed last because any later change to
    // the frame would invalidate it.
    u8 x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
    ASSERT_EQ(memcard_write_sector(0, 1, frame), 0);
    // The launcher inspects the file and not the runtime's memory, so the write has to reach the
    // disk before the model looks at the card.
    memcard_flush(0);
    ASSERT_EQ(memcard_last_flush_result(0), MEMCARD_WRITTEN);

    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    // The model learns about cards through this callback, so setting the path below runs the same
    // inspection as the direct call above. The count has gone from 0 to 1 through the runtime's
    // write alone.
    game.memcard_inspect = ae_memcard_inspect;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &game, nullptr);
    launcher_model_set_memcard_path(model.get(), 0, card.c_str());
    EXPECT_EQ(model->memcard_formatted[0], 1);
    EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 0), 1);
    // The card slots are process-wide and would otherwise go on naming files in this test's
    // scratch folder.
    memcard_rebind_paths("", "");
}

}  // namespace
