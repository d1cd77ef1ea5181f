// The host's answers to the launcher: disc verification and user warnings.
#pragma once

// The verdict on one disc image.
struct HostDiscVerify {
    char serial[32];
    int verdict;  // 1 matches the game
    int iso;      // the image is usable
    int handoff;  // a regional backend must run it
    int crc_required;
};

// 1 when the verification ran (the record says what it found), 0 when it could not.
int ae_disc_verify(const char *disc_path, HostDiscVerify *out);
// A problem the user must see: "title: text" on standard error.
void launcher_warning(const char *title, const char *text);
