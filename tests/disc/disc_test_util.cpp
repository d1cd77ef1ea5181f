/*
 * Makes disc images in memory and the scratch files that tests keep them in. build_iso9660 places
 * directories and files in 2048-byte sectors, and wrap_mode2 turns such an image into 2352-byte
 * raw sectors through mode2_form1_sector. Directory sizes must be known before anything can be
 * placed, so directories are built once to measure them and again with their final positions.
 * find_record then locates a directory record in a finished image.
 */
#include "disc_test_util.h"

#include "child_guard.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace disc_test {

namespace {

// Tens go in the high four bits and units in the low four: 59 becomes 0x59. Hundreds are dropped,
// so v should stay below 100.
u8 to_bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }

// ISO9660 stores such numbers twice, little-endian and then big-endian: 18 becomes 12 00 00 00 00
// 00 00 12 in hex.
void put_both32(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = u8(v >> (8 * i));
        p[7 - i] = u8(v >> (8 * i));
    }
}

void put_both16(u8 *p, u16 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

// A record is 33 fixed bytes plus the identifier, padded to an even length: a 7-character name
// gives 40 bytes, an 8-character one 42. The length has to fit in one byte, which limits id to 221
// characters.
std::vector<u8> dir_record(const std::string &id, u32 lba, u32 size, bool directory) {
    const std::size_t len = 33 + id.size() + ((id.size() % 2 == 0) ? 1 : 0);
    std::vector<u8> r(len, 0);
    r[0] = u8(len);
    put_both32(&r[2], lba);
    put_both32(&r[10], size);
    r[18] = 100;  // recording date: 2000-01-01
    r[19] = 1;
    r[20] = 1;
    r[25] = directory ? 0x02 : 0x00;
    put_both16(&r[28], 1);
    r[32] = u8(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    return r;
}

// Lays records into whole sectors; a record never crosses a sector.
std::vector<u8> pack_directory(const std::vector<std::vector<u8>> &records) {
    std::vector<u8> out(2048, 0);
    std::size_t offset = 0;
    for (const auto &r : records) {
        if (offset % 2048 + r.size() > 2048) {
            offset = (offset / 2048 + 1) * 2048;
            out.resize(offset + 2048, 0);
        }
        std::memcpy(&out[offset], r.data(), r.size());
        offset += r.size();
    }
    return out;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

u32 cd_edc(const u8 *data, std::size_t size) {
    u32 edc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        edc ^= data[i];
        // Bits are taken lowest first. The sum starts at 0 and is not inverted at the end, so
        // all-zero data gives 0.
        for (int bit = 0; bit < 8; ++bit) edc = (edc & 1u) ? (edc >> 1) ^ 0xD8018001u : edc >> 1;
    }
    return edc;
}


ScratchDir::ScratchDir(const std::string &tag) {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, and the counter separates folders
    // within one. A folder left by an earlier process with the same id is cleared below.
    root = std::filesystem::temp_directory_path() /
           ("vx_disc_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void write_file(const std::filesystem::path &path, const std::vector<u8> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path &path, const std::string &text) {
    write_file(path, std::vector<u8>(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<u8> read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<u8> pattern_bytes(std::size_t size, u32 seed) {
    std::vector<u8> out(size);
    // A zero state would stay zero through the shifts below; adding 1 gives seed 0 a working
    // start.
    u32 x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = u8(x >> 7);
    }
    return out;
}

std::vector<u8> mode2_form1_sector(u32 lba, const u8 *user_data) {
    std::vector<u8> s(2352, 0);
    s[0] = 0x00;
    std::fill(s.begin() + 1, s.begin() + 11, u8(0xFF));
    s[11] = 0x00;
    // Disc time runs at 75 sectors a second and sector 0 lies two seconds in, so lba 16 gives t =
    // 166, stored as 00:02:16.
    const u32 t = lba + 150;
    s[12] = to_bcd(t / 4500);
    s[13] = to_bcd((t / 75) % 60);
    s[14] = to_bcd(t % 75);
    s[15] = 2;
    const u8 subheader[4] = {0x00, 0x00, 0x08, 0x00};  // data, Form 1
    std::memcpy(&s[16], subheader, 4);
    std::memcpy(&s[20], subheader, 4);
    std::memcpy(&s[24], user_data, 2048);
    // The sum covers both subheader copies and the user data, bytes 16 to 2071, but not the sync
    // or header. It must be computed after those bytes are in place.
    const u32 edc = cd_edc(&s[16], 8 + 2048);
    for (int i = 0; i < 4; ++i) s[2072 + i] = u8(edc >> (8 * i));
    return s;
}

std::vector<u8> wrap_mode2(const std::vector<u8> &iso) {
    std::vector<u8> out;
    // A partial last sector is dropped: 5000 bytes give two raw sectors. The index serves as the
    // lba, so iso must start at sector 0.
    const std::size_t sectors = iso.size() / 2048;
    out.reserve(sectors * 2352);
    for (std::size_t i = 0; i < sectors; ++i) {
        const std::vector<u8> raw = mode2_form1_sector(u32(i), &iso[i * 2048]);
        out.insert(out.end(), raw.begin(), raw.end());
    }
    return out;
}

std::vector<u8> build_iso9660(const std::vector<IsoFile> &files, const std::string &volume_id) {
    std::vector<std::string> dirs;
    for (const IsoFile &f : files)
        if (!f.directory.empty() && std::find(dirs.begin(), dirs.end(), upper(f.directory)) == dirs.end())
            dirs.push_back(upper(f.directory));

    // First pass sizes the directories, the second places them and the files.
    auto files_in = [&](const std::string &dir) {
        std::vector<const IsoFile *> out;
        for (const IsoFile &f : files)
            if (upper(f.directory) == dir) out.push_back(&f);
        return out;
    };
    // While `where` is still empty, positions come out as 0. The length is right all the same,
    // because numbers have a fixed width in a record, so the measuring pass and the final pass
    // agree.
    auto directory_bytes = [&](const std::string &dir, const std::map<std::string, std::pair<u32, u32>> &where,
                               u32 self_lba, u32 self_size, u32 parent_lba, u32 parent_size) {
        std::vector<std::vector<u8>> records;
        records.push_back(dir_record(std::string(1, '\0'), self_lba, self_size, true));
        records.push_back(dir_record(std::string(1, '\1'), parent_lba, parent_size, true));
        if (dir.empty())
            for (const std::string &d : dirs) {
                auto it = where.find("/" + d);
                records.push_back(dir_record(d, it == where.end() ? 0 : it->second.first,
                                             it == where.end() ? 2048 : it->second.second, true));
            }
        for (const IsoFile *f : files_in(dir)) {
            auto it = where.find(dir + "/" + upper(f->name));
            records.push_back(dir_record(upper(f->name) + ";1", it == where.end() ? 0 : it->second.first,
                                         u32(f->data.size()), false));
        }
        return pack_directory(records);
    };

    // A file in the root is keyed "/NAME", the same form as a directory, so the two must not share
    // a name.
    std::map<std::string, std::pair<u32, u32>> where;  // "/DIR" or "DIR/NAME" -> lba, size
    u32 next = 18;
    const u32 root_lba = next;
    const u32 root_size = u32(directory_bytes("", where, 0, 0, 0, 0).size());
    next += root_size / 2048;
    for (const std::string &d : dirs) {
        const u32 size = u32(directory_bytes(d, where, 0, 0, 0, 0).size());
        where["/" + d] = {next, size};
        next += size / 2048;
    }
    for (const IsoFile &f : files) {
        where[upper(f.directory) + "/" + upper(f.name)] = {next, u32(f.data.size())};
        // Sizes round up to whole sectors. With one 3000-byte file in the root, the root is at 18,
        // the file at 19 and 20, and total is 21.
        next += u32((f.data.size() + 2047) / 2048);
    }
    const u32 total = next;

    std::vector<u8> image(std::size_t(total) * 2048, 0);
    u8 *pvd = &image[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 32);
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, volume_id.data(), std::min<std::size_t>(32, volume_id.size()));
    put_both32(pvd + 80, total);
    put_both16(pvd + 120, 1);
    put_both16(pvd + 124, 1);
    put_both16(pvd + 128, 2048);
    const std::vector<u8> root_record = dir_record(std::string(1, '\0'), root_lba, root_size, true);
    // The root's identifier is a single byte, so its record is exactly 34 bytes long.
    std::memcpy(pvd + 156, root_record.data(), 34);
    pvd[881] = 1;
    u8 *term = &image[17 * 2048];
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;

    // The root has no parent, so its second entry points back to itself.
    const std::vector<u8> root = directory_bytes("", where, root_lba, root_size, root_lba, root_size);
    std::memcpy(&image[std::size_t(root_lba) * 2048], root.data(), root.size());
    for (const std::string &d : dirs) {
        const auto [lba, size] = where["/" + d];
        const std::vector<u8> bytes = directory_bytes(d, where, lba, size, root_lba, root_size);
        std::memcpy(&image[std::size_t(lba) * 2048], bytes.data(), bytes.size());
    }
    for (const IsoFile &f : files) {
        const u32 lba = where[upper(f.directory) + "/" + upper(f.name)].first;
        // An empty file takes no sector. If it comes last, its lba equals total and indexing the
        // image there would be out of range.
        if (!f.data.empty()) std::memcpy(&image[std::size_t(lba) * 2048], f.data.data(), f.data.size());
    }
    return image;
}

// The identifier starts 33 bytes into a record, right after its length byte, so a text match
// counts only if both that byte and the record's own length fit. Starting at 33 keeps i - 33 from
// going below zero. "A.BIN" also finds "A.BIN;1"; the search is case-sensitive, and the first
// match wins.
std::size_t find_record(const std::vector<u8> &image, const std::string &name) {
    for (std::size_t i = 33; i + name.size() <= image.size(); ++i)
        if (std::memcmp(&image[i], name.data(), name.size()) == 0 && image[i - 1] >= name.size() && image[i - 33] > 33)
            return i - 33;
    return std::string::npos;
}

// The output is discarded because the shell's exit status alone says whether the name was found.
bool tool_available(const char *name) { return run_command(std::string("command -v ") + name + " >/dev/null 2>&1"); }

bool run_command(const std::string &command) { return guarded_system(command) == 0; }

}  // namespace disc_test
