// Data shards: one guest function's recorded reads, writes, registers and
// cycles, replayed when its arguments and every byte it read match again.
// Offsets below 0x800000 are main RAM, 0x800000..0x8003FF the scratchpad.
#include "data_shards.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "crc32.h"
#include "dirty_ram.h"
#include "plat_dir.h"
#include "plat_path.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

constexpr u32 kDsSpace = 0x800400u;
constexpr u32 kDsScratch = 0x800000u;
// Rounded up because the scratchpad fills only a quarter of the last page: 0x800400 is 2048 full
// pages plus 1024 bytes. Code that walks a page must therefore clamp its end to kDsSpace.
constexpr u32 kDsPages = (kDsSpace + 4095u) / 4096u;  // 2049
// Limit on newly flagged bytes in one recording, 4,194,304. A byte first read and later written
// counts twice.
constexpr u32 kDsBudget = 0x400000u;
// Must stay a power of two, since ds_bucket masks with this value minus one.
constexpr int kDsBuckets = 64;
// Once this many keys are noted, further keys get no folder scan and can only replay what this
// session recorded.
constexpr int kDsLoadedKeyCap = 256;
constexpr int kDsRegCount = 19;
constexpr u32 kDsMagic = 0x31534450u;  // "PDS1"
// Eight 32-bit words, four arguments and 19 registers: 32 + 16 + 76 = 124 bytes. ds_save and
// ds_parse both depend on this layout.
constexpr std::size_t kDsHeader = 124;
// The registers a MIPS callee may change freely. The saved registers, the stack pointer and the
// return address are left out because a function hands them back as it found them; HI and LO take
// the last two slots.
constexpr int kDsRegIndex[kDsRegCount - 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};

struct DsRange {
    u32 offset, length;
};

// The bytes of all ranges lie end to end in one vector, so the range lengths must add up to its
// size. read_bytes holds values from before the function changed them, write_bytes those at its
// return. Each shard owns the next one in its bucket.
struct DsShard {
    u32 key = 0;
    u32 args[4] = {};
    u32 crc = 0;
    std::vector<DsRange> reads;
    std::vector<u8> read_bytes;
    std::vector<DsRange> writes;
    std::vector<u8> write_bytes;
    u32 regs[kDsRegCount] = {};
    u64 cycles = 0;
    u32 replays = 0;
    std::unique_ptr<DsShard> next;
};

struct DsStats {
    u64 enters = 0, replays = 0, armed = 0, ok = 0, poisoned = 0, verify_fail = 0, bytes_replayed = 0, cyc_credited = 0;
    u32 shards = 0, last_key = 0, last_poison_key = 0;
    u32 poison_mmio = 0, poison_dma = 0, poison_thread = 0, poison_budget = 0, poison_stale = 0;
};

enum class DsPoison { Mmio, Dma, Thread, Budget, Stale };

// State of the single recording that can run at a time. The flag arrays have one byte per shard
// offset and are allocated on the first miss, then kept. first_value means something only where
// read_flag is set.
struct DsRecording {
    u32 key = 0;
    CPUState *cpu = nullptr;
    u32 sp = 0, ra = 0;
    u32 args[4] = {};
    u64 start_cycle = 0;
    bool poisoned = false;
    std::unique_ptr<u8[]> read_flag, write_flag, first_value;
    // Touched pages in order of first use; page_touched keeps the list free of duplicates.
    // Clearing and collecting visit just these pages instead of the whole 8 MB space.
    std::vector<u32> pages;
    std::vector<u8> page_touched = std::vector<u8>(kDsPages, 0);
    u32 touched = 0;
};

int s_ds_enabled = 0;
std::string s_ds_folder;
std::unique_ptr<DsShard> s_ds_buckets[kDsBuckets];
u32 s_ds_loaded_keys[kDsLoadedKeyCap];
int s_ds_loaded_count = 0;
DsStats s_ds_stats;
DsRecording s_ds_rec;

// Keys that differ only in their low two bits share a bucket, so lookups still compare the full
// key. For example 0x80010104 >> 2 is 0x20004041, which lands in bucket 1.
int ds_bucket(u32 key) { return int((key >> 2) & (kDsBuckets - 1)); }

void ds_poison(DsPoison cause) {
    // Only the first cause is counted. The recording flag stays set, so the run still has to reach
    // its return, where the result is dropped, before another can be armed.
    if (!g_ds_recording || s_ds_rec.poisoned) return;
    ++s_ds_stats.poisoned;
    switch (cause) {
    case DsPoison::Mmio: ++s_ds_stats.poison_mmio; break;
    case DsPoison::Dma: ++s_ds_stats.poison_dma; break;
    case DsPoison::Thread: ++s_ds_stats.poison_thread; break;
    case DsPoison::Budget: ++s_ds_stats.poison_budget; break;
    case DsPoison::Stale: ++s_ds_stats.poison_stale; break;
    }
    s_ds_rec.poisoned = true;
    s_ds_stats.last_poison_key = s_ds_rec.key;
}

// The shard offset of a guest address; -1 ignored (ROM), -2 a device register.
long long ds_offset_of(u32 address) {
    const u32 phys = address & 0x1FFFFFFFu;
    // The top three address bits are already gone, so cached and uncached views of a byte share
    // one offset, and the mask folds RAM mirrors together. 0x1F800010 gives 0x800010 below,
    // 0xBFC00000 gives -1 and 0x1F801000 gives -2.
    if ((phys & 0x1F800000u) == 0) return phys & g_psx_ram_mask;
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) return kDsScratch + (phys - 0x1F800000u);
    if (phys >= 0x1FC00000u) return -1;
    return -2;
}

u8 ds_live_byte(u32 offset) {
    return offset >= kDsScratch ? memory_get_scratchpad_ptr()[offset - kDsScratch] : memory_get_ram_ptr()[offset];
}

// Called once for each newly set flag. The page must be listed even when the budget then runs out,
// or ds_clear_recording would leave that flag behind for the next recording.
bool ds_touch(u32 offset) {
    const u32 page = offset >> 12;
    if (!s_ds_rec.page_touched[page]) {
        s_ds_rec.page_touched[page] = 1;
        s_ds_rec.pages.push_back(page);
    }
    if (++s_ds_rec.touched > kDsBudget) {
        ds_poison(DsPoison::Budget);
        return false;
    }
    return true;
}

void ds_clear_recording() {
    for (u32 page : s_ds_rec.pages) {
        // On the last page, number 2048, n is 1024 rather than 4096, which keeps the memset inside
        // the arrays.
        const u32 at = page * 4096u, n = std::min(4096u, kDsSpace - at);
        std::memset(&s_ds_rec.read_flag[at], 0, n);
        std::memset(&s_ds_rec.write_flag[at], 0, n);
        s_ds_rec.page_touched[page] = 0;
    }
    s_ds_rec.pages.clear();
    s_ds_rec.touched = 0;
    s_ds_rec.poisoned = false;
}

// Maximal runs of flagged bytes over the touched pages, in ascending order.
void ds_collect(const u8 *flags, std::vector<DsRange> *ranges, std::vector<u8> *bytes, bool first_values) {
    ranges->reserve(64);
    std::vector<u32> pages = s_ds_rec.pages;
    // Pages were listed in order of first touch. Sorting lets a run continue over a page border:
    // flags at 0xFFF and 0x1000 become one range {0xFFF, 2}.
    std::sort(pages.begin(), pages.end());
    for (u32 page : pages) {
        const u32 at = page * 4096u, end = std::min(at + 4096u, kDsSpace);
        for (u32 o = at; o < end; ++o) {
            if (!flags[o]) continue;
            // Inputs need the value saved at the first read, since the function may have
            // overwritten it. Outputs take what memory holds now, so only the last of several
            // writes counts.
            bytes->push_back(first_values ? s_ds_rec.first_value[o] : ds_live_byte(o));
            if (!ranges->empty() && ranges->back().offset + ranges->back().length == o)
                ++ranges->back().length;
            else
                ranges->push_back({o, 1});
        }
    }
}

void ds_capture_regs(const CPUState *cpu, u32 *regs) {
    for (int i = 0; i < kDsRegCount - 2; ++i) regs[i] = cpu->gpr[kDsRegIndex[i]];
    regs[17] = cpu->hi;
    regs[18] = cpu->lo;
}

void ds_restore_regs(CPUState *cpu, const u32 *regs) {
    for (int i = 0; i < kDsRegCount - 2; ++i) cpu->gpr[kDsRegIndex[i]] = regs[i];
    cpu->hi = regs[17];
    cpu->lo = regs[18];
}

// Least significant byte first whatever the host order, matching ds_get32.
void ds_put32(std::string &out, u32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}

// The field order here is the file format that ds_parse reads by fixed offsets; change both
// together. With no folder set, the shard lives in memory only.
void ds_save(const DsShard &s) {
    if (s_ds_folder.empty()) return;
    std::string out;
    ds_put32(out, kDsMagic);
    ds_put32(out, s.key);
    ds_put32(out, u32(s.cycles));
    ds_put32(out, u32(s.cycles >> 32));
    ds_put32(out, u32(s.reads.size()));
    ds_put32(out, u32(s.writes.size()));
    ds_put32(out, u32(s.read_bytes.size()));
    ds_put32(out, u32(s.write_bytes.size()));
    for (u32 a : s.args) ds_put32(out, a);
    for (u32 r : s.regs) ds_put32(out, r);
    for (const DsRange &r : s.reads) {
        ds_put32(out, r.offset);
        ds_put32(out, r.length);
    }
    out.append(reinterpret_cast<const char *>(s.read_bytes.data()), s.read_bytes.size());
    for (const DsRange &r : s.writes) {
        ds_put32(out, r.offset);
        ds_put32(out, r.length);
    }
    out.append(reinterpret_cast<const char *>(s.write_bytes.data()), s.write_bytes.size());
    char name[32];
    // The CRC covers the read bytes alone. Without the slash the name has 21 characters, the
    // length ds_load_key looks for.
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", s.key, s.crc);
    // Written beside the target and renamed: a crash leaves the old file or none.
    psx::atomic_write_file(s_ds_folder + name, out);
}

// Newest first, so a lookup tries recent shards before older ones. No check for duplicates is
// made.
void ds_insert(std::unique_ptr<DsShard> shard) {
    auto &head = s_ds_buckets[ds_bucket(shard->key)];
    shard->next = std::move(head);
    head = std::move(shard);
    ++s_ds_stats.shards;
}

u32 ds_get32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// Ranges inside the offset space, and inside the RAM this session has.
bool ds_ranges_ok(const u8 *p, u32 count, u32 expected_total) {
    u64 total = 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 off = ds_get32(p + 8 * i), len = ds_get32(p + 8 * i + 4);
        // Added in 64 bits so that a large offset plus length cannot wrap round to a small end and
        // pass the bounds.
        const u64 end = u64(off) + len;
        if (len == 0) return false;
        // A shard recorded with more RAM than this session has is refused here if it reaches
        // beyond the present size.
        const bool ram = end <= g_psx_ram_size;
        const bool scratch = off >= kDsScratch && end <= kDsSpace;
        if (!ram && !scratch) return false;
        total += len;
    }
    // Matching and replay step through the bytes by range length, so a larger total would run past
    // the end of the byte vector.
    return total == expected_total;
}

std::unique_ptr<DsShard> ds_parse(const u8 *data, std::size_t size, u32 key, u32 name_crc) {
    if (size < kDsHeader || ds_get32(data) != kDsMagic || ds_get32(data + 4) != key) return nullptr;
    // Kept as u64 so the size sum below cannot overflow, whatever counts the file claims.
    const u64 R = ds_get32(data + 16), W = ds_get32(data + 20), Lr = ds_get32(data + 24), Lw = ds_get32(data + 28);
    // The size must agree exactly, which puts the four sections inside the buffer before any
    // pointer to them is used. One read range of 16 bytes and two write ranges totalling 8 need
    // 124 + 8 + 16 + 16 + 8 = 172 bytes.
    if (kDsHeader + 8 * R + Lr + 8 * W + Lw != size) return nullptr;
    const u8 *reads = data + kDsHeader, *read_bytes = reads + 8 * R, *writes = read_bytes + Lr,
             *write_bytes = writes + 8 * W;
    if (!ds_ranges_ok(reads, u32(R), u32(Lr)) || !ds_ranges_ok(writes, u32(W), u32(Lw))) return nullptr;
    const u32 crc = crc32_compute(read_bytes, Lr);
    if (crc != name_crc) return nullptr;
    auto s = std::make_unique<DsShard>();
    s->key = key;
    s->cycles = u64(ds_get32(data + 8)) | u64(ds_get32(data + 12)) << 32;
    for (int i = 0; i < 4; ++i) s->args[i] = ds_get32(data + 32 + 4 * i);
    for (int i = 0; i < kDsRegCount; ++i) s->regs[i] = ds_get32(data + 48 + 4 * i);
    for (u64 i = 0; i < R; ++i) s->reads.push_back({ds_get32(reads + 8 * i), ds_get32(reads + 8 * i + 4)});
    for (u64 i = 0; i < W; ++i) s->writes.push_back({ds_get32(writes + 8 * i), ds_get32(writes + 8 * i + 4)});
    s->read_bytes.assign(read_bytes, read_bytes + Lr);
    s->write_bytes.assign(write_bytes, write_bytes + Lw);
    s->crc = crc;
    return s;
}

bool ds_hex8(const char *p, u32 *out) {
    u32 v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = p[i];
        // Lower case is refused: ds_save writes names with upper-case digits only.
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | u32(d);
    }
    *out = v;
    return true;
}

void ds_load_key(u32 key) {
    for (int i = 0; i < s_ds_loaded_count; ++i)
        if (s_ds_loaded_keys[i] == key) return;
    // Past the set's capacity a key is still loaded only once: the oldest is never forgotten.
    if (s_ds_loaded_count >= kDsLoadedKeyCap) return;
    // Noted before the folder is looked at, so a key with no files is not searched for again on
    // every call. Shards saved later need no reload, as ds_insert has already put them in memory.
    s_ds_loaded_keys[s_ds_loaded_count++] = key;
    if (s_ds_folder.empty()) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    // What cannot be listed holds no shards: the code runs as without them.
    plat_dir_list(s_ds_folder, entries, ec);
    for (const PlatDirEntry &entry : entries) {
        const std::string &name = entry.name;
        // Eight digits and an underscore, eight more digits, then the extension: 9 + 8 + 4 = 21.
        if (name.size() != 21 || name.compare(0, 9, prefix) != 0 || name.compare(17, 4, ".dss") != 0) continue;
        u32 name_crc = 0;
        if (!ds_hex8(name.c_str() + 9, &name_crc)) continue;
        const std::string path = s_ds_folder + "/" + name;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) continue;
        std::vector<u8> bytes;
        u8 chunk[65536];
        std::size_t n;
        // Reading stops once more than 64 MB has been collected, which bounds the memory one file
        // can take; ds_parse then judges what was read.
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= 64u * 1024 * 1024)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
        if (auto s = ds_parse(bytes.data(), bytes.size(), key, name_crc)) ds_insert(std::move(s));
    }
}

// Compares against live memory, so it must run before the replay writes anything. A shard with no
// reads matches on its arguments alone.
bool ds_reads_match(const DsShard &s) {
    std::size_t at = 0;
    for (const DsRange &r : s.reads) {
        for (u32 i = 0; i < r.length; ++i)
            if (ds_live_byte(r.offset + i) != s.read_bytes[at + i]) return false;
        at += r.length;
    }
    return true;
}

// Applies the recorded outcome in place of the function: memory, registers, elapsed time, then the
// return. It runs only while nothing is being recorded, because psx_datashard_enter leaves earlier
// otherwise.
void ds_replay(CPUState *cpu, DsShard &s) {
    ++s.replays;
    ++s_ds_stats.replays;
    std::size_t at = 0;
    for (const DsRange &r : s.writes) {
        for (u32 i = 0; i < r.length; ++i) {
            const u32 o = r.offset + i;
            // Goes through the normal store path, with the shard offset turned back into a guest
            // address: 0x12345 becomes 0x80012345 and 0x800010 becomes 0x1F800010.
            psx_write_byte(o >= kDsScratch ? 0x1F800000u + (o - kDsScratch) : 0x80000000u + o, s.write_bytes[at + i]);
        }
        if (r.offset < kDsScratch) dirty_ram_mark_executable_range(r.offset, r.length);
        at += r.length;
    }
    ds_restore_regs(cpu, s.regs);
    s_ds_stats.bytes_replayed += s.write_bytes.size();
    // Time passes in steps of at most 2048 cycles with an interrupt check after each, so a long
    // function does not hold interrupts back for its whole length. 5000 cycles go as 2048, 2048
    // and 904. Memory and registers are already final, as if the function had returned.
    for (u64 left = s.cycles; left > 0;) {
        const u32 chunk = u32(std::min<u64>(left, 2048));
        psx_advance_cycles(chunk);
        psx_check_interrupts_at(cpu, cpu->gpr[31]);
        left -= chunk;
    }
    s_ds_stats.cyc_credited += s.cycles;
    cpu->pc = cpu->gpr[31];
}

// The shard offsets of an access, each given to `each` until it poisons.
template <typename Each>
void ds_note_bytes(u32 address, u32 bytes, Each each) {
    if (!g_ds_recording || s_ds_rec.poisoned) return;
    const long long at = ds_offset_of(address);
    // ROM contents do not change, so they need not be recorded as an input.
    if (at == -1) return;
    if (at < 0) return ds_poison(DsPoison::Mmio);
    // An access that runs over the end of its region is cut there. Comparing o - at with the count
    // avoids an overflow in at + bytes.
    const u32 end = u32(at) >= kDsScratch ? kDsSpace : g_psx_ram_size;
    for (u32 o = u32(at); o < end && o - u32(at) < bytes; ++o)
        if (!each(o)) return;
}

}  // namespace

void ds_init(const char *cache_root, const char *game_id) {
    // Cleared first, so each early return below leaves shards in memory only.
    s_ds_folder.clear();
    // An empty root would put the folder at the top of the file system.
    if (!cache_root || !game_id || !*cache_root) return;
    const std::string path = std::string(cache_root) + "/" + game_id + "/datashards";
    // Whole or not at all: no folder is made at part of the path.
    if (!plat_path_problem(path).empty()) return;
    s_ds_folder = path;
    std::string prefix;
    // Runs one step past the end so that the terminator also creates the full path:
    // "cache/G/datashards" makes "cache", then "cache/G", then the whole. Results of mkdir are
    // ignored, as the folders usually exist already.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        const char c = i < path.size() ? path[i] : '\0';
        if ((c == '/' || c == '\\' || c == '\0') && prefix.size() > 2) ::mkdir(prefix.c_str(), 0755);
        if (c == '\0') break;
        // Linux keeps '/' as the separator it is.
        prefix.push_back(c);
    }
}

void ds_set_enabled(int on) { s_ds_enabled = on ? 1 : 0; }
int ds_enabled() { return s_ds_enabled; }
const char *ds_folder() { return s_ds_folder.c_str(); }

// Tries the shards for this key and, when none fits, arms a recording that psx_datashard_ret
// completes. The caller must run the function after a 0.
int psx_datashard_enter(CPUState *cpu, u32 key) {
    if (!s_ds_enabled) return 0;
    ++s_ds_stats.enters;
    s_ds_stats.last_key = key;
    if (g_ds_recording) {
        // A different function called on the same CPU state is part of the outer run, and its
        // accesses are recorded there. The same key again can mean recursion or a run that never
        // reached its return, so that recording is given up.
        if (key != s_ds_rec.key && cpu == s_ds_rec.cpu) return 0;
        ds_poison(DsPoison::Stale);
        return 0;
    }
    ds_load_key(key);
    for (DsShard *s = s_ds_buckets[ds_bucket(key)].get(); s; s = s->next.get()) {
        // Compares registers 4 to 7, the four MIPS argument registers, in one go.
        if (s->key != key || std::memcmp(s->args, &cpu->gpr[4], sizeof s->args) != 0) continue;
        if (!ds_reads_match(*s)) {
            // Counted per shard, so one call can add several when the arguments fit but memory has
            // changed.
            ++s_ds_stats.verify_fail;
            continue;
        }
        ds_replay(cpu, *s);
        return 1;
    }
    if (!s_ds_rec.read_flag) {
        s_ds_rec.read_flag.reset(new (std::nothrow) u8[kDsSpace]());
        s_ds_rec.write_flag.reset(new (std::nothrow) u8[kDsSpace]());
        // Left uninitialised, unlike the flags, since a value is stored before its read flag is
        // ever consulted.
        s_ds_rec.first_value.reset(new (std::nothrow) u8[kDsSpace]);
        if (!s_ds_rec.read_flag || !s_ds_rec.write_flag || !s_ds_rec.first_value) {
            // read_flag doubles as the sign that all three arrays exist. Dropping it makes the
            // next miss try the allocation again.
            s_ds_rec.read_flag.reset();
            return 0;
        }
    }
    ds_clear_recording();
    s_ds_rec.key = key;
    s_ds_rec.cpu = cpu;
    // Stack pointer and return address at entry identify the matching return later.
    s_ds_rec.sp = cpu->gpr[29];
    s_ds_rec.ra = cpu->gpr[31];
    std::memcpy(s_ds_rec.args, &cpu->gpr[4], sizeof s_ds_rec.args);
    s_ds_rec.start_cycle = psx_get_cycle_count();
    ++s_ds_stats.armed;
    g_ds_recording = 1;
    return 0;
}

void psx_datashard_ret(CPUState *cpu) {
    // Returns of nested callees arrive here too; they normally differ in stack pointer or return
    // address and are passed over.
    if (!g_ds_recording || cpu != s_ds_rec.cpu || cpu->gpr[29] != s_ds_rec.sp || cpu->gpr[31] != s_ds_rec.ra) return;
    g_ds_recording = 0;
    if (!s_ds_rec.poisoned) {
        auto s = std::make_unique<DsShard>();
        s->key = s_ds_rec.key;
        // Taken from the copy made at entry, because the function may have changed its argument
        // registers since.
        std::memcpy(s->args, s_ds_rec.args, sizeof s->args);
        ds_collect(s_ds_rec.read_flag.get(), &s->reads, &s->read_bytes, true);
        ds_collect(s_ds_rec.write_flag.get(), &s->writes, &s->write_bytes, false);
        s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
        ds_capture_regs(cpu, s->regs);
        s->cycles = psx_get_cycle_count() - s_ds_rec.start_cycle;
        ++s_ds_stats.ok;
        // Saved before the insert, which moves the shard away.
        ds_save(*s);
        ds_insert(std::move(s));
    }
    ds_clear_recording();
}

void ds_note_read(u32 address, u32 bytes) {
    ds_note_bytes(address, bytes, [](u32 o) {
        // A byte the function wrote itself is not an input, and one already read keeps its first
        // value. This must be called before the memory changes, as the live byte is copied here.
        if (s_ds_rec.write_flag[o] || s_ds_rec.read_flag[o]) return true;
        s_ds_rec.read_flag[o] = 1;
        s_ds_rec.first_value[o] = ds_live_byte(o);
        return ds_touch(o);
    });
}

// Only the offset is marked; the value is fetched at the return.
void ds_note_write(u32 address, u32 bytes) {
    ds_note_bytes(address, bytes, [](u32 o) {
        if (s_ds_rec.write_flag[o]) return true;
        s_ds_rec.write_flag[o] = 1;
        return ds_touch(o);
    });
}

void ds_note_dma_write() { ds_poison(DsPoison::Dma); }
void ds_note_thread_switch() { ds_poison(DsPoison::Thread); }
void ds_note_mmio() { ds_poison(DsPoison::Mmio); }

void ds_fill_core_hooks(PsxCoreHooks *hooks) {
    hooks->ds_note_read = ds_note_read;
    hooks->ds_note_write = ds_note_write;
    hooks->ds_note_dma_write = ds_note_dma_write;
    hooks->ds_note_thread_switch = ds_note_thread_switch;
}

// The arguments must follow the order and widths of the format string. A result of size or more
// means the text was cut.
int ds_stats_json(char *buffer, std::size_t size) {
    const DsStats &s = s_ds_stats;
    return std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_ds_enabled, (unsigned long long)s.enters, (unsigned long long)s.replays, (unsigned long long)s.armed,
        (unsigned long long)s.ok, (unsigned long long)s.poisoned, (unsigned long long)s.verify_fail, s.shards,
        (unsigned long long)s.bytes_replayed, (unsigned long long)s.cyc_credited, g_ds_recording, s.last_key,
        s.last_poison_key, s.poison_mmio, s.poison_dma, s.poison_thread, s.poison_budget, s.poison_stale);
}

int ds_parse_file(const u8 *data, std::size_t size, u32 key, u32 name_crc) {
    return ds_parse(data, size, key, name_crc) ? 1 : 0;
}

void ds_reset() {
    if (g_ds_recording) g_ds_recording = 0;
    // The flag arrays exist only after a first miss, and clearing touches them. They are kept for
    // the next session.
    if (s_ds_rec.read_flag) ds_clear_recording();
    for (auto &b : s_ds_buckets) {
        // Long bucket lists unlinked one by one, not by recursion.
        while (b) b = std::move(b->next);
    }
    s_ds_loaded_count = 0;
    s_ds_stats = DsStats{};
    // A new session has to call ds_init and ds_set_enabled again.
    s_ds_enabled = 0;
    s_ds_folder.clear();
}
