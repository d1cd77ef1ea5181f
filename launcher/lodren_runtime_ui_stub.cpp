// The menu views are not built yet: the model keeps its descriptor, open flag
// and status line, takes no input and draws nothing.
#include <cstring>
#include <new>

#include "lodren_runtime_ui.h"

struct LodrenRuntimeUi {
    // A copy of the descriptor struct only: the items, strings and user pointer inside still
    // belong to the owner and must outlive the model.
    LodrenRuntimeUiDesc desc;
    int32_t open;
    char status[LODREN_RUNTIME_UI_STATUS_MAX + 1];
};

LodrenRuntimeUi *lodren_runtime_ui_create(const LodrenRuntimeUiDesc *desc) {
    // A menu needs at least one item; otherwise the result is null, as it is when memory runs out.
    // The other functions accept that null.
    if (!desc || !desc->items || desc->item_count <= 0) return nullptr;
    LodrenRuntimeUi *ui = new (std::nothrow) LodrenRuntimeUi{};
    if (ui) ui->desc = *desc;
    return ui;
}

void lodren_runtime_ui_destroy(LodrenRuntimeUi *ui) {
    if (ui) lodren_runtime_ui_close(ui);
    delete ui;
}

void lodren_runtime_ui_open(LodrenRuntimeUi *ui) {
    // Sets only the flag; the descriptor's open_changed is not called here or on close.
    if (ui) ui->open = 1;
}

void lodren_runtime_ui_close(LodrenRuntimeUi *ui) {
    if (ui) ui->open = 0;
}

int32_t lodren_runtime_ui_is_open(const LodrenRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

void lodren_runtime_ui_set_status(LodrenRuntimeUi *ui, const char *text) {
    if (!ui) return;
    // Must come first: strncat appends to what is there, and it adds its terminator after the 47
    // characters, which fills the 48-byte array exactly.
    ui->status[0] = '\0';
    if (text) std::strncat(ui->status, text, LODREN_RUNTIME_UI_STATUS_MAX);
}

void lodren_runtime_ui_handle_input(LodrenRuntimeUi *, int32_t, int32_t, int32_t) {}
void lodren_runtime_ui_render_argb8888(LodrenRuntimeUi *, uint32_t *, int32_t, int32_t, int32_t) {}

const LodrenRuntimeUiDesc *lodren_runtime_ui_desc(const LodrenRuntimeUi *ui) { return ui ? &ui->desc : nullptr; }
const char *lodren_runtime_ui_status(const LodrenRuntimeUi *ui) { return ui ? ui->status : nullptr; }
