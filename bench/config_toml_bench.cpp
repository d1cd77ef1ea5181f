// Load time of game.toml, a mod's manifest.toml and settings.toml holding one
// long list through the program's own loaders: a list of 4,000 and of 32,000
// numbers and one of 2,000 and of 16,000 one-key inline tables, each on one
// line. Printed per file and shape: both times, what the loader said, and the
// large/small ratio (a reader linear in the size stays at or below 12 for 8
// times the size; a large file refused in under 1 s passes as well).
// config_toml_bench [folder]: the files are made in a fresh folder below it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_temp_dir.h"
#include "config_loader.h"
#include "mod_packages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string numbers(std::size_t count) {
    std::string list = "list = [";
    for (std::size_t i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(i);
    return list + "]\n";
}

std::string inline_tables(std::size_t count) {
    std::string list = "list = [";
    for (std::size_t i = 0; i < count; ++i) list += (i ? ", " : "") + ("{ a = " + std::to_string(i) + " }");
    return list + "]\n";
}

struct Kind {
    const char *file;
    std::string body;  // the list follows it
    std::function<std::string(const fs::path &)> load;  // "loaded" or what the loader said
};

std::string error_of(const std::function<void()> &run) {
    try {
        run();
        return "loaded";
    } catch (const std::exception &error) {
        return error.what();
    }
}

}  // namespace

int main(int argc, char **argv) {
    const fs::path dir = argc > 1 ? bench_temp_dir_below(argv[1], "files") : bench_temp_dir("files");
    const std::string sha(64, 'd');
    const Kind kinds[] = {
        {"game.toml",
         "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
         "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n[my_tools]\n",
         [](const fs::path &path) { return error_of([&] { VexilCastV4::load_game_config(path); }); }},
        {"manifest.toml",
         "format_version = 1\nid = \"demo.mod\"\nversion = \"1.0.0\"\nname = \"Demo\"\n[[target]]\n"
         "game_id = \"SLUS-00001\"\ndisc_sha256 = \"" + sha + "\"\n[my_tools]\n",
         [](const fs::path &path) {
             VexilCastV4::ModPackage package;
             std::string error;
             return VexilCastV4::ModPackageManager::read_manifest(path, package, &error) ? std::string("loaded") : error;
         }},
        {"settings.toml", "[video]\nrenderer = \"software\"\n[my_tools]\n",
         [](const fs::path &path) {
             std::fflush(stderr);
             const VexilCastV4::UserSettings s = VexilCastV4::load_user_settings(path);
             if (s.parse_failed) return "refused: " + s.parse_refusal;
             return s.read_failure.empty() ? std::string("loaded") : s.read_failure;
         }},
    };
    struct Shape {
        const char *what;
        std::function<std::string(std::size_t)> list;
        std::size_t small, large;
    };
    const Shape shapes[] = {{"numbers", numbers, 4000, 32000}, {"inline tables", inline_tables, 2000, 16000}};
    for (const Kind &kind : kinds) {
        for (const Shape &shape : shapes) {
            double seconds[2] = {};
            std::string said[2];
            std::size_t bytes[2] = {};
            for (int large = 0; large < 2; ++large) {
                const std::size_t count = large ? shape.large : shape.small;
                const fs::path path = dir / kind.file;
                fs::remove(dir / (std::string(kind.file) + ".bad"));
                const std::string text = kind.body + shape.list(count);
                std::ofstream(path, std::ios::binary) << text;
                bytes[large] = text.size();
                const Clock::time_point start = Clock::now();
                said[large] = kind.load(path);
                seconds[large] = std::chrono::duration<double>(Clock::now() - start).count();
            }
            const bool refused_at_once = said[1] != "loaded" && seconds[1] < 1.0;
            const double ratio = seconds[1] / (seconds[0] > 0 ? seconds[0] : 1e-9);
            std::printf("%-14s %-14s %6zu in %7zu bytes: %8.4f s (%s)\n", kind.file, shape.what, shape.small,
                        bytes[0], seconds[0], said[0].substr(0, 160).c_str());
            std::printf("%-14s %-14s %6zu in %7zu bytes: %8.4f s (%s)\n", kind.file, shape.what, shape.large,
                        bytes[1], seconds[1], said[1].substr(0, 160).c_str());
            std::printf("%-14s %-14s large/small %.1f: %s\n", kind.file, shape.what, ratio,
                        refused_at_once ? "large refused in under 1 s"
                        : ratio <= 12.0 ? "linear"
                                        : "SLOWER THAN LINEAR");
            std::fflush(stdout);
        }
    }
    // Each shape grown to the largest settings.toml the reader takes (halving
    // the step past each refusal): the slowest file of its shape that loads.
    struct Growing {
        const char *what;
        std::function<std::string(std::size_t)> text;
    };
    const auto repeat = [](std::string head, std::string unit, std::string tail) {
        return [=](std::size_t count) {
            std::string text = head;
            for (std::size_t i = 0; i < count; ++i) {
                for (const char c : unit) text += c == '@' ? std::to_string(i) : std::string(1, c);
            }
            return text + tail;
        };
    };
    const Growing growing[] = {
        {"numbers on a line", repeat("list = [", "@, ", "0]\n")},
        {"inline tables on a line", repeat("list = [", "{ a = @ }, ", "{}]\n")},
        {"keys of an inline table", repeat("t = { ", "k@ = @, ", "end = 0 }\n")},
        {"numbers a line each", repeat("list = [\n", "@,\n", "0]\n")},
        {"keys", repeat("[my_tools]\n", "key_@ = \"a value of a tool\"\n", "")},
        {"tables", repeat("", "[t@]\n", "")},
        {"arrays of tables", repeat("", "[[t]]\n", "")},
        {"dotted keys", repeat("[my_tools]\n", "a@.b.c = 1\n", "")},
        {"one long string", repeat("s = \"", "aaaaaaaaaaaaaaaa", "\"\n")},
        {"one long multi-line string", repeat("s = \"\"\"\n", "aaaaaaaaaaaaaaa\n", "\"\"\"\n")},
        {"comments", repeat("", "# a comment of a line\n", "")},
        {"blank lines", repeat("", "\n", "")},
        {"numbers a line each in 999 arrays", repeat("s = " + std::string(999, '[') + "\n", "@,\n", "0" + std::string(999, ']') + "\n")},
        {"inline tables a line each in 999 arrays",
         repeat("s = " + std::string(999, '[') + "\n", "{ a = @ },\n", "{}" + std::string(999, ']') + "\n")},
    };
    const fs::path path = dir / "settings.toml";
    for (const Growing &shape : growing) {
        std::size_t count = 1, step = 1, best = 0;
        double best_seconds = 0;
        std::string refusal;
        bool shrinking = false;
        while (step > 0 && count < (std::size_t(16) << 20)) {
            const std::string text = shape.text(count);
            if (text.size() > (std::size_t(16) << 20)) {
                shrinking = true;
                count -= step;
                step /= 2;
                count += step;
                continue;
            }
            std::ofstream(path, std::ios::binary) << text;
            fs::remove(dir / "settings.toml.bad");
            const Clock::time_point start = Clock::now();
            const VexilCastV4::UserSettings s = VexilCastV4::load_user_settings(path);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!s.parse_failed && s.read_failure.empty()) {
                best = count;
                best_seconds = seconds;
                if (!shrinking) step *= 2;
                else step /= 2;
                count += step;
            } else {
                refusal = s.parse_refusal + s.read_failure;
                shrinking = true;
                count -= step;
                step /= 2;
                count += step;
            }
        }
        std::printf("largest %-27s: %8zu (%9zu bytes) loads in %.3f s; one more step: %s\n", shape.what, best,
                    shape.text(best).size(), best_seconds, refusal.substr(0, 140).c_str());
        std::fflush(stdout);
    }
    return 0;
}
