// The generator's output: its compact JSON progress records, found by
// searching the text rather than parsing it, and the two notes a failed run
// is explained with.
#include <charconv>
#include <cstring>

#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// Turns the generator's output into lines, progress calls and failure notes. CliLineReader cuts
// the byte stream into lines; a line that opens with '{' counts as a record, and json_get_string
// and read_pct pick out its fields. handle_progress_line passes records to the callback and keeps
// the toolchain folder a result names, while cli_tail_note keeps the text that explains a failure.
// Text over a field's limit is cut, not refused.
constexpr std::size_t kMaxEvent = 63;
constexpr std::size_t kMaxProgressMessage = 239;
constexpr std::size_t kMaxPhase = 63;

bool is_record(std::string_view line) { return !line.empty() && line.front() == '{'; }

// The number after "pct": and optional spaces; -1 when absent or unreadable.
float read_pct(std::string_view text) {
    constexpr std::string_view key = "\"pct\":";
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return -1.0f;
    std::size_t start = at + key.size();
    while (start < text.size() && text[start] == ' ') ++start;
    double value = 0.0;
    const char *first = text.data() + start;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end == first) return -1.0f;
    return static_cast<float>(value);
}

void set_note(std::string *note, std::string_view text) { note->assign(text.substr(0, kMaxCliNote)); }

bool looks_like_error(std::string_view line) {
    // Some markers leave out the first letter so that one entry matches both cases: "rror" is
    // found in "Error" and in "error".
    for (const std::string_view marker : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (line.find(marker) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// Needs the compact form, with no space after the colon, and takes the first match in the text. An
// absent and an empty value both give ""; a value with no closing quote runs to the end of the
// text.
std::string json_get_string(std::string_view text, std::string_view key, std::size_t limit) {
    std::string pattern;
    pattern.reserve(key.size() + 4);
    pattern.append("\"").append(key).append("\":\"");
    const std::size_t at = text.find(pattern);
    std::string out;
    if (at == std::string_view::npos) return out;
    for (std::size_t i = at + pattern.size(); i < text.size() && text[i] != '"'; ++i) {
        // The backslash is dropped and the next character kept, so an escaped quote does not end
        // the value.
        if (text[i] == '\\') {
            if (++i == text.size()) break;
        }
        if (out.size() < limit) out.push_back(text[i]);
    }
    return out;
}

void handle_progress_line(std::string_view line, LodrenLauncherProgressFn progress, void *user) {
    if (!is_record(line)) return;
    const std::string event = json_get_string(line, "event", kMaxEvent);
    // Handled before the callback test, so the toolchain folder is taken even when there is no
    // progress callback.
    if (event == "result") {
        const std::string named = json_get_string(line, "toolchain_bin", kMaxToolchainPath);
        std::string folder;
        if (!named.empty() && resolve_existing_dir(named, &folder) && g_cli_toolchain_bin.set(folder)) {
            const std::string root = toolchain_parent(folder);
            if (!root.empty()) codegen_env_set("VEXILCAST_TOOLCHAIN_DIR", root);
        }
        return;
    }
    if (!progress) return;
    if (event == "phase") {
        const std::string message = json_get_string(line, "message", kMaxProgressMessage);
        const std::string phase = json_get_string(line, "phase", kMaxPhase);
        const float pct = read_pct(line);
        const std::string &text = !message.empty() ? message : phase;
        progress(user, pct, text.empty() ? nullptr : text.c_str());
    } else if (event == "log" || event == "error") {
        const std::string message = json_get_string(line, "message", kMaxProgressMessage);
        if (!message.empty()) progress(user, -1.0f, message.c_str());
    }
}

void cli_tail_note(CliNotes *notes, std::string_view line) {
    if (is_record(line)) {
        const std::string message = json_get_string(line, "message", kMaxCliNote);
        if (message.empty()) return;
        set_note(&notes->last, message);
        if (line.find("\"event\":\"error\"") != std::string_view::npos) set_note(&notes->error, message);
        return;
    }
    if (line.empty()) return;
    set_note(&notes->last, line);
    if (looks_like_error(line)) set_note(&notes->error, line);
}

void CliLineReader::feed(std::string_view bytes, const std::function<void(std::string_view)> &on_line) {
    for (const char c : bytes) {
        if (c == '\r') continue;
        if (c == '\n') {
            on_line(line_);
            line_.clear();
            continue;
        }
        // line_ keeps an unfinished line between calls. Bytes past kMaxCliLine are dropped until
        // the next newline.
        if (line_.size() < kMaxCliLine) line_.push_back(c);
    }
}

// To be called when the stream has ended: a last line without a newline would otherwise be lost.
void CliLineReader::finish(const std::function<void(std::string_view)> &on_line) {
    if (!line_.empty()) on_line(line_);
    line_.clear();
}

}  // namespace vx_codegen
