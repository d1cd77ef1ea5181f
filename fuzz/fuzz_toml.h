// For the targets that read TOML files: each input runs on one thread, made
// once, whose stack holds the deepest text the reader takes, so the reader
// parses on it instead of making a thread with such a stack for each input.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "config_toml.h"

namespace fuzz {

class TomlStackThread {
public:
    // Made at the first input and kept until the process ends.
    static TomlStackThread &get() {
        static TomlStackThread *const thread = new TomlStackThread;
        return *thread;
    }

    int run(const std::function<int()> &job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &job;
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_; });
        return result_;
    }

private:
    // The room the reader is told of; the stack has more, for the frames of
    // the loaders above the parse and of this thread's own start.
    static std::size_t room() {
        return VexilCastV4::toml_parse_stack_bytes(VexilCastV4::TOML_MAX_NESTING) + (std::size_t(2) << 20);
    }

    TomlStackThread() {
        pthread_attr_t attr;
        pthread_t thread;
        if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, room() + (std::size_t(4) << 20)) != 0 ||
            pthread_create(&thread, &attr, &TomlStackThread::main, this) != 0)
            std::abort();
        pthread_attr_destroy(&attr);
        pthread_detach(thread);
    }

    static void *main(void *arg) {
        TomlStackThread &self = *static_cast<TomlStackThread *>(arg);
        const VexilCastV4::TomlParseStackScope scope(room());
        std::unique_lock<std::mutex> lock(self.mutex_);
        for (;;) {
            self.changed_.wait(lock, [&] { return self.job_ != nullptr; });
            const std::function<int()> *job = self.job_;
            self.job_ = nullptr;
            lock.unlock();
            const int result = (*job)();
            lock.lock();
            self.result_ = result;
            self.done_ = true;
            self.changed_.notify_all();
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<int()> *job_ = nullptr;
    bool done_ = false;
    int result_ = 0;
};

// Runs one input's work on the TOML thread and gives back what it returned.
inline int on_toml_stack(const std::function<int()> &job) { return TomlStackThread::get().run(job); }

}  // namespace fuzz
