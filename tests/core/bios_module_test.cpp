// BIOS modules: dump recognition, the builder's arguments, load checks, the
// safety checks on a cached file and the whole acquisition with a fake
// builder and fake modules compiled here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psx_bios_module.h"
#include "psx_memory.h"
#include "core/bios_module_fixture.h"
#include "child_guard.h"

namespace fs = std::filesystem;

namespace {

using bios_fixture::forced_dump;
using bios_fixture::kModuleSource;

// A file that cannot be opened reads as an empty string, so the caller's comparison fails instead
// of this helper throwing.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode changes. Setting the mode explicitly makes it independent of the umask, which matters
// because the loader looks at permissions.
void spit(const fs::path &p, const std::string &text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
}

// The defaults describe a module that loads; a test changes one field to make exactly one load
// check fail.
struct ModuleVariant {
    bool exports = true;
    u32 abi = 0x20002u;
    u32 hash = PSX_BIOS_MODULE_CODEGEN_HASH;
    int init = 1;
    // When false, the descriptor's dispatch_call pointer is null.
    bool complete = true;
};

class BiosModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // created.
        char pattern[] = "/tmp/vx_bios_module_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        exe_ = root_ / "exe";
        fs::create_directories(exe_);
        // Remembered so that TearDown can cut the registry back to the backends that were there
        // before the test.
        seeded_ = psx_bios_registry_seeded_count();
        psx_bios_module_set_progress(nullptr, nullptr);
        // Set again for each test, since one of them lowers this global limit to 300 ms.
        psx_bios_module_set_build_limit_ms(20000);
    }
    void TearDown() override {
        // Drops whatever the test registered, including the filler entries of the full-registry
        // case, by shortening the count.
        psx_bios_registry_count = seeded_;
        psx_bios_module_set_progress(nullptr, nullptr);
        // With an error code, remove_all reports a failure here instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Compiles a fake module; its marker files tell whether it was loaded and unloaded.
    fs::path build_module(const std::string &name, const ModuleVariant &v = {}) {
        const fs::path source = root_ / "src" / (name + ".c");
        spit(source, kModuleSource);
        const fs::path out = root_ / "lib" / (name + ".so");
        fs::create_directories(out.parent_path());
        // The marker path needs two layers of quotes: the single quotes are for the shell, and the
        // double quotes inside them make MARKER a C string literal. DISPATCH_CALL becomes either
        // the function dc or a null pointer.
        std::string cmd = std::string(VX_TEST_CC) + " -shared -fPIC -o '" + out.string() + "' '" + source.string() +
                          "' -DMARKER='\"" + (root_ / "lib" / name).string() + "\"'" +
                          " -DABI=" + std::to_string(v.abi) + "u -DHASH=" + std::to_string(v.hash) +
                          "u -DINIT=" + std::to_string(v.init) + " -DDISPATCH_CALL=" + (v.complete ? "dc" : "0") +
                          (v.exports ? "" : " -DNO_EXPORTS");
        EXPECT_EQ(guarded_system(cmd), 0) << cmd;
        // The compiler's output mode depends on the umask, and a cached file that others can write
        // is rejected, so the mode is fixed here. Copies made with fs::copy_file keep it.
        fs::permissions(out, fs::perms(0755));
        return out;
    }
    // The module's constructor and destructor create these files, so they prove that the library
    // was really mapped and released, whatever the loader returned.
    bool marked(const std::string &name, const char *what) {
        return fs::exists(root_ / "lib" / (name + "." + what));
    }

    // The defaults give a 512 KiB dump that is recognised as SCPH-1001. Its content is only a
    // pattern; the forced CRC and the size are what make it match.
    fs::path write_dump(const std::string &name, u32 crc = 0x37157331u, std::size_t size = 0x80000) {
        const fs::path p = root_ / name;
        spit(p, forced_dump(size, crc));
        return p;
    }

    fs::path toolchain() { return exe_ / "overlay_toolchain"; }

    // The interpreter runs the "script" with sh; `body` sees $dump and $out.
    void install_builder(const std::string &body, bool tcc = true) {
        // Stands in for the Python interpreter: it hands the script and its arguments to sh, and
        // exec makes the script's exit code the one the caller sees.
        spit(toolchain() / "python" / "python", "#!/bin/sh\nexec /bin/sh \"$@\"\n", fs::perms(0755));
        // An empty file is enough, because the fake script never runs the translator and only the
        // toolchain probe looks for it.
        spit(toolchain() / "vexilcast-bios", "", fs::perms(0755));
        if (tcc) spit(toolchain() / "tcc" / "tcc", "", fs::perms(0755));
        // The loop takes the value after --dump and --out with an inner shift and drops the other
        // arguments one by one. The test's own commands follow it, and a later install_builder
        // call replaces the script.
        spit(toolchain() / "bios_module_build.py",
             "while [ $# -gt 0 ]; do case \"$1\" in --dump) dump=$2; shift;; --out) out=$2; shift;; esac; "
             "shift; done\n" +
                 body + "\n");
    }

    // The defaults name the cache file that belongs to write_dump's default dump.
    std::string cache_path(const char *profile = "SCPH1001", u32 crc = 0x37157331u) {
        char buffer[1400];
        EXPECT_EQ(psx_bios_module_cache_path(exe_.c_str(), profile, crc, buffer, sizeof buffer), 1);
        return buffer;
    }

    // The buffer starts as "untouched", so a test can tell a message that was written from a
    // success that left the buffer alone.
    PsxBiosBackend *acquire(const fs::path &dump, int allow_build = 1) {
        message_ = "untouched";
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%s", message_.c_str());
        PsxBiosBackend *b = psx_bios_module_acquire(dump.c_str(), exe_.c_str(), allow_build, buffer, sizeof buffer);
        message_ = buffer;
        return b;
    }

    fs::path root_, exe_;
    u32 seeded_ = 0;
    std::string message_;
};

TEST_F(BiosModuleTest, DumpMatchesProfileOnlyWithExactCrcAndSize) {
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 0x80000), "SCPH-1001");
    EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 0x80000), "SCPH-5552");
    // The right CRC with half the size is not a match; both have to agree.
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 0x40000), nullptr);

    const fs::path dump = write_dump("scph1001.bin");
    EXPECT_EQ(slurp(dump).size(), 0x80000u);
    // The exit code 9 comes back in the message only if the dump was matched and the builder was
    // started.
    install_builder("exit 9");
    EXPECT_EQ(acquire(dump), nullptr);
    EXPECT_EQ(message_, "bios_module_build.py exited 9 (see log above)");  // recognised, so it got to the build

    // One more byte makes the size 0x80001 and changes the CRC. The file can still be read, so the
    // message is about the profile and not about reading.
    std::ofstream(dump, std::ios::app) << 'x';
    EXPECT_EQ(acquire(dump), nullptr);
    EXPECT_EQ(message_, "no shipped profile matches this image (size/CRC)");

    // An empty file and one a byte over 8 MiB are refused while reading, before any profile is
    // compared.
    for (std::size_t size : {std::size_t(0), std::size_t(0x800001)}) {
        spit(dump, std::string(size, 'a'));
        EXPECT_EQ(acquire(dump), nullptr);
        EXPECT_EQ(message_, "cannot read the BIOS file") << size;
    }
    EXPECT_EQ(acquire(root_ / "absent.bin"), nullptr);
    EXPECT_EQ(message_, "cannot read the BIOS file");
}

TEST_F(BiosModuleTest, CachePathNamesPlatformFormatHashFlavorProfileAndCrc) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", PSX_BIOS_MODULE_CODEGEN_HASH);
    EXPECT_EQ(cache_path(), exe_.string() + "/cache/bios/linux-x64/bm2_" + hash + "_f2/SCPH1001_37157331.so");
    char small[16];
    EXPECT_EQ(psx_bios_module_cache_path(exe_.c_str(), "SCPH1001", 1, small, sizeof small), 0);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 1, small, sizeof small), 0);
    // One path component of 1400 characters is far over the 255 that Linux file systems commonly
    // allow. The buffer of 4096 is large enough, so the refusal cannot come from its size.
    const std::string deep(1400, 'd');
    char big[4096];
    EXPECT_EQ(psx_bios_module_cache_path(deep.c_str(), "SCPH1001", 1, big, sizeof big), 0) << "a name no system takes";
    // A folder of 1,500 bytes in names the system takes: the path whole, or nothing in a buffer too small.
    std::string folder = exe_.string();
    while (folder.size() < 1500) folder += "/" + std::string(200, 'e');
    // Each added component has 200 characters, so only the whole path is long; it must come back
    // uncut.
    ASSERT_EQ(psx_bios_module_cache_path(folder.c_str(), "SCPH1001", 1, big, sizeof big), 1);
    EXPECT_EQ(std::string(big), folder + "/cache/bios/linux-x64/bm2_" + hash + "_f2/SCPH1001_00000001.so");
    // Starts non-empty, so the empty string afterwards shows that a failed call clears the buffer
    // and leaves no cut-off path in it.
    char mid[1024] = "x";
    EXPECT_EQ(psx_bios_module_cache_path(folder.c_str(), "SCPH1001", 1, mid, sizeof mid), 0);
    EXPECT_STREQ(mid, "");
}

TEST_F(BiosModuleTest, CallbackTableHasItsSizeAndCoreSlots) {
    PsxBiosModuleCallbacks table;
    // Filled with 0xAB so that a header field the function does not write is noticed.
    std::memset(&table, 0xAB, sizeof table);
    psx_bios_module_fill_callbacks(&table);
    // Two 32-bit header words and 23 eight-byte pointers: 8 + 184 = 192. The fake module's init
    // compares the first word with the same number.
    EXPECT_EQ(table.size, 192u);
    EXPECT_EQ(table.reserved, 0u);
    // Indexes count from 0 while the failure message counts from 1. Indexes 11 to 13 are left out
    // because they are null until debug entry points are registered.
    for (int slot : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 21, 22})
        EXPECT_NE(table.slots[slot], nullptr) << slot + 1;
    // This slot carries the address of a variable, not of a function.
    EXPECT_EQ(table.slots[19], static_cast<void *>(&g_psx_ram_mask));
}

// Slots 12 to 14 hand over what the debug layer registered, and nothing
// while it registered nothing.
TEST_F(BiosModuleTest, DebugSlotsCarryTheRegisteredEntryPoints) {
    // Lambdas without captures convert to plain function pointers, so their addresses can be
    // compared with the table's slots.
    const PsxBiosModuleDebugSlots slots = {[](u32) {}, [] {}, [](u32, u32, u32, u32, u32, u32) {}};
    psx_bios_module_set_debug_slots(&slots);
    PsxBiosModuleCallbacks table;
    psx_bios_module_fill_callbacks(&table);
    EXPECT_EQ(table.slots[11], reinterpret_cast<void *>(slots.trace_dispatch));
    EXPECT_EQ(table.slots[12], reinterpret_cast<void *>(slots.log_probe));
    EXPECT_EQ(table.slots[13], reinterpret_cast<void *>(slots.segment_miss_record));
    // Besides the check that follows, this clears the global registration for the tests that run
    // later.
    psx_bios_module_set_debug_slots(nullptr);
    psx_bios_module_fill_callbacks(&table);
    for (int slot : {11, 12, 13}) EXPECT_EQ(table.slots[slot], nullptr) << slot + 1;
}

// The probe and the argument vector must agree: where a tool is absent, supported is 0 and the
// vector is empty. A compiler.txt that names an existing file wins over the tcc in the toolchain,
// and one that names nothing falls back to it.
TEST_F(BiosModuleTest, ProbeAndArgumentVector) {
    struct Case {
        const char *name;
        bool python, script, translator, tcc;
        const char *compiler_txt;  // null: no file; "@gcc": a real file
        std::vector<std::string> tail;  // empty: probe fails
    };
    const std::string tc = (exe_ / "overlay_toolchain").string();
    const std::string gcc = (root_ / "bin" / "gcc").string();
    const std::vector<Case> cases = {
        {"nothing", false, false, false, false, nullptr, {}},
        {"no compiler", true, true, true, false, nullptr, {}},
        {"no interpreter", false, true, true, true, nullptr, {}},
        {"no script", true, false, true, true, nullptr, {}},
        {"no translator", true, true, false, true, nullptr, {}},
        {"tcc alone", true, true, true, true, nullptr, {"--compiler", "tcc", "--tcc", tc + "/tcc/tcc"}},
        {"compiler.txt", true, true, true, true, "@gcc", {"--compiler", "gcc", "--gcc", gcc}},
        {"compiler.txt names nothing", true, true, true, true, "/nonexistent/gcc",
         {"--compiler", "tcc", "--tcc", tc + "/tcc/tcc"}},
    };
    spit(gcc, "", fs::perms(0755));
    for (const Case &c : cases) {
        // Each case starts from an empty toolchain, or files of the case before would satisfy its
        // probe.
        fs::remove_all(exe_ / "overlay_toolchain");
        if (c.python) spit(tc + "/python/python", "", fs::perms(0755));
        // The script gets no execute bit, since the interpreter only reads it.
        if (c.script) spit(tc + "/bios_module_build.py", "");
        if (c.translator) spit(tc + "/vexilcast-bios", "", fs::perms(0755));
        if (c.tcc) spit(tc + "/tcc/tcc", "", fs::perms(0755));
        // The path is written with a trailing space, CR and LF, which the reader has to strip
        // before it looks for the file.
        if (c.compiler_txt)
            spit(tc + "/compiler.txt", std::string(std::string(c.compiler_txt) == "@gcc" ? gcc : c.compiler_txt) +
                                           " \r\n");
        const auto argv = psx_bios_module_build_argv(exe_.c_str(), "/d/x.bin", "SCPH1001", "/c/m.so");
        EXPECT_EQ(psx_bios_module_supported(exe_.c_str()), c.tail.empty() ? 0 : 1) << c.name;
        if (c.tail.empty()) {
            EXPECT_TRUE(argv.empty()) << c.name;
            continue;
        }
        const std::vector<std::string> head = {tc + "/python/python", tc + "/bios_module_build.py", "--dump",
                                               "/d/x.bin", "--toolchain", tc, "--stem", "SCPH1001", "--out",
                                               "/c/m.so", "--platform", "linux-x64"};
        // The compiler arguments come last and are the only part that differs between the cases
        // that succeed.
        std::vector<std::string> want = head;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(argv, want) << c.name;
    }
    EXPECT_EQ(psx_bios_module_supported(""), 0);
}

// Each variant passes the checks before the one it is meant to fail, so the message shows which
// check refused it.
TEST_F(BiosModuleTest, LoadChecksRefuseBadModulesAndUnloadThem) {
    struct Case {
        const char *name;
        ModuleVariant variant;
        const char *message;
    };
    char hash_message[80];
    std::snprintf(hash_message, sizeof hash_message, "codegen hash 00000001 != host %08x",
                  PSX_BIOS_MODULE_CODEGEN_HASH);
    const std::vector<Case> cases = {
        {"noexports", {.exports = false}, "not a BIOS module (exports missing)"},
        {"abi", {.abi = 0x20001u}, "ABI tag 00020001 != host 00020002"},
        {"hash", {.hash = 1}, hash_message},
        {"init", {.init = 0}, "module init refused the callback tables"},
        {"incomplete", {.complete = false}, "module descriptor incomplete"},
    };
    for (const Case &c : cases) {
        const fs::path lib = build_module(c.name, c.variant);
        char message[320] = "";
        EXPECT_EQ(psx_bios_module_load(lib.c_str(), message, sizeof message), nullptr) << c.name;
        EXPECT_STREQ(message, c.message) << c.name;
        // The loaded marker shows that the refusal came after the library was opened, and the
        // unloaded marker that its handle was then closed.
        EXPECT_TRUE(marked(c.name, "loaded")) << c.name;
        EXPECT_TRUE(marked(c.name, "unloaded")) << c.name;
    }
    char message[320] = "";
    // With no file at the path, nothing is opened and the message comes from the check for the
    // file itself.
    EXPECT_EQ(psx_bios_module_load((root_ / "none.so").c_str(), message, sizeof message), nullptr);
    EXPECT_STREQ(message, "module file missing");

    // Full registry: the module is refused and freed.
    const fs::path good = build_module("full");
    // Static because the registry keeps pointers to these objects, which therefore have to outlive
    // the test body.
    static PsxBiosImage image{};
    static PsxBiosBackend filler{};
    filler.image = &image;
    while (psx_bios_registry_count < PSX_BIOS_REGISTRY_SLOTS) psx_bios_registry[psx_bios_registry_count++] = &filler;
    EXPECT_EQ(psx_bios_module_load(good.c_str(), message, sizeof message), nullptr);
    EXPECT_STREQ(message, "backend registry full");
    EXPECT_TRUE(marked("full", "unloaded"));
}

TEST_F(BiosModuleTest, UnsafeCachedFilesNeverLoad) {
    const fs::path good = build_module("target");
    const fs::path dump = write_dump("d.bin");
    struct Case {
        const char *name;
        void (*make)(const fs::path &cache, const fs::path &good);
    };
    const Case cases[] = {
        {"link", [](const fs::path &c, const fs::path &g) { fs::create_symlink(g, c); }},
        {"writable by others",
         [](const fs::path &c, const fs::path &g) {
             fs::copy_file(g, c);
             // Copying keeps mode 0755, so write permission for others has to be added afterwards.
             fs::permissions(c, fs::perms(0666));
         }},
        {"not ELF", [](const fs::path &c, const fs::path &) { spit(c, "#!/bin/sh\necho hi\n", fs::perms(0755)); }},
    };
    for (const Case &c : cases) {
        const fs::path cache = cache_path();
        fs::create_directories(fs::path(cache).parent_path());
        // The path is the same for every case, and the link and the copy can only be created where
        // nothing exists.
        fs::remove(cache);
        c.make(cache, good);
        // This query answers 1 for a file that acquire then rejects, so a 1 does not mean that the
        // module will load.
        EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), exe_.c_str()), 1) << c.name;
        EXPECT_EQ(acquire(dump, 0), nullptr) << c.name;
        EXPECT_EQ(message_, "not built yet") << c.name;
        // symlink_status does not follow links, so a link left behind would still be seen here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache))) << c.name << ": rejected file deleted";
        EXPECT_NE(std::string(psx_bios_module_last_message()).find("rejected"), std::string::npos) << c.name;
    }
    // Checked after all cases: the rejections came before anything was opened, so the constructor
    // in target never ran.
    EXPECT_FALSE(marked("target", "loaded"));
    // Deleting the rejected link must not delete the file it points to.
    EXPECT_TRUE(fs::exists(good));
}

// Collects the reports in order. record has the callback's signature and gets the object back
// through ctx, so the object must live as long as it is registered.
struct Progress {
    std::vector<std::pair<float, std::string>> calls;
    static void record(void *ctx, float fraction, const char *text) {
        static_cast<Progress *>(ctx)->calls.emplace_back(fraction, text);
    }
};

TEST_F(BiosModuleTest, BuilderOutputDrivesProgressAndExitCodeIsReported) {
    const fs::path dump = write_dump("d.bin");
    // The output covers an indented known prefix, a warning, a second known prefix, a line of 2000
    // characters and a last line without a newline.
    install_builder("echo '   compile: x.c'; echo 'warning: opcode 0x2F ignored'; echo 'emit: all';"
                    " awk 'BEGIN { for (i = 0; i < 2000; i++) printf \"a\"; print \"\" }';"
                    " printf 'tail without newline'; exit 3");
    Progress progress;
    psx_bios_module_set_progress(&Progress::record, &progress);
    EXPECT_EQ(acquire(dump), nullptr);
    EXPECT_EQ(message_, "bios_module_build.py exited 3 (see log above)");
    using Call = std::pair<float, std::string>;
    const std::string a199(199, 'a');
    // The start report comes before any output. The warning gives no call, and the fraction
    // follows the prefix even when it falls from 0.30 to 0.15. The long line arrives as two
    // reports cut to 199 characters each, and -1 goes with text that has no known prefix.
    const std::vector<Call> want = {
        {0.02f, "Starting the BIOS build\xE2\x80\xA6"},
        {0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {-1.0f, a199},
        {-1.0f, a199},
        {-1.0f, "tail without newline"},
    };
    EXPECT_EQ(progress.calls, want);
}

TEST_F(BiosModuleTest, ReporterPrefixes) {
    Progress progress;
    psx_bios_module_set_progress(&Progress::record, &progress);
    // Carriage returns at the end are removed, and a dump line is passed on in its own words with
    // the fraction 0.05.
    psx_bios_module_report_line("dump: reading\r\r");
    psx_bios_module_report_line("self-check: 3 of 4");
    psx_bios_module_report_line("PSX_BIOS_MODULE_PUBLISHED /x");
    // A line of blanks produces no report, so only three calls are expected for four lines.
    psx_bios_module_report_line("     ");
    using Call = std::pair<float, std::string>;
    const std::vector<Call> want = {{0.05f, "dump: reading"},
                                    {0.90f, "Checking the built backend\xE2\x80\xA6"},
                                    {1.0f, "BIOS backend ready."}};
    EXPECT_EQ(progress.calls, want);
}

TEST_F(BiosModuleTest, BuildFailuresHaveTheirMessages) {
    const fs::path dump = write_dump("d.bin");
    // Exit code 0 is not enough; the builder must also have left a file at the output path.
    install_builder("exit 0");
    EXPECT_EQ(acquire(dump), nullptr);
    EXPECT_EQ(message_, "builder reported success but wrote no module");

    install_builder("sleep 30; exit 0");
    // Far below the script's 30 seconds, so the limit ends the build and the test does not wait
    // for the sleep.
    psx_bios_module_set_build_limit_ms(300);
    EXPECT_EQ(acquire(dump), nullptr);
    EXPECT_EQ(message_, "bios_module_build.py still running after the 300 ms limit (stopped)");

    fs::remove_all(toolchain());
    EXPECT_EQ(acquire(dump), nullptr);
    EXPECT_EQ(message_, "no overlay toolchain beside the executable (or no compiler)");
    // With building not allowed the toolchain does not matter, so the message differs from the one
    // just above.
    EXPECT_EQ(acquire(dump, 0), nullptr);
    EXPECT_EQ(message_, "not built yet");
}

TEST_F(BiosModuleTest, DumpPathWithSpacesAndQuoteIsOneArgument) {
    // A command line put together for a shell would split this name at its spaces, drop the quotes
    // and run $(x).
    const fs::path dump = write_dump("my \"bios\" 'dump' $(x).bin");
    const fs::path seen = root_ / "seen.txt";
    // The script writes down the argument exactly as it got it, then exits with 1 so that the
    // attempt ends without a module.
    install_builder("printf '%s' \"$dump\" > '" + seen.string() + "'; exit 1");
    EXPECT_EQ(acquire(dump), nullptr);
    EXPECT_EQ(slurp(seen), dump.string());
}

TEST_F(BiosModuleTest, BuildLoadsAndRegistersThenCachedAndRegisteredPathsSkipTheBuild) {
    const fs::path dump = write_dump("d.bin");
    const fs::path good = build_module("good");
    // The fake builder only copies a finished module to the requested path; from there on, checks,
    // loading and registration are the real ones.
    install_builder("cp '" + good.string() + "' \"$out\"");
    PsxBiosBackend *b = acquire(dump);
    ASSERT_NE(b, nullptr) << message_;
    // On success the caller's buffer is not written; the text about the loaded module is read from
    // psx_bios_module_last_message.
    EXPECT_EQ(message_, "untouched");
    EXPECT_EQ(b->image->crc32, 0x37157331u);
    EXPECT_EQ(psx_bios_registry_count, seeded_ + 1);
    // A new backend goes behind the seeded ones, which is what lets TearDown remove it by
    // shortening the count.
    EXPECT_EQ(psx_bios_registry[seeded_], b);
    EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), exe_.c_str()), 1);
    EXPECT_NE(std::string(psx_bios_module_last_message()).find("(SCPH-1001, CRC 37157331)"), std::string::npos);

    install_builder("exit 7");  // a second acquire neither builds nor loads
    EXPECT_EQ(acquire(dump), b);
    EXPECT_EQ(psx_bios_registry_count, seeded_ + 1);
}

TEST_F(BiosModuleTest, CachedModuleWithoutExportsIsDeletedAndRebuilt) {
    const fs::path dump = write_dump("d.bin");
    const fs::path cache = cache_path();
    fs::create_directories(fs::path(cache).parent_path());
    // This file passes the checks made before opening, so it is loaded and refused only for its
    // absent exports.
    fs::copy_file(build_module("bare", {.exports = false}), cache);
    const fs::path good = build_module("rebuilt");
    install_builder("cp '" + good.string() + "' \"$out\"");
    // Building is allowed here, so the refusal of the cached file leads on to the builder in the
    // same call.
    PsxBiosBackend *b = acquire(dump);
    ASSERT_NE(b, nullptr) << message_;
    EXPECT_TRUE(marked("bare", "unloaded"));
    EXPECT_TRUE(marked("rebuilt", "loaded"));
}

TEST_F(BiosModuleTest, CachedModuleRejectionNotedWhenBuildNotAllowed) {
    const fs::path dump = write_dump("d.bin");
    const std::string cache = cache_path();
    fs::create_directories(fs::path(cache).parent_path());
    fs::copy_file(build_module("bare2", {.exports = false}), cache);
    // The same refusal with building not allowed: the caller learns only that nothing is built,
    // while the reason stays in the last message.
    EXPECT_EQ(acquire(dump, 0), nullptr);
    EXPECT_EQ(message_, "not built yet");
    EXPECT_EQ(std::string(psx_bios_module_last_message()),
              "cached module " + cache + " rejected: not a BIOS module (exports missing) (rebuilding)");
    // The rejected file is deleted even though no new one takes its place.
    EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
