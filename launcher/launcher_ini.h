// Setting one key of one section of an INI file, keeping every other line.
#pragma once

#include <string>

// 1 when the file now holds "key = value" in [section]; 0 when it could not
// be read whole or written (the file is then left as it was), with the
// reason in `error` when given (to be said after the path).
int launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value,
                          std::string *error = nullptr);
