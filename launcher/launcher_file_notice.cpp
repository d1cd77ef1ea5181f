#include "launcher_file_notice.h"

#include <cstdio>

void launcher_file_notice_note(LauncherModel *model, LauncherFileCard card, const std::string &path,
                               const std::string &reason) {
    if (!model || card < 0 || card >= LAUNCHER_FILE_CARD_COUNT) return;
    char *notice = model->file_notice[card];
    if (reason.empty()) {
        notice[0] = '\0';
        return;
    }
    std::snprintf(notice, sizeof model->file_notice[card], "Not saved: %s: %s", path.c_str(), reason.c_str());
    std::fprintf(stderr, "[launcher] %s: not saved: %s\n", path.c_str(), reason.c_str());
}

const char *launcher_file_notice(const LauncherModel *model, LauncherFileCard card) {
    if (!model || card < 0 || card >= LAUNCHER_FILE_CARD_COUNT) return "";
    return model->file_notice[card];
}
