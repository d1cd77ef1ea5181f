// A stand-in game executable for the regional launch tests: it runs only the
// regional start-up and reports where start-up would go on.
#include <cstdio>

#include "regional.h"

int main(int argc, char **argv) {
    const int result = VexilCastV4::regional::startup(argc, argv);
    if (result != -1) return result;
    std::printf("continue disc=%s\n", VexilCastV4::regional::selected_disc().c_str());
    return 42;
}
