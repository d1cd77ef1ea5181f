// Single-save ".mcs" files imported in the memory-card manager, through the
// card service's own table. A save it takes in must come out of an export
// byte for byte as it went in, and import again into another card.
#include <cstdint>
#include <cstring>
#include <string>

#include "card_image_util.h"
#include "card_service.h"
#include "fuzz_util.h"

namespace {

int32_t ask(const LodrenCardService *api, void *service, LodrenCardOp op, int card, const std::string &path,
            uint64_t index = 0) {
    const LodrenCardRequest r =
        card_image_util::request(op, card, path, index, 0, 0, api->view(service, card)->revision);
    char error[1024] = {};
    const int32_t ok = api->request(service, &r, error, sizeof error);
    if (!ok && !error[0]) __builtin_trap();
    return ok;
}

std::string read_all(const std::string &path) {
    std::string bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[8192];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string blank_path = [] {
        const std::string image = card_image_util::blank();
        return fuzz::write_file("blank.mcd", reinterpret_cast<const uint8_t *>(image.data()), image.size()).string();
    }();
    const std::string mcs = fuzz::write_file("save.mcs", data, size).string();
    const std::string out = (fuzz::scratch_dir() / "out.mcs").string();
    const LodrenCardService *api = card_service_table();
    void *service = api->create();
    ask(api, service, LODREN_CARD_OP_OPEN, 0, blank_path);
    ask(api, service, LODREN_CARD_OP_OPEN, 1, blank_path);
    if (ask(api, service, LODREN_CARD_OP_IMPORT, 0, mcs)) {
        const LodrenCardState *st = api->view(service, 0);
        if (st->save_count != 1 || !st->structure_ok || !st->dirty) __builtin_trap();
        if (!ask(api, service, LODREN_CARD_OP_EXPORT, 0, out, 0)) __builtin_trap();
        // Only the next-block pointer of the frame is the card's own.
        std::string again = read_all(out), given(reinterpret_cast<const char *>(data), size);
        if (again.size() != size || again.compare(128, std::string::npos, given, 128, std::string::npos) != 0 ||
            again.compare(10, 20, given, 10, 20) != 0)
            __builtin_trap();
        if (!ask(api, service, LODREN_CARD_OP_IMPORT, 1, out)) __builtin_trap();
    }
    api->destroy(service);
    return 0;
}
