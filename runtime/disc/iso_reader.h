// Disc image reader: a cue/bin, CHD or plain image as an array of CD sectors
// addressed by LBA, with its track table and ISO9660 file access. It writes
// no messages: every failure is a false, empty or zero result.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "psx_types.h"

struct _chd_file;

namespace PS1 {

// Bytes of user data in a cooked (Mode 1 / Mode 2 Form 1) sector.
inline constexpr u32 kUserSector = 2048;

struct CDTrack {
    s32 number = 0;  // as the cue sheet or metadata gives it
    bool audio = false;
    u32 start_lba = 0;   // INDEX 01
    u32 pregap_lba = 0;  // first pregap LBA; equals start_lba when there is none
};

struct BinSegment {
    std::string path;
    std::ifstream stream;
    u32 start_lba = 0;
    u32 sector_count = 0;
    bool raw = false;  // 2352-byte sectors, else 2048
};

struct BinSpan {
    u32 start_lba;
    u32 count;
    s32 file_index;   // -1: silence no file backs
    u32 file_offset;  // sector index within the file
};
static_assert(sizeof(BinSpan) == 16);

enum class CHDTrackMode : u32 {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDSpan {
    u32 start_lba = 0;
    u32 count = 0;
    u64 first_frame = 0;
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool has_data = false;  // false: a pregap the CHD does not store, read as silence
};

struct CHDState {
    _chd_file *chd = nullptr;
    u32 hunk_bytes = 0;
    u32 frames_per_hunk = 0;
    s32 cached_hunk = -1;
    u32 total_sectors = 0;
    std::vector<u8> hunk;
    std::vector<CHDSpan> spans;

    CHDState() = default;
    CHDState(const CHDState &) = delete;
    CHDState &operator=(const CHDState &) = delete;
    ~CHDState();
};

struct ISOFileEntry {
    std::string name;  // without the ";1" version suffix
    u32 lba = 0;
    u32 size = 0;
    bool is_directory = false;
};

bool read_chd_raw(CHDState &state, u32 lba, u8 *out, CHDTrackMode *mode);

class ISOReader {
public:
    ISOReader() = default;
    ~ISOReader();
    ISOReader(const ISOReader &) = delete;
    ISOReader &operator=(const ISOReader &) = delete;

    bool Open(const std::string &path);
    // A reader whose caller says the refusal itself keeps a bad sheet's line off standard error.
    void SetSheetErrorsQuiet(bool quiet) { sheet_errors_quiet = quiet; }
    void Close();
    bool IsOpen() const { return open; }
    // The last Open failed for want of memory, not for what the image holds.
    bool OpenLackedMemory() const { return open_lacked_memory; }

    bool ReadRawSector(u32 lba, u8 *out);
    bool ReadSector(u32 lba, u8 *out);
    bool ReadSubChannelQ(u32 lba, u8 *q, bool *valid) const;
    std::optional<BinSpan> SpanForLBA(u32 lba) const;
    u32 GetSectorCount() const;

    std::size_t TrackCount() const { return tracks.size(); }
    u32 TrackStartLBA(s32 number) const;
    u32 TrackPregapLBA(s32 number) const;
    bool TrackIsAudio(s32 number) const;

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    u64 GetRootDirectory() const { return root_extent; }
    u32 Read733(const u8 *field) const;
    bool ParseVolumeDescriptor();
    static bool FirstFileIsRaw(const std::string &path, bool *raw);

    // ISO9660: the root and the directories directly below it.
    bool ParseDirectoryRecord(const u8 *record, ISOFileEntry *entry) const;
    std::vector<ISOFileEntry> ListFilesByLBA(u32 lba, u32 size);
    std::vector<ISOFileEntry> ListFiles(const std::string &directory);
    bool FindFile(const std::string &path, ISOFileEntry *entry);
    u64 ReadFile(const std::string &path, u8 *buffer, u64 limit);
    u32 GetFileSize(const std::string &path);

private:
    bool OpenChd(const std::string &path);
    bool OpenFileBacked(const std::string &path, bool is_cue);
    const CDTrack *TrackByNumber(s32 number) const;

    bool open = false;
    bool open_lacked_memory = false;
    bool sheet_errors_quiet = false;
    std::string volume_id;
    std::string bin_path;
    u64 root_extent = 0;
    std::vector<CDTrack> tracks;
    std::vector<std::unique_ptr<BinSegment>> files;
    std::vector<BinSpan> spans;
    u32 sector_count = 0;
    std::unique_ptr<CHDState> chd;
};

// A 12-byte Q subchannel record (index 1) with its CRC, times as sector counts.
void build_subq(u8 *q, u8 control, u32 track, u32 relative, u32 absolute);

}  // namespace PS1
