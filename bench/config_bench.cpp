// Load time of a settings.toml of 64 KB and of 640 KB of keys this version
// does not know (the reader takes no more than about 0.7 MB of such keys), which a load keeps in file order for the next save to write back.
// Printed: the whole load now, the parse alone (what a game.toml of the same
// size costs), the file-order sort now, and the same sort by the TOML
// reader's line count as the loader did it before (stopped after a cap,
// 30 s unless given: config_bench [cap-seconds]).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp_dir.h"
#include "config_loader.h"
#include "config_settings_internal.h"
#include "config_toml.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Unknown keys among the known ones of [video], then unknown tables of 100
// keys each.
std::string settings_text(std::size_t bytes, std::size_t *keys) {
    std::string text = "# my notes\n[video]\nrenderer = \"software\"\n";
    *keys = 0;
    for (std::size_t table = 0; text.size() < bytes; ++table) {
        if (table > 0) text += "\n[tool_" + std::to_string(table) + "]\n";
        for (int k = 0; k < 100 && text.size() < bytes; ++k, ++*keys)
            text += "key_" + std::to_string(table) + "_" + std::to_string(k) + " = \"a value of a tool " +
                    std::to_string(k) + "\"\n";
    }
    return text;
}

// The loader's sort before: by line and column, which the reader counts from
// the start of the file on every look.
std::vector<VexilCastV4::UserSettingsKey> order_by_line(const toml::value &doc,
                                                        std::vector<VexilCastV4::UserSettingsKey> kept) {
    const auto position = [](const toml::value &value) {
        const toml::source_location where = value.location();
        return std::pair<std::size_t, std::size_t>{where.line(), where.column()};
    };
    const toml::table &top = doc.as_table();
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, VexilCastV4::UserSettingsKey>> keyed;
    for (VexilCastV4::UserSettingsKey &entry : kept) {
        const toml::value &section = entry.section.empty() ? doc : top.at(entry.section);
        const toml::value &value = entry.key.empty() ? section : section.as_table().at(entry.key);
        keyed.emplace_back(position(value), std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<VexilCastV4::UserSettingsKey> ordered;
    for (auto &entry : keyed) ordered.push_back(std::move(entry.second));
    return ordered;
}

}  // namespace

int main(int argc, char **argv) {
    const double cap = argc > 1 ? std::atof(argv[1]) : 30.0;
    const fs::path dir = bench_temp_dir("settings");
    const fs::path path = dir / "settings.toml";
    bool any_unfinished = false;
    for (const std::size_t kilobytes : {64, 640}) {
        std::size_t keys = 0;
        std::ofstream(path, std::ios::binary) << settings_text(kilobytes << 10, &keys);

        Clock::time_point start = Clock::now();
        const VexilCastV4::UserSettings loaded = VexilCastV4::load_user_settings(path);
        const double load_now = seconds_since(start);
        if (loaded.parse_failed || loaded.kept_keys.size() != keys) {
            std::printf("settings.toml %zu KB: load failed (%zu of %zu keys kept)\n", kilobytes,
                        loaded.kept_keys.size(), keys);
            return 1;
        }
        start = Clock::now();
        const auto doc = std::make_shared<const toml::value>(
            VexilCastV4::parse_toml_file(path, VexilCastV4::TOML_SETTINGS_MAX_BYTES));
        const double parse = seconds_since(start);
        start = Clock::now();
        const auto ordered_now = VexilCastV4::settings_detail::in_file_order(*doc, loaded.kept_keys);
        const double order_now = seconds_since(start);

        // The sort as before, on a thread of its own, given up after the cap.
        struct Before {
            std::mutex lock;
            std::condition_variable done_signal;
            bool done = false;
            bool same = false;
        };
        auto *before = new Before;  // left to a sort still running at exit
        start = Clock::now();
        std::thread([before, doc, kept = loaded.kept_keys, ordered_now]() mutable {
            const bool same = order_by_line(*doc, std::move(kept)) == ordered_now;
            std::lock_guard<std::mutex> hold(before->lock);
            before->done = true;
            before->same = same;
            before->done_signal.notify_all();
        }).detach();
        std::unique_lock<std::mutex> wait(before->lock);
        const bool finished =
            before->done_signal.wait_for(wait, std::chrono::duration<double>(cap), [&] { return before->done; });
        const double order_before = seconds_since(start);

        std::printf(
            "settings.toml %zu KB, %zu unknown keys: load now %.2f s (parse %.2f s, file order %.3f s); "
            "file order as before ",
            kilobytes, keys, load_now, parse, order_now);
        if (finished)
            std::printf("%.2f s%s, so load before %.2f s\n", order_before, before->same ? "" : " (ORDER DIFFERS)",
                        load_now - order_now + order_before);
        else
            std::printf("not done after %.0f s, so load before over %.0f s\n", cap, load_now - order_now + cap);
        std::fflush(stdout);
        any_unfinished = any_unfinished || !finished;
    }
    bench_temp_remove_all();
    if (any_unfinished) std::_Exit(0);  // an old sort runs on; it would take hours on the larger file
    return 0;
}
