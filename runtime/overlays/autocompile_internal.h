// What the compiler's run and its checks share inside this library.
#pragma once

#include <string>

// argv[0] as found on PATH; empty when it was not found.
const std::string &autocompile_program_path();
const std::string &autocompile_working_dir();
void autocompile_checks_reset();
