// The real program with a test plug-in, "probe.hooks", on one guest function
// whose address VX_PROBE_TARGET gives (hexadecimal). VX_PROBE_MODE picks what
// the plug-in puts there:
//   entry        an entry hook that lets the function run
//   filter       a filter that declines, so the function runs
//   replacement  a replacement that runs the function in place of its body
// Each call is counted in the mod counter "probe.calls"; "probe.repeats"
// counts the calls that saw the same value in the word VX_PROBE_WORD as the
// call before them (the demo's frame word: one call per frame repeats none).
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu_state.h"
#include "mod_function_replacements.h"
#include "mod_plugins.h"
#include "mod_services.h"
#include "psx_memory.h"
#include "startup.h"

namespace entry_hook_probe {

constexpr const char *kPlugin = "probe.hooks";
u32 s_target = 0;
u32 s_word = 0;
u32 s_last = 0xFFFFFFFFu;

void count_call() {
    psx_mod_counter_add("probe.calls", 1);
    if (!s_word) return;
    const u32 now = psx_read_word(s_word);
    if (now == s_last) psx_mod_counter_add("probe.repeats", 1);
    s_last = now;
}

u32 hex_env(const char *name) {
    const char *text = std::getenv(name);
    return text ? u32(std::strtoul(text, nullptr, 16)) : 0;
}

}  // namespace entry_hook_probe

using namespace entry_hook_probe;

int main(int argc, char **argv) {
    s_target = hex_env("VX_PROBE_TARGET");
    s_word = hex_env("VX_PROBE_WORD");
    const char *mode_text = std::getenv("VX_PROBE_MODE");
    const std::string mode = mode_text ? mode_text : "";
    if (mode == "entry") {
        psx_mod_register_function_entry_plugin(kPlugin, s_target, [](CPUState *, u32) { count_call(); });
    } else if (mode == "filter") {
        psx_mod_register_function_filter_plugin(kPlugin, s_target, [](CPUState *, u32) -> s32 {
            count_call();
            return 0;
        });
    } else if (mode == "replacement") {
        // Activation empties the table first; the plug-in sets its entry then.
        psx_mod_register_activation_plugin(kPlugin, [] {
            psx_mod_set_function_replacement(s_target, [](CPUState *, u32) -> s32 {
                count_call();
                return 1;
            });
        });
    }
    return host_startup_main(argc, argv);
}
