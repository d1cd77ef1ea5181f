/*
 * Hands client file and folder requests to the psx confined-output calls and turns their bool into
 * 1 or 0. On refusal the reason goes into the caller's string, if one was given, behind the name:
 * "a.png: reason". The two variants ending in _here take the process's working folder, looked up
 * again at each call.
 */
#include "debug_output.h"

#include "atomic_file.h"

int debug_make_client_folder(const std::filesystem::path &folder, const std::string &name, std::string *error) {
    std::string why;
    if (psx::make_confined_folder(folder, name, &why)) return 1;
    if (error) *error = name + ": " + why;
    return 0;
}

int debug_write_client_file(const std::filesystem::path &folder, const std::string &name, const void *data,
                            std::size_t size, std::string *error) {
    std::string why;
    if (psx::write_debug_output(folder, name, data, size, &why)) return 1;
    if (error) *error = name + ": " + why;
    return 0;
}

int debug_write_client_file_here(const std::string &name, const void *data, std::size_t size, std::string *error) {
    // Selects the current_path overload that reports a failed lookup through the code instead of
    // throwing.
    std::error_code ignored;
    return debug_write_client_file(std::filesystem::current_path(ignored), name, data, size, error);
}

int debug_write_client_stream_here(const std::string &name,
                                   const std::function<void(const std::function<bool(std::string_view)> &)> &produce,
                                   std::string *error) {
    std::string why;
    std::error_code ignored;
    if (psx::write_debug_output_stream(std::filesystem::current_path(ignored), name, produce, &why)) return 1;
    if (error) *error = name + ": " + why;
    return 0;
}
