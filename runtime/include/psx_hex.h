// One hexadecimal digit's value, for the readers of text formats.
#pragma once

// 0-15 for 0-9, a-f and A-F; -1 for any other character.
inline int psx_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
