// Load time of TOML files through the program's own loaders: game.toml,
// settings.toml, a mod's manifest.toml and a translation table, each with a
// shape of its own at a size and at 8 times it: numbers on one line, hex
// address strings on one line, inline tables on one line, numbers one a line,
// comment blocks over a line of values; and the shapes of one kind of file:
// translation tables of 3,000 and 24,000 records, unknown settings keys of
// 128 KB and 1 MB, manifests of 500 and 4,000 patches. Printed per file and
// shape: both times (the best of three), what the loader said, and the
// large/small ratio: a reader linear in the size stays at or below 12 for 8
// times the size, and every file loads. Then shapes no text can make short,
// which must be refused in under a second.
// config_toml_bench [folder]: the files are made in a fresh folder below it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_temp_dir.h"
#include "config_loader.h"
#include "mod_packages.h"
#include "text_xlate_tables.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string error_of(const std::function<void()> &run) {
    try {
        run();
        return "loaded";
    } catch (const std::exception &error) {
        return error.what();
    }
}

// Standard error of `run` is dropped: a loader's lines would bury the figures.
template <typename Fn>
auto quietly(Fn &&run) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    std::FILE *null = std::fopen("/dev/null", "w");
    ::dup2(::fileno(null), 2);
    auto result = run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(null);
    return result;
}

// One translation table in `dir`/translations: "loaded" when it gave `entries`.
std::string load_translations(const fs::path &dir, std::size_t entries) {
    std::lock_guard<std::mutex> lock(text_xlate::g_mtx);
    text_xlate::g_dir = dir / "translations";
    text_xlate::g_lang = "en";
    quietly([] {
        text_xlate::load_tables_locked();
        return 0;
    });
    const std::size_t got = text_xlate::g_table.size();
    return got == entries ? std::string("loaded") : fmt::format("{} of {} entries loaded", got, entries);
}

struct Kind {
    const char *name;
    fs::path file;        // below the bench's folder
    std::string body;     // the shape follows it
    std::size_t entries;  // of a translation table's body
    std::function<std::string(const fs::path &dir, const fs::path &path, std::size_t entries)> load;
};

std::string numbers_on_a_line(std::size_t count) {
    std::string list = "list = [";
    for (std::size_t i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(i);
    return list + "]\n";
}

std::string hex_on_a_line(std::size_t count) {
    std::string list = "list = [";
    for (std::size_t i = 0; i < count; ++i) list += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80012345u + 4 * i);
    return list + "]\n";
}

std::string inline_tables_on_a_line(std::size_t count) {
    std::string list = "list = [";
    for (std::size_t i = 0; i < count; ++i) list += fmt::format("{}{{ a = {} }}", i ? ", " : "", i);
    return list + "]\n";
}

std::string numbers_a_line_each(std::size_t count) {
    std::string list = "list = [\n";
    for (std::size_t i = 0; i < count; ++i) list += std::to_string(i) + ",\n";
    return list + "]\n";
}

// `count` comment lines over one line of `count` values.
std::string comments_over_values(std::size_t count) {
    std::string list = "list = [\n";
    for (std::size_t i = 0; i < count; ++i) list += "# a comment line above the values\n";
    for (std::size_t i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(i);
    return list + "\n]\n";
}

std::string translation_records(std::size_t count) {
    std::string table;
    for (std::size_t i = 0; i < count; ++i)
        table += fmt::format(
            "[[entry]]\nsrc_hex = \"8140824F8250825182528253{:08X}\"\n"
            "en = \"Line {:05} of the script, as it was translated.\"\n"
            "term = \"nul\"\n",
            i, i);
    return table;
}

// Unknown keys of a settings.toml, one a line, up to `bytes`.
std::string unknown_keys(std::size_t bytes) {
    std::string keys;
    for (std::size_t i = 0; keys.size() < bytes; ++i) keys += fmt::format("key_{} = {}\n", i, i);
    return keys;
}

std::string patches(std::size_t count) {
    std::string tables;
    for (std::size_t i = 0; i < count; ++i)
        tables += fmt::format(
            "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x{:08X}\n"
            "expected = \"00112233\"\nreplace = \"44556677\"\n",
            0x80010000u + 4 * i);
    return tables;
}

struct Shape {
    const char *what;
    std::function<std::string(std::size_t)> text;
    std::size_t small, large;
    std::size_t entries_per_count;  // translation entries each count adds
    const char *only;               // the one kind of file it is for, or null
};

struct Measured {
    double seconds = 1e9;
    std::string said;
    std::size_t bytes = 0;
};

Measured measure(const fs::path &dir, const Kind &kind, const std::string &text, std::size_t entries) {
    const fs::path path = dir / kind.file;
    Measured m;
    m.bytes = text.size();
    for (int run = 0; run < 3; ++run) {
        fs::remove(dir / (kind.file.string() + ".bad"));
        std::ofstream(path, std::ios::binary) << text;
        const Clock::time_point start = Clock::now();
        const std::string said = kind.load(dir, path, entries);
        m.seconds = std::min(m.seconds, std::chrono::duration<double>(Clock::now() - start).count());
        m.said = said;
        if (said != "loaded") break;
    }
    return m;
}

}  // namespace

int main(int argc, char **argv) {
    const fs::path dir = argc > 1 ? bench_temp_dir_below(argv[1], "files") : bench_temp_dir("files");
    fs::create_directories(dir / "translations");
    const std::string sha(64, 'd');
    const Kind kinds[] = {
        {"game.toml", "game.toml",
         "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
         "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n[my_tools]\n",
         0,
         [](const fs::path &, const fs::path &path, std::size_t) {
             return error_of([&] { quietly([&] { return VexilCastV4::load_game_config(path); }); });
         }},
        {"settings.toml", "settings.toml", "[video]\nrenderer = \"software\"\n[my_tools]\n", 0,
         [](const fs::path &, const fs::path &path, std::size_t) {
             const VexilCastV4::UserSettings s = quietly([&] { return VexilCastV4::load_user_settings(path); });
             if (s.parse_failed) return "refused: " + s.parse_refusal;
             return s.read_failure.empty() ? std::string("loaded") : s.read_failure;
         }},
        {"manifest.toml", "manifest.toml",
         "format_version = 1\nid = \"demo.mod\"\nversion = \"1.0.0\"\nname = \"Demo\"\n[[target]]\n"
         "game_id = \"SLUS-00001\"\ndisc_sha256 = \"" +
             sha + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n[my_tools]\n",
         0,
         [](const fs::path &, const fs::path &path, std::size_t) {
             VexilCastV4::ModPackage package;
             std::string error;
             return VexilCastV4::ModPackageManager::read_manifest(path, package, &error) ? std::string("loaded")
                                                                                         : error;
         }},
        {"translation", "translations/t.toml",
         "[[entry]]\nsrc_hex = \"8140\"\nen = \"A\"\nterm = \"nul\"\n[my_tools]\n", 1,
         [](const fs::path &dir, const fs::path &, std::size_t entries) { return load_translations(dir, entries); }},
    };
    const Shape shapes[] = {
        {"numbers on one line", numbers_on_a_line, 4000, 32000, 0, nullptr},
        {"hex strings on one line", hex_on_a_line, 750, 6000, 0, nullptr},
        {"inline tables on one line", inline_tables_on_a_line, 2000, 16000, 0, nullptr},
        {"numbers one a line", numbers_a_line_each, 4000, 32000, 0, nullptr},
        {"comments over values", comments_over_values, 1000, 8000, 0, nullptr},
        {"translation records", translation_records, 3000, 24000, 1, "translation"},
        {"unknown keys (bytes)", unknown_keys, 128 << 10, 1 << 20, 0, "settings.toml"},
        {"patches", patches, 500, 4000, 0, "manifest.toml"},
    };
    int slower = 0, refused = 0;
    for (const Kind &kind : kinds) {
        for (const Shape &shape : shapes) {
            if (shape.only && kind.name != std::string(shape.only)) continue;
            // A kind's own shape replaces its body's list part.
            const std::string head = shape.only ? kind.body.substr(0, kind.body.rfind("[my_tools]\n")) : kind.body;
            const std::size_t base_entries = kind.entries;
            Measured m[2];
            for (int large = 0; large < 2; ++large) {
                const std::size_t count = large ? shape.large : shape.small;
                const std::string tail = shape.only && kind.name == std::string("settings.toml")
                                             ? "[my_tools]\n" + shape.text(count)
                                             : shape.text(count);
                m[large] = measure(dir, kind, head + tail, base_entries + count * shape.entries_per_count);
                std::printf("%-14s %-27s %8zu in %8zu bytes: %8.4f s (%s)\n", kind.name, shape.what, count,
                            m[large].bytes, m[large].seconds, m[large].said.substr(0, 160).c_str());
                std::fflush(stdout);
            }
            const double ratio = m[1].seconds / (m[0].seconds > 0 ? m[0].seconds : 1e-9);
            const bool loads = m[0].said == "loaded" && m[1].said == "loaded";
            refused += !loads;
            slower += loads && ratio > 12.0;
            std::printf("%-14s %-27s large/small %.1f: %s\n", kind.name, shape.what, ratio,
                        !loads         ? "NOT LOADED"
                        : ratio > 12.0 ? "SLOWER THAN LINEAR"
                                       : "linear");
            std::fflush(stdout);
        }
    }
    std::printf("%s\n", refused || slower
                            ? fmt::format("{} shapes not loaded, {} slower than linear", refused, slower).c_str()
                            : "every large file loaded, each in at most 12 times its small one's time");

    // What no text can make short: refused at once, by name.
    const std::string settings_head = "[video]\nrenderer = \"software\"\n[my_tools]\n";
    std::string wide = "t = { ";
    for (int i = 0; i < 200000; ++i) wide += fmt::format("k{} = {}, ", i, i);
    wide += "end = 0 }\n";
    std::string deep = "s = " + std::string(999, '[') + "\n";
    for (int i = 0; i < 20000; ++i) deep += std::to_string(i) + ",\n";
    deep += "0" + std::string(999, ']') + "\n";
    const struct {
        const char *what;
        std::string text;
    } unsplittable[] = {{"one inline table of 200,000 keys", settings_head + wide},
                        {"20,000 numbers 999 arrays deep", settings_head + deep}};
    for (const auto &shape : unsplittable) {
        const Measured m = measure(dir, kinds[1], shape.text, 0);
        std::printf("settings.toml  %-32s %8zu bytes: %8.4f s (%s)\n", shape.what, m.bytes, m.seconds,
                    m.said.substr(0, 200).c_str());
        std::fflush(stdout);
    }
    return 0;
}
