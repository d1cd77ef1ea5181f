#include "disc_digest.h"

#include "cue_sheet.h"
#include "disc_path.h"
#include "iso_reader.h"
#include "psx_sha256.h"

namespace VexilCastV4 {

namespace {

// A file that is not there or not readable is said as such; the rest by what failed.
bool fail(std::string *err, const char *what, const std::filesystem::path &path) {
    const std::string problem = disc_file_problem(path);
    if (err) *err = problem.empty() ? what + path.string() : path.string() + ": " + problem;
    return false;
}

}  // namespace

bool disc_content_sha256(const std::filesystem::path &path, std::string &out, std::string *err) {
    out.clear();
    if (path.empty()) return true;
    const DiscPathResolution r = resolve_disc_path(path);
    u8 digest[32];

    if (path_has_extension_ci(r.mount_path, ".chd")) {
        PS1::ISOReader reader;
        if (!disc_is_regular_file(r.mount_path) || !reader.Open(r.mount_path.string()))
            return fail(err, "cannot decode image fingerprint: ", r.mount_path);
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        u8 sector[2352];
        const u32 count = reader.GetSectorCount();
        for (u32 lba = 0; lba < count; ++lba) {
            if (!reader.ReadRawSector(lba, sector))
                return fail(err, "cannot finish decoding image fingerprint: ", r.mount_path);
            psx_sha256_update(&ctx, sector, sizeof(sector));
        }
        psx_sha256_final(&ctx, digest);
        out = sha256_hex(digest);
        return true;
    }

    if (!disc_is_regular_file(r.data_path)) return fail(err, "cannot fingerprint image: ", r.data_path);
    switch (psx_sha256_file(r.data_path, digest)) {
        case PsxFileHashResult::Ok:
            out = sha256_hex(digest);
            return true;
        case PsxFileHashResult::OpenFailed:
            return fail(err, "cannot fingerprint image: ", r.data_path);
        default:
            return fail(err, "cannot finish fingerprinting image: ", r.data_path);
    }
}

}  // namespace VexilCastV4
