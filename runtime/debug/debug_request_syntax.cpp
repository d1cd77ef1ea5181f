// The shape check of a request line. Fields are still found by text search;
// this only refuses lines that are neither one JSON object nor a bare word,
// so a cut or garbled request is answered with what is wrong instead of
// being run on whatever the search happens to find.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_server.h"

namespace {

// The request object itself is depth 1, so 64 nested containers pass and the 65th is refused. Each
// level costs a recursion through value() and container(), and this bounds the stack a request can
// use.
constexpr int MAX_DEPTH = 64;

// A cursor over a NUL-terminated line. Each parsing method starts with `at` on its first character
// and leaves it just past what it accepted; false means `error` holds the reason and parsing
// stops. No length is kept, because the NUL matches no expected character.
struct SyntaxCheck {
    const char *text;
    std::size_t at;
    std::string error;

    SyntaxCheck(const char *line, std::size_t start) : text(line), at(start) {}

    bool fail(const char *what, std::size_t where) {
        if (error.empty()) error = std::string(what) + " at byte " + std::to_string(where);
        return false;
    }
    bool unexpected() {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (!c) return fail("unexpected end", at);
        char what[40];
        // Quotes and backslashes are shown as hex bytes, because run_request puts this text into a
        // JSON reply without escaping it.
        if (c > 0x20 && c < 0x7F && c != '"' && c != '\\') std::snprintf(what, sizeof what, "unexpected '%c'", c);
        else std::snprintf(what, sizeof what, "unexpected byte 0x%02X", c);
        return fail(what, at);
    }
    void blanks() {
        while (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n') ++at;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool string() {
        const std::size_t start = at++;
        for (;;) {
            const unsigned char c = static_cast<unsigned char>(text[at]);
            // Reports where the string opened, which is more use than the end of the line.
            if (!c) return fail("unterminated string", start);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return fail("control character in string", at);
            if (c == '\\') {
                const char e = text[at + 1];
                if (e == 'u') {
                    // strchr also finds the terminating NUL, so the second test is what refuses a
                    // line that ends inside the four digits, before the loop reads past it.
                    for (int i = 2; i < 6; ++i)
                        if (!std::strchr("0123456789abcdefABCDEF", text[at + i]) || !text[at + i])
                            return fail("bad escape", at);
                    at += 6;
                    continue;
                }
                if (!e || !std::strchr("\"\\/bfnrt", e)) return fail("bad escape", at);
                at += 2;
                continue;
            }
            ++at;
        }
    }

    // A leading zero stands alone: in 012 the 0 is accepted and the caller then refuses the 1 as
    // unexpected.
    bool number() {
        const std::size_t start = at;
        if (text[at] == '-') ++at;
        if (text[at] == '0') ++at;
        else if (digit(text[at])) while (digit(text[at])) ++at;
        else return fail("bad number", start);
        if (text[at] == '.') {
            ++at;
            if (!digit(text[at])) return fail("bad number", start);
            while (digit(text[at])) ++at;
        }
        if (text[at] == 'e' || text[at] == 'E') {
            ++at;
            if (text[at] == '+' || text[at] == '-') ++at;
            if (!digit(text[at])) return fail("bad number", start);
            while (digit(text[at])) ++at;
        }
        return true;
    }

    // Compares only the literal's own length; in truex the word passes and the enclosing container
    // refuses the x.
    bool word(const char *literal) {
        const std::size_t n = std::strlen(literal);
        if (std::strncmp(text + at, literal, n) != 0) return unexpected();
        at += n;
        return true;
    }

    bool value(int depth) {
        blanks();
        const char c = text[at];
        if (c == '{' || c == '[') return depth >= MAX_DEPTH ? fail("nesting too deep", at) : container(depth + 1);
        if (c == '"') return string();
        if (c == '-' || digit(c)) return number();
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        return unexpected();
    }

    bool container(int depth) {
        const char close = text[at] == '{' ? '}' : ']';
        ++at;
        blanks();
        if (text[at] == close) {
            ++at;
            return true;
        }
        for (;;) {
            if (close == '}') {
                blanks();
                // This also refuses a trailing comma: in {"a":1,} the closing brace stands where a
                // key must start.
                if (text[at] != '"') return unexpected();
                if (!string()) return false;
                blanks();
                if (text[at] != ':') return unexpected();
                ++at;
            }
            if (!value(depth)) return false;
            blanks();
            if (text[at] == ',') {
                ++at;
                continue;
            }
            if (text[at] == close) {
                ++at;
                return true;
            }
            return unexpected();
        }
    }
};

}  // namespace

// Returns an empty string when the line is acceptable, which includes a null or empty one. Only a
// brace in the very first byte selects the JSON check.
std::string debug_request_syntax_error(const char *line) {
    if (!line) return {};
    if (line[0] == '{') {
        SyntaxCheck check(line, 0);
        if (!check.container(1)) return "request is not JSON: " + check.error;
        check.blanks();
        // The check stops after one object, so a second one on the same line is refused here.
        if (line[check.at]) return "request is not JSON: text after the object at byte " + std::to_string(check.at);
        return {};
    }
    // Trailing spaces and carriage returns are dropped just as run_request drops them from a bare
    // command name.
    std::size_t length = std::strlen(line);
    while (length && (line[length - 1] == '\r' || line[length - 1] == ' ')) --length;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = line[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') continue;
        // Borrows the checker for its wording: "read ram" gives "unexpected byte 0x20 at byte 4".
        SyntaxCheck check(line, i);
        check.unexpected();
        return "request is neither JSON nor a command word: " + check.error;
    }
    return {};
}
