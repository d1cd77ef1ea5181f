// Program entry: start-up, then the session.
#include "startup.h"

int main(int argc, char **argv) { return host_startup_main(argc, argv); }
