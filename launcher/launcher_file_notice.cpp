/*
 * Builds and keeps the launcher's messages about files it could not save and paths it could not
 * take. Both kinds live in the LauncherModel, one notice per card and one for the last refused
 * path, and a success clears the matching one. They share one text form, which also goes to
 * standard error in full.
 */
#include "launcher_file_notice.h"

#include <cstdio>
#include <cstring>

#include "launcher_text_util.h"
#include "plat_path.h"

namespace {

// Used for storing and for comparing alike, so launcher_file_notice_says still matches a notice
// that was cut to fit.
void format_notice(char (&notice)[LAUNCHER_NOTICE_BYTES], const std::string &path, const std::string &reason) {
    launcher_util::copy_cut(notice, ("Not saved: " + launcher_path_refusal_text(path.c_str(), reason)).c_str());
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of a path too long to use that its refusal shows at each end.
constexpr std::size_t kShownEnd = 120;

}  // namespace

void launcher_file_notice_note(LauncherModel *model, LauncherFileCard card, const std::string &path,
                               const std::string &reason) {
    // The card indexes an array in the model, so a value out of range is ignored.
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
    char notice[LAUNCHER_NOTICE_BYTES];
    format_notice(notice, path, reason);
    return std::strcmp(notice, model->file_notice[card]) == 0;
}

const char *launcher_file_notice(const LauncherModel *model, LauncherFileCard card) {
    if (!model || card < 0 || card >= LAUNCHER_FILE_CARD_COUNT) return "";
    return model->file_notice[card];
}

std::string launcher_path_refusal_text(const char *path, const std::string &reason) {
    std::string shown = path ? path : "";
    if (shown.size() > PLAT_PATH_MAX_BYTES) {
        // Head moves back and tail moves forward off continuation bytes, so neither end splits a
        // character. A 5,000-byte path shows at most bytes 0 to 119 and 4,880 to the end.
        std::size_t head = kShownEnd, tail = shown.size() - kShownEnd;
        while (head > 0 && continuation(static_cast<unsigned char>(shown[head]))) --head;
        while (tail < shown.size() && continuation(static_cast<unsigned char>(shown[tail]))) ++tail;
        shown = shown.substr(0, head) + "\xE2\x80\xA6" + shown.substr(tail);
    }
    return shown + ": " + reason;
}

std::string launcher_path_problem(const char *path) {
    if (!path || !*path) return {};
    return plat_path_problem(path, LODREN_LAUNCHER_PATH_BYTES);
}

bool launcher_path_accept(LauncherModel *model, const char *path) {
    // A null path has no problem and is accepted, so the lines below the check always have a path
    // to print.
    const std::string problem = launcher_path_problem(path);
    if (problem.empty()) {
        if (model) model->path_notice[0] = '\0';
        return true;
    }
    if (model) launcher_util::copy_cut(model->path_notice, launcher_path_refusal_text(path, problem).c_str());
    std::fprintf(stderr, "[launcher] %s: not used: %s\n", path, problem.c_str());
    return false;
}

const char *launcher_path_notice(const LauncherModel *model) { return model ? model->path_notice : ""; }
