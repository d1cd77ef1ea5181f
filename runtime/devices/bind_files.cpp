/*
 * Gives the binding readers their path, text and file helpers, and two collectors for problems
 * found while reading. A reader calls BindFilesSaid::begin once per read, then is_new for each
 * problem, and may pass the new ones to BindFilesProblems::add, whose text() is the short form.
 */
#include "bind_files.h"

#include <fmt/core.h>

#include <cstring>

#include "bounded_file.h"

namespace {

BindFilesExeDir s_exe_dir = nullptr;

constexpr int PROBLEMS_NAMED = 8;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

void bind_files_set_exe_dir(BindFilesExeDir resolver) { s_exe_dir = resolver; }

std::filesystem::path bind_files_exe_dir(const char *argv0) {
    if (s_exe_dir) return s_exe_dir(argv0);
    const std::string text = argv0 ? argv0 : "";
    const size_t slash = text.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // A slash at index 0, as in "/game", has to keep the root, since the text before it is empty.
    return slash == 0 ? std::filesystem::path("/") : std::filesystem::path(text.substr(0, slash));
}

std::string_view bind_files_trim(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string bind_files_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = lower_ascii(c);
    return out;
}

bool bind_files_equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

int bind_files_read(const std::filesystem::path &path, std::string *text, std::string *reason) {
    // Far above any binding file a person keeps; a wrong file is refused unread.
    constexpr std::size_t BIND_FILE_MAX_BYTES = std::size_t(1) << 20;
    return psx::read_bounded_store(path, BIND_FILE_MAX_BYTES, text, reason);
}

void BindFilesSaid::begin(std::string_view path) {
    // The comparison and the move both need path_ and now_ as the last read left them, so they
    // come before the two are overwritten.
    last_ = path == path_ ? std::move(now_) : std::set<std::string>();
    now_.clear();
    path_ = path;
}

bool BindFilesSaid::is_new(const std::string &problem) {
    now_.insert(problem);
    // Only the read before is consulted, so the same problem twice within one read is new both
    // times.
    return last_.count(problem) == 0;
}

void BindFilesProblems::add(int line_number, std::string_view what) {
    const std::string line = fmt::format("{}: line {}{}\n", path_, line_number, what);
    all_ += line;
    if (++count_ <= PROBLEMS_NAMED) named_ += line;
}

std::string BindFilesProblems::text() const {
    if (count_ <= PROBLEMS_NAMED) return named_;
    // Ten problems give eight named lines and then "2 more lines are wrong".
    return named_ + fmt::format("{}: {} more lines are wrong\n", path_, count_ - PROBLEMS_NAMED);
}
