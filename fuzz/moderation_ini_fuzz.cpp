// moderation.ini as the launcher reads it, saved, read again: the second read
// must find the same entries.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lodren_moderation.h"

namespace {

std::vector<std::string> entries() {
    std::vector<std::string> out;
    char id[40], name[64];
    int level = 0;
    for (int i = 0; lodren_moderation_get(i, id, sizeof id, name, sizeof name, &level); ++i)
        out.push_back(std::string(id) + '\n' + name + '\n' + char('0' + level));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string folder = fuzz::scratch_dir().string();
    fuzz::write_file("moderation.ini", data, size);
    lodren_moderation_load(folder.c_str());
    char list[64];
    const int length = lodren_moderation_blocked_list(list, sizeof list);
    if (length < 0 || std::strlen(list) > sizeof list - 1) std::abort();
    if (lodren_moderation_count() > 0) {
        char id[40];
        lodren_moderation_get(0, id, sizeof id, nullptr, 0, nullptr);
        lodren_moderation_set(id, "renamed\nline", 2);
    }
    if (lodren_moderation_save() != 0) return 0;
    const std::vector<std::string> before = entries();
    lodren_moderation_load(folder.c_str());
    // Saving writes ignored entries before blocked ones; compare as sets per level.
    std::vector<std::string> after = entries();
    if (after.size() != before.size()) std::abort();
    for (const std::string &entry : before)
        if (std::find(after.begin(), after.end(), entry) == after.end()) std::abort();
    return 0;
}
