#include "memcard.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "bounded_file.h"
#include "kept_files.h"
#include "plat_file.h"
#include "plat_path.h"

namespace {

struct MemcardSlot {
    u8 image[MEMCARD_BYTES];
    std::string path;  // whole, up to the system's limit; empty = unbound
    int loaded;
    int dirty;
    u8 *tail;
    u32 tail_length;
    int tail_unreadable;
    int tail_undecoded;
    int last_flush_result;
    int lock_fd;           // holds the advisory lock on the bound file; -1 without
    int in_use_elsewhere;  // another process holds that lock: nothing is written
    int write_failing;     // the last write failed; said once, until one succeeds
    std::string unavailable;  // why the slot was left empty at its binding; empty when it was not
};

MemcardSlot cards[2] = {{.lock_fd = -1}, {.lock_fd = -1}};
MemcardExtensionLoad s_extension_load = nullptr;
MemcardExtensionSave s_extension_save = nullptr;
MemcardNotice s_notice = nullptr;
unsigned sequence = 0;
// Why the last write failed, in the words of a write notice.
std::string s_last_publish_failure;
// A file is read here first so that a failed load leaves the slot's image alone.
u8 s_scratch[MEMCARD_BYTES];

bool bad_slot(int slot) { return slot < 0 || slot > 1; }

void free_tail(MemcardSlot &card) {
    std::free(card.tail);
    card.tail = nullptr;
    card.tail_length = 0;
    card.tail_unreadable = 0;
    card.tail_undecoded = 0;
}

// Every field back to an unbound, empty slot; the image is zeroed.
void clear_slot(MemcardSlot &card) {
    std::memset(card.image, 0, sizeof card.image);
    card.path.clear();
    card.loaded = card.dirty = 0;
    card.tail = nullptr;
    card.tail_length = 0;
    card.tail_unreadable = card.tail_undecoded = 0;
    card.last_flush_result = 0;
    card.lock_fd = -1;
    card.in_use_elsewhere = card.write_failing = 0;
    card.unavailable.clear();
}

bool path_fits(const char *path, const char *what) {
    const std::string problem = plat_path_problem(path);
    if (problem.empty()) return true;
    fmt::print(stderr, "vexilcast: {}: {} {}; refused\n", path, what, problem);
    return false;
}

void release_lock(MemcardSlot &card) {
    if (card.lock_fd >= 0) ::close(card.lock_fd);
    card.lock_fd = -1;
    card.in_use_elsewhere = 0;
}

// Takes the lock on the bound file (one that is not there yet is locked when
// it is first written); a lock another process holds leaves the slot unsaved.
void take_lock(MemcardSlot &card) {
    release_lock(card);
    if (card.path.empty()) return;
    card.lock_fd = plat_lock_file(card.path.c_str());
    card.in_use_elsewhere = card.lock_fd < 0 && errno == EWOULDBLOCK;
}

// No debug output may land where a slot's card is.
void claim_path(const MemcardSlot &card) {
    psx::kept_file_claim(fmt::format("memory card {}", &card - cards + 1), card.path);
}

void set_path(MemcardSlot &card, const std::string &path) {
    if (card.path != path) release_lock(card);
    card.unavailable.clear();
    card.path = path;
    claim_path(card);
}

void notify(int slot, MemcardNoticeKind kind, const char *reason) {
    if (s_notice) s_notice(slot, kind, cards[slot].path.c_str(), reason);
}

// One line per change between writing and failing, never one per sector.
void note_write_outcome(int slot, int result, const char *reason) {
    MemcardSlot &card = cards[slot];
    if (result == MEMCARD_WRITE_FAILED && !card.write_failing) {
        card.write_failing = 1;
        fmt::print(stderr,
                   "vexilcast: {}: memory card {} cannot be saved: {}; the game's saves stay in memory until a "
                   "write succeeds\n",
                   card.path, slot + 1, reason);
        notify(slot, MEMCARD_NOTICE_WRITE_FAILED, reason);
    } else if (result == MEMCARD_WRITTEN && card.write_failing) {
        card.write_failing = 0;
        fmt::print(stderr, "vexilcast: {}: memory card {} saved again\n", card.path, slot + 1);
        notify(slot, MEMCARD_NOTICE_WRITE_RESUMED, "");
    }
}

// The folder of the card files and all missing parents; why it is not
// there, or empty when it is.
std::string make_dir(const char *dir) {
    if (std::string problem = plat_path_problem(dir); !problem.empty()) return problem;
    std::string buffer = dir;
    while (buffer.size() > 1 && buffer.back() == '/') buffer.pop_back();
    for (std::size_t i = 1; i < buffer.size(); ++i) {
        if (buffer[i] != '/') continue;
        buffer[i] = '\0';
        plat_make_dir(buffer.c_str());
        buffer[i] = '/';
    }
    if (plat_make_dir(buffer.c_str()) == 0) return {};
    return std::string("cannot be created: ") + std::strerror(errno);
}

int ensure_dir(const char *dir) {
    const std::string why = make_dir(dir);
    if (why.empty()) return 0;
    fmt::print(stderr, "vexilcast: {}: memory-card folder {}\n", dir, why);
    return -1;
}

void ensure_parent_dir(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (!slash || slash == path) return;
    ensure_dir(std::string(path, std::size_t(slash - path)).c_str());
}

// "<dir>/card<n>.mcd" into `out`, whole; why it cannot be, or empty.
std::string card_path_in(std::string *out, const char *dir, int slot) {
    if (std::string problem = plat_path_problem(dir); !problem.empty()) return problem;
    const std::string path = fmt::format("{}/card{}.mcd", dir, slot + 1);
    if (std::string problem = plat_path_problem(path); !problem.empty())
        return fmt::format("card{}.mcd in it would have a path {}", slot + 1, problem);
    *out = path;
    return {};
}

// Opens a card file for reading; null with errno set (ENOENT when nothing is
// there) and `why` in words when it does not open or is not a regular file.
std::FILE *open_card(const char *path, s64 *size, std::string *why) {
    std::FILE *f = psx::open_bounded_file(path, SIZE_MAX, why);
    if (!f) return nullptr;
    struct stat st;
    if (::fstat(fileno(f), &st) != 0) {
        const int error = errno;
        std::fclose(f);
        *why = std::string("cannot look at it: ") + std::strerror(error);
        errno = error;
        return nullptr;
    }
    *size = s64(st.st_size);
    return f;
}

void note_unavailable(int slot, std::string_view reason) { cards[slot].unavailable = std::string(reason); }

// A card file that does not open leaves the slot empty. Why is kept for
// the host, which says it at the session start; a rebinding says it here.
void say_unopened(int slot, const std::string &why, bool say) {
    const std::string &path = cards[slot].path;
    note_unavailable(slot, why.empty() ? std::string_view(std::strerror(errno)) : psx::bounded_file_system_reason(why));
    if (!say) return;
    if (why.rfind("is ", 0) == 0)
        fmt::print(stderr, "vexilcast: {}: memory card file {}; slot {} left empty\n", path, why, slot + 1);
    else
        fmt::print(stderr, "vexilcast: {}: cannot open the memory card: {}; slot {} left empty\n", path,
                   why.empty() ? std::string_view(std::strerror(errno)) : psx::bounded_file_system_reason(why),
                   slot + 1);
}

// Reads the image and whatever follows it. 0 when the image was read; a
// file too short for one is said only when `say`, as above.
int load_card_image(int slot, std::FILE *f, s64 size, bool say) {
    MemcardSlot &card = cards[slot];
    if (std::fread(s_scratch, 1, MEMCARD_BYTES, f) < MEMCARD_BYTES) {
        if (say)
            fmt::print(stderr, "vexilcast: {}: memory card file is {} bytes, shorter than {}; slot {} left empty\n",
                       card.path, size, MEMCARD_BYTES, slot + 1);
        note_unavailable(slot, fmt::format("is {} bytes, shorter than a memory card ({} bytes)", size, MEMCARD_BYTES));
        return -1;
    }
    free_tail(card);
    std::memcpy(card.image, s_scratch, MEMCARD_BYTES);
    const int first = std::fgetc(f);
    if (first == EOF) {
        if (std::ferror(f)) card.tail_unreadable = 1;
    } else if (u8 *tail = static_cast<u8 *>(std::malloc(MEMCARD_TAIL_MAX + 1))) {
        tail[0] = u8(first);
        const std::size_t rest = std::fread(tail + 1, 1, MEMCARD_TAIL_MAX, f);
        const std::size_t total = rest + 1;
        if (std::ferror(f) || total > MEMCARD_TAIL_MAX) {
            std::free(tail);
            card.tail_unreadable = 1;
        } else {
            card.tail = tail;
            card.tail_length = u32(total);
        }
    } else {
        card.tail_unreadable = 1;
    }
    if (card.tail_unreadable)
        fmt::print(stderr,
                   "vexilcast: {}: memory card file is {} bytes; the bytes behind the card image cannot be kept, so "
                   "slot {} will not be written back\n",
                   card.path, size, slot + 1);
    if (s_extension_load && s_extension_load(slot, card.image, card.tail, card.tail_length) < 0)
        card.tail_undecoded = 1;
    return 0;
}

// Loads the bound file; 1 loaded, 0 the file is there but not a usable card,
// -1 it does not open (errno set, `why` in words).
int load_bound(int slot, std::string *why, bool say) {
    MemcardSlot &card = cards[slot];
    s64 size = 0;
    std::FILE *f = open_card(card.path.c_str(), &size, why);
    if (!f) return -1;
    const int result = load_card_image(slot, f, size, say);
    std::fclose(f);
    return result == 0 ? 1 : 0;
}

// A failed publish as the player is told it, after "not saved: ".
std::string card_write_reason(const psx::PublishOutcome &outcome) {
    switch (outcome.step) {
        case psx::PublishStep::read_only: return fmt::format("read-only (mode {:04o})", outcome.mode);
        case psx::PublishStep::not_regular: return "not a regular file";
        case psx::PublishStep::folder: return "a folder";
        case psx::PublishStep::link_chain: return "a chain of links too long to follow";
        default: return std::strerror(psx::publish_errno(outcome));
    }
}

// Writes the file; why it failed is left in s_last_publish_failure.
int publish_file(int slot, const u8 *tail, u32 tail_length, int replace) {
    MemcardSlot &card = cards[slot];
    const PlatFilePart parts[2] = {{card.image, MEMCARD_BYTES}, {tail, tail_length}};
    int lock_fd = -1;
    const psx::PublishOutcome outcome =
        psx::publish_kept_file(card.path.c_str(), parts, tail_length ? 2 : 1, &sequence, replace != 0,
                               psx::kNewFilePrivate, &lock_fd);
    if (outcome.ok()) {
        if (card.lock_fd >= 0) ::close(card.lock_fd);
        card.lock_fd = lock_fd;
        return MEMCARD_WRITTEN;
    }
    s_last_publish_failure = card_write_reason(outcome);
    return MEMCARD_WRITE_FAILED;
}

// A write of a card the game has: its failure is a write notice.
int publish(int slot, const u8 *tail, u32 tail_length, int replace) {
    const int result = publish_file(slot, tail, tail_length, replace);
    note_write_outcome(slot, result, result == MEMCARD_WRITTEN ? "" : s_last_publish_failure.c_str());
    return result;
}

// Writes the slot's image and payload to its file; never drops a payload it could not read or decode.
void write_slot(int slot, int replace) {
    MemcardSlot &card = cards[slot];
    int result;
    if (card.tail_unreadable || card.tail_undecoded || card.in_use_elsewhere) {
        result = MEMCARD_WRITE_REFUSED;
    } else if (!s_extension_save) {
        result = publish(slot, card.tail, card.tail_length, replace);
    } else if (u8 *buffer = static_cast<u8 *>(std::malloc(MEMCARD_TAIL_MAX))) {
        const int length = s_extension_save(slot, card.image, buffer, MEMCARD_TAIL_MAX);
        if (length < 0 || u32(length) > MEMCARD_TAIL_MAX) {
            std::free(buffer);
            result = MEMCARD_WRITE_REFUSED;
        } else {
            result = publish(slot, buffer, u32(length), replace);
            if (result == MEMCARD_WRITTEN) {
                std::free(card.tail);
                card.tail = buffer;
                card.tail_length = u32(length);
            } else {
                std::free(buffer);
            }
        }
    } else {
        result = MEMCARD_WRITE_FAILED;
    }
    card.last_flush_result = result;
    if (result == MEMCARD_WRITTEN) card.dirty = 0;
}

// A card is made only where no file exists; any other failure leaves the slot empty and the file alone.
void load_or_create(int slot) {
    MemcardSlot &card = cards[slot];
    errno = 0;
    std::string why;
    const int loaded = load_bound(slot, &why, false);
    if (loaded >= 0) {
        card.loaded = loaded;
        if (loaded) take_lock(card);
        return;
    }
    if (errno != ENOENT) return say_unopened(slot, why, false);
    free_tail(card);
    memcard_format(card.image);
    // A card never made is no card the game saved on: its box says why, no write notice.
    if (publish_file(slot, nullptr, 0, 0) != MEMCARD_WRITTEN) {
        note_unavailable(slot, s_last_publish_failure);
        return;
    }
    fmt::print(stderr, "vexilcast: {}: created a formatted memory card for slot {}\n", card.path, slot + 1);
    card.loaded = 1;
    if (s_extension_load && s_extension_load(slot, card.image, nullptr, 0) < 0) card.tail_undecoded = 1;
}

// Binds a new path; an existing card there is loaded before anything is written, so it is never overwritten.
void rebind_to(int slot, const std::string &path) {
    MemcardSlot &card = cards[slot];
    if (!path_fits(path.c_str(), "memory-card path")) return;
    set_path(card, path);
    errno = 0;
    std::string why;
    const int loaded = load_bound(slot, &why, true);
    if (loaded >= 0) {
        card.loaded = loaded;
        card.dirty = 0;
        if (loaded) take_lock(card);
        return;
    }
    if (errno == ENOENT) return;
    say_unopened(slot, why, true);
    card.loaded = 0;
    card.dirty = 0;
}

// Temporaries a killed run left beside a card: they are made beside the
// file a link leads to, under that file's name.
void sweep_card_folder(const std::string &path) {
    const std::filesystem::path target = psx::kept_file_target(path);
    const std::string leaf = target.filename().string();
    psx::remove_stale_temporaries(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(),
                                  {leaf});
}

bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::string memcard_dir_problem(const char *dir) {
    std::string path;
    for (int slot = 0; slot < 2; ++slot)
        if (std::string problem = card_path_in(&path, dir ? dir : "", slot); !problem.empty()) return problem;
    return {};
}

void memcard_init_slots(const char *dir, const MemcardSlotConfig *slots) {
    for (MemcardSlot &card : cards) {
        free_tail(card);
        release_lock(card);
        clear_slot(card);
    }
    // What keeps a slot empty here is said by the host, once, with the slot.
    const bool have_dir = dir && dir[0];
    // Nothing is made for a folder whose cards could not be named whole.
    std::string dir_problem = have_dir ? memcard_dir_problem(dir) : std::string();
    if (have_dir && dir_problem.empty()) dir_problem = make_dir(dir);
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot &card = cards[slot];
        if (slots && !slots[slot].enabled) continue;
        if (slots && slots[slot].path && slots[slot].path[0]) {
            if (std::string problem = plat_path_problem(slots[slot].path); !problem.empty()) {
                note_unavailable(slot, problem);
                continue;
            }
            set_path(card, slots[slot].path);
        } else if (!have_dir) {
            continue;
        } else if (const std::string why = dir_problem.empty() ? card_path_in(&card.path, dir, slot) : dir_problem;
                   !why.empty()) {
            note_unavailable(slot, why);
            continue;
        }
        claim_path(card);
        sweep_card_folder(card.path);
        load_or_create(slot);
    }
}

void memcard_init(const char *dir) { memcard_init_slots(dir, nullptr); }

int memcard_is_present(int slot) { return bad_slot(slot) ? 0 : cards[slot].loaded; }

int memcard_read_sector(int slot, u32 sector, u8 *out) {
    if (bad_slot(slot) || !cards[slot].loaded || sector >= MEMCARD_SECTORS || !out) return -1;
    std::memcpy(out, cards[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
    return 0;
}

int memcard_write_sector(int slot, u32 sector, const u8 *data) {
    if (bad_slot(slot) || !cards[slot].loaded || sector >= MEMCARD_SECTORS || !data) return -1;
    std::memcpy(cards[slot].image + sector * MEMCARD_SECTOR_BYTES, data, MEMCARD_SECTOR_BYTES);
    cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (bad_slot(slot)) return;
    const MemcardSlot &card = cards[slot];
    // Only a loaded image is ever published: an empty slot must not write over a file it could not read.
    if (card.dirty && card.loaded && !card.path.empty()) write_slot(slot, 1);
}

void memcard_flush_all() {
    for (int slot = 0; slot < 2; ++slot) memcard_flush(slot);
}

int memcard_last_flush_result(int slot) { return bad_slot(slot) ? -1 : cards[slot].last_flush_result; }

int memcard_in_use_elsewhere(int slot) { return bad_slot(slot) ? 0 : cards[slot].in_use_elsewhere; }

void memcard_set_notice(MemcardNotice notice) { s_notice = notice; }

void memcard_set_extension_codec(MemcardExtensionLoad load, MemcardExtensionSave save) {
    if (load && save) {
        s_extension_load = load;
        s_extension_save = save;
        for (MemcardSlot &card : cards)
            if (card.loaded) card.tail_undecoded = 1;
        return;
    }
    s_extension_load = nullptr;
    s_extension_save = nullptr;
    for (MemcardSlot &card : cards) card.tail_undecoded = 0;
}

const char *memcard_unavailable_reason(int slot) { return bad_slot(slot) ? "" : cards[slot].unavailable.c_str(); }

int memcard_extension_codec_active() { return s_extension_load ? 1 : 0; }

int memcard_format_file(const char *path) {
    if (!path || !path[0]) return -1;
    u8 *image = static_cast<u8 *>(std::malloc(MEMCARD_BYTES));
    if (!image) return -1;
    memcard_format(image);
    const PlatFilePart part{image, MEMCARD_BYTES};
    const int result = plat_publish_file(path, &part, 1, &sequence, 1);
    if (result != 0)
        fmt::print(stderr, "vexilcast: {}: cannot write a formatted memory card: {}\n", path, std::strerror(errno));
    std::free(image);
    return result == 0 ? 0 : -1;
}

int memcard_summary_path(const char *path, MemcardSummary *summary) {
    if (!summary) return -1;
    *summary = MemcardSummary{};
    summary->total_entries = MEMCARD_DIR_ENTRIES;
    if (!path || !path[0]) return 0;
    std::FILE *f = psx::open_bounded_file(path, SIZE_MAX);
    if (!f) return 0;
    struct stat st;
    const bool have_stat = ::fstat(fileno(f), &st) == 0;
    if (have_stat && !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return 0;
    }
    summary->readable = 1;
    static u8 image[MEMCARD_BYTES];
    const std::size_t got = std::fread(image, 1, MEMCARD_BYTES, f);
    std::fclose(f);
    summary->size = have_stat ? s64(st.st_size) : s64(got);
    if (have_stat) summary->mtime = s64(st.st_mtime);
    summary->valid = got == MEMCARD_BYTES && image[0] == 'M' && image[1] == 'C';
    if (!summary->valid) return 0;
    for (u32 entry = 0; entry < MEMCARD_DIR_ENTRIES; ++entry) {
        const u8 state = image[(entry + 1) * MEMCARD_SECTOR_BYTES];
        summary->used[entry] = (state >> 4) == 5 ? 1 : 0;
        summary->used_entries += summary->used[entry];
    }
    return 0;
}

int memcard_export_raw(int slot, u8 *dst) {
    if (bad_slot(slot) || !dst || !cards[slot].loaded) return -1;
    std::memcpy(dst, cards[slot].image, MEMCARD_BYTES);
    return 0;
}

int memcard_import_raw(int slot, const u8 *image) {
    if (bad_slot(slot) || !image || cards[slot].path.empty()) return -1;
    MemcardSlot &card = cards[slot];
    std::memmove(card.image, image, MEMCARD_BYTES);
    free_tail(card);
    if (s_extension_load && s_extension_load(slot, card.image, nullptr, 0) < 0) card.tail_undecoded = 1;
    card.loaded = 1;
    card.dirty = 1;
    write_slot(slot, 1);
    return card.last_flush_result;
}

int memcard_rebind_dir(const char *dir) {
    if (!dir || !dir[0]) return -1;
    if (const std::string problem = memcard_dir_problem(dir); !problem.empty()) {
        fmt::print(stderr, "vexilcast: {}: memory-card folder {}; refused\n", dir, problem);
        return -1;
    }
    if (ensure_dir(dir) != 0) return -1;
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot &card = cards[slot];
        if (!card.loaded && card.path.empty()) continue;
        // Both names were found whole above.
        std::string target;
        if (!card_path_in(&target, dir, slot).empty()) continue;
        if (target == card.path) continue;
        if (exists(target)) {
            fmt::print(stderr, "vexilcast: {}: a file is already there; memory card slot {} stays at {}\n", target,
                       slot + 1, card.path.empty() ? "(unbound)" : card.path);
            continue;
        }
        set_path(card, target);
        if (!card.loaded) continue;
        card.dirty = 1;
        write_slot(slot, 0);
    }
    return 0;
}

int memcard_rebind_paths(const char *path0, const char *path1) {
    const char *paths[2] = {path0, path1};
    for (int slot = 0; slot < 2; ++slot)
        if (paths[slot] && paths[slot][0]) rebind_to(slot, paths[slot]);
    return 0;
}

int memcard_rebind_path(int slot, const char *path) {
    if (bad_slot(slot)) return -1;
    MemcardSlot &card = cards[slot];
    if (!path || !path[0]) {
        release_lock(card);
        card.path.clear();
        card.loaded = 0;
        card.dirty = 0;
        free_tail(card);
        return 0;
    }
    if (!path_fits(path, "memory-card path")) return -1;
    ensure_parent_dir(path);
    rebind_to(slot, path);
    return 0;
}

int memcard_reload_bound() {
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot &card = cards[slot];
        std::string why;
        const int loaded = !card.path.empty() ? load_bound(slot, &why, true) : -1;
        card.dirty = 0;
        if (loaded >= 0) {
            card.loaded = loaded;
            if (loaded) take_lock(card);
            continue;
        }
        free_tail(card);
        release_lock(card);
        card.loaded = 0;
    }
    return 0;
}

int memcard_debug_info(int slot, const char **path, u8 two_bytes[2], int *loaded, int *dirty) {
    if (bad_slot(slot)) return -1;
    const MemcardSlot &card = cards[slot];
    if (path) *path = card.path.c_str();
    if (two_bytes) {
        two_bytes[0] = card.image[0];
        two_bytes[1] = card.image[1];
    }
    if (loaded) *loaded = card.loaded;
    if (dirty) *dirty = card.dirty;
    return 0;
}

u32 memcard_debug_read_buffer(int slot, u32 offset, u32 length, u8 *dst) {
    if (bad_slot(slot) || !cards[slot].loaded || !dst || length == 0 || offset >= MEMCARD_BYTES) return 0;
    const u32 count = length < MEMCARD_BYTES - offset ? length : MEMCARD_BYTES - offset;
    std::memcpy(dst, cards[slot].image + offset, count);
    return count;
}
