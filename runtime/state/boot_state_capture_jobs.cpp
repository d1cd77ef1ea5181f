// Writing the container: header, sections in their fixed order, the three
// sinks (slot file, compressed buffer, reusable raw buffer) and the VRAM
// mirror that keeps repeated raw captures cheap.
#include "boot_state_capture_jobs.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "boot_state_internal.h"
#include "cdrom.h"
#include "dirty_ram.h"
#include "dma.h"
#include "fntrace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "le_bytes.h"
#include "mdec.h"
#include "memory.h"
#include "mod_memory.h"
#include "mod_snapshot.h"
#include "psx_bios_module.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "sio_state.h"
#include "spu.h"
#include "timers.h"
#include "vram_dirty.h"

// The VRAM as the last tracked raw capture left it, 512 rows of 1024 words. It may be brought up
// to date row by row only while the valid flag is 1; otherwise the next tracked capture copies it
// whole.
u16 g_boot_state_vram_mirror[BOOT_STATE_VRAM_WORDS];
int g_boot_state_vram_mirror_valid = 0;

namespace {

// Room for the few words a notice on screen has for a cause.
char s_last_failure[48] = {};

// A write's refusal as it follows the file's name: what the file is, or that
// it cannot be written and the system's reason.
std::string write_failure_cause(const std::string &error) {
    // A cause that already reads on from the file's name is kept up to its first comma: "is a
    // folder, not a file" gives "is a folder". Without a comma the whole text stays.
    if (error.rfind("is ", 0) == 0) return error.substr(0, error.find(", "));
    // The last colon is taken, so "open: slot: No space left" keeps only "No space left".
    const std::size_t colon = error.rfind(": ");
    return colon == std::string::npos ? std::string("cannot be written")
                                      : "cannot be written: " + error.substr(colon + 2);
}

// 512 rows and a 0 flag together report a full copy, which is also the answer before the first
// capture.
u32 s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;
// The armed one-shot capture; an empty path means none is armed, and the two numbers then have no
// meaning.
std::string s_capture_path;
u32 s_capture_checksum = 0;
u32 s_capture_entry_pc = 0;

// Raw buffers grow in 64 KiB steps because their size is known ahead; compressed ones double,
// since theirs is not.
constexpr size_t RAW_GROWTH = 64u * 1024u;
constexpr size_t COMPRESSED_FIRST = 256u * 1024u;
constexpr size_t SAVE_BUFFER_FIRST = 2u * 1024u * 1024u;

// A growing output block. data is null or comes from malloc, because it is grown with realloc, and
// size never passes capacity. There is no destructor: whoever made the writer must free data or
// hand it on, also after a failure.
struct BootStateWriter {
    u8 *data;
    size_t size;
    size_t capacity;
    int raw;
};

bool bs_reserve(BootStateWriter &sink, size_t extra) {
    // The limit is tested by subtraction, so a huge extra cannot wrap the sum; the first test
    // keeps the subtraction itself from going below zero.
    if (extra > BOOT_STATE_MAX_BYTES || sink.size > BOOT_STATE_MAX_BYTES - extra) return false;
    const size_t need = sink.size + extra;
    if (need <= sink.capacity) return true;
    size_t capacity;
    if (sink.raw) {
        // Rounded up to a whole step: a need of 65537 bytes gives 131072.
        capacity = (need + RAW_GROWTH - 1) / RAW_GROWTH * RAW_GROWTH;
    } else {
        capacity = sink.capacity ? sink.capacity : COMPRESSED_FIRST;
        while (capacity < need) capacity *= 2;  // need is at most 64 MiB
    }
    // When realloc fails the old block is still valid and still in sink.data, so the owner can
    // free or reuse it.
    void *grown = std::realloc(sink.data, capacity);
    if (!grown) return false;
    sink.data = static_cast<u8 *>(grown);
    sink.capacity = capacity;
    return true;
}

bool bs_write(BootStateWriter &sink, const void *bytes, size_t len) {
    if (!bs_reserve(sink, len)) return false;
    // Skipped for an empty write, where either pointer may be null and memcpy does not allow that
    // even for zero bytes.
    if (len) std::memcpy(sink.data + sink.size, bytes, len);
    sink.size += len;
    return true;
}

// Lays out the 16-byte section head, with the 64-bit length as two little-endian words, low word
// first: 4096 is written as 4096, then 0.
void put_record_head(u8 *at, u32 tag, u32 flags, u64 len) {
    le_put32(at, tag);
    le_put32(at + 4, flags);
    le_put32(at + 8, u32(len));
    le_put32(at + 12, u32(len >> 32));
}

// A stored section of len bytes at the end of the buffer, for the device to fill in place.
u8 *bs_raw_payload(BootStateWriter &sink, u32 tag, size_t len) {
    // Head and payload are reserved in one go, so the returned pointer stays good while the device
    // fills it. The next write that grows the sink may move the block and leave that pointer
    // dangling.
    if (len > BOOT_STATE_MAX_BYTES || !bs_reserve(sink, BOOT_STATE_SECTION_HEAD + len)) return nullptr;
    u8 *head = sink.data + sink.size;
    put_record_head(head, tag, 0, u64(len) & 0xFFFFFFFFFFull);
    // The section counts as written before its bytes exist. If the device then fails, the
    // container holds a section with undefined content and must be dropped whole.
    sink.size += BOOT_STATE_SECTION_HEAD + len;
    return head + BOOT_STATE_SECTION_HEAD;
}

bool write_stored(BootStateWriter &sink, u32 tag, const u8 *bytes, size_t len) {
    u8 *payload = bs_raw_payload(sink, tag, len);
    if (!payload) return false;
    if (len) std::memcpy(payload, bytes, len);
    return true;
}

bool write_section(BootStateWriter &sink, u32 tag, const u8 *bytes, size_t len) {
    // Stored as it is when the sink is raw, when the section is under 256 bytes, or when its
    // length would not fit the 32-bit prefix written below.
    if (sink.raw || len < BOOT_STATE_COMPRESS_MIN || len >= 0x100000000ull) return write_stored(sink, tag, bytes, len);
    // The worst-case size for this input, so compress2 cannot run out of room in the scratch
    // block.
    const uLong bound = compressBound(uLong(len));
    std::vector<u8> packed;
    try {
        packed.resize(4 + size_t(bound));
    } catch (const std::bad_alloc &) {
        // Lack of memory for the scratch block does not fail the save; the section goes out
        // uncompressed, which its flags tell the reader.
        return write_stored(sink, tag, bytes, len);
    }
    uLongf packed_len = bound;
    // A compressed payload is the original length in 4 bytes followed by the zlib stream, and the
    // section length covers both: 1000 bytes packed into 300 give a prefix of 1000 and a length of
    // 304.
    le_put32(packed.data(), u32(len));
    if (compress2(packed.data() + 4, &packed_len, bytes, uLong(len), 1) != Z_OK)
        return write_stored(sink, tag, bytes, len);
    u8 head[BOOT_STATE_SECTION_HEAD];
    put_record_head(head, tag, BOOT_STATE_FLAG_COMPRESSED, u64(packed_len) + 4);
    return bs_write(sink, head, sizeof head) && bs_write(sink, packed.data(), size_t(packed_len) + 4);
}

// A device writes its payload in place in raw mode, else into a scratch block.
template <class Fill>
bool write_module_section(BootStateWriter &sink, u32 tag, size_t len, Fill fill) {
    if (sink.raw) {
        u8 *payload = bs_raw_payload(sink, tag, len);
        return payload && fill(payload);
    }
    // This block starts zeroed, while a raw payload holds whatever the buffer had. fill must
    // therefore write all len bytes, or the two forms would differ. At least one byte is allocated
    // so that fill gets a real pointer.
    std::vector<u8> scratch(len ? len : 1);
    return fill(scratch.data()) && write_section(sink, tag, scratch.data(), len);
}

// Compressed saves read the whole VRAM from the renderer and leave the mirror and the dirty marks
// alone, so the next raw capture still sees every row changed since the last one. Raw captures
// with tracking first bring the mirror up to date, then store a copy of it.
bool write_vram_section(BootStateWriter &sink) {
    if (!sink.raw) {
        std::vector<u16> copy(BOOT_STATE_VRAM_WORDS);
        gr_vram_transfer_out(0, 0, 1024, 512, copy.data());
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
        return write_section(sink, BST_VRAM, reinterpret_cast<const u8 *>(copy.data()), BOOT_STATE_VRAM_BYTES);
    }
    if (!gpu_vram_dirty_tracking()) {
        // Without tracking the mirror falls behind; it is rebuilt whole once tracking returns.
        g_boot_state_vram_mirror_valid = 0;
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
        u8 *payload = bs_raw_payload(sink, BST_VRAM, BOOT_STATE_VRAM_BYTES);
        if (!payload) return false;
        // The payload's place depends on the lengths of the sections before it and may be odd,
        // where 16-bit writes are not allowed. The mirror then serves as an aligned stopover and
        // stays marked invalid.
        if (reinterpret_cast<std::uintptr_t>(payload) & 1u) {
            gr_vram_transfer_out(0, 0, 1024, 512, g_boot_state_vram_mirror);
            std::memcpy(payload, g_boot_state_vram_mirror, BOOT_STATE_VRAM_BYTES);
        } else {
            gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<u16 *>(payload));
        }
        return true;
    }
    const int dirty = gpu_vram_dirty_row_count();
    s_last_vram_dirty_rows = u32(dirty);
    const u16 *live = gpu_get_vram();
    bool compared = true;
    // With no VRAM in memory to copy rows from, the renderer transfers all of it. The check
    // further down is skipped, as it would only repeat this transfer.
    if (!live) {
        gr_vram_transfer_out(0, 0, 1024, 512, g_boot_state_vram_mirror);
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
        compared = false;
    } else if (!g_boot_state_vram_mirror_valid || dirty > 511) {
        // A first capture, a reset mirror or all 512 rows dirty: one whole copy replaces the walk
        // over the mask.
        std::memcpy(g_boot_state_vram_mirror, live, BOOT_STATE_VRAM_BYTES);
        s_last_vram_incremental = 0;
    } else {
        // One bit for each row, in 8 words of 64. The loop takes the lowest set bit and clears it
        // until the word is empty.
        const u64 *mask = gpu_vram_dirty_mask();
        if (dirty > 0)
            for (u32 word = 0; word < 8; ++word)
                for (u64 bits = mask[word]; bits; bits &= bits - 1) {
                    // Bit 3 of word 2 is row 131, which starts 134144 words into the VRAM and is
                    // 2048 bytes long.
                    const u32 row = word * 64 + u32(__builtin_ctzll(bits));
                    std::memcpy(g_boot_state_vram_mirror + row * 1024, live + row * 1024, 2048);
                }
        // Also set when no row was dirty: nothing is copied and the mirror is already current.
        s_last_vram_incremental = 1;
    }
    g_boot_state_vram_mirror_valid = 1;
    // A self-check when switched on: the VRAM is read a second way and compared. A difference
    // means a change went unmarked; the mirror is then replaced, so this capture still stores the
    // picture just read.
    if (compared && gpu_vram_dirty_verify_enabled()) {
        std::vector<u16> check(BOOT_STATE_VRAM_WORDS);
        gr_vram_transfer_out(0, 0, 1024, 512, check.data());
        if (std::memcmp(check.data(), g_boot_state_vram_mirror, BOOT_STATE_VRAM_BYTES) != 0) {
            std::fprintf(stderr, "vexilcast: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                         s_last_vram_dirty_rows, s_last_vram_incremental);
            std::memcpy(g_boot_state_vram_mirror, check.data(), BOOT_STATE_VRAM_BYTES);
            s_last_vram_dirty_rows = 512;
            s_last_vram_incremental = 0;
        }
    }
    // Cleared only once the mirror holds the marked rows; earlier, those rows would be lost to
    // later captures. If the store below fails, the mirror is current all the same.
    gpu_vram_dirty_clear();
    return write_stored(sink, BST_VRAM, reinterpret_cast<const u8 *>(g_boot_state_vram_mirror),
                        BOOT_STATE_VRAM_BYTES);
}

// A section's tag and payload length, settled before the first byte is written so that the header
// can carry the count and a raw buffer its full size.
struct PlannedSection {
    u32 tag;
    size_t len;
};

// Frees the mods' snapshot on every way out of the save, including an exception from a scratch
// allocation.
struct BlobHolder {
    u8 *data = nullptr;
    size_t len = 0;
    ~BlobHolder() { std::free(data); }
};

// Writes one planned section. Plain memory blocks are passed on directly, while device state goes
// through a fill function that must produce exactly s.len bytes. False, from a device or for an
// unknown tag, ends the whole save.
bool write_planned(BootStateWriter &sink, CPUState *cpu, const PlannedSection &s, const BlobHolder &blob) {
    switch (s.tag) {
        case BST_CPU:
            return write_module_section(sink, s.tag, s.len, [cpu](u8 *p) {
                psx_cpu_section_save(cpu, p);
                return true;
            });
        case BST_RAM: return write_section(sink, s.tag, memory_get_ram_ptr(), s.len);
        case BST_SCRATCHPAD: return write_section(sink, s.tag, memory_get_scratchpad_ptr(), s.len);
        case BST_MOD_MEMORY:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                psx_mod_memory_snapshot_write(p);
                return true;
            });
        case BST_INTERRUPTS:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                le_put32(p, g_i_stat);
                le_put32(p + 4, g_i_mask);
                le_put32(p + 8, interrupts_get_cycles_since_vblank());
                return true;
            });
        case BST_TIMERS:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                timers_snapshot_write(p);
                return true;
            });
        case BST_CYCLES:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                // The 64-bit count goes out low word first: 0x100000002 is written as 2, then 1.
                le_put32(p, u32(psx_cycle_count));
                le_put32(p + 4, u32(psx_cycle_count >> 32));
                return true;
            });
        case BST_GPU: return write_module_section(sink, s.tag, s.len, [](u8 *p) { return gpu_snapshot_write(p) == 1; });
        case BST_VRAM: return write_vram_section(sink);
        case BST_SPU:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                spu_snapshot_write(p);
                return true;
            });
        case BST_SPU_RAM: return write_section(sink, s.tag, spu_get_ram_ptr(), s.len);
        case BST_CDROM:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                cdrom_snapshot_write(p);
                return true;
            });
        case BST_DMA:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                dma_snapshot_write(p);
                return true;
            });
        case BST_SIO: return write_module_section(sink, s.tag, s.len, [](u8 *p) { return sio_snapshot_write(p) == 1; });
        case BST_MDEC:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                mdec_snapshot_write(p);
                return true;
            });
        case BST_ICACHE:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                // 1024 words of 4 bytes fill the 4096 bytes planned for this section.
                for (u32 i = 0; i < 1024; ++i) le_put32(p + 4 * i, g_psx_icache_tv[i]);
                return true;
            });
        case BST_DIRTY_RAM:
            // Holding s by reference is fine here because the function runs before
            // write_module_section returns.
            return write_module_section(sink, s.tag, s.len, [&s](u8 *p) {
                for (u32 i = 0; i < s.len / 4; ++i) le_put32(p + 4 * i, dirty_ram_get_bitmap_word(i));
                return true;
            });
        case BST_GAME_STARTED:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                le_put32(p, fntrace_is_game_started() ? 1u : 0u);
                return true;
            });
        case BST_CD_AUDIO:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                spu_cd_snapshot_write(p);
                return true;
            });
        case BST_CPU_TIMING:
            return write_module_section(sink, s.tag, s.len, [cpu](u8 *p) {
                psx_cpu_timing_save(cpu, p);
                return true;
            });
        case BST_CYCLE_SCALE:
            return write_module_section(sink, s.tag, s.len, [](u8 *p) {
                PsxGuestCycleScaleSnap snap{};
                psx_guest_cycle_scale_snapshot(&snap);
                le_put32(p, snap.frac);
                le_put32(p + 4, snap.gate_open);
                le_put32(p + 8, snap.ram_open);
                return true;
            });
        case BST_MOD_BLOB: return write_section(sink, s.tag, blob.data, blob.len);
        default: return false;
    }
}

// The one routine behind every save form.
bool save_container(CPUState *cpu, u32 bios_checksum, u32 entry_pc, BootStateWriter &sink) {
    if (!cpu || !psx_mod_snapshot_ready()) return false;
    // These three calls come before the mods' snapshot and before any device is read. Placed
    // later, they could change state that had already been saved, and the sections would no longer
    // describe one moment.
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();
    BlobHolder blob;
    if (!psx_mod_snapshot_capture(&blob.data, &blob.len)) return false;
    // The length alone decides the version and whether the section is planned, so it must not be
    // nonzero without data.
    if (!blob.data) blob.len = 0;

    // Room for exactly the 19 fixed and 3 optional sections below. add does not check the bound,
    // so a new section needs a larger array as well as a case in write_planned.
    PlannedSection plan[22];
    u32 count = 0;
    const auto add = [&](u32 tag, size_t len) { plan[count++] = {tag, len}; };
    add(BST_CPU, PSX_CPU_SECTION_BYTES);
    add(BST_RAM, memory_get_ram_bytes());
    add(BST_SCRATCHPAD, PSX_SCRATCHPAD_BYTES);
    // Left out when the mods have no memory to save, because a planned length of 0 is refused
    // further down.
    if (const u32 mod_bytes = psx_mod_memory_snapshot_bytes()) add(BST_MOD_MEMORY, mod_bytes);
    add(BST_INTERRUPTS, 12);
    add(BST_TIMERS, TIMERS_SNAPSHOT_BYTES);
    add(BST_CYCLES, 8);
    add(BST_GPU, gpu_snapshot_bytes());
    add(BST_VRAM, BOOT_STATE_VRAM_BYTES);
    add(BST_SPU, spu_snapshot_bytes());
    add(BST_SPU_RAM, spu_get_ram_bytes());
    add(BST_CDROM, cdrom_snapshot_bytes());
    add(BST_DMA, dma_snapshot_bytes());
    add(BST_SIO, sio_snapshot_bytes());
    add(BST_MDEC, mdec_snapshot_bytes());
    add(BST_ICACHE, 4096);
    add(BST_DIRTY_RAM, 4u * dirty_ram_get_bitmap_word_count());
    add(BST_GAME_STARTED, 4);
    add(BST_CD_AUDIO, spu_cd_snapshot_bytes());
    add(BST_CPU_TIMING, PSX_CPU_TIMING_SECTION_BYTES);
    if (psx_guest_cycle_scale_config() != 1) add(BST_CYCLE_SCALE, sizeof(PsxGuestCycleScaleSnap));
    if (blob.len) add(BST_MOD_BLOB, blob.len);

    size_t total = sizeof(BootStateHeader);
    for (u32 i = 0; i < count; ++i) {
        // A device that cannot size its state (0) would write a state no loader accepts.
        if (plan[i].len == 0 || plan[i].len > BOOT_STATE_MAX_BYTES) return false;
        // At most 22 sections of 64 MiB each, so the sum cannot overflow even before it is held
        // against the limit.
        total += BOOT_STATE_SECTION_HEAD + plan[i].len;
    }
    // Raw sections are stored at their full length, so total is the exact size and one reservation
    // serves the whole container. The size after compression is unknown here, so that form grows
    // as it goes.
    if (sink.raw) {
        if (total > BOOT_STATE_MAX_BYTES || !bs_reserve(sink, total)) return false;
    }

    u8 header[sizeof(BootStateHeader)];
    // In the order of BootStateHeader's fields, 9 words making its 36 bytes. The version is 10
    // with a mod blob and 9 without.
    const u32 words[9] = {BOOT_STATE_MAGIC,
                          blob.len ? BOOT_STATE_VERSION_MOD_BLOB : BOOT_STATE_VERSION,
                          bios_checksum,
                          entry_pc,
                          PSX_BIOS_MODULE_CODEGEN_HASH,
                          BOOT_STATE_ABI_TAG,
                          BOOT_STATE_CODEGEN_VERSION,
                          count,
                          boot_state_layout_cookie()};
    // Written word by word, so the bytes are little-endian whatever the host's own order.
    for (int i = 0; i < 9; ++i) le_put32(header + 4 * i, words[i]);
    if (!bs_write(sink, header, sizeof header)) return false;
    // The header already promises every section, so a failure here leaves a block that is not a
    // valid container.
    for (u32 i = 0; i < count; ++i)
        if (!write_planned(sink, cpu, plan[i], blob)) return false;
    return true;
}

// Turns a failed vector allocation into a plain false. The writer does not free itself, so an
// exception passing through the callers would leak its buffer.
bool save_guarded(CPUState *cpu, u32 bios_checksum, u32 entry_pc, BootStateWriter &sink) {
    try {
        return save_container(cpu, bios_checksum, entry_pc, sink);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

// Worked out anew on each call, since the RAM part follows whether the 8 MB mode is active at that
// time.
u32 boot_state_layout_cookie() {
    return BOOT_STATE_LAYOUT_BUILD ^ boot_state_ram_component(psx_ram_8mb_active()) ^ psx_mod_memory_layout_cookie() ^
           psx_mod_snapshot_layout_cookie();
}

// The container is built completely in memory before the file is touched, so a failed capture
// never reaches the disk.
int boot_state_save(CPUState *cpu, u32 bios_checksum, u32 entry_pc, const char *path) {
    boot_state_note_failure(nullptr);
    if (!path || !*path) return 0;
    BootStateWriter sink{nullptr, 0, 0, 0};
    sink.data = static_cast<u8 *>(std::malloc(SAVE_BUFFER_FIRST));
    if (!sink.data) {
        boot_state_note_failure("needs more memory");
        return 0;
    }
    sink.capacity = SAVE_BUFFER_FIRST;
    const bool built = save_guarded(cpu, bios_checksum, entry_pc, sink);
    bool written = false;
    // Stands when the capture fails; an attempted write puts its own reason here.
    std::string error = "the machine state could not be captured";
    if (built) {
        // An exception from the write is turned into a message, so the buffer below is still
        // freed.
        try {
            written = psx::atomic_write_file(path, std::string_view(reinterpret_cast<const char *>(sink.data), sink.size),
                                             &error);
        } catch (const std::exception &e) {
            error = e.what();
        }
    }
    std::free(sink.data);
    if (!written) std::fprintf(stderr, "boot_state: %s: save failed — %s\n", path, error.c_str());
    // The temporary string lives until the call returns, which is enough because its text is
    // copied.
    boot_state_note_failure(written ? nullptr : built ? write_failure_cause(error).c_str() : "could not be captured");
    return written ? 1 : 0;
}

void boot_state_note_failure(const char *cause) {
    // Cut to 47 characters and always terminated; null clears the text. The cause is passed as an
    // argument, so a percent sign in it is harmless.
    std::snprintf(s_last_failure, sizeof s_last_failure, "%s", cause ? cause : "");
}

// Points into a fixed buffer whose text changes with the next noted failure; copy it to keep it.
const char *boot_state_last_failure() { return s_last_failure; }

int boot_state_save_buffer(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **buf, size_t *len) {
    if (!buf || !len) return 0;
    *buf = nullptr;
    *len = 0;
    BootStateWriter sink{static_cast<u8 *>(std::malloc(SAVE_BUFFER_FIRST)), 0, SAVE_BUFFER_FIRST, 0};
    if (!sink.data) return 0;
    if (!save_guarded(cpu, bios_checksum, entry_pc, sink)) {
        std::free(sink.data);
        return 0;
    }
    *buf = sink.data;
    *len = sink.size;
    // The block now belongs to the caller and may be larger than len, as its capacity grew by
    // doubling.
    return 1;
}

int boot_state_save_buffer_raw(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **buf, size_t *len) {
    if (!buf || !len) return 0;
    *buf = nullptr;
    *len = 0;
    // Starts with no buffer; save_container reserves the full size before it writes the header.
    BootStateWriter sink{nullptr, 0, 0, 1};
    if (!save_guarded(cpu, bios_checksum, entry_pc, sink)) {
        std::free(sink.data);
        return 0;
    }
    *buf = sink.data;
    *len = sink.size;
    return 1;
}

int boot_state_capture_raw(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **buf, size_t *capacity, size_t *len) {
    if (!buf || !capacity || !len) return 0;
    // A buffer without a capacity, or a capacity without a buffer, is refused before anything is
    // touched.
    if ((*buf == nullptr) != (*capacity == 0)) return 0;
    *len = 0;
    // Writing starts at 0 over the previous capture, so a buffer that is already large enough
    // needs no allocation.
    BootStateWriter sink{*buf, 0, *capacity, 1};
    const bool ok = save_guarded(cpu, bios_checksum, entry_pc, sink);
    // The buffer stays with the caller for the next attempt, grown or not.
    *buf = sink.data;
    *capacity = sink.capacity;
    // len stays 0, but the buffer may have moved while growing, so the caller must go on with the
    // pointer handed back and not an old copy.
    if (!ok) return 0;
    *len = sink.size;
    return 1;
}

void boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc) {
    // A null or empty path disarms the capture.
    s_capture_path = path ? path : "";
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
}

int boot_state_trigger_capture(CPUState *cpu) {
    if (s_capture_path.empty()) return 0;
    const std::string path = std::move(s_capture_path);
    // Disarmed before anything can fail, so the capture is tried once even when the mods are not
    // ready or the save goes wrong. The explicit clear is needed because a moved-from string has
    // no guaranteed content.
    s_capture_path.clear();
    if (!psx_mod_snapshot_ready()) return 0;
    return boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path.c_str());
}

void boot_state_attach_core_hooks() {
    // The result is dropped here; a failed save shows only on standard error and in the noted
    // cause.
    g_psx_hooks.boot_state_trigger_capture = [](CPUState *cpu) { boot_state_trigger_capture(cpu); };
}

u32 boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }

int boot_state_last_vram_incremental() { return s_last_vram_incremental; }

// Makes the next tracked raw capture copy the whole VRAM whatever the dirty marks say; the marks
// themselves are left as they are.
void boot_state_vram_mirror_reset() {
    g_boot_state_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}
