// ISO9660 lookups: the root directory and directories directly below it.
#include <cstring>

#include "disc_ascii.h"
#include "iso_reader.h"

namespace PS1 {

bool ISOReader::ParseDirectoryRecord(const u8 *record, ISOFileEntry *entry) const {
    if (!record || !entry || record[0] <= 32) return false;
    const u32 name_len = record[32];
    // The name must lie inside the record's own length.
    if (name_len == 0 || 33 + name_len > record[0]) return false;
    entry->lba = Read733(record + 2);
    entry->size = Read733(record + 10);
    entry->is_directory = (record[25] & 0x02) != 0;
    if (name_len == 1 && record[33] == 0x00) {
        entry->name = ".";
    } else if (name_len == 1 && record[33] == 0x01) {
        entry->name = "..";
    } else {
        entry->name.clear();
        for (u32 i = 0; i < name_len && record[33 + i] != ';'; ++i) entry->name.push_back(char(record[33 + i]));
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(u32 lba, u32 size) {
    std::vector<ISOFileEntry> entries;
    if (!open || lba == 0 || size == 0) return entries;
    const u64 sectors = (u64(size) + kUserSector - 1) / kUserSector;
    // Sectors past the image would fail to read anyway; a damaged size field
    // must not make us allocate gigabytes first.
    if (u64(lba) + sectors > GetSectorCount()) return entries;
    std::vector<u8> extent(sectors * kUserSector, 0);
    for (u64 i = 0; i < sectors; ++i)
        if (!ReadSector(u32(lba + i), extent.data() + i * kUserSector)) return {};

    u64 offset = 0;
    while (offset < size) {
        const u8 length = extent[offset];
        if (length == 0) {
            // Records never cross a sector; zero fill pads to the next one.
            if (offset % kUserSector == 0) break;
            offset = (offset / kUserSector + 1) * kUserSector;
            if (offset >= size || extent[offset] == 0) break;
            continue;
        }
        // A record that crosses its sector or whose name runs past its end is
        // damage: the listing ends there and the rest of the image stays usable.
        if (offset % kUserSector + length > kUserSector) break;
        if (length > 32 && 33u + extent[offset + 32] > length) break;
        ISOFileEntry entry;
        if (length > 32 && ParseDirectoryRecord(extent.data() + offset, &entry) && entry.name != "." &&
            entry.name != "..")
            entries.push_back(std::move(entry));
        offset += length;
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &directory) {
    if (!open) return {};
    const u32 root_lba = u32(root_extent);
    const u32 root_size = u32(root_extent >> 32);
    if (directory.empty()) return ListFilesByLBA(root_lba, root_size);
    const std::string wanted = disc_ascii_upper(directory);
    for (const ISOFileEntry &e : ListFilesByLBA(root_lba, root_size))
        if (e.is_directory && disc_ascii_upper(e.name) == wanted)
            return ListFilesByLBA(e.lba, e.size ? e.size : kUserSector);
    return {};
}

bool ISOReader::FindFile(const std::string &path, ISOFileEntry *entry) {
    if (!open || !entry) return false;
    std::size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name = path;
    if (sep == std::string::npos) {
        listing = ListFiles("");
    } else {
        listing = ListFiles(path.substr(0, sep));
        name = path.substr(sep + 1);
    }
    const std::string wanted = disc_ascii_upper(name);
    for (const ISOFileEntry &e : listing)
        if (disc_ascii_upper(e.name) == wanted) {
            *entry = e;
            return true;
        }
    return false;
}

u64 ISOReader::ReadFile(const std::string &path, u8 *buffer, u64 limit) {
    ISOFileEntry entry;
    if (!buffer || !FindFile(path, &entry)) return 0;
    const u64 total = limit < entry.size ? limit : entry.size;
    u8 sector[kUserSector];
    u64 copied = 0;
    for (u32 i = 0; copied < total; ++i) {
        if (!ReadSector(entry.lba + i, sector)) break;
        const u64 take = total - copied < kUserSector ? total - copied : kUserSector;
        std::memcpy(buffer + copied, sector, take);
        copied += take;
    }
    return copied;
}

u32 ISOReader::GetFileSize(const std::string &path) {
    ISOFileEntry entry;
    return FindFile(path, &entry) ? entry.size : 0;
}

}  // namespace PS1
