// GP0 command execution: the GP0 port hands every complete command here.
#pragma once

#include "psx_types.h"

// The command's words are in gp0_cmd_buf; gp0_state is already 0.
void gp0_execute_command();
void gp0_dispatch_command(u32 opcode);
// Decodes a vertex word into signed coordinates.
void parse_vertex(u32 word, s32 *x_out, s32 *y_out);
