// Sends every command of the debug server's table, in process, with each
// request field its handler looks up set in turn to the numeric extremes a
// tool can send. Fields are found by watching the lookups: the bare command
// first, then every request, until no new field turns up. A request that
// does not answer within the bound ends the program with its text, since
// the thread running it cannot be taken back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug_server.h"

struct DebugSweepReport {
    int commands = 0;
    long requests = 0;
    std::string unanswered;  // requests answered by nothing, one a line
};

namespace debug_sweep {

inline std::set<std::string> &seen_fields() {
    static std::set<std::string> fields;
    return fields;
}

inline void note_field(const char *key) {
    const std::string name = key;
    if (name != "cmd" && name != "id") seen_fields().insert(name);
}

// Runs one request on a worker thread and waits for it at most `bound`.
inline std::string run_bounded(const std::string &request, std::chrono::seconds bound) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::string reply;
    std::thread worker([&] {
        std::string out;
        debug_server_run_request(request.c_str(), &out);
        std::lock_guard lock(mutex);
        reply = std::move(out);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!done_cv.wait_for(lock, bound, [&] { return done; })) {
        std::fprintf(stderr, "debug sweep: no answer within %lld s to %s\n", static_cast<long long>(bound.count()),
                     request.c_str());
        std::fflush(stderr);
        std::_Exit(3);
    }
    lock.unlock();
    worker.join();
    return reply;
}

}  // namespace debug_sweep

// The command that ends the process by design is left out; the one that
// answers nothing by design may answer nothing.
inline DebugSweepReport debug_sweep_all_commands(std::chrono::seconds bound) {
    static const char *const EXTREMES[] = {"2147483647", "-2147483648", "-1", "4294967292"};
    DebugSweepReport report;
    debug_server_set_field_probe(debug_sweep::note_field);
    for (int index = 0; const char *name = debug_server_command_name(index); ++index) {
        const std::string command = name;
        if (command == "quit") continue;
        ++report.commands;
        const std::string head = "{\"cmd\":\"" + command + "\",\"id\":7";
        const bool silent = command == "synth_recurse";
        const auto send = [&](const std::string &request) {
            ++report.requests;
            const std::string reply = debug_sweep::run_bounded(request, bound);
            if (silent ? !reply.empty() : reply.empty() || reply[0] != '{')
                report.unanswered += request + " -> \"" + reply + "\"\n";
        };
        debug_sweep::seen_fields().clear();
        send(head + "}");
        std::set<std::string> sent;
        for (bool more = true; more;) {
            more = false;
            const std::set<std::string> fields = debug_sweep::seen_fields();
            for (const std::string &field : fields) {
                if (!sent.insert(field).second) continue;
                more = true;
                for (const char *value : EXTREMES) send(head + ",\"" + field + "\":" + value + "}");
            }
        }
        // Every field at once too: ranges whose both ends are extreme.
        for (const char *value : EXTREMES) {
            std::string request = head;
            for (const std::string &field : sent) request += ",\"" + field + "\":" + value;
            send(request + "}");
        }
    }
    debug_server_set_field_probe(nullptr);
    return report;
}
