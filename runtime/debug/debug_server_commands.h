// Command handlers of the debug server, one family per file. A handler gets
// the request id and the whole request line and answers with reply lines.
#pragma once

using DebugCommandHandler = void (*)(int id, const char *request);

void debug_cmd_read_ram(int id, const char *request);
void debug_cmd_mem_words(int id, const char *request);
void debug_cmd_guest_tty_dump(int id, const char *request);
void debug_cmd_video_set(int id, const char *request);

// {"id":N,"ok":false,"error":"text"}
void debug_reply_error(int id, const char *text);
