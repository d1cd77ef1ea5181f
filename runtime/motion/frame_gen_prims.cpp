// Frame generation's primitive lists and hash.
#include <cstdlib>
#include <cstring>

#include "frame_gen.h"

namespace {
int s_fail_allocations = 0;
}  // namespace

void fg_fail_allocations(int n) { s_fail_allocations = n > 0 ? n : 0; }

// Every growth and temporary array of the module goes through here, so a
// test can make one fail.
void *fg_realloc(void *p, size_t bytes) {
    if (s_fail_allocations > 0) {
        --s_fail_allocations;
        return nullptr;
    }
    return std::realloc(p, bytes ? bytes : 1);
}

u32 fg_hash(u32 start, const u32 *words, u32 count) {
    u32 h = start;
    for (u32 i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * 16777619u;
    return h;
}

void fg_prims_reset(FgPrimList *list) {
    if (list) list->count = 0;
}

void fg_prims_free(FgPrimList *list) {
    if (!list) return;
    std::free(list->items);
    *list = FgPrimList{};
}

int fg_prims_add(FgPrimList *list, const FgPrim *prim) {
    if (!list || !prim) return 0;
    if (list->count == list->capacity) {
        const u32 grown = list->capacity ? list->capacity * 2 : 1024;
        void *p = fg_realloc(list->items, size_t(grown) * sizeof(FgPrim));
        if (!p) return 0;
        list->items = static_cast<FgPrim *>(p);
        list->capacity = grown;
    }
    list->items[list->count++] = *prim;
    return 1;
}
