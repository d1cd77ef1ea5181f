/*
 * Builds a small ISO 9660 volume in memory and writes it as a raw CD image with a cue sheet.
 * write_disc checks the names, lays out the directory and files, and fills an array of 2048-byte
 * sectors plus a parallel array of submodes; wrap_iso makes the same two arrays from a finished
 * volume. Both hand them to write_image, which wraps each sector in its CD framing and appends the
 * audio track if there is one. make_exe and make_tone prepare contents beforehand and touch no
 * files.
 */
#include "mkdisc.h"

#include "cd_sector.h"

#include <cmath>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace mkdisc {
namespace {

// A raw sector holds the 2048 user bytes at offset 24; sync, header and subheader come before
// them, error detection and correction codes after.
constexpr std::size_t RAW = 2352;
constexpr std::size_t USER = 2048;
// Sectors 16 and 17 hold the volume descriptors, 18 and 19 the two path tables, so the root
// directory starts at 20.
constexpr std::uint32_t FIRST_DIR_LBA = 20;
// Fixed stamp so that the same inputs give the same image.
constexpr const char *STAMP = "2026010100000000";

using Sector = std::array<std::uint8_t, USER>;

void le16(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void be16(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
void le32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void be32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * (3 - i)));
}
// ISO 9660 stores many numbers in both byte orders, little-endian first: 2048 becomes 00 08 08 00.
void both16(std::uint8_t *p, std::uint32_t v) {
    le16(p, v);
    be16(p + 2, v);
}
void both32(std::uint8_t *p, std::uint32_t v) {
    le32(p, v);
    be32(p + 4, v);
}
// Fixed-width field padded with spaces and without a terminator; longer text is cut at width.
void text(std::uint8_t *p, std::size_t width, const std::string &s) {
    std::memset(p, ' ', width);
    std::memcpy(p, s.data(), std::min(width, s.size()));
}

// Two decimal digits in one byte, 59 becoming 0x59, so the value must stay below 100.
std::uint8_t bcd(std::uint32_t v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }

void raw_sector(std::uint32_t lba, const std::uint8_t *user, std::uint8_t submode, std::uint8_t *out) {
    std::memset(out, 0, RAW);
    std::memset(out + 1, 0xFF, 10);
    const std::uint32_t abs = lba + 150;
    std::uint8_t *sub = out + 16;
    // The subheader is stored twice in a row, so both copies must carry the same submode.
    sub[2] = sub[6] = submode;
    std::memcpy(out + 24, user, USER);
    // The checksum covers the 8 subheader bytes and the user data, so both must be in place first.
    // The parity is computed next, while header bytes 12 to 15 are still zero, as Mode 2 Form 1
    // requires; that is why the address is filled in last.
    le32(out + 24 + USER, cd_sector_edc(out + 16, 8 + USER));
    cd_sector_mode2_form1_ecc(out);
    // Disc time starts 150 sectors before LBA 0 and runs at 75 sectors a second: LBA 16 is 166,
    // stored as 00:02:16.
    out[12] = bcd(abs / 75 / 60);
    out[13] = bcd(abs / 75 % 60);
    out[14] = bcd(abs % 75);
    out[15] = 2;
}

// An empty file still gets one sector, so each file has an LBA of its own; 2048 bytes take one
// sector and 2049 take two.
std::size_t sectors_for(std::size_t bytes) { return std::max<std::size_t>(1, (bytes + USER - 1) / USER); }

void dir_record(std::vector<std::uint8_t> &dir, std::uint32_t lba, std::uint32_t size, bool directory,
                const std::string &name) {
    // 33 fixed bytes plus the name, rounded up to an even length: "A.TXT;1" gives 40, and the
    // one-byte names of the root entries give 34.
    std::size_t len = 33 + name.size();
    if (len & 1) ++len;
    // Records never cross a sector boundary.
    const std::size_t room = USER - dir.size() % USER;
    // At an exact sector boundary room is a full 2048, so no padding is added there.
    if (len > room) dir.resize(dir.size() + room, 0);
    const std::size_t at = dir.size();
    dir.resize(at + len, 0);
    // Taken after the resize, which may move the buffer.
    std::uint8_t *r = dir.data() + at;
    r[0] = std::uint8_t(len);
    both32(r + 2, lba);
    both32(r + 10, size);
    r[18] = 126;  // 2026
    r[19] = 1;
    r[20] = 1;
    r[25] = directory ? 2 : 0;
    both16(r + 28, 1);
    r[32] = std::uint8_t(name.size());
    std::memcpy(r + 33, name.data(), name.size());
}

bool d_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

// Returns an empty string for a good name, otherwise the reason. A second dot falls into the
// extension and fails the character test: "A.B.C" has the extension "B.C". A name without a dot is
// accepted.
std::string check_file_name(const std::string &name) {
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3)
        return fmt::format("file name \"{}\" is not 8.3", name);
    if (!std::all_of(base.begin(), base.end(), d_char) || !std::all_of(ext.begin(), ext.end(), d_char))
        return fmt::format("file name \"{}\" may hold only A-Z, 0-9, _ and one dot", name);
    return {};
}

std::string check_volume_id(const std::string &id) {
    if (id.empty() || id.size() > 32 || !std::all_of(id.begin(), id.end(), d_char))
        return fmt::format("volume id \"{}\" must be 1-32 of A-Z, 0-9, _", id);
    return {};
}

std::vector<std::uint8_t> make_exe(const std::vector<std::uint8_t> &image, std::uint32_t load_address,
                                   std::uint32_t stack_top) {
    // The payload is rounded up to whole sectors behind a 2048-byte header: an image of 5000 bytes
    // gets 6144, 8192 with the header. The size field holds the rounded payload without the
    // header.
    const std::size_t payload = sectors_for(image.size()) * USER;
    std::vector<std::uint8_t> exe(USER + payload, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    // The start address at 0x10 and the load address at 0x18 are the same, so execution begins at
    // the first byte of the image.
    le32(exe.data() + 0x10, load_address);
    le32(exe.data() + 0x18, load_address);
    le32(exe.data() + 0x1C, std::uint32_t(payload));
    le32(exe.data() + 0x30, stack_top);
    std::copy(image.begin(), image.end(), exe.begin() + USER);
    return exe;
}

// CD audio layout: 44100 frames a second, each two 16-bit little-endian samples, with the same
// sample in both channels. Half a second gives 22050 frames, 88200 bytes. The peak of 16383 is
// half of full scale.
std::vector<std::uint8_t> make_tone(double hertz, double seconds) {
    const std::size_t frames = std::size_t(seconds * 44100.0);
    std::vector<std::uint8_t> pcm(frames * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto sample = std::int16_t(std::lround(16383.0 * std::sin(2.0 * 3.14159265358979323846 * hertz * double(i) / 44100.0)));
        for (int channel = 0; channel < 2; ++channel) {
            pcm[i * 4 + std::size_t(channel) * 2] = std::uint8_t(sample & 0xFF);
            pcm[i * 4 + std::size_t(channel) * 2 + 1] = std::uint8_t((sample >> 8) & 0xFF);
        }
    }
    return pcm;
}

namespace {

// The .bin of raw sectors (and the optional audio track) and its cue sheet.
bool write_image(const std::filesystem::path &cue, const std::vector<Sector> &user,
                 const std::vector<std::uint8_t> &submode, std::string &message,
                 const std::vector<std::uint8_t> *audio) {
    const std::string cue_name = cue.string();
    const std::uint32_t total = std::uint32_t(user.size());
    std::filesystem::path bin = cue;
    bin.replace_extension(".bin");
    std::ofstream out(bin, std::ios::binary | std::ios::trunc);
    if (!out) {
        message = fmt::format("{}: cannot open for writing", bin.string());
        return false;
    }
    // One buffer serves the whole loop; raw_sector clears it each time, so nothing carries over
    // from the sector before.
    std::vector<std::uint8_t> raw(RAW);
    for (std::uint32_t lba = 0; lba < total; ++lba) {
        raw_sector(lba, user[lba].data(), submode[lba], raw.data());
        out.write(reinterpret_cast<const char *>(raw.data()), std::streamsize(RAW));
    }
    constexpr std::uint32_t PREGAP = 150;
    if (audio) {
        // The pregap is really stored in the file as silence, so the sheet can give it as INDEX 00
        // and the sound as INDEX 01.
        const std::vector<std::uint8_t> silence(std::size_t(PREGAP) * RAW, 0);
        out.write(reinterpret_cast<const char *>(silence.data()), std::streamsize(silence.size()));
        std::vector<std::uint8_t> track(*audio);
        // Rounded up to whole sectors with silence: 88200 bytes are 37.5 sectors and become 38, or
        // 89376 bytes.
        track.resize((track.size() + RAW - 1) / RAW * RAW, 0);
        out.write(reinterpret_cast<const char *>(track.data()), std::streamsize(track.size()));
    }
    // Closing flushes the last buffered bytes, so the test after it also sees a failure there.
    out.close();
    if (!out) {
        message = fmt::format("{}: write failed", bin.string());
        return false;
    }
    std::ofstream sheet(cue, std::ios::trunc);
    // The sheet names the .bin without its directory, so the two files have to stay side by side.
    sheet << "FILE \"" << bin.filename().string() << "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    if (audio) {
        // Cue times count from the start of the file, so the 150 of the sector headers is not
        // added. With 200 data sectors the pregap is at 00:02:50 and the sound at 00:04:50.
        auto msf = [](std::uint32_t lba) { return fmt::format("{:02}:{:02}:{:02}", lba / 4500, lba / 75 % 60, lba % 75); };
        sheet << "  TRACK 02 AUDIO\n    INDEX 00 " << msf(total) << "\n    INDEX 01 " << msf(total + PREGAP) << "\n";
    }
    sheet.close();
    if (!sheet) {
        message = fmt::format("{}: write failed", cue_name);
        return false;
    }
    return true;
}

}  // namespace

bool write_disc(const std::filesystem::path &cue, const std::string &volume_id, std::vector<DiscFile> files,
                std::string &message, const std::vector<std::uint8_t> *audio) {
    const std::string cue_name = cue.string();
    if (auto e = check_volume_id(volume_id); !e.empty()) {
        message = fmt::format("{}: {}", cue_name, e);
        return false;
    }
    for (const DiscFile &f : files)
        if (auto e = check_file_name(f.name); !e.empty()) {
            message = fmt::format("{}: {}", cue_name, e);
            return false;
        }
    // ISO 9660 wants directory records in name order; sorting also puts equal names next to each
    // other for the duplicate check. The vector is the function's own copy, so the caller's order
    // is untouched.
    std::sort(files.begin(), files.end(), [](const DiscFile &a, const DiscFile &b) { return a.name < b.name; });
    for (std::size_t i = 1; i < files.size(); ++i)
        if (files[i].name == files[i - 1].name) {
            message = fmt::format("{}: file name \"{}\" given twice", cue_name, files[i].name);
            return false;
        }

    // Root directory first (its size decides where the files start), then the files.
    std::vector<std::uint8_t> probe;
    // A record's length depends only on its name, so zeros stand in for the positions and sizes
    // not known yet. The names 0 and 1 are the directory itself and its parent.
    dir_record(probe, 0, 0, true, std::string(1, '\0'));
    dir_record(probe, 0, 0, true, std::string(1, '\1'));
    for (const DiscFile &f : files) dir_record(probe, 0, 0, false, f.name + ";1");
    const std::uint32_t dir_sectors = std::uint32_t(sectors_for(probe.size()));
    std::vector<std::uint32_t> lbas;
    std::uint32_t next = FIRST_DIR_LBA + dir_sectors;
    // With a one-sector directory, files of 5000 and 0 bytes start at 21 and 24, and total is 25.
    for (const DiscFile &f : files) {
        lbas.push_back(next);
        next += std::uint32_t(sectors_for(f.data.size()));
    }
    const std::uint32_t total = next;
    const std::uint32_t dir_bytes = dir_sectors * USER;

    std::vector<std::uint8_t> dir;
    dir_record(dir, FIRST_DIR_LBA, dir_bytes, true, std::string(1, '\0'));
    // The root has no parent, so its parent entry points back at itself.
    dir_record(dir, FIRST_DIR_LBA, dir_bytes, true, std::string(1, '\1'));
    for (std::size_t i = 0; i < files.size(); ++i)
        dir_record(dir, lbas[i], std::uint32_t(files[i].data.size()), false, files[i].name + ";1");
    dir.resize(dir_bytes, 0);

    std::vector<Sector> user(total);
    for (Sector &s : user) s.fill(0);
    Sector &pvd = user[16];
    pvd[0] = 1;
    std::memcpy(&pvd[1], "CD001", 5);
    pvd[6] = 1;
    text(&pvd[8], 32, "VEXILCAST");
    text(&pvd[40], 32, volume_id);
    // Counts the data sectors only; the audio track lies outside the volume.
    both32(&pvd[80], total);
    both16(&pvd[120], 1);
    both16(&pvd[124], 1);
    both16(&pvd[128], USER);
    // Length in bytes of the single path table record: 8 fixed, a one-byte name and one byte of
    // padding.
    both32(&pvd[132], 10);
    le32(&pvd[140], 18);
    be32(&pvd[148], 19);
    std::vector<std::uint8_t> root;
    dir_record(root, FIRST_DIR_LBA, dir_bytes, true, std::string(1, '\0'));
    std::memcpy(&pvd[156], root.data(), 34);
    text(&pvd[190], 128, "");
    text(&pvd[318], 128, "");
    text(&pvd[446], 128, "");
    text(&pvd[574], 128, "VEXILCAST MKDISC");
    text(&pvd[702], 37 * 3, "");
    // A date field is 17 bytes: 16 digits and a time zone byte, which stays zero.
    for (int at : {813, 830, 864}) std::memcpy(&pvd[std::size_t(at)], STAMP, 16);
    // All-zero digits mean that no expiry date is set.
    std::memcpy(&pvd[847], "0000000000000000", 16);
    pvd[881] = 1;
    Sector &end = user[17];
    end[0] = 255;
    std::memcpy(&end[1], "CD001", 5);
    end[6] = 1;
    // Path tables: the root only.
    for (int big = 0; big < 2; ++big) {
        Sector &p = user[18 + std::size_t(big)];
        p[0] = 1;
        if (big) {
            be32(&p[2], FIRST_DIR_LBA);
            be16(&p[6], 1);
        } else {
            le32(&p[2], FIRST_DIR_LBA);
            le16(&p[6], 1);
        }
    }
    for (std::uint32_t i = 0; i < dir_sectors; ++i) std::memcpy(user[FIRST_DIR_LBA + i].data(), &dir[i * USER], USER);
    // The last piece of a file may be short and leaves the rest of its sector zero; an empty file
    // copies nothing.
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t off = 0; off < files[i].data.size(); off += USER)
            std::memcpy(user[lbas[i] + off / USER].data(), files[i].data.data() + off,
                        std::min(USER, files[i].data.size() - off));

    // Submodes: data, with end-of-record on the last sector of each structure.
    std::vector<std::uint8_t> submode(total, 0x08);
    // 0x89 is the data bit 0x08 with end-of-record 0x01 and end-of-file 0x80. The marks go on the
    // last descriptor, the last directory sector and the last sector of each file.
    submode[17] = 0x89;
    submode[FIRST_DIR_LBA + dir_sectors - 1] = 0x89;
    for (std::size_t i = 0; i < files.size(); ++i)
        submode[lbas[i] + sectors_for(files[i].data.size()) - 1] = 0x89;

    return write_image(cue, user, submode, message, audio);
}

bool wrap_iso(const std::filesystem::path &cue, const std::vector<std::uint8_t> &iso, std::string &message) {
    // Rejecting an empty volume also keeps submode.back() below valid. Only the size is checked,
    // not the contents.
    if (iso.empty() || iso.size() % USER != 0) {
        message = fmt::format("{}: the volume is not a whole number of 2048-byte sectors", cue.string());
        return false;
    }
    std::vector<Sector> user(iso.size() / USER);
    for (std::size_t i = 0; i < user.size(); ++i) std::memcpy(user[i].data(), &iso[i * USER], USER);
    std::vector<std::uint8_t> submode(user.size(), 0x08);
    // File boundaries inside the volume are not looked up, so only its last sector carries the end
    // marks.
    submode.back() = 0x89;
    return write_image(cue, user, submode, message, nullptr);
}

}  // namespace mkdisc
