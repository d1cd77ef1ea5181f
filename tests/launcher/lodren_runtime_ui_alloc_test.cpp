// Rendering the runtime menu allocates nothing: operator new is replaced and
// malloc, calloc and realloc are wrapped by the linker to count every call
// (free too, so that delete pairs with the same allocator).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "lodren_runtime_ui.h"
#include "runtime_ui_test_util.h"

namespace {
// Counting is on only around the calls under test, so allocations by the test framework and the
// setup don't show. Neither variable is synchronised, so the counted code must stay on one thread.
bool g_counting = false;
long g_allocations = 0;
void count() {
    if (g_counting) ++g_allocations;
}
}  // namespace

extern "C" {
// With the linker's wrap option, calls to malloc land in __wrap_malloc, and the __real_ name
// reaches the actual allocator.
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *old, size_t size);
void __real_free(void *p);
void *__wrap_malloc(size_t size) {
    count();
    return __real_malloc(size);
}
void *__wrap_calloc(size_t n, size_t size) {
    count();
    return __real_calloc(n, size);
}
void *__wrap_realloc(void *old, size_t size) {
    count();
    return __real_realloc(old, size);
}
void __wrap_free(void *p) { __real_free(p); }
}

// Goes straight to the real malloc, so one new counts once and not twice. Size 0 becomes 1 because
// malloc(0) may return null, which would look like a failure here.
void *operator new(size_t size) {
    count();
    if (void *p = __real_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { __real_free(p); }
void operator delete(void *p, size_t) noexcept { __real_free(p); }

namespace {

TEST(RuntimeUiAlloc, RenderingAllocatesNothing) {
    runtime_ui_test::Host host;
    std::vector<std::string> ids;
    for (int i = 0; i < 14; ++i) ids.push_back("Item " + std::to_string(i));
    std::vector<LodrenRuntimeUiItem> items;
    for (const auto &id : ids)
        items.push_back(runtime_ui_test::item(id.c_str(), "Display/Advanced", LODREN_RUNTIME_UI_RANGE, 0, 9));
    items.push_back(runtime_ui_test::item("top", "Display"));
    const LodrenRuntimeUiDesc desc = host.desc(items.data(), items.size());

    // Creation is counted as a control: without a count above zero here, the zero at the end would
    // prove nothing.
    g_counting = true;
    LodrenRuntimeUi *ui = lodren_runtime_ui_create(&desc);
    g_counting = false;
    ASSERT_NE(ui, nullptr);
    ASSERT_GT(g_allocations, 0) << "the counter sees the model's own allocations";
    for (auto &it : items) host.values[&it] = 3;
    lodren_runtime_ui_open_section(ui, "Display");
    ASSERT_EQ(lodren_runtime_ui_enter_folder(ui, 0), 1);
    // Far enough down the folder's fourteen rows that the page has to scroll.
    ui->row = 12;
    lodren_runtime_ui_set_toast(ui, "Disc changed", "Disc 2\nis in the drive");
    // Allocated before counting starts, like everything else the loop needs.
    std::vector<uint32_t> pixels(640 * 480, 0xFF10151C);

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 100; ++i) {
        lodren_runtime_ui_set_status(ui, "Saved");
        lodren_runtime_ui_render_argb8888(ui, pixels.data(), 640, 480, 640 * 4);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations, 0);
    lodren_runtime_ui_destroy(ui);
}

}  // namespace
