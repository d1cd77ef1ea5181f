// Running a request in process and reading fields out of its reply text.
#pragma once

#include <cstdio>
#include <string>

#include "debug_server.h"

inline std::string debug_run(const std::string &request) {
    std::string reply;
    debug_server_run_request(request.c_str(), &reply);
    return reply;
}

// The value after each occurrence of "key": in order, each followed by a blank ("3 4 5 ").
inline std::string reply_values(const std::string &reply, const std::string &key) {
    std::string out;
    const std::string quoted = "\"" + key + "\":";
    for (std::size_t at = reply.find(quoted); at != std::string::npos; at = reply.find(quoted, at + 1)) {
        const std::size_t from = at + quoted.size();
        out += reply.substr(from, reply.find_first_of(",}", from) - from) + " ";
    }
    return out;
}

// The error text of a failed reply (its escapes undone), else the whole reply.
inline std::string reply_error(const std::string &reply) {
    const std::size_t at = reply.find("\"error\":\"");
    if (at == std::string::npos) return reply;
    std::string text;
    for (std::size_t i = at + 9; i < reply.size() && reply[i] != '"'; ++i) {
        if (reply[i] == '\\' && i + 1 < reply.size()) ++i;
        text += reply[i];
    }
    return text;
}

// What a freeze-dump exporter writes for count records (and that a null
// file takes nothing).
inline std::string read_export(void (*exporter)(std::FILE *, int), int count) {
    std::FILE *file = std::tmpfile();
    if (!file) return "<no file>";
    exporter(file, count);
    exporter(nullptr, count);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}
