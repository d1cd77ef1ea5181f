/*
 * Turns each coprocessor request into one GTE call; only the two reads return a register's value,
 * the others 0.
 */
#include "dirty_ram_cop2.h"

#include "gte.h"
#include "gte_precision.h"

u32 dirty_ram_cop2(CPUState *ctx, DirtyRamCop2 op, u32 index, u32 value) {
    switch (op) {
        case DirtyRamCop2::ReadData: return gte_read_data(ctx, index);
        case DirtyRamCop2::ReadCtrl: return gte_read_ctrl(ctx, index);
        case DirtyRamCop2::WriteData: gte_write_data(ctx, index, value); return 0;
        case DirtyRamCop2::WriteCtrl: gte_write_ctrl(ctx, index, value); return 0;
        case DirtyRamCop2::Execute: gte_execute(ctx, value); return 0;
        // The order is swapped here: guest address first, then register.
        case DirtyRamCop2::PrecisionStore: gte_precision_store_word(value, index); return 0;
    }
    // Reached only when op matches no enumerator; nothing is touched.
    return 0;
}
