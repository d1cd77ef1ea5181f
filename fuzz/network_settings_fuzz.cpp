// The network settings file as the lobby browser reads it: any bytes must
// leave every address terminated within its field, and what is written back
// must read the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "launcher_model.h"
#include "launcher_netplay.h"

namespace {

template <std::size_t N>
void check_terminated(const char (&field)[N]) {
    if (!std::memchr(field, '\0', N)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto model = std::make_unique<LauncherModel>();
    np_parse_network_settings(model.get(), std::string_view(reinterpret_cast<const char *>(data), size));
    check_terminated(model->np_lobby_url);
    check_terminated(model->np_host_ip);
    check_terminated(model->np_preferred_ip);
    check_terminated(model->np_host_port);
    auto again = std::make_unique<LauncherModel>();
    np_parse_network_settings(again.get(), np_network_settings_text(model.get()));
    if (std::strcmp(again->np_lobby_url, model->np_lobby_url) != 0 ||
        std::strcmp(again->np_host_port, model->np_host_port) != 0)
        std::abort();
    return 0;
}
