// Dumps of the textures draws used. Recording usages and writing dumps are
// not built yet: a source owes nothing, so finalizing only marks it clean.
#include "duck_texture_pack.h"

namespace duck_pack {

bool finalize_source(DuckTexturePack &, Source &source, bool) {
    source.dirty = 0;
    return true;
}

}  // namespace duck_pack

extern "C" {

int duck_texture_pack_flush_dumps(DuckTexturePack *, char *, std::size_t) { return 0; }
}
