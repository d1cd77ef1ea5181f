// The game's dispatch unit without compiled functions: an all-zero index.
#include "psx_dispatch.h"

namespace {

const u16 k_psx_game_dispatch_index[PSX_GAME_INDEX_SLOTS] = {};

[[maybe_unused]] const bool s_game_tables_registered = [] {
    const PsxGameDispatchTables tables{k_psx_game_dispatch_index, nullptr, 0, nullptr, 0};
    psx_game_dispatch_set_tables(&tables);
    g_psx_cps_mode = 1;
    return true;
}();

}  // namespace
