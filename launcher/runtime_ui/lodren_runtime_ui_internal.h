// What the model and its software renderer share.
#pragma once

#include <cstddef>

#include "lodren_runtime_ui.h"

namespace lodren_runtime_ui_detail {

// The row's value text; a text item reads as a number unless `text_items` asks for its text.
void value_text(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, bool text_items, char *out,
                size_t capacity);

}  // namespace lodren_runtime_ui_detail
