// Resident packs: the pack file (read back as outside input, written through
// a temporary that a killed writer leaves harmless), building from the disc
// as mods see it, preparation with its cache and status records, and the
// queries and JSON texts. Discs are small ISO9660 volumes made at test time.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <cstring>
#include <fstream>

#include "child_guard.h"
#include "disc_test_util.h"
#include "mkdisc.h"
#include "mod_resident.h"
#include "mod_runtime.h"
#include "mod_services.h"
#include "psx_sha256.h"

using namespace VexilCastV4;

namespace mod_resident_test {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

u32 le32(const Bytes &b, std::size_t at) {
    return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24;
}
void put32(Bytes &b, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}

std::string hex_of(const u8 *bytes, std::size_t n) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

std::string sha_hex(const Bytes &bytes) {
    const auto d = resident_sha(bytes.data(), bytes.size());
    return sha256_hex(d.data());
}

// The file's whole sectors as the disc holds them (zero after the end).
Bytes padded(Bytes bytes) {
    bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
    return bytes;
}

u64 counter_value(const char *name) {
    const char *names[kModCounterCapacity];
    u64 values[kModCounterCapacity];
    const int n = psx_mod_counters_snapshot(names, values, nullptr, kModCounterCapacity, nullptr);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(names[i], name) == 0) return values[i];
    return 0;
}

std::string run_python(const std::string &args) {
#ifdef VX_PYTHON3
    const std::string command = std::string(VX_PYTHON3) + " " + VX_RESIDENT_PY + " " + args;
    int status = -1;
    std::string out = guarded_output(command, &status);
    if (status != 0) return "exit " + std::to_string(status) + ": " + out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
#else
    (void)args;
    return {};
#endif
}

bool have_python() {
#ifdef VX_PYTHON3
    return true;
#else
    return false;
#endif
}

const std::array<u8, 32> kKey = [] {
    std::array<u8, 32> k{};
    for (int i = 0; i < 32; ++i) k[std::size_t(i)] = u8(0xA0 + i);
    return k;
}();

// A built pack (no disc): files with the given sectors, then derived blobs.
std::unique_ptr<PSXResidentPack> pack_of(const std::vector<Bytes> &file_sectors, const std::vector<Bytes> &derived) {
    auto pack = std::make_unique<PSXResidentPack>();
    pack->separate = true;
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = u32(file_sectors.size());
    u32 lba = 100;
    for (const Bytes &sectors : file_sectors) {
        const u32 blob = resident_add_blob(sink, sectors.data(), u32(sectors.size()), nullptr, nullptr);
        pack->files.push_back({lba, u32(sectors.size()) - 1, u32(sectors.size()), 1, blob});
        lba += u32(sectors.size() / 2048);
    }
    for (const Bytes &bytes : derived) EXPECT_EQ(psx_resident_emit(&sink, 0, 9, nullptr, bytes.data(), u32(bytes.size())), 1);
    resident_index_lba(*pack);
    return pack;
}

// Writes the table digest again after the header or tables were edited, so
// a case meets the check it is about rather than the digest.
void resign(Bytes &file) {
    const u64 tables = resident_table_bytes(le32(file, 12), le32(file, 16), le32(file, 20));
    const auto d = resident_sha(file.data(), 64 + tables);
    std::memcpy(&file[64 + tables], d.data(), 32);
}

class Resident : public testing::Test {
protected:
    disc_test::ScratchDir dir{"mod_resident"};

    void SetUp() override {
        fs::create_directories(dir / "mods");
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00001", 0x80010000u, {}));
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
        resident_records().clear();
        ::setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("PSX_RESIDENT_CACHE");
        resident_records().clear();
    }

    // Mounts a volume of `files` with a plan whose fingerprint is `fingerprint`.
    void mount(const std::vector<disc_test::IsoFile> &files, const std::string &fingerprint = "fp-test") {
        static int serial = 0;
        const fs::path cue = dir / ("disc" + std::to_string(serial++) + ".cue");
        std::string message;
        ASSERT_TRUE(mkdisc::wrap_iso(cue, disc_test::build_iso9660(files, "RESIDENT"), message)) << message;
        ModResolution r;
        r.ok = true;
        r.fingerprint = fingerprint;
        state().measured_disc_path = cue;
        std::string error;
        ASSERT_TRUE(install_plan(state(), std::move(r), false, false, &error)) << error;
    }
    const ResidentRecord &record() const { return resident_records().back(); }
};

PSXResidentSpec spec_of(const std::vector<PSXResidentFileSpec> &files, const char *format = "fmt") {
    PSXResidentSpec spec{};
    spec.size = sizeof spec;
    spec.title = "Title";
    spec.format = format;
    spec.files = files.data();
    spec.file_count = u32(files.size());
    return spec;
}

const Bytes kA = disc_test::pattern_bytes(3000, 1);
const Bytes kB = disc_test::pattern_bytes(2048, 2);
const std::vector<disc_test::IsoFile> kTree = {{"", "A.BIN", kA}, {"", "B.BIN", kB}, {"", "ONE.BIN", Bytes(1, 0x42)}};

// ---- the pack file ----

TEST_F(Resident, OneByteFileMakesA2212BytePackAndBlobsSitOn16ByteSteps) {
    mount(kTree);
    const std::vector<PSXResidentFileSpec> one = {{"ONE.BIN", 0, nullptr}};
    PSXResidentSpec spec = spec_of(one);
    ASSERT_NE(psx_resident_prepare(&spec), nullptr) << record().error;
    EXPECT_EQ(record().state, "prepared");
    EXPECT_EQ(fs::file_size(record().path), 2212u);

    // Equal sectors share a blob; odd-sized derived blobs are padded with zeros, the last is not.
    auto pack = pack_of({padded(kA), padded(kA), padded(kB)}, {Bytes(5, 1), Bytes(3, 2)});
    ASSERT_EQ(pack->blobs.size(), 4u);
    EXPECT_EQ(pack->files[0].blob, pack->files[1].blob);
    const fs::path path = dir / "odd.pack";
    resident_publish(path, *pack, kKey.data());
    const Bytes file = disc_test::read_file(path);
    const u64 data = 96 + resident_table_bytes(3, 2, 4);
    EXPECT_EQ(pack->blobs[2].offset, 4096u + 2048u);
    EXPECT_EQ(pack->blobs[3].offset, 6144u + 16u);
    EXPECT_EQ(file.size(), data + 6144 + 16 + 3) << "the last blob unpadded";
    for (u64 gap = 6144 + 5; gap < 6144 + 16; ++gap) EXPECT_EQ(file[data + gap], 0) << gap;
    auto loaded = resident_load(path, kKey.data(), 3);
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->separate);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded->blobs[i].offset, pack->blobs[i].offset);
        EXPECT_EQ(std::memcmp(loaded->blob_bytes(i), pack->blob_bytes(i), pack->blobs[i].size), 0) << i;
    }
}

TEST_F(Resident, PacksWrittenByPythonLoadAndPythonReadsOurs) {
    if (!have_python()) GTEST_SKIP() << "no python3";
    const std::string key = hex_of(kKey.data(), 32);
    const fs::path theirs = dir / "python.pack";
    ASSERT_EQ(run_python("write " + theirs.string() + " " + key), "");
    auto loaded = resident_load(theirs, kKey.data(), 2);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->files[0].lba, 30u);
    EXPECT_EQ(loaded->modified, 1u);
    u32 file = 0, tag = 0, size = 0;
    u8 derived_key[16];
    const u8 *bytes = psx_resident_derived(loaded.get(), 0, &file, &tag, derived_key, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), size), "hello");
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(derived_key[15], 15);

    auto pack = pack_of({padded(kA), padded(kB)}, {Bytes(5, 1), Bytes(3, 2)});
    const fs::path ours = dir / "ours.pack";
    resident_publish(ours, *pack, kKey.data());
    EXPECT_EQ(run_python("read " + ours.string() + " " + key),
              "{\"files\": [[100, 4095, 4096, 1, 0], [102, 2047, 2048, 1, 1]], \"derived\": [[0, 9, "
              "\"00000000000000000000000000000000\", 2], [0, 9, \"00000000000000000000000000000000\", 3]], "
              "\"blobs\": [[0, 4096], [4096, 2048], [6144, 5], [6160, 3]]}");
}

TEST_F(Resident, LoadRefusesEveryDamagedOrForeignFile) {
    auto pack = pack_of({padded(kA), padded(kB)}, {Bytes(5, 1), Bytes(3, 2)});
    const fs::path good = dir / "good.pack";
    resident_publish(good, *pack, kKey.data());
    const Bytes original = disc_test::read_file(good);
    const std::size_t files = 64, derived = 64 + 40, blobs = derived + 56, digest = blobs + 4 * 48,
                      data = digest + 32;
    std::array<u8, 32> other_key = kKey;
    other_key[31] ^= 1;

    struct Case {
        const char *name;
        std::function<void(Bytes &)> edit;
        bool passes = false;
        u32 file_count = 2;
        const u8 *key = kKey.data();
    };
    const Case cases[] = {
        {"intact", [](Bytes &) {}, true},
        {"63 bytes", [](Bytes &b) { b.resize(63); }},
        {"magic", [](Bytes &b) { b[7] = '2'; }},
        {"version", [&](Bytes &b) { b[8] = 2, resign(b); }},
        {"file count", [](Bytes &) {}, false, 3},
        {"key", [](Bytes &) {}, false, 2, other_key.data()},
        {"data length", [&](Bytes &b) { b[56] += 1, resign(b); }},
        {"T near 2^32: 48 blobs wrap to 32 in 32 bits",
         [&](Bytes &b) {
             // One file and 0x05555556 blobs: 20 + 48 * n is 52 modulo 2^32.
             b.resize(96 + 52);
             put32(b, 12, 1);
             put32(b, 16, 0);
             put32(b, 20, 0x05555556u);
             std::memset(&b[56], 0, 8);
             const auto d = resident_sha(b.data(), 64 + 52);
             std::memcpy(&b[64 + 52], d.data(), 32);
         },
         false, 1},
        {"header byte", [](Bytes &b) { b[30] ^= 1; }},
        {"table digest", [&](Bytes &b) { b[digest + 3] ^= 1; }},
        {"blob byte", [&](Bytes &b) { b[data + 5000] ^= 1; }},
        {"derived blob byte", [&](Bytes &b) { b[data + 6144 + 2] ^= 1; }},
        {"blob outside the data", [&](Bytes &b) { b[blobs + 3 * 48] += 16, resign(b); }},
        {"file blob index", [&](Bytes &b) { put32(b, files + 16, 4), resign(b); }},
        {"derived blob index", [&](Bytes &b) { put32(b, derived + 24, 4), resign(b); }},
        {"derived file index", [&](Bytes &b) { put32(b, derived, 2), resign(b); }},
        {"padded size off its blob", [&](Bytes &b) { put32(b, files + 8, 2048), resign(b); }},
        {"padded size off whole sectors",
         [&](Bytes &b) { put32(b, files + 8, 4000), put32(b, blobs + 8, 4000), resign(b); }},
        {"size above padded size", [&](Bytes &b) { put32(b, files + 4, 4097), resign(b); }},
        {"padded size a sector beyond size", [&](Bytes &b) { put32(b, files + 4, 2048), resign(b); }},
        {"a byte appended", [](Bytes &b) { b.push_back(0); }},
        {"a byte cut", [](Bytes &b) { b.pop_back(); }},
        {"a gap byte changed", [&](Bytes &b) { b[data + 6144 + 9] = 0x77; }, true},
    };
    const fs::path path = dir / "case.pack";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = original;
        c.edit(bytes);
        disc_test::write_file(path, bytes);
        EXPECT_EQ(resident_load(path, c.key, c.file_count) != nullptr, c.passes);
    }
    // A sparse file past 2 GiB, the rest of it valid-looking.
    disc_test::write_file(path, original);
    fs::resize_file(path, 0x80000001ull);
    EXPECT_EQ(resident_load(path, kKey.data(), 2), nullptr);
    fs::resize_file(path, 0x80000000ull);
    EXPECT_EQ(resident_load(path, kKey.data(), 2), nullptr) << "2 GiB exactly, but not 96 + T + L";
    fs::remove(path);
    EXPECT_EQ(resident_load(dir / "absent.pack", kKey.data(), 2), nullptr);
}

// Runs `publish` of a 64 KiB pack over `path` in a child set up by `setup`;
// its exit code 0 means publish threw a text starting with `expected`.
int publish_in_child(const fs::path &path, const std::function<void()> &setup, const std::string &expected) {
    auto big = pack_of({disc_test::pattern_bytes(64 * 1024, 9)}, {});
    std::fflush(nullptr);
    ChildProcess child = ChildProcess::fork_run([&] {
        setup();
        try {
            resident_publish(path, *big, kKey.data());
        } catch (const std::runtime_error &e) {
            return std::string(e.what()).rfind(expected, 0) == 0 ? 0 : 2;
        }
        return 3;
    });
    int status = 0;
    child.wait_status(60, status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void limit_file_size() {
    const rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Every rename fails with EPERM, as a locked target would make it.
void refuse_renames() {
    std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const long calls[] = {
#ifdef SYS_rename
        SYS_rename,
#endif
        SYS_renameat, SYS_renameat2};
    for (long call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, u32(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(4);
}

bool temporaries_beside(const fs::path &path) {
    for (const auto &entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().extension() == ".tmp") return true;
    return false;
}

TEST_F(Resident, AKilledWriterOrAFailedRenameLeavesTheOldPack) {
    auto old_pack = pack_of({padded(kB)}, {});
    const fs::path path = dir / "cache" / "keep.pack";
    resident_publish(path, *old_pack, kKey.data());
    const Bytes before = disc_test::read_file(path);

    // Killed by SIGXFSZ part-way through the blob.
    EXPECT_EQ(publish_in_child(path, limit_file_size, ""), 128 + SIGXFSZ);
    EXPECT_EQ(disc_test::read_file(path), before);
    EXPECT_NE(resident_load(path, kKey.data(), 1), nullptr);
    for (const auto &entry : fs::directory_iterator(path.parent_path()))
        if (entry.path() != path) fs::remove(entry.path());

    // The same write failing where the writer lives on: it cleans up.
    const auto ignore_and_limit = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        limit_file_size();
    };
    EXPECT_EQ(publish_in_child(path, ignore_and_limit, "cannot publish " + path.string() + ": File too large"), 0);
    EXPECT_FALSE(temporaries_beside(path));
    EXPECT_EQ(disc_test::read_file(path), before);

    const int code = publish_in_child(path, refuse_renames, "cannot publish " + path.string());
    if (code == 4) GTEST_SKIP() << "no seccomp filters here to make the rename fail";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(temporaries_beside(path));
    EXPECT_EQ(disc_test::read_file(path), before);
    EXPECT_NE(resident_load(path, kKey.data(), 1), nullptr);
}

TEST_F(Resident, AFailedWriteNamesThePackAndTheReason) {
    auto pack = pack_of({padded(kB)}, {});
    const fs::path path = dir / "w.pack";
    fs::create_directories(path / "inside");  // a folder in the pack's place cannot be replaced
    try {
        resident_publish(path, *pack, kKey.data());
        ADD_FAILURE() << "published";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot publish " + path.string() + ": ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_FALSE(temporaries_beside(path));
}

// ---- building ----

int derive_sectors(PSXResidentSink *sink, u32 file, const u8 *sectors, u32 length, u32, void *) {
    return psx_resident_emit(sink, file, 1, nullptr, sectors, length);
}
int derive_next_file(PSXResidentSink *sink, u32 file, const u8 *, u32, u32, void *) {
    return psx_resident_emit(sink, file + 1, 1, nullptr, "x", 1);
}
int derive_fails(PSXResidentSink *, u32, const u8 *, u32, u32, void *) { return 0; }
int derive_empty(PSXResidentSink *sink, u32 file, const u8 *, u32, u32, void *) {
    return psx_resident_emit(sink, file, 2, nullptr, nullptr, 0) && psx_resident_emit(sink, file, 3, nullptr, nullptr, 0);
}
int derive_bad_emit_then_fail(PSXResidentSink *sink, u32, const u8 *, u32, u32, void *) {
    sink->error = "decoder: bad header";
    return 0;
}

TEST_F(Resident, BuildDecidesStockSharesBlobsAndChecksWhatDeriveAdds) {
    mount(kTree);
    const std::string a_sha = sha_hex(padded(kA));
    std::string upper = a_sha;
    for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        const char *name;
        std::vector<PSXResidentFileSpec> files;
        u32 stock_mode;
        PSXResidentDeriveFn derive;
        std::string error;  // empty: built
        u32 max_file_bytes = 0;
    };
    const Case cases[] = {
        {"matching digest", {{"A.BIN", 3000, a_sha.c_str()}}, 1, nullptr, ""},
        {"upper-case digest, mode 0", {{"A.BIN", 0, upper.c_str()}}, 0, nullptr, ""},
        {"upper-case digest, mode 1", {{"A.BIN", 0, upper.c_str()}}, 1, nullptr, "A.BIN: differs from the original disc"},
        {"wrong size, mode 1", {{"A.BIN", 2999, a_sha.c_str()}}, 1, nullptr, "A.BIN: differs from the original disc"},
        {"no digest, mode 1", {{"A.BIN", 0, nullptr}}, 1, nullptr, ""},
        {"the same path twice", {{"A.BIN", 0, nullptr}, {"a.bin", 0, nullptr}}, 0, nullptr, ""},
        {"derive emits the sectors", {{"A.BIN", 0, nullptr}}, 0, derive_sectors, ""},
        {"derive emits empty blobs", {{"A.BIN", 0, nullptr}}, 0, derive_empty, ""},
        {"derive names the next file", {{"A.BIN", 0, nullptr}, {"B.BIN", 0, nullptr}}, 0, derive_next_file,
         "A.BIN: derived blob names another file"},
        {"derive fails", {{"A.BIN", 0, nullptr}}, 0, derive_fails, "A.BIN: derive failed"},
        {"derive fails with the sink's error", {{"A.BIN", 0, nullptr}}, 0, derive_bad_emit_then_fail,
         "decoder: bad header"},
        {"absent file", {{"NONE.BIN", 0, nullptr}}, 0, nullptr, "NONE.BIN: not found on the disc"},
        {"over max_file_bytes", {{"A.BIN", 0, nullptr}}, 0, nullptr, "A.BIN: unsupported size 3000", 2999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PSXResidentSpec spec = spec_of(c.files);
        spec.stock_mode = c.stock_mode;
        spec.derive = c.derive;
        spec.max_file_bytes = c.max_file_bytes;
        std::string error;
        auto pack = resident_build(spec, error);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(pack != nullptr, c.error.empty());
        if (!pack) continue;
        const std::string name = c.name;
        EXPECT_EQ(pack->files[0].lba, psx_resident_file_lba(pack.get(), 0));
        EXPECT_EQ(pack->files[0].size, 3000u);
        EXPECT_EQ(pack->files[0].padded_size, 4096u);
        EXPECT_EQ(pack->files[0].stock, name == "matching digest" ? 1u : 0u);
        if (name == "the same path twice") {
            EXPECT_EQ(pack->files.size(), 2u);
            EXPECT_EQ(pack->blobs.size(), 1u);
        }
        if (name == "derive emits the sectors") {
            ASSERT_EQ(pack->derived.size(), 1u);
            EXPECT_EQ(pack->derived[0].blob, pack->files[0].blob);
        }
        if (name == "derive emits empty blobs") {
            ASSERT_EQ(pack->derived.size(), 2u);
            EXPECT_EQ(pack->derived[0].blob, pack->derived[1].blob);
            EXPECT_EQ(pack->blobs[pack->derived[0].blob].size, 0u);
        }
    }
}

TEST_F(Resident, ThePackSizeLimitCountsTheWholeFile) {
    PSXResidentPack pack;
    pack.separate = true;
    PSXResidentSink sink;
    sink.pack = &pack;
    sink.file_count = 1;
    const Bytes sector(2048, 1);
    // The data would end exactly at 2 GiB; header, tables and digest push the file past it.
    pack.total_bytes = 0x80000000ull - 2048;
    EXPECT_THROW(resident_add_blob(sink, sector.data(), 2048, nullptr, nullptr), std::runtime_error);
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, sector.data(), 2048), 0);
    EXPECT_EQ(sink.error, "pack size limit");
    pack.total_bytes = 0x80000000ull - 2048 - (96 + resident_table_bytes(1, 1, 1));
    EXPECT_NO_THROW(resident_add_blob(sink, sector.data(), 2048, nullptr, nullptr)) << "the file ends at 2 GiB";
    EXPECT_EQ(resident_table_bytes(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 96ull * 0xFFFFFFFFull);
    EXPECT_EQ(psx_resident_emit(&sink, 1, 0, nullptr, sector.data(), 1), 0) << "file index out of range";
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, nullptr, 1), 0);
    EXPECT_EQ(psx_resident_emit(nullptr, 0, 0, nullptr, nullptr, 0), 0);
}

// ---- preparation and the cache ----

TEST_F(Resident, PrepareCachesByKeyAndVerifiesTheSecondTime) {
    mount(kTree);
    const std::string b_sha = sha_hex(padded(kB));
    const std::vector<PSXResidentFileSpec> files = {{"A.BIN", 3000, nullptr}, {"B.BIN", 0, b_sha.c_str()}};
    PSXResidentSpec spec = spec_of(files);
    spec.derive = derive_sectors;
    const auto key = resident_cache_key(spec, "fp-test");
    if (have_python()) {
        EXPECT_EQ(run_python("key VXCTES01 fp-test Title fmt 0/0 A.BIN 3000 '' B.BIN 0 " + b_sha),
                  hex_of(key.data(), 32));
    }
    const fs::path expected = dir / "cache" / "Title" / ("fmt-" + hex_of(key.data(), 16) + ".pack");

    const u64 prepared = counter_value("resident.prepared"), verified = counter_value("resident.verified");
    PSXResidentPack *first = psx_resident_prepare(&spec);
    ASSERT_NE(first, nullptr) << record().error;
    EXPECT_EQ(record().state, "prepared");
    EXPECT_EQ(record().path, expected.string());
    EXPECT_TRUE(fs::exists(expected));
    EXPECT_EQ(counter_value("resident.prepared"), prepared + 1);
    const u32 modified = psx_resident_modified_files(first), derived = psx_resident_derived_count(first);
    const std::vector<PSXResidentPack::FileRec> first_files = first->files;
    Bytes first_b(first->blob_bytes(first->files[1].blob), first->blob_bytes(first->files[1].blob) + 2048);

    PSXResidentPack *second = psx_resident_prepare(&spec);
    ASSERT_NE(second, nullptr) << record().error;
    EXPECT_EQ(record().state, "verified");
    EXPECT_EQ(counter_value("resident.verified"), verified + 1);
    EXPECT_FALSE(second->separate) << "read from the file";
    EXPECT_EQ(psx_resident_modified_files(second), modified);
    EXPECT_EQ(modified, 1u);
    EXPECT_EQ(psx_resident_derived_count(second), derived);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(second->files[i].lba, first_files[i].lba);
        EXPECT_EQ(second->files[i].size, first_files[i].size);
        EXPECT_EQ(second->files[i].stock, first_files[i].stock);
    }
    u32 size = 0, padded_size = 0;
    const u8 *b = psx_resident_file(second, 1, &size, &padded_size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(b, b + 2048), first_b);
    EXPECT_EQ(Bytes(b, b + 2048), kB);
}

TEST_F(Resident, AMovedFileRejectsTheCacheAndRebuildsUnderTheSameName) {
    mount(kTree);
    const std::vector<PSXResidentFileSpec> files = {{"B.BIN", 0, nullptr}};
    PSXResidentSpec spec = spec_of(files);
    ASSERT_NE(psx_resident_prepare(&spec), nullptr);
    const std::string path = record().path;
    const u32 old_lba = psx_resident_file_lba(record().pack.get(), 0);

    mount({{"", "NEW.BIN", Bytes(5000, 3)}, {"", "B.BIN", kB}});
    const u64 rejected = counter_value("resident.cache_rejected");
    PSXResidentPack *pack = psx_resident_prepare(&spec);
    ASSERT_NE(pack, nullptr) << record().error;
    EXPECT_EQ(counter_value("resident.cache_rejected"), rejected + 1);
    EXPECT_EQ(record().state, "prepared");
    EXPECT_EQ(record().path, path);
    EXPECT_NE(psx_resident_file_lba(pack, 0), old_lba);
    ASSERT_NE(psx_resident_prepare(&spec), nullptr);
    EXPECT_EQ(record().state, "verified") << "the rebuilt pack replaced the file";
}

TEST_F(Resident, WithoutACacheOrAPlanThePackIsBuiltInMemory) {
    const std::vector<PSXResidentFileSpec> files = {{"A.BIN", 0, nullptr}};
    PSXResidentSpec spec = spec_of(files);

    mount(kTree, "");
    EXPECT_NE(psx_resident_prepare(&spec), nullptr);
    EXPECT_EQ(record().state, "prepared (uncached: no mod plan)");
    EXPECT_EQ(record().path, "");

    mount(kTree);
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, std::string>> env;
        std::string state;
    };
    disc_test::write_file(dir / "plain_file", Bytes(1, 0));
    const Case cases[] = {
        {"no folder", {{"PSX_RESIDENT_CACHE", ""}, {"XDG_CACHE_HOME", ""}, {"HOME", ""}},
         "prepared (memory only: no cache directory)"},
        {"the XDG cache", {{"PSX_RESIDENT_CACHE", ""}, {"XDG_CACHE_HOME", (dir / "xdg").string()}}, "prepared"},
        {"HOME's .cache", {{"PSX_RESIDENT_CACHE", ""}, {"XDG_CACHE_HOME", ""}, {"HOME", (dir / "home").string()}},
         "prepared"},
    };
    const char *saved_home = std::getenv("HOME");
    const std::string home = saved_home ? saved_home : "";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[name, value] : c.env) ::setenv(name, value.c_str(), 1);
        const u64 failed = counter_value("resident.cache_write_failed");
        EXPECT_NE(psx_resident_prepare(&spec), nullptr);
        EXPECT_EQ(record().state, c.state);
        EXPECT_EQ(counter_value("resident.cache_write_failed"), failed + (c.state == "prepared" ? 0 : 1));
        for (const auto &[name, value] : c.env) ::unsetenv(name);
    }
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_TRUE(fs::exists(dir / "xdg" / "Title" / "seamless"));
    EXPECT_TRUE(fs::exists(dir / "home" / ".cache" / "Title" / "seamless"));

    // A file where the folder should be: the folder cannot be made.
    ::setenv("PSX_RESIDENT_CACHE", (dir / "plain_file").c_str(), 1);
    EXPECT_NE(psx_resident_prepare(&spec), nullptr);
    EXPECT_EQ(record().state.rfind("prepared (memory only: ", 0), 0u) << record().state;
}

TEST_F(Resident, PruneKeepsTheNewestOfItsOwnFormatOnly) {
    mount(kTree);
    const fs::path folder = dir / "cache" / "Title";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    const std::string hex32(32, 'a');
    const std::vector<std::pair<std::string, int>> others = {
        {"fmt-" + std::string(32, '1') + ".pack", 3}, {"fmt-" + std::string(32, '2') + ".pack", 2},
        {"fmt-" + std::string(32, '3') + ".pack", 1},  // the newest of the three
        {"fmt-b-" + hex32 + ".pack", 9},               // format "fmt-b"
        {"fmt-" + std::string(31, 'a') + ".pack", 9}, {"fmt-" + std::string(32, 'A') + ".pack", 9},
        {"fmt-" + hex32 + ".pack.77.tmp", 9},
    };
    for (const auto &[name, hours] : others) {
        disc_test::write_file(folder / name, Bytes(1, 0));
        fs::last_write_time(folder / name, now - std::chrono::hours(hours));
    }
    const std::vector<PSXResidentFileSpec> files = {{"A.BIN", 0, nullptr}};
    PSXResidentSpec spec = spec_of(files);
    spec.keep = 1;
    ASSERT_NE(psx_resident_prepare(&spec), nullptr);
    EXPECT_TRUE(fs::exists(record().path));
    for (const auto &[name, hours] : others)
        EXPECT_EQ(fs::exists(folder / name), name[4] != '1' && name[4] != '2') << name;
}

TEST_F(Resident, RefusedRequestsAndFailedPreparations) {
    mount(kTree);
    const std::vector<PSXResidentFileSpec> good = {{"A.BIN", 0, nullptr}};
    const std::vector<PSXResidentFileSpec> empty_path = {{"", 0, nullptr}};
    const std::vector<PSXResidentFileSpec> short_sha = {{"A.BIN", 0, "abc"}};
    struct Case {
        const char *name;
        std::function<void(PSXResidentSpec &)> edit;
    };
    const Case cases[] = {
        {"a dotted title", [](PSXResidentSpec &s) { s.title = "a.b"; }},
        {"a slash in the title", [](PSXResidentSpec &s) { s.title = "a/b"; }},
        {"an empty title", [](PSXResidentSpec &s) { s.title = ""; }},
        {"a space in the format", [](PSXResidentSpec &s) { s.format = "a b"; }},
        {"a short record", [](PSXResidentSpec &s) { s.size = sizeof(PSXResidentSpec) - 4; }},
        {"no files", [](PSXResidentSpec &s) { s.file_count = 0; }},
        {"stock mode 2", [](PSXResidentSpec &s) { s.stock_mode = 2; }},
        {"an empty path", [&](PSXResidentSpec &s) { s.files = empty_path.data(); }},
        {"a short digest", [&](PSXResidentSpec &s) { s.files = short_sha.data(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PSXResidentSpec spec = spec_of(good);
        c.edit(spec);
        const u64 invalid = counter_value("resident.invalid_spec");
        EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
        EXPECT_EQ(counter_value("resident.invalid_spec"), invalid + 1);
        EXPECT_TRUE(resident_records().empty());
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);

    // A failed re-preparation answers null, but the pack handed out before stays readable.
    PSXResidentSpec spec = spec_of(good);
    PSXResidentPack *first = psx_resident_prepare(&spec);
    ASSERT_NE(first, nullptr);
    const Bytes before(first->blob_bytes(0), first->blob_bytes(0) + 4096);
    const std::vector<PSXResidentFileSpec> absent = {{"NONE.BIN", 0, nullptr}};
    spec.files = absent.data();
    const u64 failed = counter_value("resident.prepare_failed");
    EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
    EXPECT_EQ(record().state, "failed");
    EXPECT_EQ(record().error, "NONE.BIN: not found on the disc");
    EXPECT_EQ(counter_value("resident.prepare_failed"), failed + 1);
    EXPECT_EQ(Bytes(first->blob_bytes(0), first->blob_bytes(0) + 4096), before);
}

// ---- queries and diagnostics ----

TEST_F(Resident, FindLbaAnswersOnlyInsideTheNearestFileBelow) {
    auto pack = pack_of({padded(kA), padded(kB)}, {});  // LBA 100 (2 sectors), 102 (1 sector)
    struct Case {
        u32 lba, bytes;
        int file;  // -1: null
        u32 offset = 0;
    };
    const Case cases[] = {
        {100, 4096, 0}, {100, 4097, -1}, {101, 2048, 0, 2048}, {101, 2049, -1}, {102, 2048, 1},
        {103, 0, 1, 2048},  // just past the last file: a pointer to its end
        {103, 1, -1},       {99, 0, -1},   {0xFFFFFFFFu, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lba << "+" << c.bytes);
        u32 file = 77;
        const u8 *at = psx_resident_find_lba(pack.get(), c.lba, c.bytes, &file);
        if (c.file < 0) {
            EXPECT_EQ(at, nullptr);
            EXPECT_EQ(file, 77u);
            continue;
        }
        EXPECT_EQ(file, u32(c.file));
        EXPECT_EQ(at, pack->blob_bytes(pack->files[u32(c.file)].blob) + c.offset);
    }
    EXPECT_EQ(psx_resident_find_lba(nullptr, 100, 0, nullptr), nullptr);
    u32 untouched = 5;
    EXPECT_EQ(psx_resident_file(pack.get(), 2, &untouched, &untouched), nullptr);
    EXPECT_EQ(untouched, 5u);
    EXPECT_EQ(psx_resident_derived(pack.get(), 0, &untouched, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
}

TEST_F(Resident, GuestRangesMatchOnlyWellFormedRanges) {
    const PSXResidentGuestRange empty[] = {{0x80010000u, 0x80010000u}, {5, 5}};
    const char *nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(psx_resident_guest_ranges_match(empty, 2, nothing), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(empty, 2, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"), 0);
    const PSXResidentGuestRange backwards[] = {{5, 5}, {9, 8}};
    EXPECT_EQ(psx_resident_guest_ranges_match(backwards, 2, nothing), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(empty, 0, nothing), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(empty, 2, nullptr), 0);
}

std::string status_text() {
    std::string text(1 << 16, '\0');
    EXPECT_EQ(psx_resident_status_json(text.data(), text.size()), 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

TEST_F(Resident, TheJsonTextsEscapeAndFitTheirBuffers) {
    EXPECT_EQ(status_text(), "[]");
    char exact[3];
    EXPECT_EQ(psx_resident_status_json(exact, 2), 0) << "no room for the terminating zero";
    EXPECT_EQ(psx_resident_status_json(exact, 3), 1);
    EXPECT_EQ(psx_resident_status_json(nullptr, 100), 0);

    mount(kTree, "");
    const std::vector<PSXResidentFileSpec> files = {{"A.BIN", 0, nullptr}};
    PSXResidentSpec spec = spec_of(files);
    spec.title = "tab\there \"q\" caf\xC3\xA9 \xFF\xC3";
    ASSERT_NE(psx_resident_prepare(&spec), nullptr);
    spec.title = "second";
    spec.files = nullptr;  // refused: no record
    EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
    const std::vector<PSXResidentFileSpec> absent = {{"NO\\NE.BIN", 0, nullptr}};
    spec.files = absent.data();
    EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
    const std::string text = status_text();
    const std::string first =
        "[{\"title\":\"tab\\u0009here \\\"q\\\" caf\xC3\xA9 \\u00ff\\u00c3\",\"format\":\"fmt\","
        "\"state\":\"prepared (uncached: no mod plan)\",\"error\":\"\",\"path\":\"\",\"files\":1,\"modified\":1,"
        "\"derived\":0,\"blobs\":1,\"bytes\":4096,\"ms\":";
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_NE(text.find("},{\"title\":\"second\",\"format\":\"fmt\",\"state\":\"failed\",\"error\":\"NO\\\\NE.BIN: not "
                        "found on the disc\",\"path\":\"\",\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,"
                        "\"bytes\":0,\"ms\":"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.back(), ']');

    for (int i = 0; i < 8193; ++i) psx_resident_record(i == 8192 ? "last\tone" : "", i, u32(i) * 2, 2048, i & 1);
    std::string events(1 << 21, '\0');
    ASSERT_EQ(psx_resident_events_json(events.data(), events.size(), 0, ~0ull, 8192), 1);
    events.resize(std::strlen(events.c_str()));
    EXPECT_EQ(events.rfind("{\"total\":", 0), 0u);
    const std::size_t total_at = events.find("\"capacity\":8192,\"entries\":[{\"seq\":");
    ASSERT_NE(total_at, std::string::npos);
    const u64 total = std::stoull(events.substr(9, total_at - 10));
    EXPECT_GE(total, 8193u);
    EXPECT_NE(events.find(",\"op\":\"last\\u0009one\",\"file\":8192,\"lba\":16384,\"bytes\":2048,\"served\":0}]}"),
              std::string::npos);
    EXPECT_NE(events.find("\"seq\":" + std::to_string(total - 8192) + ","), std::string::npos) << "the oldest kept";
    EXPECT_EQ(events.find("\"seq\":" + std::to_string(total - 8193) + ","), std::string::npos);
    EXPECT_EQ(psx_resident_record("x", 0, 0, 0, 7), 7u);

    char small[256];
    ASSERT_EQ(psx_resident_events_json(small, sizeof small, 5, 4, 100), 1);
    EXPECT_EQ(std::string(small), "{\"total\":" + std::to_string(total + 1) + ",\"capacity\":8192,\"entries\":[]}");
    ASSERT_EQ(psx_resident_events_json(small, sizeof small, 0, ~0ull, 0), 1);
    EXPECT_NE(std::string(small).find("\"entries\":[]}"), std::string::npos);

    if (have_python()) {
        disc_test::write_text(dir / "status.json", text);
        disc_test::write_text(dir / "events.json", events);
        EXPECT_EQ(run_python("json " + (dir / "status.json").string() + " " + (dir / "events.json").string()), "");
    }
}

}  // namespace mod_resident_test
