// The chosen media and what the launcher thinks of it: cartridge ROMs are
// fingerprinted here, discs are judged by the host's verifier; the discs of
// a multi-disc set are kept in line with the choice.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bounded_file.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_text_util.h"
#include "lodrenui_hash.h"
#include "plat_path.h"

namespace {

using launcher_util::copy_cut;
using launcher_util::disc_media;
using launcher_util::empty;
using launcher_util::opens_for_reading;

// Appends while the text and its terminator still fit, cut to the room left.
void append_cut(char *buffer, std::size_t capacity, const char *piece) {
    // One byte of room is kept for the terminator: with capacity 8 and 7 characters already in
    // place nothing more goes in. The buffer must hold a terminated string beforehand, so callers
    // set its first byte to zero before the first piece.
    const std::size_t used = std::strlen(buffer);
    if (!piece || used + 1 >= capacity) return;
    copy_cut(buffer + used, capacity - used, piece);
}

// Formats twice: the first pass only measures, the second writes into a string one byte longer,
// because snprintf also writes a terminator. The resize then drops that byte from the text. An
// empty result and a formatting error both give an empty string. The arguments go through C
// varargs, so strings must be passed as char pointers, hence the c_str() calls at the callers.
template <typename... Args>
std::string format(const char *pattern, Args... args) {
    const int needed = std::snprintf(nullptr, 0, pattern, args...);
    if (needed <= 0) return {};
    std::string text(std::size_t(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.resize(std::size_t(needed));
    return text;
}

// Used for hex digests, whose letters may come in either case. A null equals nothing, not even
// another null.
bool equal_ci(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends when either string runs out, so this holds only if both ended together: "ab"
    // against "abc" compares the terminator with 'c' and fails.
    return *a == *b;
}

// Both separators count on every platform, so "C:\games/a.bin" gives "a.bin"; a path that ends in
// a separator gives an empty name. The result points into the path that was passed in and lives
// only as long as it does.
const char *file_name_part(const char *path) {
    if (!path) return "";
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The file name without its last extension, lower-cased, whole; a name
// whose only dot leads keeps it.
std::string stem_of(const char *path) {
    std::string name = file_name_part(path);
    // Only the last dot counts: "Game v1.1.cue" becomes "game v1.1", while ".cue" stays whole.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

const char *noun_of(const LauncherModel *m) { return empty(m->media_noun) ? "ROM" : m->media_noun; }
const char *title_of(const LauncherModel *m) { return empty(m->title) ? "This game" : m->title; }

// The guard for indexing the roster and the arrays per slot; slot_number does not check for itself
// and relies on its callers having done so.
bool slot_in_range(const LauncherModel *m, int index) {
    return m->disc_roster && index >= 0 && index < m->disc_count;
}

// The number shown to the player and found in file names, as opposed to the slot index. A roster
// entry without a positive number counts by position, so index 2 becomes disc 3.
int slot_number(const LauncherModel *m, int index) {
    const int number = m->disc_roster[index].disc_number;
    return number > 0 ? number : index + 1;
}

// A path the user gave for the slot wins over the one in the roster. The result is never null, but
// it may point into the model's own buffers, so callers that go on to change the model copy it
// first.
const char *slot_path(const LauncherModel *m, int index) {
    if (!slot_in_range(m, index)) return "";
    if (m->disc_user_paths[index][0]) return m->disc_user_paths[index];
    const char *path = m->disc_roster[index].path;
    return path ? path : "";
}

bool any_accepted_dump(const LauncherModel *m) {
    if (!m->known_dumps) return false;
    for (int i = 0; i < m->known_dump_count; ++i)
        if (m->known_dumps[i].accepted) return true;
    return false;
}

// True when the build itself names a digest, apart from the table of known dumps. An empty list
// counts as not given.
bool top_level_given(const LauncherModel *m) {
    return m->build_rom_crc32_valid || (m->build_rom_sha256 && m->build_rom_sha256_count > 0) ||
           (m->build_rom_sha1 && m->build_rom_sha1_count > 0);
}

// Writes lower-case digits, high half first: the byte 0xAF becomes "af". The CRC32 text is
// upper-case instead, which is why digests are compared without regard to case.
std::string hex_of(const uint8_t *bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// Words for what the game accepts, used in verdict messages and in the report. Accepted dumps are
// joined with "or", each with just one digest, in the order SHA-256, SHA-1, CRC32. The text is
// empty when neither the dumps nor the build ask for anything.
std::string requirement_text(const LauncherModel *m) {
    std::string text;
    bool first = true;
    for (int i = 0; m->known_dumps && i < m->known_dump_count; ++i) {
        const LodrenLauncherCKnownDump &dump = m->known_dumps[i];
        if (!dump.accepted) continue;
        text += first ? "" : " or ";
        first = false;
        text += empty(dump.label) ? "the supported ROM" : dump.label;
        if (!empty(dump.sha256))
            text += format(" (SHA-256 %s)", dump.sha256);
        else if (!empty(dump.sha1))
            text += format(" (SHA-1 %s)", dump.sha1);
        else if (!empty(dump.crc32))
            text += format(" (CRC32 %s)", dump.crc32);
    }
    // Still true only if no accepted dump was listed; then the build's own digests stand in. Of a
    // digest list only the first entry is named, although judge_file accepts a match with any
    // entry.
    if (first) {
        if (m->build_rom_sha256 && m->build_rom_sha256_count > 0)
            text = "the ROM it was built from (SHA-256 " + hex_of(m->build_rom_sha256[0], 32) + ")";
        else if (m->build_rom_sha1 && m->build_rom_sha1_count > 0 && m->build_rom_sha1[0])
            text = format("the ROM it was built from (SHA-1 %s)", m->build_rom_sha1[0]);
        else if (m->build_rom_crc32_valid)
            text = format("the ROM it was built from (CRC32 %08X)", unsigned(m->build_rom_crc32));
    }
    if (text.size() > 639) text.resize(639);
    return text;
}

// Goes by the leading bytes, not by the file's extension, and returns null when none of the known
// beginnings fits. Each size test comes before the bytes it covers are read, so very short files
// are fine.
const char *archive_kind(const uint8_t *data, std::size_t size) {
    if (size > 3 && data[0] == 'P' && data[1] == 'K' &&
        ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6) || (data[2] == 7 && data[3] == 8)))
        return "ZIP";
    if (size >= 6) {
        static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
        static const uint8_t kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
        if (std::memcmp(data, k7z, 6) == 0) return "7-Zip";
        if (std::memcmp(data, kRar, 6) == 0) return "RAR";
    }
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) return "gzip";
    return nullptr;
}

// A dump matches when it gives a digest and every one it gives agrees.
bool dump_matches(const LodrenLauncherCKnownDump &dump, const LauncherModel *m) {
    // The order must stay the same in both arrays, as entries are compared by position. The
    // computed texts must already be in the model. A dump giving a matching SHA-256 but a
    // different CRC32 does not match, and one without digests matches nothing.
    const char *given[3] = {dump.sha256, dump.sha1, dump.crc32};
    const char *computed[3] = {m->media_sha256_hex, m->media_sha1_hex, m->media_crc32_hex};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (empty(given[i])) continue;
        any = true;
        if (!equal_ci(given[i], computed[i])) return false;
    }
    return any;
}

// Turns the digests into a verdict and a message. judge_file must have filled the hex texts and
// the three match flags before. Verdicts: 1 verified, 2 nothing to check against, 3 a known dump
// but not an accepted one, 4 unknown although something is expected, 5 an archive.
void judge_cartridge(LauncherModel *m, const uint8_t *data, std::size_t size) {
    const bool given = top_level_given(m);
    // Each kind of digest the build gives has to match, and a kind it does not give is passed
    // over. With a CRC32 and a SHA-1 list given, crc_match and sha1_match must both be set, while
    // the missing SHA-256 list does not matter.
    const bool agree = given && (!m->build_rom_crc32_valid || m->crc_match) &&
                       (!(m->build_rom_sha256 && m->build_rom_sha256_count > 0) || m->sha256_match) &&
                       (!(m->build_rom_sha1 && m->build_rom_sha1_count > 0) || m->sha1_match);

    const LodrenLauncherCKnownDump *best = nullptr;
    for (int i = 0; m->known_dumps && i < m->known_dump_count; ++i) {
        const LodrenLauncherCKnownDump &dump = m->known_dumps[i];
        if (!dump_matches(dump, m)) continue;
        // The first match stands unless it is not accepted and a later one is. If entries 0 and 2
        // both match and only entry 2 is accepted, entry 2 wins, and table order cannot turn a
        // good file into a wrong one.
        if (!best || (!best->accepted && dump.accepted)) best = &dump;
    }
    if (best && !empty(best->label)) copy_cut(m->media_identified_as, best->label);

    // Without any expectation a file cannot be called wrong, so verdicts 3 and 4 become 2.
    const bool expects = given || any_accepted_dump(m);
    const char *archive = nullptr;
    // The archive test comes after the digest tests, so a file whose digests match is not turned
    // down for how it begins. From here on, best is set whenever the verdict is 3, and archive
    // whenever it is 5; the messages below rely on that.
    if (agree)
        m->media_verdict = 1;
    else if (best)
        m->media_verdict = best->accepted ? 1 : expects ? 3 : 2;
    else if ((archive = archive_kind(data, size)))
        m->media_verdict = 5;
    else
        m->media_verdict = expects ? 4 : 2;

    char *message = m->media_verdict_message;
    const std::size_t room = sizeof m->media_verdict_message;
    message[0] = '\0';
    const std::string needs = requirement_text(m);
    if (m->media_verdict == 3) {
        append_cut(message, room,
                   format("This is %s. %s needs %s.", empty(best->label) ? "a different ROM" : best->label,
                          title_of(m), needs.c_str())
                       .c_str());
        if (!empty(best->note)) append_cut(message, room, format(" %s", best->note).c_str());
    } else if (m->media_verdict == 4) {
        // The host's callback may describe an unknown file in up to 256 bytes. The last byte is
        // set to zero after the call, so a description that fills the buffer still ends. A
        // callback that returns false or leaves the text empty leads to the general sentence.
        char description[256] = {};
        if (m->rom_identify && m->rom_identify(m->rom_identify_user, data, size, description) && description[0]) {
            description[255] = '\0';
            append_cut(message, room,
                       format("This file matches no known dump. %s %s needs %s.", description, title_of(m),
                              needs.c_str())
                           .c_str());
        } else {
            append_cut(message, room,
                       format("This file matches no known dump: it may be another revision or region, a hack, a "
                              "translation or a bad dump. %s needs %s.",
                              title_of(m), needs.c_str())
                           .c_str());
        }
    } else if (m->media_verdict == 5) {
        append_cut(message, room,
                   format("This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                          archive, noun_of(m), noun_of(m))
                       .c_str());
    }
    // The game's own note follows only where a different file is needed, not after the archive
    // message.
    if ((m->media_verdict == 3 || m->media_verdict == 4) && !empty(m->rom_mismatch_note))
        append_cut(message, room, format(" %s", m->rom_mismatch_note).c_str());
}

// Verdict 6 is for files that gave no usable bytes; the digest texts stay empty, as set_rom
// cleared them.
void unreadable(LauncherModel *m, const char *sentence) {
    m->media_verdict = 6;
    copy_cut(m->media_verdict_message, sentence);
}

// Reads, fingerprints and judges the chosen file (the steps after the choice).
void judge_file(LauncherModel *m) {
    std::FILE *file = psx::open_bounded_file(m->media_path, SIZE_MAX);
    struct stat info {};
    // A folder opens here but is no file.
    if (file && (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode))) {
        std::fclose(file);
        file = nullptr;
    }
    // For discs the verdict stays at 0 on failure, as what is wrong with a disc is left to the
    // disc fields.
    if (!file) {
        if (!disc_media(m)) unreadable(m, "This file could not be opened. It may have been moved or deleted.");
        return;
    }
    // Stays -1 when the seek fails, which tells a file that cannot be measured from an empty one.
    // Past the check below the size is positive, so the casts to an unsigned type hold.
    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = int64_t(ftello(file));
    std::rewind(file);
    if (size <= 0) {
        if (!disc_media(m)) unreadable(m, size == 0 ? "This file is empty." : "This file could not be read.");
        std::fclose(file);
        return;
    }
    // The size of the whole file, before a header is taken off. 4194304 bytes read as "4.00 MB (32
    // Mbit)", since 131072 bytes make one Mbit.
    copy_cut(m->media_size_text,
             format("%.2f MB (%ld Mbit)", double(size) / 1048576.0, long(size / 131072)).c_str());
    // Discs are never read here: the host's verifier judges them.
    if (disc_media(m)) {
        std::fclose(file);
        return;
    }

    // Not zero-filled first: the read fills it, and a large ROM would pay twice.
    const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::size_t(size)]);
    // A failed allocation leaves bytes null and is reported like a short read. Nothing is
    // fingerprinted from part of a file, as its digests would name some other dump.
    const bool read_whole = bytes && std::fread(bytes.get(), 1, std::size_t(size), file) == std::size_t(size);
    std::fclose(file);
    if (!read_whole) {
        unreadable(m, "This file could not be read.");
        return;
    }

    // Copier headers are not part of the dump.
    std::size_t skip = size % 1024 == 512 ? 512 : 0;
    // An iNES header is 16 bytes and takes precedence over the 512 found by size. A file of 524800
    // bytes leaves 512 over when divided by 1024, so 524288 bytes are hashed. The size test also
    // ensures that the four bytes compared exist and that something is left after the header.
    if ((size > 16 || skip) && std::memcmp(bytes.get(), "NES\x1A", 4) == 0) skip = 16;
    const uint8_t *data = bytes.get() + skip;
    const std::size_t length = std::size_t(size) - skip;

    const uint32_t crc = lodrenui_crc32_compute(data, length);
    copy_cut(m->media_crc32_hex, format("%08X", unsigned(crc)).c_str());
    uint8_t sha256[32];
    lodrenui_sha256_compute(data, length, sha256);
    copy_cut(m->media_sha256_hex, hex_of(sha256, 32).c_str());
    uint8_t sha1[20];
    lodrenui_sha1_compute(data, length, sha1);
    lodrenui_sha1_hex(sha1, m->media_sha1_hex);

    // The build's CRC32 is a number, its SHA-256 entries are 32 raw bytes and its SHA-1 entries
    // are hex text, hence three ways to compare. The loops only ever set their flags; set_rom has
    // to clear them before.
    m->crc_match = m->build_rom_crc32_valid && m->build_rom_crc32 == crc;
    for (int64_t i = 0; m->build_rom_sha256 && i < m->build_rom_sha256_count; ++i)
        if (std::memcmp(m->build_rom_sha256[i], sha256, 32) == 0) m->sha256_match = 1;
    for (int64_t i = 0; m->build_rom_sha1 && i < m->build_rom_sha1_count; ++i)
        if (equal_ci(m->build_rom_sha1[i], m->media_sha1_hex)) m->sha1_match = 1;
    judge_cartridge(m, data, length);
}

// Brings the selected slot in line with media_path after a choice. Without a roster there is no
// selection (-1) and the setting is 0.
void sync_disc_set(LauncherModel *m) {
    if (m->disc_count <= 0 || !m->disc_roster) {
        m->disc_selected = -1;
        m->settings.disc_index = 0;
        return;
    }
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
    if (m->media_path[0]) {
        // The stem ignores folder, case and extension, so "Game (Disc 2).cue" and "game (disc
        // 2).bin" count as the same disc. The first slot that fits is taken.
        const std::string stem = stem_of(m->media_path);
        int found = -1;
        for (int i = 0; i < m->disc_count && found < 0; ++i) {
            const char *path = slot_path(m, i);
            if (!*path) continue;
            if (std::strcmp(path, m->media_path) == 0 || stem_of(path) == stem) found = i;
        }
        // A file that fits no slot becomes the user's path for the selected slot, overriding the
        // roster there. The selection was put in range above, so it can index the array.
        if (found >= 0)
            m->disc_selected = found;
        else if (m->media_selected)
            plat_path_copy(m->disc_user_paths[m->disc_selected], m->media_path);
    }
    // The setting holds the disc's number, not its slot index: slot 0 without a number of its own
    // is stored as 1.
    m->settings.disc_index = slot_number(m, m->disc_selected);
}

// The texts come from the host in fixed arrays that may be full to the last byte. They are copied
// whole and ended by force before copy_cut, which reads up to a terminator.
void copy_identity(LauncherModel *m, const LodrenLauncherCDiscVerify &id) {
    char serial[16], region[8], fingerprint[65], note[160];
    std::memcpy(serial, id.serial, sizeof serial);
    std::memcpy(region, id.region, sizeof region);
    std::memcpy(fingerprint, id.fingerprint, sizeof fingerprint);
    std::memcpy(note, id.note, sizeof note);
    serial[15] = region[7] = fingerprint[64] = note[159] = '\0';
    copy_cut(m->disc_serial, serial);
    copy_cut(m->disc_region, region);
    m->disc_iso_header_ok = id.identified ? 1 : 0;
    m->disc_unread = id.unread ? 1 : 0;
    m->disc_verdict = id.verdict;
    m->disc_track_count = id.detail;
    m->disc_netplay_ok = id.netplay_ok;
    copy_cut(m->disc_fingerprint, fingerprint);
    copy_cut(m->disc_message, note);
}

void refresh_disc_identity(LauncherModel *m) {
    // Cleared before the early returns, so no identity of an earlier disc remains when nothing is
    // chosen or the verifier fails.
    m->disc_serial[0] = m->disc_region[0] = m->disc_fingerprint[0] = m->disc_message[0] = '\0';
    m->disc_iso_header_ok = m->disc_unread = 0;
    m->disc_verdict = m->disc_track_count = m->disc_netplay_ok = 0;
    if (!m->media_selected) return;
    if (m->disc_verify) {
        // Starts zeroed, so fields the verifier leaves alone reach the model as zero or empty
        // text.
        LodrenLauncherCDiscVerify id{};
        // A verifier that fails leaves the disc unjudged: passing it off as
        // an accepted disc would let an unread image through to PLAY.
        if (!m->disc_verify(m->media_path, &id)) return;
        copy_identity(m, id);
        if (id.regional) {
            m->mods_locked = 1;
            m->exit_request = 2;
        }
        return;
    }
    // Asked only when the host has no verifier; m->system must be set by then. If it gives no
    // answer, the fixed values below are used.
    if (m->system->media_identify) {
        LodrenLauncherCDiscVerify id{};
        if (m->system->media_identify(m, &id)) {
            copy_identity(m, id);
            return;
        }
    }
    copy_cut(m->disc_serial, "SLUS-00000");
    copy_cut(m->disc_region, empty(m->subtitle) ? "NTSC-U" : m->subtitle);
    m->disc_iso_header_ok = 1;
    m->disc_verdict = 1;
}

// Nothing is at the path (a link to nothing counts as nothing).
bool path_missing(const char *path) {
    struct stat info {};
    // Other errors, such as a folder that may not be entered, do not count as missing: the file
    // may well be there.
    return ::stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The source path with every "<word><separator><from>" not followed by a
// digit turned into "<word><separator><to>"; the count of replacements.
int rewrite_disc_number(const std::string &source, const char *word, const char *separator, int from, int to,
                        std::string *out) {
    // The word has to be passed in lower case, since only the source side is lowered for the
    // comparison. With word "disc", separator " ", from 1 and to 2, "Game (Disc 1)/Game (Disc
    // 1).cue" becomes "Game (Disc 2)/Game (Disc 2).cue" and the count is 2.
    const std::string number = std::to_string(from);
    const std::size_t word_length = std::strlen(word), separator_length = std::strlen(separator);
    const std::size_t token_length = word_length + separator_length + number.size();
    int count = 0;
    out->clear();
    std::size_t at = 0;
    while (at < source.size()) {
        bool hit = at + token_length <= source.size();
        for (std::size_t i = 0; hit && i < word_length; ++i)
            hit = std::tolower(static_cast<unsigned char>(source[at + i])) == word[i];
        hit = hit && source.compare(at + word_length, separator_length, separator) == 0 &&
              source.compare(at + word_length + separator_length, number.size(), number) == 0;
        // Keeps "Disc 10" from being read as disc 1 followed by a zero.
        if (hit && at + token_length < source.size())
            hit = !std::isdigit(static_cast<unsigned char>(source[at + token_length]));
        if (!hit) {
            out->push_back(source[at++]);
            continue;
        }
        // Word and separator are taken from the source, so the spelling "DISC" survives, which
        // matters where file names are case-sensitive.
        out->append(source, at, word_length + separator_length);
        out->append(std::to_string(to));
        at += token_length;
        ++count;
    }
    return count;
}

}  // namespace

// The one way a choice enters the model: it stores the path, clears what was known of the last
// file, judges the new one, then updates the disc slots and the prompts. An empty path clears the
// choice. Passing media_path itself judges the same file again.
void launcher_model_set_rom(LauncherModel *m, const char *path) {
    if (!m) return;
    // With the choice locked only the same path gets through, which still allows it to be judged
    // again.
    if (m->disc_selection_locked && (!path || std::strcmp(path, m->media_path) != 0)) return;
    // A path that cannot be used whole leaves the choice as it was.
    if (path != m->media_path && !launcher_path_accept(m, path)) return;
    if (empty(path)) {
        m->media_selected = 0;
        m->media_path[0] = '\0';
    } else {
        m->media_selected = 1;
        // The same buffer when a locked choice is judged again.
        if (path != m->media_path) plat_path_copy(m->media_path, path);
    }

    // All results go before judging, because judge_file returns early in several places and fills
    // in only what it got to. The patched path goes too, so launcher_model_effective_rom_path
    // falls back to the new file.
    m->media_sha1_hex[0] = m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->status_text[0] = '\0';
    copy_cut(m->media_display_name, m->media_selected ? file_name_part(m->media_path) : "(none)");
    m->media_size_text[0] = m->media_sha256_hex[0] = m->media_crc32_hex[0] = '\0';
    m->media_identified_as[0] = m->media_verdict_message[0] = '\0';
    m->crc_match = m->sha256_match = m->sha1_match = 0;
    m->media_verdict = 0;
    m->media_missing = m->media_selected && path_missing(m->media_path) ? 1 : 0;
    m->media_watched = m->media_selected;

    if (m->media_selected) judge_file(m);
    // Still empty when nothing is chosen or the file could not be opened or measured, or has no
    // bytes.
    if (!m->media_size_text[0]) copy_cut(m->media_size_text, "--");

    // Runs after judging and before the disc identity is read, so the slot already fits media_path
    // by then.
    sync_disc_set(m);
    if (disc_media(m)) refresh_disc_identity(m);
    // Offered only for a file whose CRC32 equals the build's, so crc_match must be settled by now.
    m->msu1_prompt_open = m->msu1_offered && !empty(m->msu1_patch_path) && m->media_selected && m->crc_match &&
                          !m->msu1_prompt_dismissed;
    if (m->uses_bios && m->bios_status) launcher_model_refresh_bios_status(m);
}

// Costs one look at the path per call while nothing changes. set_rom records the new state in
// media_missing, so one disappearance leads to one new judgement. A running job holds this off
// until a later call.
void launcher_model_watch_media(LauncherModel *m) {
    if (!m || !m->media_watched || !m->media_selected || !m->media_path[0] || !disc_media(m) || m->job_running)
        return;
    // A disc that went (or came back) since it was judged is judged again.
    if (path_missing(m->media_path) != (m->media_missing != 0)) launcher_model_set_rom(m, m->media_path);
}

const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->media_path : ""; }

// The patched file, once there is one, stands in for the chosen one.
const char *launcher_model_effective_rom_path(const LauncherModel *m) {
    if (!m) return "";
    return m->patched_rom_path[0] ? m->patched_rom_path : m->media_path;
}

// Speaks for cartridges: for discs set_rom leaves media_verdict at 0 and the result is in
// disc_verdict.
bool launcher_model_rom_verified(const LauncherModel *m) { return m && m->media_selected && m->media_verdict == 1; }

bool launcher_model_rom_has_fingerprint(const LauncherModel *m) {
    return m && (top_level_given(m) || any_accepted_dump(m));
}

// Returns the length of the text after any cut, 0 when there is no buffer or model. Each pattern
// must hold exactly one %s, as the noun is the only argument: verdict 3 with the noun "ROM" gives
// "Wrong ROM".
int launcher_model_rom_headline(const LauncherModel *m, char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    if (!m) return 0;
    const char *pattern;
    switch (m->media_verdict) {
    case 1: pattern = "%s verified"; break;
    case 2: pattern = "%s not verified"; break;
    case 3: pattern = "Wrong %s"; break;
    case 4: pattern = "%s not recognized"; break;
    case 5: pattern = "Archive, not a %s"; break;
    case 6: pattern = "%s unreadable"; break;
    default: pattern = m->media_selected ? "%s not recognized" : "No %s loaded"; break;
    }
    copy_cut(buffer, std::size_t(size), format(pattern, noun_of(m)).c_str());
    return int(std::strlen(buffer));
}

int launcher_model_rom_report(const LauncherModel *m, char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    if (!m) return 0;
    const std::size_t room = std::size_t(size);
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    append_cut(buffer, room, format("%s: %s\n", m->title ? m->title : "", headline).c_str());
    append_cut(buffer, room, format("File: %s\n", m->media_path[0] ? m->media_path : "(none)").c_str());
    // judge_file fills the three digests together, so the SHA-256 text speaks for all of them.
    if (m->media_sha256_hex[0]) {
        append_cut(buffer, room, format("SHA-256: %s\n", m->media_sha256_hex).c_str());
        append_cut(buffer, room, format("SHA-1: %s\n", m->media_sha1_hex).c_str());
        append_cut(buffer, room, format("CRC32: %s\n", m->media_crc32_hex).c_str());
    }
    if (m->media_identified_as[0])
        append_cut(buffer, room, format("Identified as: %s\n", m->media_identified_as).c_str());
    const std::string needs = requirement_text(m);
    if (!needs.empty()) append_cut(buffer, room, format("Required: %s\n", needs.c_str()).c_str());
    if (m->media_verdict_message[0]) append_cut(buffer, room, format("%s\n", m->media_verdict_message).c_str());
    return int(std::strlen(buffer));
}

int launcher_model_disc_count(const LauncherModel *m) { return m ? m->disc_count : 0; }

// Puts the stored value in range for the caller without changing the model; -1 means there is no
// set.
int launcher_model_disc_selected(const LauncherModel *m) {
    if (!m || m->disc_count <= 0) return -1;
    return m->disc_selected < 0 ? 0 : m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected;
}

int launcher_model_disc_number(const LauncherModel *m, int index) {
    return m && slot_in_range(m, index) ? slot_number(m, index) : 0;
}

const char *launcher_model_disc_label(LauncherModel *m, int index) {
    if (!m || !slot_in_range(m, index)) return "";
    const char *label = m->disc_roster[index].label;
    if (!empty(label)) return label;
    // Each slot has its own buffer, so labels of several slots can be held at once. This is why
    // the model is not const here.
    std::snprintf(m->disc_label_buffers[index], sizeof m->disc_label_buffers[index], "Disc %d", slot_number(m, index));
    return m->disc_label_buffers[index];
}

const char *launcher_model_disc_path(const LauncherModel *m, int index) { return m ? slot_path(m, index) : ""; }

const char *launcher_model_disc_suggested_name(const LauncherModel *m, int index) {
    if (!m || !slot_in_range(m, index)) return "";
    return file_name_part(m->disc_roster[index].path);
}

// Looks at the file at the time of the call and stores nothing, so the answer can change between
// calls.
bool launcher_model_disc_ready(const LauncherModel *m, int index) {
    return m && opens_for_reading(slot_path(m, index));
}

int launcher_model_discs_ready_count(const LauncherModel *m) {
    int ready = 0;
    for (int i = 0; m && i < m->disc_count; ++i) ready += launcher_model_disc_ready(m, i) ? 1 : 0;
    return ready;
}

void launcher_model_select_disc(LauncherModel *m, int index) {
    if (!m || !slot_in_range(m, index) || index == m->disc_selected) return;
    // Set before set_rom, because sync_disc_set gives a path that fits no slot to the selected
    // one. The path is copied first, since slot_path may point into buffers that set_rom goes on
    // to write. A slot without a path clears the choice.
    m->disc_selected = index;
    const std::string path = slot_path(m, index);
    launcher_model_set_rom(m, path.c_str());
}

void launcher_model_set_disc_path(LauncherModel *m, int index, const char *path) {
    if (!m || !slot_in_range(m, index) || !launcher_path_accept(m, path)) return;
    plat_path_copy(m->disc_user_paths[index], path);
    // Other slots just keep their path until they are selected; only the current disc has to be
    // judged again. The path is asked for through slot_path, which falls back to the roster when
    // the user's path is empty.
    if (index == m->disc_selected) {
        const std::string effective = slot_path(m, index);
        launcher_model_set_rom(m, effective.c_str());
    }
}

// Finds the other discs by changing the number in the path of the first disc that can be opened,
// and returns how many slots it filled. Slots that already open are left alone.
int launcher_model_autofill_sibling_discs(LauncherModel *m) {
    if (!m || m->disc_count < 2 || !m->disc_roster) return 0;
    int source = -1;
    for (int i = 0; i < m->disc_count && source < 0; ++i)
        if (launcher_model_disc_ready(m, i)) source = i;
    if (source < 0) return 0;
    // Copied, as set_disc_path below can change the model's buffers while this path is still the
    // pattern for later slots.
    const std::string source_path = slot_path(m, source);
    const int from = slot_number(m, source);
    int filled = 0;
    for (int slot = 0; slot < m->disc_count; ++slot) {
        if (slot == source || launcher_model_disc_ready(m, slot)) continue;
        const int to = slot_number(m, slot);
        // The same number would only give the source path back and put one file in two slots.
        if (to == from) continue;
        bool done = false;
        for (const char *word : {"disc", "cd"}) {
            // Tries "disc 2", "disc2", "cd 2" and "cd2" in that order and stops at the first file
            // that opens. A count of 0 means the pattern is not in the path, and the candidate
            // would be the source itself.
            for (const char *separator : {" ", ""}) {
                std::string candidate;
                if (done || !rewrite_disc_number(source_path, word, separator, from, to, &candidate)) continue;
                if (!launcher_path_problem(candidate.c_str()).empty() || !opens_for_reading(candidate.c_str()))
                    continue;
                launcher_model_set_disc_path(m, slot, candidate.c_str());
                ++filled;
                done = true;
            }
        }
    }
    return filled;
}
