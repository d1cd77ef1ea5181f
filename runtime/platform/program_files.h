// The files the running program is made of: its executable and every shared
// library it has loaded (wherever it lies: beside the executable, in the
// overlay cache, in the system's folders). Writers that replace a file at a
// name from outside refuse these, so a request can never swap the program
// or a library it runs from.
#pragma once

#include <sys/stat.h>

#include <string>

namespace psx {

// Empty when the file `st` describes (a stat of the entry about to be
// replaced) is none of them; else the reason to say after its path.
std::string running_program_file(const struct stat &st);

}  // namespace psx
