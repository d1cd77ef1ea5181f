// The stock disc's digests and the derived disc: the whole-disc digest plans
// are resolved against, digests of the stock bytes an overlay covers, and
// the image a plan's VCDIFF patch makes of the stock disc, decoded once by
// the trusted xdelta3 decoder into the mods' cache and verified.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "atomic_file.h"
#include "config_paths.h"
#include "cue_sheet.h"
#include "disc_digest.h"
#include "host_launch_timing.h"
#include "iso_reader.h"
#include "mod_content.h"
#include "mod_runtime.h"
#include "mod_services.h"
#include "plat_proc.h"

namespace fs = std::filesystem;

namespace VexilCastV4 {

namespace {

// Raw patch offsets count whole stored sectors of 2352 bytes, while disc_user offsets count only
// the 2048 data bytes of each sector, as if nothing lay between them.
constexpr std::uint64_t kStockRawBytes = 2352;
constexpr std::uint64_t kStockUserBytes = 2048;
constexpr std::uint64_t kStockUserDataAt = 24;  // Mode 2 Form 1: sync, header and subheader come first
constexpr int kDefaultDecoderLimitMs = 10 * 60 * 1000;

// One limit for the whole process, read when the decoder is run and again for the timeout message.
int g_decoder_limit_ms = kDefaultDecoderLimitMs;

// Always false, so that a caller can set the message and leave in one statement; a null error
// drops the message.
bool range_fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A cue sheet with more than one FILE: the first file holds only part of the disc.
std::size_t cue_file_count(const fs::path &image) {
    // A CHD or a plain image counts as one file.
    if (!path_has_extension_ci(image, ".cue")) return 1;
    const CueSheet sheet = parse_cue_sheet(image);
    // A sheet that does not parse also counts as one; the single-file path then reads its FILE
    // line with raw_image_path, which reports its own errors.
    return sheet.ok ? sheet.files.size() : 1;
}

// A range walked sector by sector through the disc reader (CHD images and
// cue sheets of several files).
bool reader_range(const fs::path &image, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                  PsxSha256Ctx &ctx, bool chd, std::string *error) {
    PS1::ISOReader reader;
    if (!reader.Open(path_to_utf8(image)))
        return range_fail(error, (chd ? "cannot open stock CHD range: " : "cannot open stock image range: ") +
                                     path_to_utf8(image));
    const bool raw = target == ModPatchTarget::disc_raw;
    // Offset and length are in the target's own numbering. User offset 5000 is sector 2, byte 904,
    // so the first step takes at most 1144 bytes and later steps start at byte 0.
    const std::uint64_t unit = raw ? kStockRawBytes : kStockUserBytes;
    std::uint8_t sector[kStockRawBytes];
    while (length > 0) {
        const std::uint64_t lba = offset / unit, within = offset % unit;
        // Checked before the sector number is narrowed to 32 bits for the read, so that a huge
        // offset cannot wrap round to a low sector.
        if (lba >= reader.GetSectorCount())
            return range_fail(error, chd ? "overlay expected range exceeds stock CHD"
                                         : "overlay expected range exceeds stock image");
        const bool read = raw ? reader.ReadRawSector(std::uint32_t(lba), sector)
                              : reader.ReadSector(std::uint32_t(lba), sector);
        if (!read)
            return range_fail(error, chd ? "cannot decode stock CHD overlay range" : "cannot read stock image overlay range");
        const std::uint64_t step = std::min(length, unit - within);
        psx_sha256_update(&ctx, sector + within, step);
        offset += step;
        length -= step;
    }
    return true;
}

// Reads the range straight from the image file by position. It holds only where one file carries
// the sectors one after another, which sha256_disc_range makes sure of before calling.
bool file_range(const fs::path &image, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                PsxSha256Ctx &ctx, std::string *error) {
    // raw_image_path hands an empty path back without a message, so the message is set here.
    if (image.empty()) return range_fail(error, "cannot open stock image range: ");
    const fs::path sectors = raw_image_path(image, error);
    if (sectors.empty()) return false;
    File file(std::fopen(sectors.c_str(), "rb"));
    if (!file) return range_fail(error, "cannot open stock image range: " + path_to_utf8(sectors));
    if (fseeko(file.get(), 0, SEEK_END) != 0 || ftello(file.get()) < 0)
        return range_fail(error, "cannot size stock image: " + path_to_utf8(sectors));
    const std::uint64_t size = std::uint64_t(ftello(file.get()));
    bool raw_sectors = false;
    const bool user = target == ModPatchTarget::disc_user;
    // Sector geometry matters for user offsets alone; a raw offset already is a file position.
    if (user && !PS1::ISOReader::FirstFileIsRaw(path_to_utf8(image), &raw_sectors))
        return range_fail(error, "cannot determine stock image sector geometry: " + path_to_utf8(image));
    std::uint8_t buffer[kStockUserBytes];
    while (length > 0) {
        // Position equals offset for raw ranges and for images that store only the 2048 data
        // bytes. Steps are capped by the buffer.
        std::uint64_t position = offset, step = std::min<std::uint64_t>(length, kStockUserBytes);
        if (user && raw_sectors) {
            // In a raw image the step must stop at the end of the sector's data, or it would run
            // into the bytes between two data areas. User offset 5000 becomes 2 * 2352 + 24 + 904
            // = 5632, with at most 1144 bytes read there.
            step = std::min(length, kStockUserBytes - offset % kStockUserBytes);
            position = offset / kStockUserBytes * kStockRawBytes + kStockUserDataAt + offset % kStockUserBytes;
        }
        // The first test keeps size - position from wrapping below zero, and the subtraction
        // avoids a sum that could overflow.
        if (position > size || size - position < step)
            return range_fail(error, "overlay expected range exceeds stock image");
        if (fseeko(file.get(), off_t(position), SEEK_SET) != 0 || std::fread(buffer, 1, step, file.get()) != step)
            return range_fail(error, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, buffer, step);
        offset += step;
        length -= step;
    }
    return true;
}

// Uses the error-code overloads, so a missing file gives false and no exception. The size means
// something only when the result is true.
bool regular_file_size(const fs::path &path, std::uint64_t &size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    size = fs::file_size(path, ec);
    return !ec;
}

// The ticks are only compared with ticks from this same function, so their unit and epoch do not
// matter. A time that cannot be read counts as 0.
std::int64_t modified_ticks(const fs::path &path) {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    return ec ? 0 : std::int64_t(time.time_since_epoch().count());
}

// Appends to the full name and keeps the extension: abc.bin gets abc.bin.verified.
fs::path stamp_path(const fs::path &image) {
    fs::path stamp = image;
    stamp += ".verified";
    return stamp;
}

// The cached image is used when its size is right and, unless its stamp
// still describes it, a fresh digest matches the plan's.
bool cached_image_holds(const fs::path &image, const ModResolution::DerivedDisc &disc) {
    std::uint64_t size = 0;
    // The cheap test comes first: a missing file or a wrong length is settled without hashing a
    // whole disc.
    if (!regular_file_size(image, size) || size != disc.output_size) return false;
    // The time is taken before any hashing, so an image modified during the hashing no longer fits
    // the stamp written from this value.
    DerivedDiscStamp now{size, modified_ticks(image), disc.output_sha256};
    // A missing stamp reads as empty text, which the parser refuses, so the image is hashed.
    std::ifstream stream(stamp_path(image), std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    const std::optional<DerivedDiscStamp> kept = parse_derived_disc_stamp(text.str());
    if (kept && kept->size == now.size && kept->modified == now.modified && kept->sha256 == now.sha256) return true;
    std::string digest, ignored;
    // The error text is dropped because a failure here is only a cache miss: the caller builds the
    // image again.
    if (!disc_content_sha256(image, digest, &ignored) || digest != disc.output_sha256) return false;
    // The result is ignored: without a stamp the image still holds, and the next check merely
    // hashes it again.
    psx::atomic_write_file(stamp_path(image), format_derived_disc_stamp(now), nullptr);
    return true;
}

// 32 bytes as two digits each. Capitals are refused because digests are compared as plain strings.
bool is_lower_hex_digest(const std::string &text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The environment variable wins, and one that is set but empty counts as unset. Otherwise the
// decoder sits beside the mods folder: root /data/mods gives /data/xdelta3.
fs::path decoder_path(const RuntimeMods &runtime) {
    const char *variable = std::getenv("VEXILCAST_XDELTA3");
    if (variable != nullptr && *variable != '\0') return path_from_utf8(variable);
    return runtime.manager.root.parent_path() / "xdelta3";
}

// Runs the decoder to its end, passing its output on to standard error.
// The exit code, or -1 when it ran past the limit and was stopped.
int run_decoder(const std::vector<std::string> &argv, int &start_error) {
    PlatChild child;
    std::string why;
    if (!plat_spawn_piped(argv, &child, &why)) {
        // Start failures get their own result, -2, and only then is start_error filled in.
        start_error = child.start_error;
        return -2;
    }
    const int status = plat_child_finish(&child, g_decoder_limit_ms,
                                         [](const char *bytes, std::size_t size) { std::fwrite(bytes, 1, size, stderr); });
    // The child's -2 stands for the time limit and becomes -1 here, since -2 already means not
    // started. Other negative values become 1, so they read as an ordinary failed exit and not as
    // one of the two special codes.
    if (status == -2) return -1;
    return status < 0 ? 1 : status;
}

// The decoded file must be on disk before it takes the final name.
bool flush_to_disk(const fs::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The result is kept before the descriptor is closed, so close cannot disturb it.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Wraps the plain digest in launch timing. An empty path is still passed on for its answer but
// does not raise the counter.
bool measured_disc_digest(const fs::path &disc, std::string &digest, std::string *error) {
    HostLaunchTimingScope scope(HostLaunchStage::disc_hash);
    if (!disc.empty()) psx_mod_counter_add("startup.disc_hash", 1);
    const bool ok = disc_content_sha256(disc, digest, error);
    scope.set_ok(ok);
    return ok;
}

// Returns the name on the first usable FILE line: FILE "Game Disc.bin" BINARY gives Game Disc.bin,
// and file game.bin BINARY gives game.bin. Lines that do not fit are skipped, not treated as
// errors.
std::optional<std::string> cue_source_name(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto letter = [](char c, char upper) { return c == upper || c == char(upper + ('a' - 'A')); };
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Either character ends a line, so CR LF produces an extra empty line, which the length
        // test below skips.
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        std::size_t at = 0;
        while (at < line.size() && blank(line[at])) ++at;
        // The length is tested first; the four indexed reads after it rely on that.
        if (line.size() - at < 4 || !letter(line[at], 'F') || !letter(line[at + 1], 'I') ||
            !letter(line[at + 2], 'L') || !letter(line[at + 3], 'E'))
            continue;
        at += 4;
        while (at < line.size() && blank(line[at])) ++at;
        if (at == line.size()) continue;
        std::string_view name;
        if (line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            // A quote that is never closed spoils only this line, and the search goes on with the
            // next.
            if (close == std::string_view::npos) continue;
            name = line.substr(at + 1, close - at - 1);
        } else {
            std::size_t stop = at;
            while (stop < line.size() && !blank(line[stop])) ++stop;
            name = line.substr(at, stop - at);
        }
        // An empty quoted name is passed over too, so a returned name has at least one character.
        if (!name.empty()) return std::string(name);
    }
    return std::nullopt;
}

// Turns a cue sheet into the path of its first source file and leaves other paths alone. For a cue
// sheet, an empty result means failure, with the reason in error.
fs::path raw_image_path(const fs::path &image, std::string *error) {
    if (!path_has_extension_ci(image, ".cue")) return image;
    std::ifstream stream(image, std::ios::binary);
    if (!stream) {
        if (error) *error = "cannot open disc CUE: " + path_to_utf8(image);
        return {};
    }
    std::stringstream text;
    text << stream.rdbuf();
    const std::optional<std::string> name = cue_source_name(text.str());
    if (!name) {
        if (error) *error = "disc CUE has no source file: " + path_to_utf8(image);
        return {};
    }
    // The name is relative to the sheet's folder, and an absolute name replaces that folder.
    // Normalizing works on the text alone and does not check that the file exists: /discs/game.cue
    // naming ../raw/game.bin gives /raw/game.bin.
    return (image.parent_path() / path_from_utf8(*name)).lexically_normal();
}

bool sha256_disc_range(const fs::path &disc, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                       std::string &digest, std::string *error) {
    digest.clear();
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // An empty range succeeds without opening the disc and yields the SHA-256 of no bytes.
    if (length > 0) {
        // CHD data is compressed, so its sectors have no fixed position in the file and must come
        // through the reader.
        const bool chd = path_has_extension_ci(disc, ".chd");
        // Only the first file of a cue sheet is a plain run of sectors.
        const bool ok = chd || cue_file_count(disc) > 1 ? reader_range(disc, target, offset, length, ctx, chd, error)
                                                        : file_range(disc, target, offset, length, ctx, error);
        // The digest was cleared at the start and stays empty on failure.
        if (!ok) return false;
    }
    std::uint8_t bytes[32];
    psx_sha256_final(&ctx, bytes);
    digest = sha256_hex(bytes);
    return true;
}

// The parser below must accept exactly this text, so change the two together.
std::string format_derived_disc_stamp(const DerivedDiscStamp &stamp) {
    return fmt::format("size {}\nmodified {}\nsha256 {}\n", stamp.size, stamp.modified, stamp.sha256);
}

// Strict on purpose of use: size, modified and sha256 must each appear once, in any order. A
// blank, repeated, unknown or malformed line rejects the whole stamp, which costs no more than a
// fresh digest.
std::optional<DerivedDiscStamp> parse_derived_disc_stamp(std::string_view text) {
    DerivedDiscStamp stamp;
    bool size = false, modified = false, sha = false;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
        // A repeated or malformed sha256 line falls through to the chain below, matches neither
        // key there and is refused.
        if (key == "sha256" && !sha && is_lower_hex_digest(std::string(value))) {
            stamp.sha256 = std::string(value);
            sha = true;
            continue;
        }
        const char *first = value.data(), *last = value.data() + value.size();
        if (key == "size" && !size) {
            // The number must fill the whole value: 123x stops before its end and is refused.
            const auto [end, status] = std::from_chars(first, last, stamp.size);
            if (status != std::errc() || end != last || value.empty() || value[0] == '-') return std::nullopt;
            size = true;
        } else if (key == "modified" && !modified) {
            // The file clock's epoch is up to the standard library, so a negative count is valid
            // here, unlike for the size.
            const auto [end, status] = std::from_chars(first, last, stamp.modified);
            if (status != std::errc() || end != last || value.empty()) return std::nullopt;
            modified = true;
        } else {
            return std::nullopt;
        }
    }
    if (!size || !modified || !sha) return std::nullopt;
    return stamp;
}

// Zero or a negative value restores the default of ten minutes.
void mod_runtime_set_decoder_time_limit_ms(int limit_ms) {
    g_decoder_limit_ms = limit_ms > 0 ? limit_ms : kDefaultDecoderLimitMs;
}

// True with an empty path means the plan needs no derived disc, so callers must look at both
// results. Otherwise the path is set only once an image with the plan's size and digest stands
// under its final name.
bool materialize_derived_disc(RuntimeMods &runtime, const ModResolution &resolution, fs::path &derived,
                              std::string *error) {
    derived.clear();
    if (resolution.derived_discs.empty()) return true;
    auto fail = [&](const std::string &message) {
        if (error) *error = message;
        return false;
    };
    const ModResolution::DerivedDisc &disc = resolution.derived_discs.front();
    std::string patch_digest, ignored;
    // The patch is checked before the cache is looked at, so a changed patch file fails even when
    // a finished image exists.
    if (disc.patch.empty() || !disc_content_sha256(disc.patch, patch_digest, &ignored) ||
        patch_digest != disc.patch_sha256)
        return fail(disc.package + ": derived-disc patch checksum failed");
    // The fingerprint names files in the cache: nothing but a digest may.
    if (!is_lower_hex_digest(resolution.fingerprint))
        return fail(disc.package + ": derived disc needs a plan fingerprint of 64 lower-case hex digits");

    // Naming the image after the plan's fingerprint gives a different plan a different file.
    const fs::path cache = runtime.manager.root / "cache";
    const fs::path image = cache / (resolution.fingerprint + ".bin");
    if (cached_image_holds(image, disc)) {
        derived = image;
        return true;
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return fail("cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = decoder_path(runtime);
    if (!fs::is_regular_file(decoder, ec))
        return fail("this mod needs the trusted xdelta3 decoder, but it is missing: " + path_to_utf8(decoder));
    // The decoder takes a single source file, so an image spread over several cannot be given to
    // it.
    const std::size_t files = cue_file_count(runtime.measured_disc_path);
    if (files > 1)
        return fail(fmt::format("{}: a derived disc needs a single-file image, but this cue sheet names {} files",
                                path_to_utf8(runtime.measured_disc_path), files));
    const fs::path source = raw_image_path(runtime.measured_disc_path, error);
    if (source.empty()) return false;

    // The process id keeps two running instances from writing to one file. Staying in the cache
    // folder keeps the later rename within one file system.
    const fs::path temporary = cache / fmt::format("{}.tmp.{}", resolution.fingerprint, ::getpid());
    // Clears what an earlier process with the same id may have left; a file that is not there is
    // no error.
    fs::remove(temporary, ec);
    std::fflush(stderr);
    fmt::print("vexilcast: building derived disc for {}...\n", disc.package);
    // Flushed now so that the message shows while the decoder runs, ahead of its output.
    std::fflush(stdout);
    auto fail_removing = [&](const std::string &message) {
        std::error_code ignore;
        fs::remove(temporary, ignore);
        return fail(message);
    };
    int start_error = 0;
    // The -n option turns off xdelta3's own checksums, so the size and digest tests below are what
    // decides whether the output is accepted.
    const int code = run_decoder({path_to_utf8(decoder), "-f", "-n", "-d", "-s", path_to_utf8(source),
                                  path_to_utf8(disc.patch), path_to_utf8(temporary)},
                                 start_error);
    if (code == -2) return fail_removing(fmt::format("cannot start trusted xdelta3 decoder (system error {})", start_error));
    if (code == -1)
        return fail_removing(
            fmt::format("trusted xdelta3 decoder did not finish within {} ms and was stopped", g_decoder_limit_ms));
    if (code != 0) return fail_removing(fmt::format("trusted xdelta3 decoder failed with exit code {}", code));
    std::uint64_t size = 0;
    // The size is compared first because it spares the hashing of a truncated image.
    if (!regular_file_size(temporary, size) || size != disc.output_size)
        return fail_removing(disc.package + ": derived disc has the wrong output size");
    std::string digest;
    if (!disc_content_sha256(temporary, digest, &ignored) || digest != disc.output_sha256)
        return fail_removing(disc.package + ": derived disc checksum failed");
    if (!flush_to_disk(temporary)) return fail_removing("cannot publish derived-disc cache: the decoded image cannot be flushed");
    // The old stamp goes before the new image arrives, so it never stands beside an image it does
    // not describe. If the process ends in between, the next launch finds no stamp and hashes.
    fs::remove(stamp_path(image), ec);
    fs::rename(temporary, image, ec);
    if (ec) {
        std::error_code ignore;
        // Second try for when the rename failed with an image already in place: the old one is
        // removed first.
        fs::remove(image, ignore);
        ec.clear();
        fs::rename(temporary, image, ec);
        if (ec) return fail_removing("cannot publish derived-disc cache: " + ec.message());
    }
    // The time is read from the file under its final name, as cached_image_holds will read it.
    // Failing to write the stamp does not fail the build.
    psx::atomic_write_file(stamp_path(image), format_derived_disc_stamp({size, modified_ticks(image), digest}), nullptr);
    fmt::print("vexilcast: cached derived disc {}\n", path_to_utf8(image));
    std::fflush(stdout);
    derived = image;
    return true;
}

// Quotes one argument so that the usual Windows command-line parsing gives it back unchanged.
// Backslashes are special there only in front of a quote.
std::wstring quote_windows_argument(const std::wstring &argument) {
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n + 1: the pairs give the run back and
        // the odd one escapes the quote. One backslash and a quote thus become three and a quote.
        // Before other characters the run is copied as it is.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows directly, so a trailing run is doubled to keep it from escaping
    // that quote: a folder name ending in one backslash ends in two.
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

}  // namespace VexilCastV4
