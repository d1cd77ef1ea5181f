// Stand-in until the BIOS backend registry lands: no backend is active.
#include "psx_bios.h"

PsxBiosImage psx_bios_image{};
