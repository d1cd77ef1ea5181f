// Linked into the programs that run the demo's session in a child, with
// plat_exe_path wrapped (see tests/host/CMakeLists.txt): inside the child the
// running program stands in the session's folder, so that what the program
// keeps beside itself (binds, settings, bundled mods) lands there, not beside
// the test program, where every other session would meet it.
#include <string>

#include "demo_child_session.h"

std::string plat_exe_path_real() __asm__("__real__Z13plat_exe_pathB5cxx11v");
std::string plat_exe_path_in_session() __asm__("__wrap__Z13plat_exe_pathB5cxx11v");

std::string plat_exe_path_in_session() {
    const std::string &path = demo_child_session::g_program_path;
    return path.empty() ? plat_exe_path_real() : path;
}
