// The interpreter's single way into the geometry coprocessor.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

enum class DirtyRamCop2 : u32 {
    ReadData,        // MFC2, SWC2: data register index
    ReadCtrl,        // CFC2
    WriteData,       // MTC2, LWC2
    WriteCtrl,       // CTC2
    Execute,         // command word in value
    PrecisionStore,  // SWC2 done: value = guest address, index = register
};

u32 dirty_ram_cop2(CPUState *ctx, DirtyRamCop2 op, u32 index, u32 value);
