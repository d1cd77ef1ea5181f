// Checking and loading the container. A load is all or nothing: every record
// is framed, inflated within bounds and validated, and the resume address
// checked, before anything is applied; a device read that still fails is
// undone by loading the raw capture taken just before applying.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "boot_state_capture_jobs.h"
#include "boot_state_internal.h"
#include "bounded_file.h"
#include "cdrom.h"
#include "dirty_ram.h"
#include "dma.h"
#include "fntrace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gte.h"
#include "le_bytes.h"
#include "mdec.h"
#include "memory.h"
#include "mod_memory.h"
#include "mod_snapshot.h"
#include "psx_bios_module.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "sio_state.h"
#include "spu.h"
#include "timers.h"
#include "vram_dirty.h"

namespace {

// Also the size of `Parsed::entries`. `scan_sections` refuses a larger record count before it
// stores the first entry, so the array cannot be overrun.
constexpr u32 MAX_SECTIONS = 256;
constexpr u32 CD_AUDIO_MAX_FRAMES = 352800;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Written at the end of a load that succeeded and was not an undo. A failed load leaves the
// figures of the one before it.
BootStateLoadTiming s_last_timing{};
// The machine as it was before the current load, for undoing a failed apply.
u8 *s_rollback = nullptr;
// Belongs to `s_rollback`. Both go by address to `boot_state_capture_raw` and stay for the next
// load, so they must change together.
size_t s_rollback_capacity = 0;

// Joins items with commas. An item that does not fit whole, with its comma and terminator, is
// dropped rather than cut: with 7 characters used, a 5-character item needs 7 + 6 + 1 = 14 bytes.
// The buffer must already hold a terminated string.
void append_reason(char *reason, size_t reason_size, const char *item) {
    if (!reason || reason_size == 0) return;
    const size_t used = std::strlen(reason);
    const size_t extra = std::strlen(item) + (used ? 1 : 0);
    if (used + extra + 1 > reason_size) return;
    if (used) reason[used] = ',';
    std::memcpy(reason + used + (used ? 1 : 0), item, std::strlen(item) + 1);
}

// The words by index: 0 magic, 1 version, 2 BIOS checksum, 3 entry address, 4 codegen hash, 5 ABI
// tag, 6 codegen version, 7 record count, 8 layout cookie.
struct Header {
    u32 w[9];
    u32 magic() const { return w[0]; }
    u32 version() const { return w[1]; }
    u32 count() const { return w[7]; }
};

// Reads 36 bytes without a length check, so callers must first know that the buffer holds a whole
// header.
Header boot_state_parse_header(const u8 *buf) {
    Header h{};
    for (int i = 0; i < 9; ++i) h.w[i] = le_get32(buf + 4 * i);
    return h;
}

// Owns nothing: `payload` points either into the container's own buffer or into a block held by
// `Parsed::inflated`. Both must outlive the apply loop.
struct Entry {
    u32 tag;
    const u8 *payload;
    size_t len;
};

// What a load keeps while it runs: the records and their inflated payloads.
struct Parsed {
    Entry entries[MAX_SECTIONS];
    u32 count = 0;
    std::vector<std::unique_ptr<u8[]>> inflated;
    double inflate_ms = 0;
};

// The length a known tag must have, or 0 when only its own validator can tell;
// checked before anything is inflated.
bool length_plausible(u32 tag, size_t len) {
    switch (tag) {
        case BST_CPU: return len == PSX_CPU_SECTION_BYTES;
        case BST_RAM: return len == memory_get_ram_bytes();
        case BST_SCRATCHPAD: return len == PSX_SCRATCHPAD_BYTES;
        // The 12-byte form adds the cycles since vblank; `apply_section` takes them as 0 for the
        // 8-byte form.
        case BST_INTERRUPTS: return len == 8 || len == 12;
        case BST_TIMERS:
        case BST_CPU_TIMING: return len == 48;
        case BST_CYCLES: return len == 8;
        case BST_GPU: return len == gpu_snapshot_bytes();
        case BST_VRAM: return len == BOOT_STATE_VRAM_BYTES;
        case BST_SPU: return spu_snapshot_len_ok(u32(len)) != 0;
        case BST_SPU_RAM: return len == spu_get_ram_bytes();
        case BST_DMA: return len == dma_snapshot_bytes();
        case BST_DIRTY_RAM: return len % 4 == 0 && len <= 4u * dirty_ram_get_bitmap_word_count();
        case BST_ICACHE: return len == 4096;
        case BST_GAME_STARTED: return len == 4;
        case BST_CYCLE_SCALE: return len == 12;
        // A 4-byte head and then 4 bytes per frame, so at most 4 + 4 * 352800 = 1411204 bytes.
        case BST_CD_AUDIO: return len >= 4 && len % 4 == 0 && len <= 4 + 4u * CD_AUDIO_MAX_FRAMES;
        case BST_MOD_MEMORY: return len <= 16u + MOD_MEMORY_BYTES + MOD_GPU_DMA_MEMORY_BYTES;
        case BST_MOD_BLOB: return len <= 0x1000000u;
        default: return true;  // CD-ROM, SIO, MDEC and unknown tags: bounded by the total
    }
}

struct ScanState {
    u32 version;
    bool seen_game_started = false;
    bool seen_mod_blob = false;
};

// Runs on the raw payload, whether it was inflated or stored plain. Plain records have had no
// length check by tag before this point, so the default branch makes it here; `apply_section`
// copies and indexes without checking again.
bool payload_valid(u32 tag, const u8 *p, size_t len, ScanState &scan) {
    if (tag >= 23 || tag == 0) return true;
    const u32 n = u32(len);
    switch (tag) {
        case BST_CDROM: return cdrom_snapshot_validate(p, n) != 0;
        case BST_SIO: return sio_snapshot_validate(p, n) != 0;
        case BST_MDEC: return mdec_snapshot_validate(p, n) != 0;
        case BST_MOD_MEMORY: return psx_mod_memory_snapshot_validate(p, n) != 0;
        case BST_GAME_STARTED:
            // The length test stands before the byte tests because `p[3]` exists only in a 4-byte
            // record. The value must be 0 or 1 as a little-endian word, and a second such record
            // fails the load.
            if (scan.seen_game_started || !length_plausible(tag, len) || p[0] > 1 || p[1] || p[2] || p[3]) return false;
            scan.seen_game_started = true;
            return true;
        case BST_MOD_BLOB:
            if (scan.version != BOOT_STATE_VERSION_MOD_BLOB || scan.seen_mod_blob) return false;
            scan.seen_mod_blob = true;
            if (psx_mod_snapshot_validate(p, len)) return true;
            std::fprintf(stderr, "boot_state: reject — the mods' snapshot record (MSNP, %zu bytes) does not fit "
                                 "the active mods; nothing was loaded\n", len);
            return false;
        default: return length_plausible(tag, len);
    }
}

// Frames, inflates and validates every record; nothing of the machine changes.
bool scan_sections(const u8 *buf, size_t len, const Header &h, Parsed &out) {
    const u32 count = h.count();
    if (count < 1 || count > MAX_SECTIONS) return false;
    ScanState scan{h.version()};
    size_t at = sizeof(BootStateHeader);
    size_t raw_total = 0;
    u32 present = 0;
    for (u32 i = 0; i < count; ++i) {
        if (len - at < BOOT_STATE_SECTION_HEAD) return false;
        const u32 tag = le_get32(buf + at);
        const u32 flags = le_get32(buf + at + 4);
        const u64 stored = u64(le_get32(buf + at + 8)) | (u64(le_get32(buf + at + 12)) << 32);
        at += BOOT_STATE_SECTION_HEAD;
        // The 64-bit length is compared with what is left of the buffer before `at` moves, so `at`
        // never passes `len` and the narrowing to `size_t` loses nothing.
        if (stored > BOOT_STATE_MAX_BYTES || stored > len - at || flags > BOOT_STATE_FLAG_COMPRESSED) return false;
        const u8 *payload = buf + at;
        size_t payload_len = size_t(stored);
        at += size_t(stored);
        if (flags == BOOT_STATE_FLAG_COMPRESSED) {
            // A compressed record starts with its raw length in 4 bytes and the zlib stream
            // follows. With `stored` at 1004 the stream is 1000 bytes.
            if (stored < 4) return false;
            const u32 raw_len = le_get32(payload);
            // Known sizes first, then the whole budget: a crafted file must not
            // make the loader inflate more than a real state holds.
            if (raw_len < 1 || raw_len > BOOT_STATE_MAX_BYTES || !length_plausible(tag, raw_len)) return false;
            if (raw_total + raw_len > BOOT_STATE_MAX_BYTES) return false;
            const Clock::time_point start = Clock::now();
            std::unique_ptr<u8[]> inflated(new (std::nothrow) u8[raw_len]);
            if (!inflated) return false;
            uLongf got = raw_len;
            const int z = uncompress(inflated.get(), &got, payload + 4, uLong(stored - 4));
            out.inflate_ms += ms_since(start);
            // `uncompress` also reports `Z_OK` for a stream that ends early, with the smaller size
            // in `got`. Without the second test the tail of the block would be applied
            // uninitialised.
            if (z != Z_OK || got != raw_len) return false;
            payload = inflated.get();
            payload_len = raw_len;
            // Growing the vector moves the pointers and not the blocks they own, so `payload` and
            // the entries stored earlier stay valid. The growth itself can throw `bad_alloc`,
            // which `load_container` catches.
            out.inflated.push_back(std::move(inflated));
        } else if (raw_total + payload_len > BOOT_STATE_MAX_BYTES) {
            return false;
        }
        raw_total += payload_len;
        if (!payload_valid(tag, payload, payload_len, scan)) return false;
        // The guard keeps the shift defined, since shifting a 32-bit value by 32 or more is not.
        // Tags from 32 up are kept as entries but cannot be marked as present.
        if (tag < 32) present |= 1u << tag;
        out.entries[out.count++] = {tag, payload, payload_len};
    }
    // Each tag value from `BST_CPU` to `BST_MDEC` is mandatory, so a state cannot restore half a
    // machine. A new tag numbered inside this range becomes mandatory too, and containers without
    // it stop loading.
    for (u32 tag = BST_CPU; tag <= BST_MDEC; ++tag)
        if (!(present & (1u << tag))) return false;
    // What else must be there depends on the running mods and on the version. An accepted version
    // below `BOOT_STATE_VERSION` may lack the game-started record, and the load then leaves that
    // flag as it is.
    if (psx_mod_memory_snapshot_bytes() && !(present & (1u << BST_MOD_MEMORY))) return false;
    if (psx_mod_snapshot_layout_cookie() && !(present & (1u << BST_MOD_BLOB))) return false;
    if (h.version() >= BOOT_STATE_VERSION && !(present & (1u << BST_GAME_STARTED))) return false;
    if (h.version() == BOOT_STATE_VERSION_MOD_BLOB && !(present & (1u << BST_MOD_BLOB))) return false;
    return true;
}

bool apply_vram(const u8 *p) {
    // The mirror doubles as an aligned staging copy for payloads at odd offsets.
    std::memcpy(g_boot_state_vram_mirror, p, BOOT_STATE_VRAM_BYTES);
    gr_vram_transfer_in(0, 0, 1024, 512, g_boot_state_vram_mirror);
    // The mirror now equals VRAM, which later code can build on only while writes to VRAM are
    // tracked. The dirty marks are cleared after the transfer, so that marks it may leave go as
    // well. Without tracking the mirror is declared stale.
    if (gpu_vram_dirty_tracking()) {
        g_boot_state_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        g_boot_state_vram_mirror_valid = 0;
    }
    return true;
}

// Writes one record into the live machine. The plain copies trust the lengths checked by
// `scan_sections`; false comes from a reader that refuses its data, and the machine may then be
// half restored, which is why the caller undoes the load.
bool apply_section(const Entry &e, CPUState *cpu) {
    const u8 *p = e.payload;
    const u32 n = u32(e.len);
    switch (e.tag) {
        case BST_CPU:
            if (!psx_cpu_section_load(cpu, p, e.len)) return false;
            gte_canonicalize_cpu_state(cpu);
            return true;
        case BST_RAM:
            std::memcpy(memory_get_ram_ptr(), p, e.len);
            psx_kernel_bless_note_range(0, memory_get_ram_bytes());
            return true;
        case BST_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, e.len); return true;
        case BST_INTERRUPTS:
            g_i_stat = le_get32(p);
            g_i_mask = le_get32(p + 4);
            interrupts_set_cycles_since_vblank(e.len >= 12 ? le_get32(p + 8) : 0);
            return true;
        case BST_TIMERS: return timers_snapshot_read(p, n) != 0;
        case BST_CYCLES:
            psx_cycle_count = u64(le_get32(p)) | (u64(le_get32(p + 4)) << 32);
            // The record holds whole cycles, so a fraction left from the machine's earlier run
            // must not carry over into the restored count.
            g_psx_gcs_frac = 0;
            // The devices restored next are as of this counter. Left behind, the
            // first device read that syncs the devices would run them across the
            // whole distance between the two runs' clocks.
            psx_cycles_resync_after_restore(cpu);
            return true;
        case BST_GPU: return gpu_snapshot_read(p, n) != 0;
        case BST_VRAM: return apply_vram(p);
        case BST_SPU: return spu_snapshot_read(p, n) != 0;
        case BST_SPU_RAM: std::memcpy(spu_get_ram_ptr(), p, e.len); return true;
        case BST_CDROM: return cdrom_snapshot_read(p, n) != 0;
        case BST_DMA: return dma_snapshot_read(p, n) != 0;
        case BST_SIO: return sio_snapshot_read(p, n) != 0;
        case BST_MDEC: return mdec_snapshot_read(p, n) != 0;
        case BST_MOD_MEMORY: return psx_mod_memory_snapshot_read(p, n) != 0;
        case BST_CD_AUDIO: return spu_cd_snapshot_read(p, n) != 0;
        case BST_DIRTY_RAM: {
            u32 words[DIRTY_RAM_PAGE_WORDS] = {};
            // Takes the smaller of the record's words and the array's: an 8-byte record gives a
            // count of 2, and a longer one cannot overrun `words`.
            const u32 count = n / 4 < DIRTY_RAM_PAGE_WORDS ? n / 4 : DIRTY_RAM_PAGE_WORDS;
            for (u32 i = 0; i < count; ++i) words[i] = le_get32(p + 4 * i);
            dirty_ram_set_bitmap_words(words, count);
            return true;
        }
        case BST_ICACHE:
            // 1024 words of 4 bytes, the 4096 bytes `length_plausible` demands. They are read
            // through `le_get32` because a plain payload may lie at an odd offset.
            for (u32 i = 0; i < 1024; ++i) g_psx_icache_tv[i] = le_get32(p + 4 * i);
            return true;
        case BST_GAME_STARTED: fntrace_restore_game_started(p[0]); return true;
        case BST_CYCLE_SCALE: {
            const PsxGuestCycleScaleSnap snap{le_get32(p), le_get32(p + 4), le_get32(p + 8)};
            psx_guest_cycle_scale_restore(&snap);
            return true;
        }
        case BST_CPU_TIMING: return psx_cpu_timing_load(cpu, p, e.len) != 0;
        default: return true;  // the mod blob comes after the loop; unknown tags are skipped
    }
}

// How one entry point differs from another. A null `resume_pc_ok` skips the address check. With
// `undo_on_failure` off, no rollback copy is taken and no timing is recorded.
struct LoadForm {
    int (*resume_pc_ok)(u32 pc);
    bool notify_mods;
    bool undo_on_failure;  // off only while undoing
};

// Declared ahead because `undo_failed_apply` and `load_container` call each other. The undo form
// cannot ask for another undo, so the nesting ends at one level.
int load_container(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu, const LoadForm &form);

static_assert(BOOT_STATE_MAX_BYTES == 64u << 20, "the causes name the bound as 64 MiB");

// The first reason of a failed check, as it follows the file's name on screen.
const char *check_failure_cause(const char *reason) {
    const auto starts = [reason](const char *item) { return std::strncmp(reason, item, std::strlen(item)) == 0; };
    if (starts("magic=")) return "is not a save";
    if (starts("missing_or_truncated")) return "is too short to be a save";
    if (starts("too_large")) return "is larger than 64 MiB";
    if (starts("main_ram=2")) return "was saved with 2 MiB of RAM";
    if (starts("main_ram=8")) return "was saved with 8 MiB of RAM";
    if (starts("enhancement_memory_layout")) return "was saved with other mods";
    if (starts("bios=")) return "was saved with another BIOS";
    if (starts("entry=")) return "is of another game";
    return "was saved by another build";
}

// Back to the machine as it was before a load whose apply failed part-way.
void undo_failed_apply(u32 bios_checksum, u32 entry_pc, CPUState *cpu, size_t rollback_len) {
    const LoadForm undo{nullptr, false, false};
    if (!load_container(s_rollback, rollback_len, bios_checksum, entry_pc, cpu, undo))
        std::fprintf(stderr, "boot_state: the machine could not be put back after a failed load\n");
    // A successful load has already done this; the call matters when the undo itself stops
    // part-way with RAM already written.
    overlay_watch_invalidate_after_ram_restore();
}

// Returns 1 on success and 0 with a cause noted. Up to the apply loop a failure leaves the
// machine's state unwritten, so a new check belongs above the rollback capture.
int load_container(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu, const LoadForm &form) {
    const Clock::time_point start = Clock::now();
    const auto fail = [](const char *cause) {
        boot_state_note_failure(cause);
        return 0;
    };
    // Clears the cause of an earlier load, so that none is left after a success.
    boot_state_note_failure(nullptr);
    if (!cpu || !psx_mod_snapshot_ready()) return fail("cannot be loaded now");
    char reason[256] = {};
    if (!boot_state_check_buffer(buf, len, bios_checksum, entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
        return fail(check_failure_cause(reason));
    }
    const Header h = boot_state_parse_header(buf);
    std::unique_ptr<Parsed> parsed(new (std::nothrow) Parsed);
    if (!parsed) return fail("needs more memory");
    bool scanned = false, no_memory = false;
    try {
        scanned = scan_sections(buf, len, h, *parsed);
    } catch (const std::bad_alloc &) {
        no_memory = true;
    }
    if (!scanned) return fail(no_memory ? "needs more memory" : "is damaged");

    // The resume address decides before anything changes.
    if (form.resume_pc_ok) {
        u32 resume_pc = 0;
        // The resume address is word 32 of the CPU record, at byte 128. Should there be several
        // CPU records the last one counts, as it does when they are applied in order.
        for (u32 i = 0; i < parsed->count; ++i)
            if (parsed->entries[i].tag == BST_CPU) resume_pc = le_get32(parsed->entries[i].payload + 4 * 32);
        if (!form.resume_pc_ok(resume_pc)) {
            std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", resume_pc);
            return fail("resumes outside this build");
        }
    }

    size_t rollback_len = 0;
    // Must come before the first `apply_section`, while the machine is still whole. If the copy
    // cannot be made the load is refused, since a later failure could not be undone.
    if (form.undo_on_failure &&
        !boot_state_capture_raw(cpu, bios_checksum, entry_pc, &s_rollback, &s_rollback_capacity, &rollback_len)) {
        std::fprintf(stderr, "boot_state: reject — no memory for the copy that undoes a failed load\n");
        return fail("needs more memory");
    }

    double apply_ram = 0, apply_vram_ms = 0, apply_spuram = 0, apply_other = 0;
    const Entry *mod_blob = nullptr;
    for (u32 i = 0; i < parsed->count; ++i) {
        const Entry &e = parsed->entries[i];
        // Set aside until the loop is done, so the mods restore their data over a machine whose
        // other records are in place, wherever the blob stood in the container.
        if (e.tag == BST_MOD_BLOB) {
            if (!mod_blob) mod_blob = &e;
            continue;
        }
        const Clock::time_point t = Clock::now();
        const bool applied = apply_section(e, cpu);
        const double spent = ms_since(t);
        (e.tag == BST_RAM ? apply_ram : e.tag == BST_VRAM ? apply_vram_ms : e.tag == BST_SPU_RAM ? apply_spuram
                                                                                                 : apply_other) += spent;
        if (!applied) {
            if (form.undo_on_failure) {
                std::fprintf(stderr, "boot_state: reject — section %u did not load; the machine is as it was\n",
                             e.tag);
                undo_failed_apply(bios_checksum, entry_pc, cpu, rollback_len);
            }
            // The cause is noted after the undo, because the nested `load_container` clears it on
            // entry.
            return fail("could not be applied");
        }
    }
    if (mod_blob) psx_mod_snapshot_read(mod_blob->payload, mod_blob->len);
    // Placed after the records and the mod blob, and before the mods are notified, so that overlay
    // watches do not go on with what they knew of the old RAM.
    overlay_watch_invalidate_after_ram_restore();
    if (form.notify_mods) psx_mod_snapshot_notify_loaded(buf, len);
    // The total runs from entry and so includes the checks and the rollback capture; it is more
    // than the sum of the other figures.
    if (form.undo_on_failure) {
        s_last_timing = {parsed->inflate_ms, apply_ram, apply_vram_ms, apply_spuram, apply_other, ms_since(start)};
        std::fprintf(stderr,
                     "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                     "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                     s_last_timing.inflate, s_last_timing.apply_ram, s_last_timing.apply_vram,
                     s_last_timing.apply_spuram, s_last_timing.apply_other, s_last_timing.total, len);
    }
    return 1;
}

// Reads the whole file into `data` and hands it on. Plain records are applied straight from that
// string, which therefore lives until `load_container` returns.
int load_file(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu, const LoadForm &form) {
    if (!path) {
        std::fprintf(stderr, "boot_state: reject — missing (null)\n");
        boot_state_note_failure("has no path");
        return 0;
    }
    // No container this build writes is larger (every sink stops there), and
    // a pipe or a device in the slot's place is refused without waiting on it.
    std::string data, reason;
    const psx::FileRead read = psx::read_bounded_file(path, BOOT_STATE_MAX_BYTES, data, &reason);
    if (read == psx::FileRead::missing) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path);
        boot_state_note_failure("does not exist");
        return 0;
    }
    if (read != psx::FileRead::ok) {
        std::fprintf(stderr, "boot_state: reject — %s: %s\n", path, reason.c_str());
        // What the file is, without the rest of the sentence (the size bound
        // in its short form), or that it cannot be read and the system's reason.
        const std::size_t colon = reason.rfind(": ");
        // "is larger than" is tested before the plain "is ", which it would also match. A reason
        // such as "is a pipe, not a file" becomes "is a pipe", and "open: Permission denied"
        // becomes "cannot be read: Permission denied".
        std::string cause = "cannot be read";
        if (reason.rfind("is larger than", 0) == 0)
            cause = "is larger than 64 MiB";
        else if (reason.rfind("is ", 0) == 0)
            cause = reason.substr(0, reason.find(", "));
        else if (colon != std::string::npos)
            cause += ": " + reason.substr(colon + 2);
        boot_state_note_failure(cause.c_str());
        return 0;
    }
    // `load_container` would refuse this too, but here the message can give the path and the size,
    // and an empty file gets its own cause.
    if (data.size() < sizeof(BootStateHeader)) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", long(data.size()), path);
        boot_state_note_failure(data.empty() ? "is empty (0 bytes)" : "is too short to be a save");
        return 0;
    }
    return load_container(reinterpret_cast<const u8 *>(data.data()), data.size(), bios_checksum, entry_pc, cpu, form);
}

}  // namespace

// Returns 1 when the header fits this build, BIOS, game and mods. Mismatches are gathered, so
// `reason` can list several; a bad size or layout ends the check at once. `reason` may be null,
// and the records themselves are not looked at.
int boot_state_check_buffer(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, char *reason,
                            size_t reason_size) {
    if (reason && reason_size) reason[0] = 0;
    char item[96];
    if (!buf || len < sizeof(BootStateHeader)) {
        append_reason(reason, reason_size, "missing_or_truncated");
        return 0;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        append_reason(reason, reason_size, "too_large");
        return 0;
    }
    const Header h = boot_state_parse_header(buf);
    bool ok = true;
    const auto note = [&](bool differs, const char *format, u32 found, u32 want) {
        if (!differs) return;
        ok = false;
        std::snprintf(item, sizeof item, format, found, want);
        append_reason(reason, reason_size, item);
    };
    note(h.magic() != BOOT_STATE_MAGIC, "magic=%08X(want %08X)", h.magic(), BOOT_STATE_MAGIC);

    const u32 ram_now = boot_state_ram_component(psx_ram_8mb_active());
    // The layout word is an XOR of parts, so XORing out the known ones leaves the mods' cookie.
    // Any other difference stays in the result and makes the match below fail.
    const u32 stored_mod_cookie = h.w[8] ^ BOOT_STATE_LAYOUT_BUILD ^ ram_now ^ psx_mod_memory_layout_cookie();
    if (!psx_mod_snapshot_layout_cookie_matches(stored_mod_cookie)) {
        // Flips the RAM part and compares again. Running with 2 MiB, a state from 8 MiB carries
        // the constant; the XOR removes it, the cookies agree, and the item reads
        // "main_ram=8MiB(want 2MiB)". A difference in another part still fails and gets the
        // general item.
        if ((h.w[8] ^ BOOT_STATE_LAYOUT_RAM_8MB) == boot_state_layout_cookie()) {
            const u32 run_mib = memory_get_ram_bytes() >> 20;
            std::snprintf(item, sizeof item, "main_ram=%uMiB(want %uMiB)", run_mib == 2 ? 8u : 2u, run_mib);
            append_reason(reason, reason_size, item);
        } else {
            append_reason(reason, reason_size, "enhancement_memory_layout_or_execution_profile_or_host_provider");
        }
        return 0;
    }
    if (h.version() < BOOT_STATE_VERSION_MIN || h.version() > BOOT_STATE_VERSION_MAX) {
        ok = false;
        std::snprintf(item, sizeof item, "version=%u(want %u..%u)", h.version(), BOOT_STATE_VERSION_MIN,
                      BOOT_STATE_VERSION_MAX);
        append_reason(reason, reason_size, item);
    }
    note(h.w[2] != bios_checksum, "bios=%08X(want %08X)", h.w[2], bios_checksum);
    note(h.w[3] != entry_pc, "entry=%08X(want %08X)", h.w[3], entry_pc);
    note(h.w[4] != PSX_BIOS_MODULE_CODEGEN_HASH, "codegen_hash=%08X(want %08X)", h.w[4], PSX_BIOS_MODULE_CODEGEN_HASH);
    if (h.w[5] != BOOT_STATE_ABI_TAG) {
        ok = false;
        std::snprintf(item, sizeof item, "abi_tag=%d(want %d)", int(h.w[5]), int(BOOT_STATE_ABI_TAG));
        append_reason(reason, reason_size, item);
    }
    note(h.w[6] != BOOT_STATE_CODEGEN_VERSION, "codegen_ver=%u(want %u)", h.w[6], BOOT_STATE_CODEGEN_VERSION);
    return ok ? 1 : 0;
}

int boot_state_load_buffer(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu) {
    return load_container(buf, len, bios_checksum, entry_pc, cpu, {nullptr, true, true});
}

// `resume_pc_ok` sees the address from the container before the machine changes, and a 0 from it
// refuses the load.
int boot_state_load_buffer_checked(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu,
                                   int (*resume_pc_ok)(u32 pc)) {
    return load_container(buf, len, bios_checksum, entry_pc, cpu, {resume_pc_ok, true, true});
}

// Leaves out the notice to the mods; checks, mod blob and undo are the same as in
// `boot_state_load_buffer`.
int boot_state_load_buffer_quiet(const u8 *buf, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu) {
    return load_container(buf, len, bios_checksum, entry_pc, cpu, {nullptr, false, true});
}

int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu) {
    return load_file(path, bios_checksum, entry_pc, cpu, {nullptr, true, true});
}

int boot_state_load_checked(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu,
                            int (*resume_pc_ok)(u32 pc)) {
    return load_file(path, bios_checksum, entry_pc, cpu, {resume_pc_ok, true, true});
}

// Gives zeros until a load has succeeded.
void boot_state_last_load_timing(BootStateLoadTiming *out) {
    if (out) *out = s_last_timing;
}
