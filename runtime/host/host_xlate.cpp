/*
 * Plugs the text translation into the host by filling two service slots, the dispatch hook and the
 * video memory upload hook; two small adapters turn the path and language strings into the C
 * strings the translation takes.
 */
#include "host_xlate.h"

#include "config_paths.h"
#include "gpu_services.h"
#include "host_services.h"
#include "psx_ports.h"
#include "text_xlate.h"

namespace {

void init_from_config(const std::filesystem::path &project_root, const std::string &language) {
    text_xlate_init(VexilCastV4::path_to_utf8(project_root).c_str(), language.c_str());
}

void set_language(const std::string &language) { text_xlate_set_language(language.c_str()); }

}  // namespace

void host_attach_text_xlate() {
    HostServices &services = host_services();
    services.text_xlate_init = init_from_config;
    services.text_xlate_set_language = set_language;
    g_psx_hooks.text_xlate_on_dispatch = text_xlate_on_dispatch;
    g_gpu_services.text_xlate_vram_upload = text_xlate_vram_upload;
}
