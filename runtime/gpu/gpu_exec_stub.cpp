// Stand-in until GP0 command execution lands: only the transfer set-ups run,
// so uploads and reads stream through the port; every other command does
// nothing.
#include "gpu_exec.h"
#include "gpu_state.h"

void gp0_execute_command() { gp0_dispatch_command(gp0_cmd_buf[0] >> 24); }

void gp0_dispatch_command(u32 opcode) {
    if (opcode >= 0xA0 && opcode <= 0xBF)
        gp0_open_cpu_to_vram();
    else if (opcode >= 0xC0 && opcode <= 0xDF)
        gp0_open_vram_to_cpu();
}

void parse_vertex(u32 word, s32 *x_out, s32 *y_out) {
    *x_out = s32(word << 21) >> 21;
    *y_out = s32(word << 5) >> 21;
}
