// Files that debug commands write at a client's name: confined to one output
// folder. The name must be relative, without "..", and no link on the way is
// followed; the file is written to a temporary name, synced and renamed. It
// takes a free name, or the place of a file a debug command wrote; any other
// file there is refused with its reason (psx::write_debug_output).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// 1 when written; 0 with the reason in *error (the target is left as it was).
int debug_write_client_file(const std::filesystem::path &folder, const std::string &name, const void *data,
                            std::size_t size, std::string *error);
// The same below the process's working folder.
int debug_write_client_file_here(const std::string &name, const void *data, std::size_t size,
                                 std::string *error = nullptr);
// Writes what `produce` makes, as it is made, below the working folder by
// the same rule (psx::write_debug_output_stream): the file is never held whole.
// 0 with the reason when refused, also when there is no memory for the write.
int debug_write_client_stream_here(const std::string &name,
                                   const std::function<void(const std::function<bool(std::string_view)> &)> &produce,
                                   std::string *error);
// Makes the folder name (and its missing parents) below folder by the same rule.
int debug_make_client_folder(const std::filesystem::path &folder, const std::string &name, std::string *error);
