/*
 * Turns PS-X EXE bytes into a PS1Executable, or returns nothing and leaves the reason in message.
 * A file is read under a size limit and handed to the buffer parser, which checks the header,
 * demands an exact total length, copies the payload and has the result validate itself, BSS
 * included. A separate step can later cut the image down to a configured text size. Message can
 * also hold a warning on success, so the return value alone tells the outcome.
 */
#include "psx_exe.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "bounded_file.h"

namespace VexilCast {

namespace {

constexpr char EXE_MAGIC[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char GUARD_TAG[8] = {'V', 'X', 'C', 'T', 'G', 'R', 'D', '1'};

// The top three bits select the segment and the rest is the physical offset: 0x80010000 gives
// segment 4, offset 0x10000.
bool exe_in_main_ram(u32 address) {
    const u32 segment = address >> 29;
    return (segment == 0 || segment == 4 || segment == 5) && (address & 0x1FFFFFFFu) < PS1_EXE_RAM_WINDOW;
}

const char *exe_segment_name(u32 address) {
    switch (address >> 29) {
    case 0: return "KUSEG";
    case 4: return "KSEG0";
    case 5: return "KSEG1";
    default: return "?";
    }
}

void exe_set_bad_magic(const PS1ExeHeader &header, std::string &message) {
    // The view gets an explicit length because the header bytes have no terminator.
    message = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'",
                          std::string_view(reinterpret_cast<const char *>(header.bytes), 8));
}

bool exe_check_header_fields(const PS1ExeHeader &header, std::string &message) {
    const u32 load = header.load_address();
    const u32 size = header.payload_size();
    const u32 entry = header.initial_pc();
    if (!exe_in_main_ram(load)) {
        message = fmt::format(
            "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
            load);
        return false;
    }
    if (size == 0) {
        message = "Invalid file size: 0 bytes";
        return false;
    }
    // Must come before the region check: with offset and size both bounded by the window, their
    // u32 sum cannot wrap.
    if (size > PS1_EXE_RAM_WINDOW) {
        message = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    if ((load & 0x1FFFFFFFu) + size > PS1_EXE_RAM_WINDOW) {
        message = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load, load + size,
                              (load & 0xE0000000u) + PS1_EXE_RAM_WINDOW);
        return false;
    }
    if (!exe_in_main_ram(entry)) {
        message = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    // Compares segments, not physical addresses: entry 0x00010000 with load 0x80010000 is rejected
    // although both name the same RAM byte.
    if ((entry >> 29) != (load >> 29)) {
        message = fmt::format(
            "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
            "an image has one link segment",
            entry, exe_segment_name(entry), load, exe_segment_name(load));
        return false;
    }
    // Only a warning: message is filled but the header still passes.
    if (entry < load || entry >= load + size) {
        // Games that load overlays may start outside the first image.
        message = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
            "This may indicate overlay-based loading.",
            entry, load, load + size);
    }
    return true;
}

}  // namespace

bool PS1ExeHeader::has_magic() const { return std::memcmp(bytes, EXE_MAGIC, sizeof EXE_MAGIC) == 0; }

bool PS1ExeParser::validate_header(const PS1ExeHeader &header, std::string &message) {
    if (!header.has_magic()) {
        exe_set_bad_magic(header, message);
        return false;
    }
    return exe_check_header_fields(header, message);
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &message) {
    // A larger file cannot pass the layout checks; a pipe is not waited on.
    std::string text, reason;
    const psx::FileRead read = psx::read_bounded_file(path, PS1_EXE_MAX_FILE_BYTES, text, &reason);
    if (read != psx::FileRead::ok) {
        const auto utf8 = path.u8string();
        message = fmt::format("Failed to open file: {}", std::string(utf8.begin(), utf8.end()));
        if (read == psx::FileRead::refused) message += ": " + reason;
        return std::nullopt;
    }
    if (text.size() < PS1_EXE_MIN_FILE_BYTES) {
        message = fmt::format("File too small: {} bytes (minimum 2052 bytes)", text.size());
        return std::nullopt;
    }
    return parse_buffer(std::vector<u8>(text.begin(), text.end()), message);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<u8> &bytes, std::string &message) {
    if (bytes.size() < PS1_EXE_MIN_FILE_BYTES) {
        message = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(exe.header.bytes, bytes.data(), PS1_EXE_HEADER_BYTES);
    if (!exe.header.has_magic()) {
        exe_set_bad_magic(exe.header, message);
        return std::nullopt;
    }
    if (!exe_check_header_fields(exe.header, message)) return std::nullopt;
    const u32 size = exe.header.payload_size();
    // The length must match exactly, so trailing bytes are refused as well as missing ones. A
    // payload size of 0x800 needs a 4096-byte buffer.
    if (bytes.size() != PS1_EXE_HEADER_BYTES + size) {
        message = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                              PS1_EXE_HEADER_BYTES + size, size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + PS1_EXE_HEADER_BYTES, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, size);
    if (!exe.validate(message)) return std::nullopt;
    return exe;
}

// Rechecks the header, so it also serves an executable changed after parsing. The payload must
// match the header size before the BSS scan indexes into it.
bool PS1Executable::validate(std::string &message) const {
    if (!PS1ExeParser::validate_header(header, message)) return false;
    const u32 size = header.payload_size();
    if (payload.size() != size) {
        message = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, payload.size());
        return false;
    }
    const u32 bss_size = header.bss_size();
    if (bss_size == 0) return true;
    const u32 bss = header.bss_address();
    const u32 load = header.load_address();
    const u32 bss_phys = bss & 0x1FFFFFFFu;
    const u32 code_begin = load & 0x1FFFFFFFu;
    const u32 code_end = code_begin + size;
    // A BSS that starts at or after the end of the code cannot overlap it; one that starts below
    // the code is rejected whatever its size.
    if (bss_phys >= code_end) return true;
    if (bss_phys < code_begin) {
        message = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                              bss + bss_size, load, load + size);
        return false;
    }
    // A BSS may start inside the image if the payload is zero from there to its end. With load
    // 0x80010000, size 0x1000 and BSS at 0x80010F00, bytes 0xF00 to 0xFFF must be zero.
    for (std::size_t i = bss_phys - code_begin; i < payload.size(); ++i) {
        if (payload[i] != 0) {
            message = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                  bss, bss + bss_size, load, load + size);
            return false;
        }
    }
    return true;
}

// Returns 0 when the tag is absent or the count is unusable. A valid count is a multiple of 4 up
// to 4096 and leaves at least 4 bytes of text besides: 16 needs a text of 20 bytes or more.
u32 decode_analysis_guard_bytes(const PS1ExeHeader &header, u32 text_size) {
    if (std::memcmp(header.bytes + PS1ExeHeader::OFF_GUARD_TAG, GUARD_TAG, sizeof GUARD_TAG) != 0) return 0;
    const u32 count = header.word(PS1ExeHeader::OFF_GUARD_COUNT);
    if (count == 0 || count > 4096 || (count & 3) != 0) return 0;
    return u64(text_size) >= u64(count) + 4 ? count : 0;
}

// For a payload of 0x1800 bytes, text_size 0x1000 truncates, 0x1800 and 0x2000 succeed without a
// change, and 0x1400 fails for not being page-aligned. The executable is modified only after the
// checks have passed.
bool apply_static_analysis_bound(PS1Executable &executable, u32 text_size, std::string &message) {
    PS1ExeHeader &header = executable.header;
    const u32 load = header.load_address();
    const u32 size = header.payload_size();
    const u32 entry = header.initial_pc();
    if (text_size == 0) {
        message = "game.text_size must be nonzero";
        return false;
    }
    if ((text_size & 3) != 0) {
        message = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    if (u64(load & 0x1FFFFFFFu) + text_size > PS1_EXE_RAM_WINDOW) {
        message = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    // The entry point must lie in bytes that are both loaded and kept, so the smaller size counts.
    const u32 covered = text_size < size ? text_size : size;
    if (entry < load || u64(entry) >= u64(load) + covered) {
        message = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, entry);
        return false;
    }
    if (text_size > size) {
        // 0x1800 rounds up to 0x2000. That one larger value is accepted, but the payload is not
        // extended to it.
        const u64 page_rounded = (u64(size) + 0xFFFu) & ~u64(0xFFFu);
        if (text_size == page_rounded) return true;
        message = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            text_size, size);
        return false;
    }
    if (text_size == size) return true;
    if ((text_size & 0xFFFu) != 0) {
        message = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (executable.payload.size() != size) {
        message = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                              executable.payload.size(), size);
        return false;
    }
    // Header size and payload shrink together because validate() rejects a mismatch. The guard
    // count was decoded against the old size, so it drops to zero.
    header.set_word(PS1ExeHeader::OFF_PAYLOAD_SIZE, text_size);
    executable.payload.resize(text_size);
    executable.analysis_guard_bytes = 0;
    return true;
}

}  // namespace VexilCast
