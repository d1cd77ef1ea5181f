// The program's one way to write a file: a temporary file created exclusively
// beside the destination, written, synced and renamed over it, so the
// destination always holds either the old bytes or the complete new ones.
//
// Two callers' rules:
// - Files a user keeps (settings, binds, configuration, cards, states):
//   `atomic_write_file` follows a link to its target and writes there, so the
//   link stays a link; a read-only destination is left alone.
// - Files a tool or a request names below a folder (debug outputs, present
//   shots): `write_confined_file` takes a relative name, follows no link on
//   the way, and never writes through a link at the leaf.
//
// Every failure leaves the destination as it was, removes the temporary file
// and gives a reason that ends with the system's own text (strerror), to be
// said after the file's path ("<path>: <reason>").
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes bytes to the file a user keeps at `destination`. A link is followed
// (up to 16 hops) and its target replaced; the replaced file keeps its mode.
// Refused, with the old file kept: a destination that is not a regular file,
// one without any write permission or that the process may not write, and a
// folder that cannot take the temporary file (read-only, full, missing).
bool atomic_write_file(const std::filesystem::path &destination, std::string_view bytes, std::string *error = nullptr);

// Where atomic_write_file would put the bytes: the destination with every
// link followed (the path itself when it is no link, or when a hop fails).
std::filesystem::path kept_file_target(const std::filesystem::path &destination);

// Writes bytes to `name` (relative, no "..", no backslash) below `folder`,
// making the missing folders on the way. No link on the way is followed; a
// link at the leaf is replaced by the file, its target untouched. The running
// program's executable and loaded libraries are refused (program_files.h).
bool write_confined_file(const std::filesystem::path &folder, std::string_view name, const void *data, std::size_t size,
                         std::string *error = nullptr);
// Makes `name` (and its missing parents) below `folder` by the same rule.
bool make_confined_folder(const std::filesystem::path &folder, std::string_view name, std::string *error = nullptr);

// The temporary name the writers use for `leaf` in this process:
// "<leaf>.vx-<pid>-<n>.tmp". Exposed for tests and for the sweep below.
std::string temporary_name_for(std::string_view leaf, unsigned long pid, unsigned sequence);

// Removes from `folder` the temporary files our writers left when their
// process was killed: names of the writers' patterns (this one and the two
// older ones, "<leaf>.<pid>.tmp" and "<leaf>.tmp.<pid>.<n>") whose process is
// gone, regular files only. Never touches any other file. Returns how many
// were removed.
int remove_stale_temporaries(const std::filesystem::path &folder);

}  // namespace psx
