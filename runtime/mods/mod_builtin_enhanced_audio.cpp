// The SPU's high-quality output path.
#include "host_enhancements.h"
#include "mod_builtins.h"
#include "mod_plugins.h"

namespace {

[[maybe_unused]] const bool s_enhanced_audio_registered = (psx_register_builtin_enhanced_audio_plugin(), true);

}  // namespace

void psx_register_builtin_enhanced_audio_plugin() {
    // The host's request function is itself the callback, since there are no options to read here.
    psx_mod_register_activation_plugin("psx.enhanced-audio", psx_host_enh_request_audio);
}
