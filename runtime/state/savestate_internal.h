// Shared between the slot files and the request poll.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "psx_types.h"

int savestate_slots_usable();
int savestate_configured();
int savestate_content_scope_valid();
int savestate_slot_file_path(int slot, const char *extension, char *buf, size_t size);
// Why the root given to savestate_configure was refused; empty when it was not.
const char *savestate_root_refusal();
void savestate_cancel_requests();
void savestate_reset_slots();
// Side files beside a slot ("hdres"): written whole or removed; read when 1..max_len bytes.
void savestate_write_side_file(int slot, const char *extension, const u8 *data, size_t len);
int savestate_read_side_file(int slot, const char *extension, size_t max_len, std::vector<u8> *out);
