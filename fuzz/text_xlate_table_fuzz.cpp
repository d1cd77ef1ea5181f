// One translation table file: any bytes load or are skipped without a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "fuzz_toml.h"
#include "fuzz_util.h"
#include "text_xlate_tables.h"

static int one_input(const uint8_t *data, size_t size) {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = fuzz::scratch_dir() / "translations";
        std::filesystem::create_directories(d);
        return d;
    }();
    static const int quiet = ::open("/dev/null", O_WRONLY);
    fuzz::write_file("translations/t.toml", data, size);
    std::lock_guard<std::mutex> lock(text_xlate::g_mtx);
    text_xlate::g_dir = dir;
    // Every load prints its line; thousands a second would bury the run's
    // log. A crash still fails the run and leaves its input for a replay.
    const int saved = ::dup(2);
    ::dup2(quiet, 2);
    text_xlate::load_tables_locked();
    ::dup2(saved, 2);
    ::close(saved);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
