// Counts how often a file in a folder is replaced by a rename onto its name,
// as inotify reports it. The watch takes both halves of each rename: the
// queue merges an event equal to the one just before it, so two replacements
// in a row would otherwise count as one.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

class FileReplacements {
public:
    FileReplacements(const std::string &folder, std::string name)
        : name_(std::move(name)), watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (watch_ >= 0 && ::inotify_add_watch(watch_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            ::close(watch_);
            watch_ = -1;
        }
    }
    ~FileReplacements() {
        if (watch_ >= 0) ::close(watch_);
    }
    FileReplacements(const FileReplacements &) = delete;
    FileReplacements &operator=(const FileReplacements &) = delete;

    bool watching() const { return watch_ >= 0; }
    // True once events were lost: the counts are then too low.
    bool overflowed() const { return overflowed_; }

    // The replacements queued since the last call.
    long take() {
        long count = 0;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; watch_ >= 0 && (n = ::read(watch_, buffer, sizeof buffer)) > 0;)
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                overflowed_ |= (event->mask & IN_Q_OVERFLOW) != 0;
                if ((event->mask & IN_MOVED_TO) && event->len && name_ == event->name) ++count;
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    }

private:
    std::string name_;
    int watch_;
    bool overflowed_ = false;
};
