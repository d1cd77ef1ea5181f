// What the three binding readers (keyboard binds, controller map, host
// hotkeys) share: where the executable's folder is, and the line rules.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// The host registers its resolver of the executable's folder; without one the
// folder named by argv[0] is used (the current folder when it names none).
using BindFilesExeDir = std::filesystem::path (*)(const char *argv0);
void bind_files_set_exe_dir(BindFilesExeDir resolver);
std::filesystem::path bind_files_exe_dir(const char *argv0);

// ASCII helpers of the line parsers.
std::string_view bind_files_trim(std::string_view text, std::string_view blanks = " \t\r\n\v\f");
std::string bind_files_lower(std::string_view text);
bool bind_files_equal_nocase(std::string_view a, std::string_view b);

// Reads a binding file whole: 1 read into `text`, 0 missing, -1 present but
// not a readable regular file within the size bound (`reason` says why).
int bind_files_read(const std::filesystem::path &path, std::string *text, std::string *reason);

// What a reader found wrong in the file it read last. One run reads each
// binding file more than once (before the launcher, at session start, at a
// reload), and the launcher may rewrite it in between: a problem the last
// read of the same file found too (the same words, wherever its line is
// now) was said then and is not said again.
class BindFilesSaid {
public:
    // Starts a read of `path`; the problems of the read before stay for comparison.
    void begin(std::string_view path);
    // Records a problem of this read; true when it is new.
    bool is_new(const std::string &problem);

private:
    std::string path_;
    std::set<std::string> last_, now_;
};

// What a reader found wrong in a file, one line each, "<path>: line N<what>":
// every line, and a short form for a box, the first eight named and then how
// many more, so a file of garbage is shown as one rather than line by line.
class BindFilesProblems {
public:
    explicit BindFilesProblems(std::string path) : path_(std::move(path)) {}
    void add(int line_number, std::string_view what);
    // The short form, each line ending in a line feed; "" when nothing was wrong.
    std::string text() const;
    // Every line, each ending in a line feed; "" when nothing was wrong.
    const std::string &all() const { return all_; }

private:
    std::string path_, named_, all_;
    int count_ = 0;
};
