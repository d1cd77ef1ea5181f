// ASCII upper case for disc-side names (cue keywords, ISO9660 names, boot
// lines): the same on every locale.
#pragma once

#include <string>

inline std::string disc_ascii_upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}
