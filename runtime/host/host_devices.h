// Registers the devices below the host (peripherals, CD-ROM controller) in
// the host services that session start calls.
#pragma once

#include <filesystem>
#include <string>

void host_attach_devices();

// The one rule by which the memory cards and the savestates take the
// writable-state folder: empty when both can keep their files in it with
// whole paths, else why neither may have it.
std::string host_writable_dir_problem(const std::filesystem::path &folder);

// The text of "Memory Card Not Available" for the card file at `where` in
// `slot` (0 or 1), left empty for `reason` (as the card module says it after
// the path): the cause, and what fits it to do.
std::string host_memcard_unavailable_text(const std::string &where, int slot, const std::string &reason);
