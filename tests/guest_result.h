// The result block our guest programs fill, read back from guest RAM.
#pragma once

#include <cstring>

#include "guest_abi.h"
#include "psx_memory.h"
#include "scheduler.h"

inline u32 guest_result_word(u32 index) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + ((GUEST_RESULT_ADDR + 4 * index) & 0x1FFFFFu), 4);
    return v;
}

// A poll hook: the session ends once the program says it is done.
inline void guest_end_when_done() {
    if (guest_result_word(GUEST_RESULT_STATUS) == GUEST_RESULT_DONE) psx_request_return_to_lobby();
}
