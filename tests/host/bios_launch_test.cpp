#include "bios_launch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "cached_path.h"
#include "crc32.h"
#include "disc/disc_test_util.h"
#include "host_services.h"
#include "host_state.h"
#include "psx_bios.h"
#include "runtime_paths.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Refusals are said on standard error here: no box waits for an answer under the test's display.
const bool kBiosNoBoxes = ::setenv("SDL_VIDEO_DRIVER", "dummy", 1) == 0;

// The messages in captured standard error: lines that begin with a BIOS box's title.
int bios_messages(const std::string &err) {
    int count = 0;
    // The step goes to the character after the next newline. On a last line without one, find
    // gives npos and npos + 1 wraps to 0, which would start over forever, so the break below must
    // come before the step.
    for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
        // The match is case-sensitive and only at a line start, so a body line such as
        // "bios/openbios.bin: no such file." is not counted as a second message.
        if (err.compare(at, 5, "BIOS ") == 0) ++count;
        if (err.find('\n', at) == std::string::npos) break;
    }
    return count;
}

// 524288 bytes, the number the expected messages below spell out; changing it breaks those texts.
constexpr u32 kBiosBytes = 512 * 1024;

// A backend that carries only an image record: name, size, CRC-32, built-in flag.
struct TestBackend {
    PsxBiosImage image{};
    PsxBiosBackend backend{};
    // The ROM is only measured and summed here, not kept. The backend points at this object's own
    // image, so a TestBackend must not be copied or moved and must outlive its place in the
    // registry.
    TestBackend(const char *name, const std::vector<u8> &rom, bool bundled) {
        image.size = u32(rom.size());
        image.crc32 = crc32_compute(rom.data(), rom.size());
        image.image_id = name;
        image.bundled = bundled ? 1 : 0;
        backend.image = &image;
    }
};

// Replaces the registry for one test; the real one comes back afterwards.
class BiosLaunchTest : public testing::Test {
protected:
    void SetUp() override {
        // The result is dropped. The call stands before the copy so that whatever it changes in
        // the registry is part of what gets saved.
        psx_bios_registry_seeded_count();
        saved_count = psx_bios_registry_count;
        // Copies the slot pointers, not the backends behind them.
        std::memcpy(saved, psx_bios_registry, sizeof(saved));
        saved_active = psx_bios_active;
        use({&retail.backend, &builtin.backend});
    }
    // Runs before the fixture's members are destroyed, so the registry stops pointing at the test
    // backends while they still exist. The two settings go back to fixed values, not to saved
    // ones.
    void TearDown() override {
        std::memcpy(psx_bios_registry, saved, sizeof(saved));
        psx_bios_registry_count = saved_count;
        psx_bios_active = saved_active;
        // Setting the pointer alone is not relied on: the earlier backend is activated again, but
        // only if there was one.
        if (saved_active) psx_bios_activate(saved_active);
        s_openbios_allowed = 1;
        s_bios_exe_dir.clear();
        HostServices &services = host_services();
        // The hooks outlive a test body, and one of them returns a backend that is local to its
        // test, so they are cleared here.
        services.bios_module_supported = nullptr;
        services.bios_module_known_id = nullptr;
        services.bios_module_is_cached = nullptr;
        services.bios_module_acquire = nullptr;
    }

    // Clears the whole table first, so a shorter list leaves no old pointers behind. The list must
    // fit in PSX_BIOS_REGISTRY_SLOTS. The active backend is left as it was.
    static void use(const std::vector<PsxBiosBackend *> &backends) {
        std::memset(psx_bios_registry, 0, sizeof(psx_bios_registry));
        psx_bios_registry_count = u32(backends.size());
        for (std::size_t i = 0; i < backends.size(); ++i) psx_bios_registry[i] = backends[i];
    }
    // Makes missing parent folders and hands the path back, so a call can stand directly as the
    // argument of the function under test.
    fs::path write(const fs::path &path, const std::vector<u8> &bytes) {
        fs::create_directories(path.parent_path());
        disc_test::write_file(path, bytes);
        return path;
    }

    disc_test::ScratchDir dir{"bios"};
    // The three images have the same size, so only the CRC-32 can tell them apart. They must be
    // declared before the backends: members are initialised in declaration order, and the backends
    // compute their CRC from these bytes.
    std::vector<u8> retail_rom = disc_test::pattern_bytes(kBiosBytes, 1);
    std::vector<u8> builtin_rom = disc_test::pattern_bytes(kBiosBytes, 2);
    std::vector<u8> other_rom = disc_test::pattern_bytes(kBiosBytes, 3);
    TestBackend retail{"TEST-1001", retail_rom, false};
    TestBackend builtin{"TESTBIOS", builtin_rom, true};
    PsxBiosBackend *saved[PSX_BIOS_REGISTRY_SLOTS] = {};
    u32 saved_count = 0;
    PsxBiosBackend *saved_active = nullptr;
};

TEST_F(BiosLaunchTest, ModelTokensFindImagesBesideOrInBios) {
    // The token is the file stem after its last dash, in upper case: "a-b-c.rom" gives "C".
    // Without a dash it is the whole stem, so "scph5501.bin" gives "SCPH5501" and not "5501".
    const struct {
        const char *path;
        const char *token;
    } tokens[] = {{"SCPH-1001.bin", "1001"}, {"bios/x-5501.BIN", "5501"}, {"scph5501.bin", "SCPH5501"},
                  {"a-b-c.rom", "C"}, {"plain", "PLAIN"}};
    for (const auto &t : tokens) EXPECT_EQ(VexilCastV4::bios_model_token(t.path), t.token) << t.path;

    // The four files hold the same bytes, so the results below can differ only through name,
    // extension and folder.
    write(dir / "model-1001.bin", retail_rom);
    write(dir / "bios" / "ANY-7002.rom", retail_rom);
    write(dir / "model5501.bin", retail_rom);
    write(dir / "Y-8003.txt", retail_rom);
    // A path that exists is returned unchanged. Otherwise the token is looked for among the files
    // beside it and in bios/: "MODEL-7002" has token 7002 and finds bios/ANY-7002.rom. With no
    // match the asked path comes back as it was, so a later message can name it.
    const struct {
        fs::path asked;
        fs::path found;
    } cases[] = {
        {dir / "MODEL-1001", dir / "model-1001.bin"},
        {dir / "X-1001.BIN", dir / "model-1001.bin"},
        {dir / "bios" / "X-7002", dir / "bios" / "ANY-7002.rom"},
        {dir / "MODEL-7002", dir / "bios" / "ANY-7002.rom"},
        {dir / "MODEL-5501", dir / "MODEL-5501"},  // model5501.bin has the token MODEL5501
        {dir / "Y-8003", dir / "Y-8003"},          // neither .bin nor .rom
        {dir / "model-1001.bin", dir / "model-1001.bin"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resolve_bios_path(c.asked.c_str(), nullptr), c.found) << c.asked;
    }
    // No path at all gives an empty result, not the current folder or some file found there.
    EXPECT_TRUE(resolve_bios_path(nullptr, nullptr).empty());
    EXPECT_TRUE(resolve_bios_path("", nullptr).empty());
}

TEST_F(BiosLaunchTest, ImagesAreRecognisedBySizeAndCrc) {
    const fs::path retail_file = write(dir / "retail.bin", retail_rom);
    const fs::path empty = write(dir / "empty.bin", {});
    const fs::path mebibyte = write(dir / "big.bin", std::vector<u8>(1u << 20, 7));
    write(dir / "sparse.bin", {});
    // Grows the empty file to 6442450944 bytes without writing data. The size does not fit in 32
    // bits, where it would be cut to 2147483648, so this also checks that it is carried in 64.
    fs::resize_file(dir / "sparse.bin", 6ull << 30);

    // Start values that differ from the expected ones, so the checks prove that both were written.
    u32 crc = 1;
    u64 size = 1;
    EXPECT_EQ(bios_backend_for_file(retail_file, &crc, &size), &retail.backend);
    EXPECT_EQ(crc, retail.image.crc32);
    EXPECT_EQ(size, kBiosBytes);
    // Both output pointers may be left out.
    EXPECT_EQ(bios_backend_for_file(write(dir / "builtin.bin", builtin_rom)), &builtin.backend);

    // The CRC-32 is the file's own whatever its size; a huge file is not read.
    const std::vector<u8> sevens(1u << 20, 7);
    // The CRC-32 of no bytes is 0, hence the first row. The last row expects the marker 0x5EED
    // back, because a file that is not read leaves the CRC output untouched while its size is
    // still reported.
    const struct {
        fs::path path;
        u64 size;
        u32 crc;
    } refused[] = {{empty, 0, 0},
                   {mebibyte, 1u << 20, crc32_compute(sevens.data(), sevens.size())},
                   {dir / "sparse.bin", 6ull << 30, 0x5EED}};
    for (const auto &r : refused) {
        // Set again on each pass, since the rows before overwrite it and the sparse row depends on
        // it.
        crc = 0x5EED;
        EXPECT_EQ(bios_backend_for_file(r.path, &crc, &size), nullptr) << r.path;
        EXPECT_EQ(size, r.size);
        EXPECT_EQ(crc, r.crc) << r.path;
    }
    // A missing file leaves the size output alone, so the 5 must survive.
    size = 5;
    EXPECT_EQ(bios_backend_for_file(dir / "gone.bin", &crc, &size), nullptr);
    EXPECT_EQ(size, 5u);
}

// Each refused file gets one message titled by its cause: what is wrong with
// it and what this build accepts; none speaks of a crash or of a bundled BIOS.
TEST_F(BiosLaunchTest, EachRefusalSaysTheCauseAndWhatThisBuildAccepts) {
    // If the variable could not be set, a refusal might open a box and wait, so the test stops
    // here.
    ASSERT_TRUE(kBiosNoBoxes);
    const fs::path other = write(dir / "other.bin", other_rom);
    const u32 crc = crc32_compute(other_rom.data(), other_rom.size());
    // Eight hexadecimal digits, padded with zeros, and the terminator.
    char crc_text[9];
    std::snprintf(crc_text, sizeof(crc_text), "%08X", crc);
    const fs::path empty = write(dir / "empty.bin", {});
    const fs::path short_file = write(dir / "short.bin", std::vector<u8>(1000, 0x5A));
    fs::create_directories(dir / "folder.bin");
    // Shared by the rows that fail before any CRC matters. The first row has the right size, so
    // its message gives the CRC instead.
    const std::string image_is = "a PlayStation BIOS image is a file of 524288 bytes (512 KiB).";
    const struct {
        fs::path file;
        std::string line;  // title and text before what the build accepts
    } cases[] = {
        {other, "BIOS Not Accepted: " + other.string() + ": that BIOS (524288 bytes, CRC32 " + crc_text +
                    ") is not an image this build accepts."},
        {dir / "sparse-or-gone.bin", "BIOS Not Found: " + (dir / "sparse-or-gone.bin").string() + ": no such file; " + image_is},
        {empty, "BIOS File Empty: " + empty.string() + ": is empty (0 bytes); " + image_is},
        {short_file, "BIOS Wrong Size: " + short_file.string() + ": is 1000 bytes; " + image_is},
        {dir / "folder.bin", "BIOS Is a Folder: " + (dir / "folder.bin").string() + ": is a folder, not a file; " + image_is},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.string());
        CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(c.file));
        const std::string err = GetCapturedStderr();
        // Compares the whole output, so a second message or an extra line fails too. The built-in
        // TESTBIOS is in the registry but must not be listed, as its image is marked bundled.
        EXPECT_EQ(err, c.line + "\n\nThis build accepts: TEST-1001 (512 KB).\n");
        EXPECT_FALSE(has(err, "crash")) << err;
        EXPECT_FALSE(has(err, "ships its own")) << err;
    }
    // Acceptance is silent and has a lasting effect: the matching backend becomes the active one.
    CaptureStderr();
    EXPECT_TRUE(validate_bios_for_launch(write(dir / "retail.bin", retail_rom)));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(psx_bios_active, &retail.backend);
}

TEST_F(BiosLaunchTest, AcceptedImagesListBackendsAndModulesOnce) {
    // With only a bundled backend there is no retail image to list, so a sentence takes the list's
    // place.
    use({&builtin.backend});
    EXPECT_EQ(bios_accepted_images(), "only the image it was compiled for, at bios/openbios.bin");

    TestBackend scph("SCPH-1001", retail_rom, false);
    use({&builtin.backend, &scph.backend});
    // Says yes to any id, SCPH-1001 included. That image is already compiled in, so it must appear
    // once and without the "built on first use" note.
    host_services().bios_module_supported = [](const char *) { return 1; };
    EXPECT_EQ(bios_accepted_images(), "SCPH-1001 (512 KB)") << "modules need the executable's folder";
    s_bios_exe_dir = dir.path().string();
    EXPECT_EQ(bios_accepted_images(),
              "SCPH-1001 (512 KB), SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, built on first use), "
              "SCPH-5552 (512 KB, built on first use)");
    EXPECT_STREQ(psx_expected_bios_label(), "SCPH-1001") << "the first retail image compiled in";
    // A bundled image does not count for the label, which then falls back to a fixed file name.
    use({&builtin.backend});
    EXPECT_STREQ(psx_expected_bios_label(), "SCPH1001.BIN") << "none: the usual name of a dump";
}

TEST_F(BiosLaunchTest, ShippedProfilesAreBuiltFromTheUsersDump) {
    // The hooks are plain function pointers, so their lambdas cannot capture a local; this static
    // carries the backend to them.
    static TestBackend *built_backend = nullptr;
    // Not put in the registry: other_rom matches neither registered backend, so the dump can be
    // accepted only through the module hooks.
    TestBackend built("SCPH-5501", other_rom, false);
    built_backend = &built;
    const fs::path dump = write(dir / "scph-5501.bin", other_rom);
    s_bios_exe_dir = dir.path().string();
    HostServices &services = host_services();
    services.bios_module_supported = [](const char *) { return 1; };
    services.bios_module_known_id = [](u32, u64 size) { return size == kBiosBytes ? "SCPH-5501" : nullptr; };
    services.bios_module_is_cached = [](const char *, const char *) { return 0; };
    services.bios_module_acquire = [](const char *, const char *, int, char *, std::size_t) {
        return &built_backend->backend;
    };
    // One capture spans both launches, so the text below also fixes their order.
    CaptureStderr();
    EXPECT_TRUE(validate_bios_for_launch(dump));
    EXPECT_EQ(psx_bios_active, &built.backend);
    // Now reported as cached, so the failing launch prints no second "Preparing your BIOS" notice.
    services.bios_module_is_cached = [](const char *, const char *) { return 1; };
    // The reason written to the error buffer must reach the user's message. The cast gives the
    // lambda a PsxBiosBackend pointer as its return type; a bare nullptr would not convert to the
    // hook's type.
    services.bios_module_acquire = [](const char *, const char *, int allow, char *error, std::size_t size) {
        std::snprintf(error, size, "no toolchain (allow %d)", allow);
        return static_cast<PsxBiosBackend *>(nullptr);
    };
    EXPECT_FALSE(validate_bios_for_launch(dump));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err,
              "Preparing your BIOS: SCPH-5501 is not part of this build, so it will be compiled from your own image "
              "now. This happens once and can take a minute; the game starts when it finishes.\n"
              "BIOS Not Prepared: Could not build a backend for this BIOS: no toolchain (allow 1)\n\nSee the log "
              "beside the executable. Clear the BIOS field to play on the bundled OpenBIOS.\n");
}

// bios.cfg and bios/ lie beside the test program; only this test touches them.
TEST_F(BiosLaunchTest, RuntimeChoiceFollowsTheSourcesAndFallsBackToTheBuiltIn) {
    const fs::path exe_dir = exe_dir_from_argv(nullptr);
    const fs::path cfg = sidecar_cfg_path(nullptr, "bios.cfg");
    const fs::path bundled = exe_dir / "bios" / "openbios.bin";
    write(bundled, builtin_rom);
    const fs::path retail_file = write(dir / "retail.bin", retail_rom);
    const fs::path other_file = write(dir / "other.bin", other_rom);
    // Stops before the CRC, because it is searched for as a part of the output and not compared
    // whole.
    const std::string mismatch = "BIOS Not Accepted: " + other_file.string() + ": that BIOS (524288 bytes";
    // These backends are a build with its own image, expected beside the program.
    const std::string missing = "BIOS Needed: No BIOS is chosen, and this build's own image is missing or does not "
                                "match.\n\nbios/openbios.bin: no such file.\n\nChoose a PlayStation BIOS image with "
                                "--bios or in the launcher.";

    // One row is a full starting state and its outcome. An empty text is passed as a null pointer,
    // and an empty chosen path means that no BIOS was picked.
    struct Case {
        const char *what;
        fs::path text;
        bool explicit_text;
        fs::path remembered;  // empty: no bios.cfg
        bool allowed;
        bool bundled_present;
        fs::path chosen;
        std::string message;  // expected in standard error, its one message; empty: nothing
        bool refused = false;
    };
    // Explicit text wins over the remembered path, and the built-in image comes last. Only a
    // vanished remembered path is skipped; a file that exists but does not match ends the search
    // with a refusal. In the last row nothing is chosen, yet it is no refusal, as the user is
    // asked instead.
    const Case cases[] = {
        {"explicit text", retail_file, true, other_file, true, true, retail_file, ""},
        {"text not given explicitly is ignored", retail_file, false, {}, true, true, bundled, ""},
        {"remembered path", {}, false, retail_file, true, true, retail_file, ""},
        {"a vanished remembered path is skipped", {}, false, dir / "vanished.bin", true, true, bundled, ""},
        {"a named file that is missing is said so, not replaced", dir / "vanished.bin", true, retail_file, true, true,
         {}, "BIOS Not Found: " + (dir / "vanished.bin").string() + ": no such file", true},
        {"a bad candidate is not replaced by the built-in image", other_file, true, {}, true, true, {}, mismatch, true},
        {"a bad candidate without the built-in", other_file, true, {}, false, true, {}, mismatch, true},
        {"a bad remembered BIOS is not replaced", {}, false, other_file, true, true, {}, mismatch, true},
        {"the built-in image is missing", {}, false, {}, true, false, {}, missing, true},
        {"no candidate and no built-in asks the picker", {}, false, {}, false, true, {},
         "VexilCast \u2014 PlayStation BIOS needed: VexilCast requires a PlayStation BIOS.\n\nStep 1 of 2 \u2014 "
         "PlayStation BIOS\n\nIn the next window, select your PlayStation BIOS dump. This build accepts: TEST-1001 "
         "(512 KB). Usually named TEST-1001 and exactly 512 KB."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sidecar file, the setting and the bundled image are rebuilt on each pass, so rows do
        // not depend on their order.
        fs::remove(cfg);
        if (!c.remembered.empty()) write_cached_path(nullptr, "bios.cfg", c.remembered);
        s_openbios_allowed = c.allowed ? 1 : 0;
        if (c.bundled_present)
            write(bundled, builtin_rom);
        else
            fs::remove(bundled);
        CaptureStderr();
        // Starts as the opposite of the expected value, so the call must write the flag in both
        // cases.
        bool refused = !c.refused;
        const fs::path chosen = resolve_bios_for_runtime(c.text.empty() ? nullptr : c.text.c_str(), nullptr,
                                                         c.explicit_text, &refused);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(refused, c.refused);
        if (c.message.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(has(err, c.message)) << err;
            // Counted for refusals only: the picker's prompt starts with "VexilCast", which
            // bios_messages does not count.
            if (c.refused) EXPECT_EQ(bios_messages(err), 1) << "said once\n" << err;
        }
        EXPECT_FALSE(has(err, "ships its own")) << err;
        if (!c.chosen.empty()) {
            // No row chooses other_file, so a chosen path is either the bundled image or the
            // retail one.
            EXPECT_EQ(psx_bios_active, c.chosen == bundled ? &builtin.backend : &retail.backend);
        }
    }
    // The last row's state still holds: no remembered path and the built-in not allowed. The same
    // request must also name the command-line option, and the refused pointer may be left out.
    CaptureStderr();
    EXPECT_TRUE(resolve_bios_for_runtime(nullptr, nullptr, false).empty());
    EXPECT_TRUE(has(GetCapturedStderr(), "Supply it on the command line:  --bios <path>"));

    // With an empty registry even a valid retail dump named explicitly cannot be used, and the
    // message points to the launcher instead of blaming the file.
    use({});
    CaptureStderr();
    EXPECT_TRUE(resolve_bios_for_runtime(retail_file.c_str(), nullptr, true).empty());
    EXPECT_TRUE(has(GetCapturedStderr(),
                    "Setup host \u2014 finish Generate & rebuild: This executable is the first-run setup host (no "
                    "game/BIOS code linked).\n\nUse Generate & rebuild in the launcher."));
    // These lie outside the scratch folder, so nothing else removes them. The discovery check must
    // come after, as it expects no image near the program.
    fs::remove(cfg);
    fs::remove_all(exe_dir / "bios");
    EXPECT_TRUE(discover_retail_bios_near(nullptr).empty());
}

}  // namespace
