/*
 * Saves guest RAM and the record of executed and dispatched addresses as JSON before a DMA
 * transfer overwrites code that has run. overlay_capture_before_dma queues a copy for a writer
 * thread, or writes at once if that fails, then clears the evidence for the touched pages;
 * overlay_capture_on_dma records the incoming bytes. Both writing paths end in
 * write_and_commit_snapshot, which stores a file named by content hash, refreshes the latest
 * capture and adds a history line. Separate mutexes serve the commit, the history and the queue.
 * overlay_capture_wait_pending drains the queue at shutdown.
 */
#include "overlay_capture.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "crc32.h"
#include "dirty_ram.h"
#include "fntrace.h"
#include "kept_files.h"
#include "overlay_loader.h"
#include "plat_file.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "platform.h"
#include "psx_hash.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

constexpr u32 CAPTURE_PATH_MAX = 767;
constexpr std::size_t kHistoryFolderBytes = 600;   // 599 and the terminator
constexpr std::size_t kAddendumFolderBytes = 512;  // 511 and the terminator
constexpr u32 LOAD_TABLE_CAP = 4096;
constexpr u32 BITMAP_WORDS = DIRTY_RAM_EXEC_PC_BITMAP_WORDS;
constexpr u32 PAGE_BYTES = 4096;
constexpr u32 WORDS_PER_PAGE = PAGE_BYTES / 4 / 32;  // bitmap words covering one page
constexpr u32 LOW_PAGES = 16;                        // the first 64 KiB is a window range of its own

// The latest transfer kept for one destination address; bytes is a private copy, because the guest
// may change RAM afterwards.
struct LoadEntry {
    u32 address;
    u32 length;
    std::unique_ptr<u8[]> bytes;
};

std::string s_capture_path = "overlay_captures.json";
// Enabled is the setting; active is set by the first transfer after the game has started and
// cleared on boot.
int s_capture_enabled = 0;
int s_capture_active = 0;
std::vector<LoadEntry> s_capture_entries;
// Numbers are handed out when the data is taken, not when it is written, so a commit can recognise
// an older snapshot that arrives late.
std::atomic<u64> s_snapshot_seq{0};
u64 s_latest_commit_seq = 0;
// Held while the capture path is changed and while files are committed, so the choice of a history
// name and its write are one step.
std::mutex s_commit_mutex;

std::mutex s_history_mutex;
int s_history_enabled = 0;
std::string s_history_game_id = "UNKNOWN";
std::string s_history_session;
std::string s_history_persist_dir;
std::string s_history_addendum = "./overlay_captures.addendum.jsonl";
u32 s_history_sequence = 0;
u64 s_history_last_sig = 0;
int s_history_written = 0;

std::mutex s_preserve_mutex;
// Never destroyed: the writer may still wait on it when the process exits
// early, and destroying a waited-on condition blocks exit for good.
std::condition_variable &s_preserve_cond = *new std::condition_variable;
OverlayCaptureSnapshot *s_preserve_head = nullptr;
OverlayCaptureSnapshot *s_preserve_tail = nullptr;
// Counts the record the writer is holding too, so the cap covers snapshots in memory rather than
// links in the list.
u32 s_preserve_queued = 0;
PlatThread *s_preserve_thread = nullptr;
bool s_preserve_stop = false;

u32 capture_ram_size() { return g_psx_ram_size < 0x800000u ? g_psx_ram_size : 0x800000u; }
u32 capture_page_word_count() { return dirty_ram_get_bitmap_word_count(); }

bool page_bit(const u32 *map, u32 i) { return (map[i >> 5] >> (i & 31)) & 1u; }

// ---- Page selection and the file ----

void capture_executed_pages(u32 first, u32 end, bool extended, const u32 *executed, u32 *pages, u32 page_words,
                            u32 ram_bytes) {
    std::memset(pages, 0, page_words * 4u);
    if (end > ram_bytes) end = ram_bytes;
    if (first >= end) return;
    const u32 page_count = page_words * 32;
    u32 lo = first / PAGE_BYTES;
    u32 hi = (end - 1) / PAGE_BYTES;
    // Extended also considers one page on each side, so code just outside the range can be kept.
    // For 0x12000 to 0x12800 the pages tried are 0x11 to 0x13, and those without an executed word
    // stay out.
    if (extended) {
        if (lo > 0) --lo;
        if (hi + 1 < page_count && (hi + 1) * PAGE_BYTES < ram_bytes) ++hi;
    }
    for (u32 page = lo; page <= hi && page < page_count; ++page) {
        for (u32 w = 0; w < WORDS_PER_PAGE; ++w) {
            if (executed[page * WORDS_PER_PAGE + w]) {
                pages[page >> 5] |= 1u << (page & 31);
                break;
            }
        }
    }
}

// A bitmap bit stands for one instruction word: word 2, bit 3 is (2 * 32 + 3) * 4 = 0x10C, printed
// with a KSEG0 prefix as 0x8000010C. Clearing the lowest set bit each round gives ascending order
// and ends the loop at zero, where __builtin_ctz is undefined.
void append_list(std::string &out, const u32 *map, const u32 *also, u32 word_lo, u32 word_hi, u32 prefix) {
    bool first = true;
    char item[16];
    for (u32 w = word_lo; w < word_hi; ++w) {
        u32 bits = map[w] & (also ? also[w] : ~0u);
        while (bits) {
            const u32 b = u32(__builtin_ctz(bits));
            bits &= bits - 1;
            const u32 offset = (w * 32 + b) * 4;
            std::snprintf(item, sizeof item, "\"0x%08X\"", prefix | offset);
            if (!first) out += ", ";
            out += item;
            first = false;
        }
    }
}

void append_base64(std::string &out, const u8 *data, u32 size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    u32 i = 0;
    for (; i + 3 <= size; i += 3) {
        const u32 v = u32(data[i]) << 16 | u32(data[i + 1]) << 8 | data[i + 2];
        const char quad[4] = {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
        out.append(quad, 4);
    }
    // One byte left over gives two characters and ==, two bytes give three and a single =.
    if (size - i == 1) {
        const u32 v = u32(data[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const u32 v = u32(data[i]) << 16 | u32(data[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
}

bool window_has_evidence(const OverlayCaptureView &v, u32 word_lo, u32 word_hi) {
    for (u32 w = word_lo; w < word_hi; ++w)
        if (v.executed[w] | v.dispatch[w]) return true;
    return false;
}

void append_window(std::string &out, const OverlayCaptureView &v, u32 page_lo, u32 page_hi, bool &first) {
    const u32 start = page_lo * PAGE_BYTES;
    u32 end = page_hi * PAGE_BYTES;
    if (end > v.ram_size) end = v.ram_size;
    const u32 word_lo = page_lo * WORDS_PER_PAGE;
    const u32 word_hi = page_hi * WORDS_PER_PAGE;
    // Leaves before the comma logic, so a skipped window puts no separator in the array.
    if (!window_has_evidence(v, word_lo, word_hi)) return;
    // One word past the window is stored when RAM has it, and size includes it: pages 0x12 and
    // 0x13 give 0x2000 + 4 = 8196 bytes with guard_bytes 4, while a window that ends at the top of
    // RAM has a guard of 0.
    const u32 guard = u64(end) + 4 <= v.ram_size ? 4u : 0u;
    const u32 size = end - start + guard;
    if (!first) out += ",\n";
    first = false;
    out += "  {\n    \"schema\": \"vexilcast overlay capture v3\",\n";
    out += fmt::format("    \"load_addr\": \"0x{:08X}\",\n", 0x80000000u | (start & g_psx_ram_mask & 0x7FFFFFu));
    out += fmt::format("    \"size\": {},\n    \"guard_bytes\": {},\n    \"bytes_b64\": \"", size, guard);
    append_base64(out, v.ram + start, size);
    out += "\",\n    \"executed_pcs\": [";
    append_list(out, v.executed, nullptr, word_lo, word_hi, 0x80000000u);
    out += "],\n    \"dispatch_entry_pcs\": [";
    append_list(out, v.dispatch, nullptr, word_lo, word_hi, 0x80000000u);
    // The segment map holds three planes of BITMAP_WORDS, for KUSEG, KSEG0 and KSEG1 in that
    // order. Each is masked with the dispatch map, so one address may appear in several lists.
    out += "],\n    \"dispatch_entry_segments\": {\"kuseg\": [";
    append_list(out, v.dispatch, v.segments, word_lo, word_hi, 0);
    out += "], \"kseg0\": [";
    append_list(out, v.dispatch, v.segments + BITMAP_WORDS, word_lo, word_hi, 0x80000000u);
    out += "], \"kseg1\": [";
    append_list(out, v.dispatch, v.segments + 2 * BITMAP_WORDS, word_lo, word_hi, 0xA0000000u);
    out += "]},\n    \"function_entry_pcs\": [],\n    \"seeds\": [";
    append_list(out, v.dispatch, nullptr, word_lo, word_hi, 0x80000000u);
    out += "]\n  }";
}

std::string snapshot_text(const OverlayCaptureView &v) {
    std::string out = "[\n";
    const u32 page_count = v.page_words * 32;
    const u32 ram_pages = (v.ram_size + PAGE_BYTES - 1) / PAGE_BYTES;
    const u32 limit = page_count < ram_pages ? page_count : ram_pages;
    // Three page ranges are scanned separately, so a run stops at page 16 and at the region floor:
    // with pages 14 to 17 set, 14-15 and 16-17 become two windows. A floor below page 16 or above
    // the limit is clamped, which leaves a range empty.
    u32 floor_page = g_overlay_region_floor / PAGE_BYTES;
    if (floor_page < LOW_PAGES) floor_page = LOW_PAGES;
    if (floor_page > limit) floor_page = limit;
    const u32 ranges[3][2] = {{0, LOW_PAGES < limit ? LOW_PAGES : limit}, {LOW_PAGES, floor_page}, {floor_page, limit}};
    bool first = true;
    for (const auto &range : ranges) {
        u32 page = range[0];
        while (page < range[1]) {
            if (!page_bit(v.pages, page)) {
                ++page;
                continue;
            }
            u32 run_end = page;
            while (run_end < range[1] && page_bit(v.pages, run_end)) ++run_end;
            append_window(out, v, page, run_end, first);
            page = run_end;
        }
    }
    out += "\n]\n";
    return out;
}

// ---- Files ----

bool capture_read_whole(const std::string &path, std::string *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool capture_file_exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

bool capture_folder_exists(const std::string &folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Through the program's one writer: a temporary beside the target, renamed over it.
bool copy_file_atomic(const std::string &target, const std::string &bytes) {
    return psx::atomic_write_file(target, bytes);
}

// Puts a capture on one line for the JSONL addendum. Strings are copied untouched, and the escape
// flag keeps an escaped quote from being taken for the end of a string.
std::string without_outside_space(const std::string &json) {
    std::string out;
    out.reserve(json.size());
    bool in_string = false;
    bool escaped = false;
    for (char c : json) {
        if (in_string) {
            out += c;
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

std::string capture_json_string(const std::string &text) {
    std::string out = "\"";
    // unsigned char keeps bytes of 0x80 and up from comparing as negative and being escaped as
    // control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            out += fmt::format("\\u{:04X}", unsigned(c));
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool append_addendum_line(const std::string &path, const std::string &line) {
    bool need_newline = false;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        // A file that does not end in a newline has an unfinished last line; a newline goes first
        // so the new record starts its own. On an empty file the seek fails and none is added.
        if (std::fseek(f, -1, SEEK_END) == 0) need_newline = std::fgetc(f) != '\n';
        std::fclose(f);
    }
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (!f) return false;
    bool ok = true;
    if (need_newline) ok = std::fputc('\n', f) != EOF;
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // The close comes first in the expression so that the file is closed even when a write failed.
    return plat_file_commit_close(f) == 0 && ok;
}

// Adds one addendum line per change of content. Only a repeat of the previous signature is
// skipped, so A, B, A gives three lines. The mutex is held across the file writes, which keeps
// sequence numbers and line order in step.
void history_step(u64 signature, const std::string &content, const char *reason) {
    std::lock_guard<std::mutex> lock(s_history_mutex);
    if (!s_history_enabled) return;
    if (s_history_written && signature == s_history_last_sig) return;
    ++s_history_sequence;
    const auto head = [&](int version) {
        return fmt::format("{{\"schema\":\"vexilcast overlay capture addendum v{}\",\"game\":\"{}\",\"session\":\"{}\","
                           "\"sequence\":{},\"reason\":\"{}\",\"fnv64\":\"{:016X}\",",
                           version, s_history_game_id, s_history_session, s_history_sequence, reason, signature);
    };
    std::string line;
    // If the separate file cannot be written, the captures go into the line itself as schema v1
    // and the signature is not remembered, so the same content tries again for a file next time.
    bool remember = true;
    if (!s_history_persist_dir.empty()) {
        const std::string target = fmt::format("{}/{}_{}_{:04}_{:016X}.json", s_history_persist_dir, s_history_game_id,
                                               s_history_session, s_history_sequence, signature);
        if (copy_file_atomic(target, content)) {
            line = head(2) + "\"snapshot\":" + capture_json_string(target) + "}\n";
        } else {
            fmt::print(stderr, "vexilcast: failed to persist overlay capture snapshot {}\n", target);
            remember = false;
        }
    }
    if (line.empty()) line = head(1) + "\"captures\":" + without_outside_space(content) + "}\n";
    if (!append_addendum_line(s_history_addendum, line)) {
        fmt::print(stderr, "vexilcast: failed to append overlay capture history {}\n", s_history_addendum);
        return;
    }
    if (remember) {
        s_history_last_sig = signature;
        s_history_written = 1;
    }
}

// ---- The preserve writer ----

void preserve_write_thread_main(void *) {
    plat_thread_set_name("overlay-preserve-write");
    plat_thread_lower_priority();
    for (;;) {
        OverlayCaptureSnapshot *record = nullptr;
        {
            std::unique_lock<std::mutex> lock(s_preserve_mutex);
            s_preserve_cond.wait(lock, [] { return s_preserve_head || s_preserve_stop; });
            // Stop ends the thread only when the queue is empty, so records queued before shutdown
            // still get their attempts.
            if (!s_preserve_head) return;
            record = s_preserve_head;
            s_preserve_head = record->next;
            if (!s_preserve_head) s_preserve_tail = nullptr;
            record->next = nullptr;
        }
        // Written without the queue lock, so the emulation side can go on queueing during slow
        // file access.
        if (write_and_commit_snapshot(capture_snapshot_view(*record), "preserve-outgoing", record->sequence)) {
            capture_snapshot_free(record);
            std::lock_guard<std::mutex> lock(s_preserve_mutex);
            --s_preserve_queued;
            continue;
        }
        const u32 attempts = ++record->write_attempts;
        {
            std::lock_guard<std::mutex> lock(s_preserve_mutex);
            // Before shutdown a failing record is retried without limit. Once stop is set, the
            // fifth failed attempt gives it up, which lets the join return.
            if (s_preserve_stop && record->write_attempts > 4) {
                fmt::print(stderr,
                           "vexilcast: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
                --s_preserve_queued;
            } else {
                // Goes to the back of the queue, so one failing record does not hold up the
                // others; write order may change, and the sequence number keeps an older snapshot
                // from replacing the latest file. The null marks that the queue owns the record
                // again.
                if (s_preserve_tail) s_preserve_tail->next = record;
                else s_preserve_head = record;
                s_preserve_tail = record;
                record = nullptr;
            }
        }
        if (record) {
            capture_snapshot_free(record);
            continue;
        }
        // Waits 100, 200 and 300 ms after the first three failures, then a second each time.
        plat_sleep_ms(attempts <= 3 ? 100ull * attempts : 1000ull);
    }
}

int preserve_writer_start() {
    // Does nothing while a thread exists. Clearing stop here lets the writer run again after
    // overlay_capture_wait_pending.
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (s_preserve_thread) return 1;
    s_preserve_stop = false;
    std::string reason;
    s_preserve_thread = plat_thread_create(preserve_write_thread_main, nullptr, &reason);
    if (!s_preserve_thread)
        plat_thread_say_not_started("the overlay captures writer", reason,
                                    "captures are written on the emulation thread; the game goes on");
    return s_preserve_thread ? 1 : 0;
}

// 0 when the queue is full; the record stays the caller's then.
int preserve_enqueue(OverlayCaptureSnapshot *record) {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (s_preserve_queued >= OVERLAY_CAPTURE_PRESERVE_QUEUE_CAP) return 0;
    record->next = nullptr;
    record->write_attempts = 0;
    if (s_preserve_tail) s_preserve_tail->next = record;
    else s_preserve_head = record;
    s_preserve_tail = record;
    ++s_preserve_queued;
    s_preserve_cond.notify_one();
    return 1;
}

// Points straight at live RAM and bitmaps, without copying, so it stays consistent only while the
// guest does not run; pages must outlive the view.
OverlayCaptureView capture_live_view(const u32 *pages, u32 page_words) {
    return {g_psx_ram, capture_ram_size(), g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_seg_bitmap,
            g_dirty_ram_exec_pc_bitmap, pages, page_words};
}

u64 capture_write_live(u32 first, u32 end, bool extended, const char *reason) {
    const u32 words = capture_page_word_count();
    std::unique_ptr<u32[]> pages(new (std::nothrow) u32[words ? words : 1]);
    if (!pages) return 0;
    capture_executed_pages(first, end, extended, g_dirty_ram_exec_pc_bitmap, pages.get(), words, capture_ram_size());
    return write_and_commit_snapshot(capture_live_view(pages.get(), words), reason, ++s_snapshot_seq);
}

}  // namespace

// ---- Snapshots and commits ----

OverlayCaptureSnapshot *capture_snapshot_create(u32 first, u32 end) {
    auto *s = new (std::nothrow) OverlayCaptureSnapshot;
    if (!s) return nullptr;
    s->ram_size = capture_ram_size();
    s->page_words = capture_page_word_count();
    s->ram.reset(new (std::nothrow) u8[s->ram_size ? s->ram_size : 1]);
    s->dispatch.reset(new (std::nothrow) u32[BITMAP_WORDS]);
    s->segments.reset(new (std::nothrow) u32[3 * BITMAP_WORDS]);
    s->executed.reset(new (std::nothrow) u32[BITMAP_WORDS]);
    s->pages.reset(new (std::nothrow) u32[s->page_words ? s->page_words : 1]);
    if (!s->ram || !s->dispatch || !s->segments || !s->executed || !s->pages) {
        delete s;
        return nullptr;
    }
    std::memcpy(s->ram.get(), g_psx_ram, s->ram_size);
    std::memcpy(s->dispatch.get(), g_dirty_ram_dispatch_pc_bitmap, BITMAP_WORDS * 4);
    std::memcpy(s->segments.get(), g_dirty_ram_dispatch_seg_bitmap, 3 * BITMAP_WORDS * 4);
    std::memcpy(s->executed.get(), g_dirty_ram_exec_pc_bitmap, BITMAP_WORDS * 4);
    // Pages are chosen from the copied bitmap, so the selection and the printed addresses agree.
    capture_executed_pages(first, end, true, s->executed.get(), s->pages.get(), s->page_words, s->ram_size);
    s->sequence = ++s_snapshot_seq;
    return s;
}

void capture_snapshot_free(OverlayCaptureSnapshot *snapshot) { delete snapshot; }

OverlayCaptureView capture_snapshot_view(const OverlayCaptureSnapshot &s) {
    return {s.ram.get(), s.ram_size, s.dispatch.get(), s.segments.get(), s.executed.get(), s.pages.get(), s.page_words};
}

// Returns the content signature once the history file exists, otherwise 0. A failed update of the
// latest file is reported but does not turn the result into a failure, as the content is already
// kept.
u64 write_and_commit_snapshot(const OverlayCaptureView &view, const char *reason, u64 sequence) {
    std::string capture_path;
    {
        // Copied once under the lock, so the folder test, the history and the latest file use the
        // same path throughout.
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        capture_path = s_capture_path;
    }
    // No folder to hold the capture: nothing to write, and nothing to say
    // until the path is set to one.
    const std::size_t slash = capture_path.rfind('/');
    if (slash != std::string::npos && !capture_folder_exists(capture_path.substr(0, slash + 1))) return 0;
    const std::string content = snapshot_text(view);
    const u64 signature = psx_fnv1a64(content.data(), content.size());
    // 0 is the failure value, so content hashing to it is refused.
    if (!signature) return 0;

    bool in_history = false;
    std::string history_name;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        const std::string folder = capture_path + ".d";
        plat_make_dir(folder.c_str());
        // An existing file counts as this snapshot only if its bytes match. Otherwise the next
        // name is tried, with -1, -2 and so on after the signature, so a different capture with
        // the same hash is not overwritten.
        for (u32 suffix = 0;; ++suffix) {
            history_name = suffix ? fmt::format("{}/{:016X}-{}.json", folder, signature, suffix)
                                  : fmt::format("{}/{:016X}.json", folder, signature);
            if (!capture_file_exists(history_name)) break;
            std::string existing;
            if (capture_read_whole(history_name, &existing) && existing == content) {
                in_history = true;
                break;
            }
        }
        if (!in_history) {
            if (copy_file_atomic(history_name, content))
                in_history = true;
            else
                fmt::print(stderr, "vexilcast: ERROR: additive capture history write failed: {}\n", history_name);
        }
        // A snapshot older than the latest one written leaves it in place.
        if (sequence >= s_latest_commit_seq) {
            if (copy_file_atomic(capture_path, content))
                s_latest_commit_seq = sequence;
            else
                fmt::print(stderr, "vexilcast: ERROR: latest capture write failed: {}\n", capture_path);
        }
    }
    if (!in_history) return 0;
    history_step(signature, content, reason);
    return signature;
}

void overlay_capture_clear_all_evidence() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// ---- Configuration ----

int overlay_capture_set_path(const char *path) {
    const char *chosen = path && *path ? path : "overlay_captures.json";
    // The limit counts the terminator. A refused path leaves the earlier one in use.
    if (const std::string problem = plat_path_problem(chosen, CAPTURE_PATH_MAX + 1); !problem.empty()) {
        fmt::print(stderr, "vexilcast: {}: overlay capture file not used: {}\n", chosen, problem);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        s_capture_path = chosen;
    }
    psx::kept_file_claim("overlay captures", chosen);
    preserve_writer_start();
    return 1;
}

void overlay_capture_init(const char *folder) {
    overlay_capture_set_path((std::string(folder && *folder ? folder : ".") + "/overlay_captures.json").c_str());
}

void overlay_capture_set_out_dir(const char *folder) { overlay_capture_init(folder); }

// The pointer can become stale when overlay_capture_set_path assigns a new path.
const char *overlay_capture_path() { return s_capture_path.c_str(); }

void overlay_capture_set_enabled(int enabled) { s_capture_enabled = enabled != 0; }

// Starts a fresh history: sequence and last signature are reset. The addendum folder is derived
// from the capture path as it is now, so call this after overlay_capture_set_path; a later path
// change does not move the addendum.
void overlay_capture_configure_history(int enabled, const char *immutable_dir, const char *game_id) {
    std::lock_guard<std::mutex> lock(s_history_mutex);
    s_history_enabled = enabled != 0;
    s_history_persist_dir.clear();
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = 0;
    std::string game = game_id && *game_id ? std::string(game_id).substr(0, 63) : "UNKNOWN";
    // The id goes into file names and unescaped into JSON, so whatever is not a letter, digit or
    // hyphen becomes an underscore: AB 1.2 turns into AB_1_2.
    for (char &c : game) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep) c = '_';
    }
    s_history_game_id = game;
    // Folders are taken whole or not at all: history never lands at part of one.
    if (immutable_dir && *immutable_dir) {
        if (const std::string problem = plat_path_problem(immutable_dir, kHistoryFolderBytes); problem.empty())
            s_history_persist_dir = immutable_dir;
        else
            fmt::print(stderr, "vexilcast: {}: overlay capture history folder not used: {}\n", immutable_dir, problem);
    }
    const size_t slash = s_capture_path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : s_capture_path.substr(0, slash);
    s_history_addendum = folder + "/overlay_captures.addendum.jsonl";
    if (const std::string problem = plat_path_problem(folder, kAddendumFolderBytes); !problem.empty()) {
        if (s_history_enabled)
            fmt::print(stderr, "vexilcast: {}: no durable overlay capture history in this folder: {}\n", folder,
                       problem);
        s_history_enabled = 0;
    }
    // Start time and process id tell apart runs whose sequence numbers both begin at 1.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    s_history_session = fmt::format("{}-p{}", stamp, int(::getpid()));
    if (s_history_enabled)
        fmt::print("vexilcast: durable overlay capture history enabled ({}{}{})\n", s_history_addendum,
                   s_history_persist_dir.empty() ? "" : "; immutable dir=", s_history_persist_dir);
}

// ---- DMA notifications ----

void overlay_capture_on_dma(u32 address, u32 count, const u8 *bytes) {
    if (!s_capture_enabled || count == 0 || !bytes) return;
    if (!s_capture_active) {
        if (!fntrace_is_game_started()) return;
        s_capture_active = 1;
    }
    for (LoadEntry &entry : s_capture_entries) {
        if (entry.address != address) continue;
        // The same bytes again need neither a copy nor another cache check.
        if (entry.length == count && std::memcmp(entry.bytes.get(), bytes, count) == 0) return;
        // Copied before the old buffer is released, so a failed allocation leaves the entry as it
        // was.
        std::unique_ptr<u8[]> copy(new (std::nothrow) u8[count]);
        if (!copy) return;
        std::memcpy(copy.get(), bytes, count);
        entry.bytes = std::move(copy);
        entry.length = count;
        overlay_loader_check_cache(address, count);
        return;
    }
    if (s_capture_entries.size() >= LOAD_TABLE_CAP) return;
    std::unique_ptr<u8[]> copy(new (std::nothrow) u8[count]);
    if (!copy) return;
    std::memcpy(copy.get(), bytes, count);
    try {
        s_capture_entries.push_back(LoadEntry{address, count, std::move(copy)});
    } catch (const std::bad_alloc &) {
        return;
    }
    overlay_loader_check_cache(address, count);
}

// Must run before RAM changes, since the bitmaps describe the bytes about to be replaced.
void overlay_capture_before_dma(u32 address, u32 count) {
    if (!s_capture_enabled || !s_capture_active || s_capture_entries.empty()) return;
    const u32 ram = capture_ram_size();
    const u32 offset = address & g_psx_ram_mask & 0x7FFFFFu;
    if (offset >= ram || count == 0) return;
    // Summed in 64 bits so a large count cannot wrap. Offset 0x12800 with count 0x1000 ends at
    // 0x13800, which touches pages 0x12 and 0x13 and bitmap words 0x240 to 0x27F.
    const u64 wide_end = u64(offset) + count;
    const u32 end = wide_end > ram ? ram : u32(wide_end);
    const u32 page_lo = offset / PAGE_BYTES;
    const u32 page_hi = (end - 1) / PAGE_BYTES;
    const u32 word_lo = page_lo * WORDS_PER_PAGE;
    const u32 word_hi = (page_hi + 1) * WORDS_PER_PAGE;
    bool evidence = false;
    for (u32 w = word_lo; w < word_hi && !evidence; ++w) evidence = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!evidence) return;

    bool queued = false;
    if (preserve_writer_start()) {
        if (OverlayCaptureSnapshot *snapshot = capture_snapshot_create(offset, end)) {
            queued = preserve_enqueue(snapshot);
            if (!queued) capture_snapshot_free(snapshot);
        }
    }
    // A full queue, a missing thread or a failed copy leads to writing on this thread.
    if (!queued && !capture_write_live(offset, end, true, "preserve-sync-fallback"))
        fmt::print(stderr, "vexilcast: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");

    // Cleared for whole pages even when saving failed: left in place, the marks would be taken as
    // evidence about the new bytes. The neighbour pages added to the snapshot keep theirs.
    const size_t span = size_t(word_hi - word_lo) * 4;
    std::memset(g_dirty_ram_exec_pc_bitmap + word_lo, 0, span);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + word_lo, 0, span);
    for (u32 plane = 0; plane < 3; ++plane) std::memset(g_dirty_ram_dispatch_seg_bitmap + plane * BITMAP_WORDS + word_lo, 0, span);
    for (u32 page = page_lo; page <= page_hi; ++page) g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
}

// ---- The rest of the interface ----

void overlay_capture_write_json() {
    if (!s_capture_active) return;
    capture_write_live(0, capture_ram_size(), true, "shutdown-or-manual");
}

u32 overlay_capture_count() { return u32(s_capture_entries.size()); }

u32 overlay_capture_get_region_crc(u32 address, u32 size) {
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[size ? size : 1]);
    if (!buffer) return 0;
    std::memset(buffer.get(), 0, size);
    // Loads that start inside the region are laid over zeroes and cut at its end: with size
    // 0x1000, an entry 0x800 in and 0x1000 long gives 0x800 bytes. One starting below address is
    // left out even if it reaches in, and addresses are compared as recorded, segment bits
    // included.
    for (const LoadEntry &entry : s_capture_entries) {
        if (entry.address < address || u64(entry.address) >= u64(address) + size) continue;
        const u32 at = entry.address - address;
        const u32 n = entry.length < size - at ? entry.length : size - at;
        std::memcpy(buffer.get() + at, entry.bytes.get(), n);
    }
    return crc32_compute(buffer.get(), size);
}

void overlay_capture_wait_pending() {
    if (OverlayCaptureSnapshot *job = overlay_autocapture_take_job()) {
        // A job with a result is freed as it is; one without goes to the writer, and must be
        // queued before stop is set below.
        if (job->result) {
            capture_snapshot_free(job);
        } else if (!preserve_writer_start() || !preserve_enqueue(job)) {
            fmt::print(stderr, "vexilcast: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_free(job);
        }
    }
    // The handle is taken under the lock but joined outside it, because the writer needs the mutex
    // to drain the queue. Clearing s_preserve_thread lets a later call start a new one.
    PlatThread *thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_preserve_mutex);
        thread = s_preserve_thread;
        s_preserve_thread = nullptr;
        s_preserve_stop = true;
        s_preserve_cond.notify_all();
    }
    plat_thread_join(thread);
}

int overlay_capture_is_active() { return s_capture_active; }

// The enabled setting and the evidence bitmaps are left as they are.
void overlay_capture_reset_for_boot() {
    s_capture_entries.clear();
    s_capture_active = 0;
}

void overlay_capture_fill_core_hooks(PsxCoreHooks *hooks) {
    if (!hooks) return;
    // The DMA paths' calls, each in its host span (the address as its value) while capture is on.
    hooks->overlay_capture_before_dma = [](u32 address, u32 count) {
        // Checked here too, so no span is opened while capture is off.
        if (!s_capture_enabled) return;
        const u64 span = psx_span_begin();
        overlay_capture_before_dma(address, count);
        psx_span_end(PSX_SPAN_CAPTURE_BEFORE_DMA, span, address);
    };
    hooks->overlay_capture_on_dma = [](u32 address, u32 count, const u8 *bytes) {
        if (!s_capture_enabled) return;
        const u64 span = psx_span_begin();
        overlay_capture_on_dma(address, count, bytes);
        psx_span_end(PSX_SPAN_CAPTURE_ON_DMA, span, address);
    };
}
