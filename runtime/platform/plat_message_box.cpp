#include "plat_message_box.h"

#include <SDL3/SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "plat_quit.h"

namespace {

// The bytes of the character at `at`: a lead byte with all its continuation
// bytes, else the one byte.
std::size_t char_bytes(std::string_view s, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    const std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 1
                             : lead >= 0xE0 && lead <= 0xEF ? 2
                             : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                            : 0;
    if (need == 0 || at + need >= s.size()) return 1;
    for (std::size_t k = 1; k <= need; ++k)
        if ((static_cast<unsigned char>(s[at + k]) & 0xC0) != 0x80) return 1;
    return need + 1;
}

std::size_t char_count(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < s.size(); at += char_bytes(s, at)) ++count;
    return count;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Lays one line out into `out`, each output line at most `columns` characters.
class LineBreaker {
public:
    LineBreaker(std::string &out, std::size_t columns) : out_(out), columns_(columns) {}

    // A word and the blanks before it (dropped when the word starts a line).
    void word(std::string_view gap, std::string_view word) {
        const std::size_t gap_cols = char_count(gap), cols = char_count(word);
        if (fits(gap_cols + cols)) return put(gap, gap_cols, word, cols);
        if (cols <= columns_) {
            flush();
            return put({}, 0, word, cols);
        }
        // Longer than a line: in pieces that end at a path separator, each
        // piece longer than a line in whole lines of characters.
        bool first = true;
        for (std::string_view piece : pieces(word)) {
            while (!piece.empty()) {
                std::size_t take = 0, taken = 0;
                while (take < piece.size() && taken < columns_) {
                    take += char_bytes(piece, take);
                    ++taken;
                }
                const std::string_view chunk = piece.substr(0, take);
                const std::string_view before = first ? gap : std::string_view();
                const std::size_t before_cols = first ? gap_cols : 0;
                if (!fits(before_cols + taken)) {
                    flush();
                    put({}, 0, chunk, taken);
                } else {
                    put(before, before_cols, chunk, taken);
                }
                first = false;
                piece.remove_prefix(take);
            }
        }
    }

    // Blanks at the end of the line: kept when they fit.
    void tail(std::string_view gap) {
        const std::size_t cols = char_count(gap);
        if (fits(cols)) put(gap, cols, {}, 0);
    }

    void finish() { out_ += line_; }

private:
    bool fits(std::size_t more) const { return used_ + more <= columns_; }

    void put(std::string_view gap, std::size_t gap_cols, std::string_view text, std::size_t cols) {
        line_.append(gap);
        line_.append(text);
        used_ += gap_cols + cols;
    }

    void flush() {
        if (used_ == 0 && line_.empty()) return;
        while (!line_.empty() && is_blank(line_.back())) line_.pop_back();
        out_ += line_;
        out_ += '\n';
        line_.clear();
        used_ = 0;
    }

    static std::vector<std::string_view> pieces(std::string_view word) {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        for (std::size_t at = 0; at < word.size(); ++at)
            if ((word[at] == '/' || word[at] == '\\') && at + 1 < word.size()) {
                parts.push_back(word.substr(start, at + 1 - start));
                start = at + 1;
            }
        parts.push_back(word.substr(start));
        return parts;
    }

    std::string &out_;
    std::size_t columns_;
    std::string line_;
    std::size_t used_ = 0;
};

void wrap_line(std::string_view line, std::size_t columns, std::string &out) {
    if (char_count(line) <= columns) {
        out.append(line);
        return;
    }
    LineBreaker breaker(out, columns);
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t gap_start = at;
        while (at < line.size() && is_blank(line[at])) ++at;
        const std::string_view gap = line.substr(gap_start, at - gap_start);
        if (at == line.size()) {
            breaker.tail(gap);
            break;
        }
        const std::size_t word_start = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        breaker.word(gap, line.substr(word_start, at - word_start));
    }
    breaker.finish();
}

// Set while this thread shows a box: a fork it makes then is the box's
// helper, and this is the program's process id.
thread_local pid_t t_box_owner = 0;
// Set when the box's helper was forked: SDL reaps it without saying how it
// ended, and tries other drivers after it, whose errors are not the box's.
thread_local bool t_box_helper_forked = false;

void box_helper_started() {
    if (t_box_owner != 0) t_box_helper_forked = true;
}

// Shared with the box's helper, which writes its process id here: a quit
// request ends the helper, so the wait for the box ends with it. Each side
// writes its word before it reads the other's, so the helper of a box shown
// as the request came is ended either way.
struct BoxHelper {
    std::atomic<pid_t> pid;
    std::atomic<int> quit;
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
BoxHelper *s_helper = nullptr;

void end_helper_for_quit() {
    if (!s_helper) return;
    s_helper->quit.store(1);
    const pid_t pid = s_helper->pid.load();
    if (pid > 0) ::kill(pid, SIGTERM);
}

// Runs first in every forked child; only the box's helper acts. The
// program's handlers are not the helper's own (the soft-exit handler would
// keep it running after the program ends), and it dies with the thread that
// shows the box, so no signal that ends the program leaves it behind.
void box_helper_forked() {
    const pid_t owner = t_box_owner;
    if (owner == 0) return;
    t_box_owner = 0;
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        struct sigaction held {};
        if (::sigaction(number, nullptr, &held) != 0) continue;
        const bool handled =
            (held.sa_flags & SA_SIGINFO) != 0 || (held.sa_handler != SIG_DFL && held.sa_handler != SIG_IGN);
        if (!handled) continue;
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        ::sigaction(number, &plain, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // A program gone before the helper asked for the signal ends it too.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != owner) ::_exit(1);
    if (s_helper) {
        s_helper->pid.store(::getpid());
        if (s_helper->quit.load()) ::_exit(1);
    }
}

bool real_driver(const char *driver) {
    return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// Without a real display a box could not be answered and would only block.
bool box_can_be_answered(bool before_video) {
    if (plat_display_unwatched()) return false;
    if (SDL_WasInit(SDL_INIT_VIDEO)) return real_driver(SDL_GetCurrentVideoDriver());
    if (!before_video) return false;
    // SDL's video is not up yet: the driver asked for and the display the
    // environment names tell whether a box can be answered.
    const char *driver = SDL_GetHint(SDL_HINT_VIDEO_DRIVER);
    if (driver && !real_driver(driver)) return false;
    const char *x11 = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

bool plat_display_unwatched() {
    static const bool unwatched = [] {
        const char *value = std::getenv("PSX_UNWATCHED_DISPLAY");
        return value && *value && *value != '0';
    }();
    return unwatched;
}

std::string plat_wrap_text(std::string_view text, std::size_t columns) {
    if (columns == 0) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / columns + 1);
    for (;;) {
        const std::size_t end = text.find('\n');
        wrap_line(text.substr(0, end), columns, out);
        if (end == std::string_view::npos) break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}

namespace {

std::vector<std::string> rows_of(std::string_view text) {
    std::vector<std::string> rows;
    for (;;) {
        const std::size_t end = text.find('\n');
        rows.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return rows;
        text.remove_prefix(end + 1);
    }
}

// `row` ended by the ellipsis, its last characters (and the blanks before
// them) dropped until it fits `columns`.
void end_with_ellipsis(std::string &row, std::size_t columns) {
    const std::string_view ellipsis = PLAT_MESSAGE_BOX_ELLIPSIS;
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < row.size(); at += char_bytes(row, at)) starts.push_back(at);
    while (columns != 0 && !starts.empty() && starts.size() + 1 > columns) {
        row.resize(starts.back());
        starts.pop_back();
    }
    while (!row.empty() && is_blank(row.back())) row.pop_back();
    row.append(ellipsis);
}

// Bytes of a line laid out at all: far more than its rows can show, so a
// megabyte line costs no more than this.
std::size_t laid_out_bytes(std::size_t columns, std::size_t line_rows) {
    return columns == 0 || line_rows == 0 ? std::string_view::npos : (line_rows + 1) * columns * 8;
}

}  // namespace

std::string plat_box_text(std::string_view text, bool *cut, std::size_t columns, std::size_t lines,
                          std::size_t line_rows) {
    const std::vector<std::string> note = rows_of(plat_wrap_text(PLAT_MESSAGE_BOX_CUT_NOTE, columns));
    const std::size_t room = lines == 0 ? std::string_view::npos - note.size() : std::max(lines, note.size() + 1);
    const std::size_t most_rows = line_rows == 0 ? std::string_view::npos : line_rows;
    const std::size_t bound = laid_out_bytes(columns, line_rows);
    struct Laid {
        std::vector<std::string> rows;
        bool cut = false;
    };
    std::vector<Laid> laid;
    std::size_t total = 0, capped = 0;
    bool more = false;
    for (;;) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        Laid one;
        if (line.size() > bound) {
            std::size_t keep = 0;
            while (keep < bound) keep += char_bytes(line, keep);
            line = line.substr(0, keep);
            one.cut = true;
        }
        one.rows = rows_of(plat_wrap_text(line, columns));
        total += one.rows.size();
        capped += std::min(one.rows.size(), most_rows);
        laid.push_back(std::move(one));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        // Lines past the box's last are not laid out.
        if (capped > room) {
            more = true;
            break;
        }
    }
    // Long lines are cut only when the text would not fit whole.
    const bool crowded = more || total > room;
    bool was_cut = false;
    std::vector<std::string> rows;
    std::vector<std::size_t> marked;  // rows a cut already ends
    for (Laid &one : laid) {
        if (crowded && one.rows.size() > most_rows) {
            one.rows.resize(most_rows);
            one.cut = true;
        }
        if (one.cut) end_with_ellipsis(one.rows.back(), columns);
        was_cut = was_cut || one.cut;
        for (std::string &row : one.rows) rows.push_back(std::move(row));
        if (one.cut) marked.push_back(rows.size() - 1);
    }
    if (more || rows.size() > room || (was_cut && rows.size() + note.size() > room)) {
        rows.resize(std::min(rows.size(), room - note.size()));
        if (std::find(marked.begin(), marked.end(), rows.size() - 1) == marked.end())
            end_with_ellipsis(rows.back(), columns);
        was_cut = true;
    }
    if (was_cut) rows.insert(rows.end(), note.begin(), note.end());
    if (cut) *cut = was_cut;
    std::string out;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (at != 0) out += '\n';
        out += rows[at];
    }
    return out;
}

bool plat_message_box(const PlatMessageBox &box) {
    const char *title = box.title ? box.title : "";
    const char *text = box.text ? box.text : "";
    bool logged = false;
    const auto log_whole = [&](const char *prefix) {
        std::fprintf(stderr, "%s%s: %s\n", prefix, title, text);
        std::fflush(stderr);
        logged = true;
    };
    if (box.log_prefix) log_whole(box.log_prefix);
    const bool answerable = box.show && box_can_be_answered(box.before_video);
    static std::once_flag registered;
    if (answerable)
        std::call_once(registered, [] {
            ::pthread_atfork(nullptr, box_helper_started, box_helper_forked);
            void *page = ::mmap(nullptr, sizeof(BoxHelper), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED) return;
            s_helper = new (page) BoxHelper{};
            plat_quit_add_waker(end_helper_for_quit);
        });
    // A program asked to quit waits for no answer; the waker is in place
    // before this look, so a request after it ends the helper.
    if (!answerable || plat_quit_raised()) {
        if (!logged) log_whole("vexilcast: ");
        return false;
    }
    bool cut = false;
    const std::string shown_text = plat_box_text(box.box_text ? box.box_text : text, &cut);
    if ((cut || box.box_text) && !logged) log_whole("vexilcast: ");
    SDL_ClearError();
    t_box_helper_forked = false;
    t_box_owner = ::getpid();
    const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, shown_text.c_str(), box.parent);
    t_box_owner = 0;
    if (s_helper) s_helper->pid.store(0);
    if (!shown) {
        if (!logged) log_whole("vexilcast: ");
        const char *error = SDL_GetError();
        const std::string why = plat_quit_raised()     ? "the program was asked to quit"
                                : t_box_helper_forked ? "its helper process ended without an answer"
                                : error && *error     ? error
                                                      : "";
        std::fprintf(stderr, "vexilcast: the \"%s\" message box could not be shown or was ended unanswered%s%s\n", title,
                     why.empty() ? "" : ": ", why.c_str());
        std::fflush(stderr);
    }
    return shown;
}
