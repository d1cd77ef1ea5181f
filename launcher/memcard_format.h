// A new, formatted, empty PS1 memory card as a raw 128 KiB image file.
#pragma once

// Writes the blank card to `path`, which must not exist yet: 0 on success,
// -1 on any failure. The image is written to a temporary file beside it and
// published without replacing anything, so a failed write leaves no file
// under the name and an existing card is never touched.
int lodrenui_memcard_format_file(const char *path);
