// Internal-resolution choices given as text (environment, menus): a preset
// name from the shared table or a number of output lines.
#pragma once

// 1 with the resolution code stored in *code; 0 when the text is not
// understood, leaving *code as it was.
int psx_ir_parse(const char *text, int *code);
