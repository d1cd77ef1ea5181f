// The text X clients draw, read from the X server as they draw it: the
// RECORD extension hands over a copy of every core text request (PolyText
// and ImageText, 8 and 16 bit) of every client, with the client's resource
// base, so the text one window's client drew can be told apart. A window
// that draws with the server's core fonts (SDL's X11 message box) has no
// other place its text can be read from.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class XDrawnText {
public:
    // Records from now on, on connections of its own to `display_name`.
    explicit XDrawnText(const std::string &display_name) {
        control_ = XOpenDisplay(display_name.c_str());
        data_ = XOpenDisplay(display_name.c_str());
        if (!control_ || !data_) return;
        int major = 0, minor = 0;
        if (!XRecordQueryVersion(control_, &major, &minor)) return;
        XRecordRange *range = XRecordAllocRange();
        if (!range) return;
        range->core_requests.first = X_PolyText8;
        range->core_requests.last = X_ImageText16;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        if (!context_) return;
        XSync(control_, False);
        recording_ = XRecordEnableContextAsync(data_, context_, &XDrawnText::take, reinterpret_cast<XPointer>(this));
    }
    ~XDrawnText() {
        if (context_) {
            XRecordDisableContext(control_, context_);
            XSync(control_, False);
            if (recording_) XRecordProcessReplies(data_);
            XRecordFreeContext(control_, context_);
        }
        if (data_) XCloseDisplay(data_);
        if (control_) XCloseDisplay(control_);
    }
    XDrawnText(const XDrawnText &) = delete;
    XDrawnText &operator=(const XDrawnText &) = delete;

    bool recording() const { return recording_; }

    // Takes in what has been drawn since the last call.
    void poll() {
        if (recording_) XRecordProcessReplies(data_);
    }

    // Each string the client that made `window` drew, in the order drawn
    // (a redrawn window gives its strings again). A window's id lies at or
    // above its client's resource base, below the next client's.
    std::vector<std::string> strings_of(Window window) {
        poll();
        std::uint32_t base = 0;
        bool found = false;
        for (const Drawn &d : drawn_)
            if (d.client_base <= window && (!found || d.client_base > base)) base = d.client_base, found = true;
        std::vector<std::string> strings;
        for (const Drawn &d : drawn_)
            if (found && d.client_base == base) strings.push_back(d.text);
        return strings;
    }

private:
    struct Drawn {
        std::uint32_t client_base;
        std::string text;
    };

    static std::uint16_t u16_at(const unsigned char *p) { return std::uint16_t(p[0] | p[1] << 8); }

    // A CHAR2B as UTF-8 (the 16-bit fonts are ISO 10646).
    static void append_char2b(std::string &out, unsigned high, unsigned low) {
        const unsigned code = high << 8 | low;
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // The request's string: the text items of a PolyText request one after
    // the other (font changes passed over), or an ImageText request's string.
    static std::string text_of(const unsigned char *request, std::size_t bytes) {
        std::string text;
        if (bytes < 16) return text;
        const unsigned opcode = request[0];
        const bool wide = opcode == X_PolyText16 || opcode == X_ImageText16;
        if (opcode == X_ImageText8 || opcode == X_ImageText16) {
            const std::size_t count = request[1];
            for (std::size_t k = 0; k < count && 16 + (k + 1) * (wide ? 2 : 1) <= bytes; ++k) {
                if (wide)
                    append_char2b(text, request[16 + 2 * k], request[17 + 2 * k]);
                else
                    text += char(request[16 + k]);
            }
            return text;
        }
        std::size_t at = 16;
        while (at + 2 <= bytes) {
            const std::size_t count = request[at];
            if (count == 255) {  // a font change: the font id follows
                at += 5;
                continue;
            }
            at += 2;  // the length and the delta
            for (std::size_t k = 0; k < count && at + (wide ? 2 : 1) <= bytes; ++k) {
                if (wide) {
                    append_char2b(text, request[at], request[at + 1]);
                    at += 2;
                } else {
                    text += char(request[at]);
                    at += 1;
                }
            }
        }
        return text;
    }

    static void take(XPointer closure, XRecordInterceptData *data) {
        auto *self = reinterpret_cast<XDrawnText *>(closure);
        if (data->category == XRecordFromClient && data->data && data->data_len > 0 && !data->client_swapped) {
            const auto *request = static_cast<const unsigned char *>(data->data);
            // The length word counts four-byte units (0 only with BIG-REQUESTS).
            const std::size_t bytes = std::min<std::size_t>(std::size_t(data->data_len) * 4,
                                                            u16_at(request + 2) ? u16_at(request + 2) * 4u : ~0u);
            self->drawn_.push_back({std::uint32_t(data->id_base), text_of(request, bytes)});
        }
        XRecordFreeData(data);
    }

    Display *control_ = nullptr;
    Display *data_ = nullptr;
    XRecordContext context_ = 0;
    bool recording_ = false;
    std::vector<Drawn> drawn_;
};
