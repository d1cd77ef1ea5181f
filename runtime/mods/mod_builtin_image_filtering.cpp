// Smoothing, texture and movie filters and dithering, posted at activation
// and again at every live change.
#include "host_enhancements.h"
#include "mod_builtins.h"
#include "mod_live_options.h"
#include "mod_plugins.h"

namespace {

// Reads four options by explicit package and feature id, so it needs no argument saying which one
// changed.
void image_filtering_request() {
    constexpr const char *kPackage = "psx.enhancement.image-filtering";
    constexpr const char *kFeature = "image-filtering";
    char smoothing[16], texture_filter[16], fmv_filter[16], dithering[16];
    psx_mod_option_value(kPackage, kFeature, "smoothing", smoothing, sizeof smoothing);
    psx_mod_option_value(kPackage, kFeature, "texture_filtering", texture_filter, sizeof texture_filter);
    psx_mod_option_value(kPackage, kFeature, "fmv_filtering", fmv_filter, sizeof fmv_filter);
    psx_mod_option_value(kPackage, kFeature, "dithering", dithering, sizeof dithering);
    // Three of the values travel together in this request; dithering has a request of its own
    // below, so a new filter option has to be added to the right one.
    psx_host_enh_request_image(psx_host_enh_parse_smoothing(smoothing), psx_host_enh_parse_texture_filter(texture_filter),
                               psx_host_enh_parse_fmv_filter(fmv_filter));
    psx_host_enh_request_image_dithering(psx_host_enh_parse_dithering(dithering));
}

// Posts all four values again, then applies them. In the opposite order the apply call would run
// before the new values were posted.
s32 image_filtering_changed(const char *, const char *) {
    image_filtering_request();
    return psx_host_enh_apply_live();
}

[[maybe_unused]] const bool s_image_filtering_registered = (psx_register_builtin_image_filtering_plugin(), true);

}  // namespace

void psx_register_builtin_image_filtering_plugin() {
    // This callback leaves applying to the host; only the change callback asks for it directly.
    psx_mod_register_activation_plugin("psx.image-filtering", image_filtering_request);
    psx_mod_register_option_changed_plugin("psx.image-filtering", image_filtering_changed);
}
