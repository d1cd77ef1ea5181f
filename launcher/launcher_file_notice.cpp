#include "launcher_file_notice.h"

#include <cstdio>
#include <cstring>

namespace {

void format_notice(char (&notice)[384], const std::string &path, const std::string &reason) {
    std::snprintf(notice, sizeof notice, "Not saved: %s: %s", path.c_str(), reason.c_str());
}

}  // namespace

void launcher_file_notice_note(LauncherModel *model, LauncherFileCard card, const std::string &path,
                               const std::string &reason) {
    if (!model || card < 0 || card >= LAUNCHER_FILE_CARD_COUNT) return;
    char *notice = model->file_notice[card];
    if (reason.empty()) {
        notice[0] = '\0';
        return;
    }
    format_notice(model->file_notice[card], path, reason);
    std::fprintf(stderr, "[launcher] %s: not saved: %s\n", path.c_str(), reason.c_str());
}

bool launcher_file_notice_says(const LauncherModel *model, LauncherFileCard card, const std::string &path,
                               const std::string &reason) {
    if (!model || card < 0 || card >= LAUNCHER_FILE_CARD_COUNT || reason.empty()) return false;
    char notice[384];
    format_notice(notice, path, reason);
    return std::strcmp(notice, model->file_notice[card]) == 0;
}

const char *launcher_file_notice(const LauncherModel *model, LauncherFileCard card) {
    if (!model || card < 0 || card >= LAUNCHER_FILE_CARD_COUNT) return "";
    return model->file_notice[card];
}
