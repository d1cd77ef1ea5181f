// The card service behind the memory-card manager: two card drafts over raw
// card images, checked whole on every change, and the file work of opening,
// importing, exporting and saving them.
#include "card_service.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "lodrenui_hash.h"
#include "plat_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImage = CARD_SERVICE_IMAGE_BYTES;
constexpr std::size_t kBlock = CARD_SERVICE_BLOCK_BYTES;
constexpr std::size_t kFrame = CARD_SERVICE_FRAME_BYTES;
constexpr int kDataBlocks = 15;
constexpr uint16_t kNoNext = 0xFFFF;
// The largest single save is one directory frame followed by all 15 data blocks, so import_mcs can
// turn down a longer file before reading it.
constexpr std::size_t kMcsMax = kFrame + kDataBlocks * kBlock;

// Directory states.
constexpr uint8_t kFirst = 0x51, kMiddle = 0x52, kLast = 0x53, kFormatted = 0xA0;
constexpr uint8_t kDeletedFirst = 0xA1;

// The reason a request is refused; caught in `request` and never further.
struct Refusal {
    std::string text;
};

// Formats a message and throws it as a Refusal, so control never returns to the caller. Text
// beyond 1023 characters is cut. Nothing is released on the way out except by destructors, so a
// raw descriptor must be closed before calling this.
[[noreturn]] void refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw Refusal{text};
}

// XORs the whole frame except its last byte, which holds the checksum itself. A frame with just
// 'M' (0x4D) and 'C' (0x43) set gives 0x0E.
uint8_t frame_xor(const uint8_t *frame) {
    uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < kFrame; ++i) x ^= frame[i];
    return x;
}
// Must run after the last change to a frame, since read_card reports a frame whose final byte no
// longer matches.
void seal(uint8_t *frame) { frame[kFrame - 1] = frame_xor(frame); }
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Converts in rounds through a fixed buffer until the input is used up, so a title of any length
// fits. Bad bytes are replaced one at a time and never end the conversion.
std::string sjis_to_utf8(const std::string &raw) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == iconv_t(-1)) {
        // Without a converter the ASCII bytes survive and each other byte becomes '?', so a
        // two-byte character shows as one or two marks.
        for (char c : raw) out += (unsigned char)c < 0x80 ? c : '?';
        return out;
    }
    // iconv takes a pointer to non-const input, so it walks a private copy.
    std::string in = raw;
    char *src = in.data();
    std::size_t left = in.size();
    char buffer[256];
    while (left > 0) {
        char *dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        // Output is taken before the error is looked at, because iconv may have converted several
        // characters before it stopped.
        out.append(buffer, std::size_t(dst - buffer));
        // E2BIG just means the buffer is full, and the next round continues from src. Other
        // errors, including a character cut off at the end of the input, skip one byte so that
        // left keeps shrinking and the loop ends.
        if (r == std::size_t(-1) && errno != E2BIG) {
            // A byte that is no Shift-JIS character shows as U+FFFD.
            out += "\xEF\xBF\xBD";
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

struct Save {
    int first = 0;            // directory entry of its first block, 0..14
    std::vector<int> blocks;  // its chain, as far as it could be followed
    uint32_t size = 0;
    std::string file, title, region, game_id, raw_title;
    uint32_t icon_frames = 0;
    // Each icon is 16 by 16 pixels at four bytes, red, green, blue and alpha, which makes 1024.
    // Pictures past icon_frames stay zero.
    uint8_t icons[3][1024] = {};
};

// What a card image holds, and whether it may be edited.
struct Card {
    // valid means the header frame was accepted and the directory was read. structure_ok further
    // means that no problem was found, and editing depends on it. A card can be valid and still
    // listed while structure_ok is false.
    bool valid = false, structure_ok = false;
    std::string problem;
    // Bit e stands for directory entry e, so entries 0 and 2 in use give 0x0005.
    uint16_t used_mask = 0;
    int free_blocks = 0;
    std::vector<Save> saves;
};

// Problems gather in one string parted by "; ", so the user sees them together and not just the
// first.
void note(Card &card, const std::string &text) {
    if (!card.problem.empty()) card.problem += "; ";
    card.problem += text;
}

// Stops at the first zero byte or after n bytes, whichever comes first, so a name field filled to
// its end needs no terminator. Bytes outside printable ASCII become '?', which keeps the result
// fit for messages but not for writing back to a card.
std::string printable(const uint8_t *p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n && p[i]; ++i) out += p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '?';
    return out;
}

// Entries count from 0 while frame 0 is the card's header, hence the added one: entry 0 is frame 1
// and entry 14 is frame 15. The pointer lasts only as long as the image string is left unchanged.
const uint8_t *dir_frame(const std::string &image, int entry) {
    return reinterpret_cast<const uint8_t *>(image.data()) + (entry + 1) * kFrame;
}
// Block 0 of the image holds the header and directory, so data block 0 starts one block in. Entry
// e of the directory describes data block e.
const uint8_t *block_data(const std::string &image, int block) {
    return reinterpret_cast<const uint8_t *>(image.data()) + (block + 1) * kBlock;
}

// Fills the shown details from the file name and from the save's first block. The name gives
// region and game even when the block carries no "SC" mark; title and icons then stay empty.
void read_title(Save &save, const uint8_t *data) {
    const char *name = save.file.c_str();
    const std::size_t length = save.file.size();
    static const struct {
        const char *code, *region;
    } regions[] = {{"BI", "Japan"}, {"BA", "America"}, {"BE", "Europe"}};
    save.region = "Unknown";
    for (const auto &r : regions)
        if (length >= 2 && std::memcmp(name, r.code, 2) == 0) save.region = r.region;
    // Takes up to ten characters after the region code: "BASLUS-01234ABC" gives "SLUS-01234". The
    // length test matters because substr throws when its start lies past the end.
    save.game_id = length > 2 ? save.file.substr(2, 10) : std::string();
    if (data[0] != 'S' || data[1] != 'C') return;
    // The title field is 64 bytes from offset 4 and may fill it with no terminator, so the count
    // is bounded as well as stopped by a zero.
    std::size_t n = 0;
    while (n < 64 && data[4 + n]) ++n;
    save.raw_title.assign(reinterpret_cast<const char *>(data + 4), n);
    save.title = sjis_to_utf8(save.raw_title);
    // 0x11, 0x12 and 0x13 mean one, two and three pictures. Any other value leaves the count at 0,
    // which also keeps the loop below inside the three icon arrays.
    if (data[2] >= 0x11 && data[2] <= 0x13) save.icon_frames = data[2] - 0x10;
    for (uint32_t f = 0; f < save.icon_frames; ++f)
        for (int i = 0; i < 256; ++i) {
            // Two pixels share a byte and the low half comes first: pixel 4 is the low half of
            // byte 2, pixel 5 its high half. The pictures start one frame into the block, after
            // the title frame.
            const uint8_t pair = data[kFrame * (f + 1) + std::size_t(i / 2)];
            // The four-bit pixel picks one of 16 two-byte colours in the palette at 0x60.
            const uint16_t colour = le16(data + 0x60 + 2 * ((i & 1) ? pair >> 4 : pair & 15));
            // Stretches five bits to eight by repeating the top bits at the bottom, so 31 becomes
            // 255, 16 becomes 132 and 0 stays 0.
            const auto widen = [](int c) { return uint8_t(c << 3 | c >> 2); };
            uint8_t *px = save.icons[f] + 4 * i;
            px[0] = widen(colour & 31);
            px[1] = widen(colour >> 5 & 31);
            px[2] = widen(colour >> 10 & 31);
            px[3] = colour ? 0xFF : 0;  // colour 0 is the transparent one
        }
}

// Checks the whole image and lists its saves without changing it. A bad header ends the reading at
// once with no saves; later problems are noted and the reading goes on, so a damaged card can
// still be shown while structure_ok keeps it from being edited.
Card read_card(const std::string &image) {
    Card card;
    const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
    // The size is tested first, so the byte reads after it, here and in the rest of the function,
    // stay inside the image.
    if (image.size() != kImage || bytes[0] != 'M' || bytes[1] != 'C') {
        note(card, "the header frame does not begin with \"MC\"");
        return card;
    }
    if (frame_xor(bytes) != bytes[kFrame - 1]) {
        note(card, "the header frame's checksum is wrong");
        return card;
    }
    card.valid = true;
    bool ok = true;
    // Keeps each entry's state so the chain walk below can look at any block, including ones with
    // a higher number than the save it follows.
    uint8_t state[kDataBlocks];
    for (int e = 0; e < kDataBlocks; ++e) {
        const uint8_t *f = dir_frame(image, e);
        state[e] = f[0];
        if (frame_xor(f) != f[kFrame - 1]) {
            note(card, "directory frame " + std::to_string(e + 1) + " has a wrong checksum");
            ok = false;
        }
        if (f[0] >= kFirst && f[0] <= kLast) {
            // States 0x51 to 0x53 count as used. 0xA0 to 0xA3, formatted or deleted, count as
            // free, so a deleted save's blocks can be taken again.
            card.used_mask = uint16_t(card.used_mask | 1u << e);
        } else if (f[0] >= kFormatted && f[0] <= 0xA3) {
            ++card.free_blocks;
        } else {
            char text[80];
            std::snprintf(text, sizeof text, "block %d has the unknown state 0x%02X", e + 1, f[0]);
            note(card, text);
            ok = false;
        }
    }
    // Sectors the card replaces would make the raw blocks read wrong.
    for (int f = 16; f < 36; ++f) {
        const uint32_t sector = le32(bytes + f * kFrame);
        if (sector != 0xFFFFFFFFu && sector != 0) {
            note(card, "the card replaces broken sectors, which is not supported");
            ok = false;
            break;
        }
    }
    // The save that claimed each block, as an index into card.saves, or -1 for none. It serves to
    // find loops, shared blocks and orphans.
    int owner[kDataBlocks];
    for (int &o : owner) o = -1;
    for (int e = 0; e < kDataBlocks; ++e) {
        if (state[e] != kFirst) continue;
        Save save;
        save.first = e;
        const uint8_t *f = dir_frame(image, e);
        save.file = printable(f + 10, 20);
        save.size = le32(f + 4);
        const std::string name = save.file.empty() ? "block " + std::to_string(e + 1) : save.file;
        save.blocks.push_back(e);
        // The save is not in the list yet, so the present list size is the index it will get when
        // it is pushed at the end of this round.
        owner[e] = int(card.saves.size());
        // Follows the links from the first block. Each step claims a block that had no owner, so
        // the walk ends after at most 15 blocks even on a damaged directory. On a problem the
        // blocks found so far are kept.
        for (int at = e;;) {
            const uint16_t next = le16(dir_frame(image, at) + 8);
            if (next == kNoNext) {
                // A save of one block ends on its first block, which is right. A longer chain has
                // to end on a block marked last.
                if (at != e && state[at] != kLast) {
                    note(card, "the chain of " + name + " ends on a middle block");
                    ok = false;
                }
                break;
            }
            if (at != e && state[at] == kLast) {
                note(card, "the last block of " + name + " points on to another");
                ok = false;
                break;
            }
            // This range test must come before next is used as an index into owner and state.
            if (next >= kDataBlocks) {
                note(card, "the chain of " + name + " points outside the card");
                ok = false;
                break;
            }
            // Tested before the general ownership check, so that a chain returning to itself is
            // named as a loop and not as a clash with another save.
            if (owner[next] == int(card.saves.size())) {
                note(card, "the chain of " + name + " loops back to block " + std::to_string(next + 1));
                ok = false;
                break;
            }
            if (owner[next] >= 0 || (state[next] != kMiddle && state[next] != kLast)) {
                note(card, "the chain of " + name + " runs into block " + std::to_string(next + 1) +
                               ", which is not its own");
                ok = false;
                break;
            }
            owner[next] = int(card.saves.size());
            save.blocks.push_back(next);
            at = next;
        }
        // The listed size has to match the blocks actually reached: a chain of two blocks must be
        // listed with 2 * kBlock bytes. A chain broken off above is usually reported here too.
        if (save.size != save.blocks.size() * kBlock) {
            note(card, name + " is listed with " + std::to_string(save.size) + " bytes but holds " +
                           std::to_string(save.blocks.size()) + " block(s)");
            ok = false;
        }
        read_title(save, block_data(image, e));
        card.saves.push_back(std::move(save));
    }
    // Runs once all chains are followed. A middle or last block still without an owner can be
    // reached from no save.
    for (int e = 0; e < kDataBlocks; ++e)
        if ((state[e] == kMiddle || state[e] == kLast) && owner[e] < 0) {
            note(card, "block " + std::to_string(e + 1) + " is in use but belongs to no save");
            ok = false;
        }
    card.structure_ok = ok;
    return card;
}

// Reads a whole file of at most `limit` bytes; refuses anything else by name.
std::string read_file(const fs::path &path, std::size_t limit, const char *what) {
    // Non-blocking, so a named pipe chosen by mistake cannot hang the launcher.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) refuse("%s: cannot open the %s: %s", path.c_str(), what, std::strerror(errno));
    // The questions go to the open descriptor and not to the path, so the answers belong to the
    // very file that is read below.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse("%s: not a file", path.c_str());
    }
    if (std::size_t(st.st_size) > limit) {
        ::close(fd);
        refuse("%s: %lld bytes is too large for a %s", path.c_str(), (long long)st.st_size, what);
    }
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t got = 0;
    // read may return fewer bytes than asked, so the loop goes on until the size seen at opening
    // is reached. A signal just repeats the call; end of file or an error leaves got short, which
    // is refused below.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (got != bytes.size()) refuse("%s: the %s could not be read whole", path.c_str(), what);
    return bytes;
}

// A card without write bits is read-only by the user's intent, also for root,
// as every writer of the program holds.
bool can_write_in_place(const fs::path &path) {
    // A bare file name has no parent path, so the current folder stands in for it.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) return false;
    return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// draft is what the user edits and disk is what Discard returns to; the card is unsaved while the
// two differ. card is derived from draft and must be renewed through reread whenever draft
// changes. entries and state are the storage behind the pointers service_view hands out.
struct Slot {
    std::string path, message;
    bool loaded = false, writable = false;
    std::string disk, draft;  // the image as on disk and as edited
    Card card;
    uint64_t revision = 0;
    std::vector<LodrenCardEntry> entries;
    LodrenCardState state{};
};

struct Service {
    Slot slots[2];
    std::string backup[2];
    // Shared by both slots, so a number is not given out twice. It starts at 1, which leaves 0 for
    // a slot that has not held a card.
    uint64_t next_revision = 1;
};

// To be called after each change of a draft. It replaces slot.card, so references to its saves are
// dead afterwards, and the new revision makes requests based on the old view fail.
void reread(Service &s, Slot &slot) {
    slot.card = read_card(slot.draft);
    slot.revision = s.next_revision++;
}

Slot &slot_of(Service &s, int32_t card) {
    if (card != 0 && card != 1) refuse("There is no memory card slot %d", card);
    return s.slots[card];
}

// The gate for requests that work on a card's saves or write the card. It requires a loaded card,
// the revision the user was looking at and a sound structure; the helpers behind it rely on that
// and follow chains without checking them again.
Slot &editable(Service &s, const LodrenCardRequest &r) {
    Slot &slot = slot_of(s, r.card);
    if (!slot.loaded) refuse("Memory Card %d holds no card", r.card + 1);
    if (r.revision != slot.revision)
        refuse("Memory Card %d changed since this action was chosen; review it and try again", r.card + 1);
    if (!slot.card.structure_ok)
        refuse("Memory Card %d has errors or unsupported features and cannot be edited", r.card + 1);
    return slot;
}

// The index is a position in the list shown to the user, not a directory entry. It holds for one
// revision, which editable has compared before.
const Save &save_at(const Slot &slot, int card, uint64_t index) {
    if (index >= slot.card.saves.size()) refuse("Memory Card %d has no save at position %" PRIu64, card + 1, index);
    return slot.card.saves[std::size_t(index)];
}

// Lays a save's blocks into the free blocks of `image` as a fresh chain.
void place_save(std::string &image, int card, const uint8_t *name, const std::vector<const uint8_t *> &blocks) {
    const Card target = read_card(image);
    const std::string file = printable(name, 20);
    for (const Save &other : target.saves)
        if (other.file == file) refuse("Memory Card %d already holds %s", card + 1, file.c_str());
    // Lowest entries first, and they need not be neighbours. Since the caller's card has passed
    // editable, an entry outside used_mask is formatted or deleted.
    std::vector<int> free_blocks;
    for (int e = 0; e < kDataBlocks; ++e)
        if (!(target.used_mask & 1u << e)) free_blocks.push_back(e);
    if (free_blocks.size() < blocks.size())
        refuse("Memory Card %d has %zu free block(s); %s needs %zu", card + 1, free_blocks.size(), file.c_str(),
               blocks.size());
    auto *bytes = reinterpret_cast<uint8_t *>(image.data());
    const std::size_t n = blocks.size();
    for (std::size_t k = 0; k < n; ++k) {
        const int at = free_blocks[k];
        std::memcpy(bytes + (at + 1) * kBlock, blocks[k], kBlock);
        uint8_t *f = bytes + (at + 1) * kFrame;
        std::memset(f, 0, kFrame);
        // The first test wins, so a single block is marked first and not last. Three blocks put in
        // free entries 2, 5 and 7 get states 0x51, 0x52 and 0x53 with links 5, 7 and 0xFFFF.
        f[0] = k == 0 ? kFirst : k + 1 == n ? kLast : kMiddle;
        // Size and name belong to the first entry alone. The raw 20 bytes are copied, not the
        // printable form, so the name stays exact.
        if (k == 0) {
            put32(f + 4, uint32_t(n * kBlock));
            std::memcpy(f + 10, name, 20);
        }
        const uint16_t next = k + 1 < n ? uint16_t(free_blocks[k + 1]) : kNoNext;
        f[8] = uint8_t(next);
        f[9] = uint8_t(next >> 8);
        seal(f);
    }
}

std::vector<const uint8_t *> blocks_of(const std::string &image, const Save &save) {
    std::vector<const uint8_t *> out;
    for (int b : save.blocks) out.push_back(block_data(image, b));
    return out;
}

// Builds a single-save file: one directory frame, then the blocks in chain order. The order
// replaces the links, so a save from scattered blocks comes out joined and place_save can lay it
// out anew on another card.
std::string mcs_of(const std::string &image, const Save &save) {
    std::string out(kFrame, '\0');
    auto *f = reinterpret_cast<uint8_t *>(out.data());
    f[0] = kFirst;
    put32(f + 4, uint32_t(save.blocks.size() * kBlock));
    // The link is set to 0xFFFF because the entry numbers of the source card mean nothing in a
    // file of its own.
    f[8] = f[9] = 0xFF;
    std::memcpy(f + 10, dir_frame(image, save.first) + 10, 20);
    seal(f);
    for (const uint8_t *block : blocks_of(image, save)) out.append(reinterpret_cast<const char *>(block), kBlock);
    return out;
}

void import_mcs(std::string &image, int card, const fs::path &path) {
    const std::string mcs = read_file(path, kMcsMax, "single save");
    const auto *f = reinterpret_cast<const uint8_t *>(mcs.data());
    // Must stay ahead of the checks that follow, which read the frame through f.
    if (mcs.size() < kFrame)
        refuse("%s: truncated single save: %zu bytes, no whole directory frame", path.c_str(), mcs.size());
    if (frame_xor(f) != f[kFrame - 1] || f[0] != kFirst)
        refuse("%s: not a single save (its directory frame is damaged)", path.c_str());
    const uint32_t size = le32(f + 4);
    // Zero is tested apart because it would pass the remainder test. The bound of 15 blocks keeps
    // the block list within what a card can hold.
    if (size == 0 || size % kBlock || size > kDataBlocks * kBlock)
        refuse("%s: the save's size of %u bytes is no whole number of 1 to 15 blocks", path.c_str(), size);
    if (f[10] == 0) refuse("%s: the save has no file name", path.c_str());
    const std::size_t held = mcs.size() - kFrame;
    if (held < size)
        refuse("%s: truncated single save: %u bytes of blocks announced, %zu present", path.c_str(), size, held);
    // held is at least size by now, so the subtraction cannot wrap around.
    if (held > size) refuse("%s: %zu bytes follow the save's %u bytes of blocks", path.c_str(), held - size, size);
    std::vector<const uint8_t *> blocks;
    // These pointers lead into mcs, which has to live until place_save has copied the blocks.
    for (std::size_t at = 0; at < size; at += kBlock) blocks.push_back(f + kFrame + at);
    place_save(image, card, f + 10, blocks);
}

// Changes only the state and checksum of each entry in the chain. Name, links and block contents
// stay until a later save takes the blocks.
void delete_save(std::string &image, const Save &save) {
    auto *bytes = reinterpret_cast<uint8_t *>(image.data());
    for (int b : save.blocks) {
        uint8_t *f = bytes + (b + 1) * kFrame;
        f[0] = uint8_t(f[0] - kFirst + kDeletedFirst);  // 0x51..0x53 become 0xA1..0xA3
        seal(f);
    }
}

// Network file systems by their statfs magic: a backup there is not local.
bool is_network_fs(long type) {
    static const long kinds[] = {0x6969,     0x517B,     (long)0xFF534D42, (long)0xFE534D42, 0x5346414F,
                                 0x6B414653, 0x73757245, 0x01021997,       0x00C36400,       0x564C};
    for (long k : kinds)
        if (type == k) return true;
    return false;
}

// Returns the device number of the folder's file system, by which back_up tells whether two
// folders share one. It runs when a folder is chosen and again before each write, since a folder
// may have vanished in between.
dev_t check_backup_folder(const std::string &folder, const char *which) {
    if (folder.empty())
        refuse(
            "Choose the %s backup folder first: saving needs backups in two folders on two different local file "
            "systems",
            which);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        refuse("%s: the %s backup folder is missing", folder.c_str(), which);
    struct statfs fsinfo {};
    if (::statfs(folder.c_str(), &fsinfo) != 0 || is_network_fs(long(fsinfo.f_type)))
        refuse("%s: the %s backup folder is not on a local file system", folder.c_str(), which);
    return st.st_dev;
}

std::string hex_sha256(const std::string &bytes) {
    uint8_t digest[32];
    lodrenui_sha256_compute(bytes.data(), bytes.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A file that is missing, unreadable or too large counts as not holding the bytes, so store_backup
// goes on to write it.
bool file_holds(const fs::path &path, const std::string &bytes) {
    try {
        return read_file(path, kImage, "backup") == bytes;
    } catch (const Refusal &) {
        return false;
    }
}

// One version in one folder: an identical file already there is reused,
// anything else under the name is replaced; either way it is read back.
void store_backup(const std::string &folder, const fs::path &card, const std::string &image) {
    // The digest in the name gives each version its own file: one card saved with three different
    // contents leaves three backups, while the same contents meet the same name again.
    const fs::path target = fs::path(folder) / (card.stem().string() + "-" + hex_sha256(image) + ".mcd");
    if (file_holds(target, image)) return;
    std::string error;
    if (!psx::atomic_write_file(target, image, &error))
        refuse("%s: the backup could not be written (%s); the card file is unchanged", target.c_str(), error.c_str());
    if (!file_holds(target, image))
        refuse("%s: the backup reads back differently; the card file is unchanged", target.c_str());
}

// Puts the version on disk, and the draft if it differs, in both folders. It must finish before
// the card itself is written, since any failure here refuses the save with the card file
// untouched.
void back_up(Service &s, const Slot &slot, const fs::path &destination) {
    const dev_t primary = check_backup_folder(s.backup[0], "primary");
    const dev_t secondary = check_backup_folder(s.backup[1], "secondary");
    if (primary == secondary)
        refuse(
            "The backup folders %s and %s are on the same file system; choose folders on two different local "
            "file systems",
            s.backup[0].c_str(), s.backup[1].c_str());
    for (const std::string &folder : s.backup) {
        store_backup(folder, slot.path, slot.disk);
        // The draft is filed under the destination's name, which for Save Card As differs from the
        // name of the card that was opened.
        if (slot.draft != slot.disk) store_backup(folder, destination, slot.draft);
    }
}

void check_draft(const Slot &slot, int card) {
    const Card checked = read_card(slot.draft);
    if (!checked.valid || !checked.structure_ok)
        refuse("Memory Card %d's draft fails its check (%s); nothing was written", card + 1, checked.problem.c_str());
}

// The order matters: check the draft, make sure the file is still the one that was opened, back
// up, then write and read back. The revision stays as it was because the draft does not change.
void save_in_place(Service &s, Slot &slot, int card) {
    if (!can_write_in_place(slot.path))
        refuse("%s: the card file cannot be written in place; use Save Card As", slot.path.c_str());
    check_draft(slot, card);
    // Another program may have written the card since it was opened.
    if (read_file(slot.path, kImage, "memory card") != slot.disk)
        refuse("%s: the card file changed on disk since it was opened; use Refresh or Save Card As", slot.path.c_str());
    back_up(s, slot, slot.path);
    std::string error;
    if (!psx::atomic_write_file(slot.path, slot.draft, &error))
        refuse("%s: the card could not be written (%s); the file is unchanged", slot.path.c_str(), error.c_str());
    slot.disk = slot.draft;
    if (read_file(slot.path, kImage, "memory card") != slot.draft)
        refuse("%s: the written card reads back differently", slot.path.c_str());
}

void save_as(Service &s, Slot &slot, int card, const fs::path &target) {
    if (target.empty() || target.filename().empty()) refuse("Save Card As needs a file name");
    struct stat st {};
    // lstat looks at the name itself, so even a symbolic link that leads nowhere counts as an
    // existing file.
    if (::lstat(target.c_str(), &st) == 0)
        refuse("%s: the file already exists; Save Card As never replaces a file", target.c_str());
    check_draft(slot, card);
    back_up(s, slot, target);
    // The memory-card publish: a temporary beside it, never over a file that appeared meanwhile.
    const PlatFilePart part{slot.draft.data(), slot.draft.size()};
    static unsigned sequence = 0;
    if (plat_publish_file(target.c_str(), &part, 1, &sequence, 0) != 0) {
        // The name may have been taken after the lstat above, while the backups were written;
        // publishing reports that as EEXIST.
        if (errno == EEXIST) refuse("%s: the file already exists; Save Card As never replaces a file", target.c_str());
        refuse("%s: the card could not be written: %s", target.c_str(), std::strerror(errno));
    }
    // From here on the slot belongs to the new file, and a later Save writes there. This happens
    // only after publishing succeeded, so a failure leaves the slot on its old file.
    slot.path = target.string();
    slot.disk = slot.draft;
    slot.writable = can_write_in_place(target);
}

void open_card(Service &s, int card, const std::string &path) {
    Slot &slot = s.slots[card];
    try {
        if (path.empty()) refuse("No card file was given");
        // The image is read and measured before the slot is touched, so a failed open leaves a
        // loaded card and its unsaved changes in place.
        std::string image = read_file(path, kImage, "memory card");
        if (image.size() != kImage)
            refuse("%s: %zu bytes is no memory card image (a card holds %zu)", path.c_str(), image.size(), kImage);
        slot.path = path;
        slot.message.clear();
        slot.loaded = true;
        slot.writable = can_write_in_place(path);
        slot.disk = image;
        slot.draft = std::move(image);
        reread(s, slot);
    } catch (const Refusal &refusal) {
        // A slot without a card shows why and keeps the attempted file.
        if (!slot.loaded) {
            slot.path = path;
            slot.message = refusal.text;
        }
        throw;
    }
}

void perform(Service &s, const LodrenCardRequest &r) {
    // The copy matters when r.path is a pointer obtained from service_view, because assigning
    // slot.path may free the text it points to.
    const std::string path = r.path ? r.path : "";
    if (r.confirmed != 0 && r.confirmed != 1) refuse("A card request's confirmation is %d, not 0 or 1", r.confirmed);
    const auto need_confirmed = [&](const char *what) {
        if (r.confirmed != 1) refuse("%s needs the user's confirmation", what);
    };
    switch (r.op) {
        case LODREN_CARD_OP_OPEN:
            // Called for its range check alone, as open_card indexes the slots directly.
            slot_of(s, r.card);
            open_card(s, r.card, path);
            return;
        case LODREN_CARD_OP_DISCARD: {
            need_confirmed("Discarding changes");
            Slot &slot = slot_of(s, r.card);
            if (!slot.loaded) refuse("Memory Card %d holds no card", r.card + 1);
            // Discard makes its own checks instead of using editable, so a sound structure is not
            // required of the card.
            if (r.revision != slot.revision)
                refuse("Memory Card %d changed since this action was chosen; review it and try again", r.card + 1);
            slot.draft = slot.disk;
            reread(s, slot);
            return;
        }
        case LODREN_CARD_OP_COPY: {
            Slot &source = editable(s, r);
            const Save &save = save_at(source, r.card, r.index);
            LodrenCardRequest onto = r;
            onto.card = r.target_card;
            Slot &target = slot_of(s, r.target_card);
            // The request carries one revision, that of the source. The target is given its own
            // current number, so editable tests it just for a loaded card with a sound structure.
            onto.revision = target.revision;
            editable(s, onto);
            // The edit is made on a copy and moved into the draft once it has succeeded, so a
            // refusal midway leaves the draft as it was. Import and delete work the same way.
            std::string image = target.draft;
            place_save(image, r.target_card, dir_frame(source.draft, save.first) + 10, blocks_of(source.draft, save));
            target.draft = std::move(image);
            reread(s, target);
            return;
        }
        case LODREN_CARD_OP_DELETE: {
            need_confirmed("Deleting a save");
            Slot &slot = editable(s, r);
            std::string image = slot.draft;
            delete_save(image, save_at(slot, r.card, r.index));
            slot.draft = std::move(image);
            reread(s, slot);
            return;
        }
        case LODREN_CARD_OP_IMPORT: {
            Slot &slot = editable(s, r);
            if (path.empty()) refuse("No single-save file was given");
            std::string image = slot.draft;
            import_mcs(image, r.card, path);
            slot.draft = std::move(image);
            reread(s, slot);
            return;
        }
        case LODREN_CARD_OP_EXPORT: {
            Slot &slot = editable(s, r);
            const Save &save = save_at(slot, r.card, r.index);
            if (path.empty()) refuse("No file was given for the export");
            std::string error;
            if (!psx::atomic_write_file(path, mcs_of(slot.draft, save), &error))
                refuse("%s: the save could not be exported (%s)", path.c_str(), error.c_str());
            return;
        }
        case LODREN_CARD_OP_SAVE:
            need_confirmed("Saving a card");
            save_in_place(s, editable(s, r), r.card);
            return;
        case LODREN_CARD_OP_SAVE_AS:
            need_confirmed("Saving a card");
            save_as(s, editable(s, r), r.card, path);
            return;
        case LODREN_CARD_OP_SET_BACKUP_PRIMARY:
        case LODREN_CARD_OP_SET_BACKUP_SECONDARY: {
            const bool secondary = r.op == LODREN_CARD_OP_SET_BACKUP_SECONDARY;
            if (path.empty()) refuse("No backup folder was given");
            const std::string folder = fs::absolute(path).lexically_normal().string();
            check_backup_folder(folder, secondary ? "secondary" : "primary");
            // The bool serves as index: primary goes to 0, secondary to 1. Whether the two folders
            // lie on different file systems is checked at saving, so they can be set in either
            // order.
            s.backup[secondary] = folder;
            return;
        }
    }
    refuse("Unknown card request %d", r.op);
}

// Gives null when memory runs out instead of throwing; service_view and service_request both
// accept such a handle and report failure.
void *service_create() { return new (std::nothrow) Service; }
void service_destroy(void *handle) { delete static_cast<Service *>(handle); }

// Rebuilds the slot's view at each call. The strings and lists behind it belong to the slot, so
// the result holds until the next view of the same card or the next request that changes it, and
// must be copied to be kept longer.
const LodrenCardState *service_view(void *handle, int32_t card) {
    if (!handle || (card != 0 && card != 1)) return nullptr;
    Slot &slot = static_cast<Service *>(handle)->slots[card];
    slot.entries.clear();
    if (slot.loaded)
        for (const Save &save : slot.card.saves) {
            LodrenCardEntry e{};
            e.file = save.file.c_str();
            e.title = save.title.c_str();
            e.region = save.region.c_str();
            e.game_id = save.game_id.c_str();
            e.raw_title = save.raw_title.c_str();
            e.size = save.size;
            e.block_count = uint32_t(save.blocks.size());
            e.icon_frames = save.icon_frames;
            std::memcpy(e.icons, save.icons, sizeof e.icons);
            slot.entries.push_back(e);
        }
    LodrenCardState &st = slot.state;
    st = LodrenCardState{};
    // An empty path becomes null. After a failed open of an empty slot it names the attempted
    // file, with the reason in message, while loaded stays false.
    st.path = slot.path.empty() ? nullptr : slot.path.c_str();
    st.message = slot.message.c_str();
    st.problem = slot.loaded ? slot.card.problem.c_str() : "";
    st.loaded = slot.loaded;
    st.valid = slot.loaded && slot.card.valid;
    st.structure_ok = slot.loaded && slot.card.structure_ok;
    st.writable = slot.loaded && slot.writable;
    st.dirty = slot.loaded && slot.draft != slot.disk;
    st.free_blocks = slot.loaded ? slot.card.free_blocks : 0;
    st.used_mask = slot.loaded ? slot.card.used_mask : 0;
    st.revision = slot.revision;
    st.save_count = slot.entries.size();
    // Taken after the last push_back, which could have moved the array.
    st.saves = slot.entries.data();
    return &st;
}

// Returns 1 on success and 0 on failure. Refusals and standard exceptions, such as running out of
// memory, end here as text, so they do not cross the function table. The text is cut to fit
// error_size and stays terminated.
int32_t service_request(void *handle, const LodrenCardRequest *r, char *error, size_t error_size) {
    std::string reason;
    try {
        if (!handle || !r) refuse("No card service or no request");
        perform(*static_cast<Service *>(handle), *r);
        return 1;
    } catch (const Refusal &refusal) {
        reason = refusal.text;
    } catch (const std::exception &e) {
        reason = e.what();
    }
    if (error && error_size) std::snprintf(error, error_size, "%s", reason.c_str());
    return 0;
}

// Null means a bad argument or that no folder is chosen yet. The pointer holds until that folder
// is set again or the service is destroyed.
const char *service_backup_folder(void *handle, int32_t secondary) {
    if (!handle || (secondary != 0 && secondary != 1)) return nullptr;
    const std::string &folder = static_cast<Service *>(handle)->backup[secondary];
    return folder.empty() ? nullptr : folder.c_str();
}

// Filled by position, so the order here has to follow the members of LodrenCardService.
const LodrenCardService kTable = {
    1, service_create, service_destroy, service_view, service_request, service_backup_folder};

}  // namespace

const LodrenCardService *card_service_table() { return &kTable; }
