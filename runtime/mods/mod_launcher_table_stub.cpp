// The launcher's mod table is not built: nothing records the digest of the
// saved selection file.
#include "mod_content.h"

namespace VexilCastV4 {

bool record_selection_file(RuntimeMods &, std::map<std::filesystem::path, std::string> &) { return true; }

}  // namespace VexilCastV4
