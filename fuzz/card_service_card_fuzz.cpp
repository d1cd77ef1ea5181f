// Card images opened in the memory-card manager, through the card service's
// own table: the header, directory and chain checks, the titles and icons,
// and the copy, export and delete of every save the check lets through. A
// card is larger than a fuzz input, so the input is block 0 whole followed by
// the first 512 bytes (title frame and icons) of each data block; the raw
// input is opened as a card file too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "card_image_util.h"
#include "card_service.h"
#include "fuzz_util.h"

namespace {

constexpr std::size_t kHead = 512;

int32_t ask(const LodrenCardService *api, void *service, LodrenCardOp op, int card, const std::string &path,
            uint64_t index = 0, int target = 0, int confirmed = 0) {
    const LodrenCardState *state = api->view(service, card);
    const LodrenCardRequest r =
        card_image_util::request(op, card, path, index, target, confirmed, state ? state->revision : 0);
    char error[1024] = {};
    const int32_t ok = api->request(service, &r, error, sizeof error);
    if (!ok && !error[0]) __builtin_trap();  // a refusal always says why
    return ok;
}

// Every text of the picture is read, as the manager copies it.
void read_view(const LodrenCardService *api, void *service, int card) {
    const LodrenCardState *st = api->view(service, card);
    if (!st) __builtin_trap();
    std::size_t total = std::strlen(st->message) + std::strlen(st->problem);
    for (uint64_t i = 0; i < st->save_count; ++i) {
        const LodrenCardEntry &e = st->saves[i];
        total += std::strlen(e.file) + std::strlen(e.title) + std::strlen(e.region) + std::strlen(e.game_id) +
                 std::strlen(e.raw_title);
        if (e.icon_frames > 3 || e.block_count == 0 || e.block_count > 15) __builtin_trap();
    }
    if (st->free_blocks < 0 || st->free_blocks > 15 || (st->used_mask & 0x8000)) __builtin_trap();
    (void)total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string blank = card_image_util::blank();
    static const std::string blank_path = [] {
        return fuzz::write_file("blank.mcd", reinterpret_cast<const uint8_t *>(blank.data()), blank.size()).string();
    }();
    std::string image(131072, '\0');
    std::memcpy(image.data(), data, std::min<std::size_t>(size, 8192));
    for (std::size_t b = 0; b < 15 && 8192 + b * kHead < size; ++b)
        std::memcpy(image.data() + (b + 1) * 8192, data + 8192 + b * kHead, std::min(kHead, size - (8192 + b * kHead)));
    const std::string card =
        fuzz::write_file("card.mcd", reinterpret_cast<const uint8_t *>(image.data()), image.size()).string();
    const std::string raw = fuzz::write_file("raw.mcd", data, size).string();
    const std::string out = (fuzz::scratch_dir() / "out.mcs").string();

    const LodrenCardService *api = card_service_table();
    void *service = api->create();
    ask(api, service, LODREN_CARD_OP_OPEN, 1, raw);
    read_view(api, service, 1);
    ask(api, service, LODREN_CARD_OP_OPEN, 0, card);
    ask(api, service, LODREN_CARD_OP_OPEN, 1, blank_path);
    read_view(api, service, 0);
    const uint64_t saves = api->view(service, 0)->save_count;
    for (uint64_t i = 0; i < saves; ++i) {
        ask(api, service, LODREN_CARD_OP_COPY, 0, "", i, 1);
        ask(api, service, LODREN_CARD_OP_EXPORT, 0, out, i);
    }
    read_view(api, service, 1);
    // The copies are a card that checks whole.
    if (!api->view(service, 1)->structure_ok) __builtin_trap();
    while (api->view(service, 0)->save_count && ask(api, service, LODREN_CARD_OP_DELETE, 0, "", 0, 0, 1)) {
    }
    read_view(api, service, 0);
    api->destroy(service);
    return 0;
}
