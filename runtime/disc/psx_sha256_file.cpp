#include <cstdio>
#include <memory>
#include <vector>

#include "psx_sha256.h"

namespace {

// However large the file, no more of it is held at once.
constexpr std::size_t kFileChunk = 64u << 10;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

// No system hash service is used on this host: the built-in SHA-256 gives
// the same digest, which is all callers depend on.
PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, u8 out[32]) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return PsxFileHashResult::OpenFailed;
    // The reads are whole pieces: the stream keeps no buffer of its own.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    std::vector<u8> chunk(kFileChunk);

    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got > 0) psx_sha256_update(&ctx, chunk.data(), got);
        if (got < chunk.size()) break;
    }
    if (std::ferror(file.get()) || !std::feof(file.get())) return PsxFileHashResult::ReadFailed;
    psx_sha256_final(&ctx, out);
    return PsxFileHashResult::Ok;
}
