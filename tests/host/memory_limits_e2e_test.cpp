// The demo started headless with the debug server, and the launcher's disc
// check, under address-space limits in 10 MiB steps: from below the
// executable's own image, where nothing can load, up to the first limit at
// which the game plays with nothing missing. The disc is larger than the
// check's scan, as every real disc is. No step ends by "terminate called" or
// a signal once the program runs: each plays (its guest frames advance) or
// says what could not get memory, and a thread that could not start is said
// once.
#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "demo_session.h"
#include "host/child_run.h"
#include "plat_sanitizers.h"
#include "test_temp_dir.h"

namespace memory_limits_e2e_test {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr rlim_t STEP_MIB = 10;
constexpr rlim_t MOST_MIB_ABOVE_IMAGE = 1536;
constexpr int STEPS_AT_ONCE = 4;
constexpr long long FRAMES = 30;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// What the program says when something could not get the memory it needs.
bool says_no_memory(const std::string &text) {
    static const std::regex words("not enough memory|out of memory|no memory|Cannot allocate memory");
    return std::regex_search(text, words);
}

// The bytes the executable's loadable segments take once mapped.
std::uint64_t image_bytes(const fs::path &exe) {
    std::ifstream in(exe, std::ios::binary);
    Elf64_Ehdr header{};
    in.read(reinterpret_cast<char *>(&header), sizeof header);
    std::uint64_t total = 0;
    for (int i = 0; in && i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(std::streamoff(header.e_phoff + std::uint64_t(i) * header.e_phentsize));
        in.read(reinterpret_cast<char *>(&segment), sizeof segment);
        if (in && segment.p_type == PT_LOAD) total += segment.p_memsz;
    }
    return total;
}

// The demo's disc with its last track (audio) padded with silence to 24 MiB.
fs::path large_disc(const fs::path &folder) {
    fs::create_directories(folder);
    const fs::path cue = fs::path(VX_DEMO_DISC);
    const std::string sheet = child_read_file(cue);
    const std::size_t quote = sheet.find('"'), end = sheet.find('"', quote + 1);
    const fs::path image = cue.parent_path() / sheet.substr(quote + 1, end - quote - 1);
    fs::copy_file(image, folder / image.filename(), fs::copy_options::overwrite_existing);
    fs::resize_file(folder / image.filename(), (24u << 20) / 2352 * 2352);
    std::ofstream(folder / cue.filename(), std::ios::binary) << sheet;
    return folder / cue.filename();
}

// Sets the address-space limit in the forked child, before the program starts.
std::function<bool()> limited_to_kib(rlim_t kibibytes) {
    return [kibibytes] {
        const rlimit space{kibibytes << 10, kibibytes << 10};
        return ::setrlimit(RLIMIT_AS, &space) == 0;
    };
}
std::function<bool()> limited_to(rlim_t megabytes) { return limited_to_kib(megabytes << 10); }

struct Step {
    rlim_t megabytes = 0;
    bool loaded = false;      // the program's own code ran
    bool plays = false;       // its guest frames advanced
    bool whole = false;       // it played and said nothing was missing
    std::string fault;        // what was wrong, empty when nothing
    std::string said;
};

// A thread that could not start is said once for each thread.
std::string said_twice(const std::string &said) {
    std::map<std::string, int> seen;
    const std::string mark = " could not start its thread (";
    for (std::size_t at = said.find(mark); at != std::string::npos; at = said.find(mark, at + 1)) {
        const std::size_t line = said.rfind('\n', at);
        const std::string what = said.substr(line == std::string::npos ? 0 : line + 1, at - (line + 1));
        if (++seen[what] == 2) return what;
    }
    return {};
}

void judge(Step &step, bool ended, int status) {
    step.loaded = has(step.said, "vexilcast: main() entered\n");
    if (has(step.said, "terminate called")) step.fault = "terminate called";
    else if (step.loaded && ended && WIFSIGNALED(status)) step.fault = "ended by signal " + std::to_string(WTERMSIG(status));
    else if (step.loaded && !step.plays && !says_no_memory(step.said)) step.fault = "neither played nor said what had no memory";
    else if (!said_twice(step.said).empty()) step.fault = "said twice: " + said_twice(step.said);
}

// The game headless with its server on a port of its own.
Step start_game(const fs::path &exe, const fs::path &folder, const fs::path &disc, rlim_t megabytes) {
    Step step;
    step.megabytes = megabytes;
    fs::create_directories(folder / "cards");
    const int port = debug_free_port();
    ChildProcess child(start_child({exe.string(), "--headless", "--bios", VX_DEMO_ROM, "--disc", disc.string(),
                                    "--debug-port", std::to_string(port), "--memcard-dir", (folder / "cards").string()},
                                   {"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "SDL_AUDIO_DRIVER=dummy",
                                    "PSX_DEBUG_SERVER=1"},
                                   folder, folder / "out.txt", {}, limited_to(megabytes)));
    const auto output = [&] { return child_read_file(folder / "out.txt"); };
    bool listening = false;
    long long first = -1;
    for (const auto deadline = clock_type::now() + std::chrono::seconds(180); clock_type::now() < deadline;) {
        if (child.ended()) break;
        const std::string said = output();
        if (has(said, "debug server LISTENING")) {
            listening = true;
            const long long frame = debug_guest_frame(port);
            if (first < 0) first = frame;
            if (first >= 0 && frame >= first + FRAMES) {
                step.plays = true;
                break;
            }
        } else if (has(said, "vexilcast: debug server ")) {
            // No server: the demo's saves on its card count its frames.
            const long long frame = demo_session::saved_frame(folder / "cards");
            if (first < 0) first = frame;
            if (first >= 0 && frame >= first + demo_session::DEMO_SAVE_EVERY) {
                step.plays = true;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Ended by itself, or asked to by its server; a run without one is killed.
    const bool asked = listening && !child.ended();
    if (asked) debug_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n");
    int status = 0;
    const bool ended = child.wait_status(asked ? 60 : 0, status);
    step.said = output();
    step.whole = step.plays && !says_no_memory(step.said);
    judge(step, ended, status);
    if (asked && !(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) && step.fault.empty())
        step.fault = "quit did not end the run with status 0 (" + std::to_string(status) + ")";
    return step;
}

// The launcher's disc check with `args`, under a limit in KiB: it plays when
// it ends with its line and `verdict` in it.
Step disc_check_run(const fs::path &exe, const fs::path &folder, std::vector<std::string> args, rlim_t kibibytes,
                    const std::string &verdict) {
    Step step;
    step.megabytes = kibibytes >> 10;
    fs::create_directories(folder);
    args.insert(args.begin(), {exe.string(), "--launcher-disc-check"});
    ChildProcess child(start_child(
        args, {"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy"},
        folder, folder / "check.txt", {}, limited_to_kib(kibibytes)));
    int status = 0;
    const bool ended = child.wait_status(120, status);
    step.said = child_read_file(folder / "check.txt");
    step.plays = has(step.said, "launcher-disc-check expected=") && has(step.said, verdict);
    step.whole = step.plays && !says_no_memory(step.said);
    judge(step, ended, status);
    if (!ended) step.fault = "the check did not end";
    return step;
}

// The launcher's check of the same disc.
Step check_disc(const fs::path &exe, const fs::path &folder, const fs::path &disc, rlim_t megabytes) {
    return disc_check_run(exe, folder, {"--disc", disc.string()}, megabytes << 10, " verdict=1 iso=1 ");
}

// The check of an absent disc, which ends the run right after the start has
// listed the program's folder and the card folder.
Step check_listings(const fs::path &exe, const fs::path &folder, const fs::path &cards, rlim_t kibibytes) {
    return disc_check_run(exe, folder, {"--disc", "absent.cue", "--memcard-dir", cards.string()}, kibibytes, "");
}

// Whether a run with this limit gets to run the program's own code at all.
bool loads_at(const fs::path &exe, const fs::path &folder, const fs::path &cards, rlim_t kibibytes) {
    return check_listings(exe, folder, cards, kibibytes).loaded;
}

// Folders as full as a long-used install's can be: the program's folder and
// the card folder with many files, and the card folder with many savestate
// folders, each of which the start claims. Listed at start under limits in
// steps of 256 KiB from where the program first loads to where its start
// says nothing had no memory, memory runs out while they are listed: each
// step ends with the check's line and says so, never by "terminate called".
TEST(MemoryLimits, AStartWhoseFoldersAreFullSaysWhenTheirListingHadNoMemory) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    constexpr int kFiles = 500, kStateFolders = 3000;
    constexpr rlim_t kStepKib = 256, kMostKibAboveLoad = 32 << 10;
    const fs::path root = vx_test_process_dir("vx_memory_listings_");
    fs::remove_all(root);
    const fs::path exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
    const fs::path cards = root / "cards";
    fs::create_directories(cards);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "note_" + std::to_string(1000 + i) + "_" + std::string(60, 'k') + ".txt";
        std::ofstream(root / "bin" / name) << "kept";
        std::ofstream(cards / name) << "kept";
    }
    for (int i = 0; i < kStateFolders; ++i)
        fs::create_directory(cards / ("states_" + std::to_string(1000 + i) + "_" + std::string(60, 's')));

    // The least limit (in MiB, then KiB) at which the program's code runs.
    rlim_t low = rlim_t(image_bytes(exe) >> 20), high = low + MOST_MIB_ABOVE_IMAGE;
    ASSERT_TRUE(loads_at(exe, root / "probe", cards, high << 10)) << "the program loads at " << high << " MiB";
    while (high - low > 1) {
        const rlim_t middle = (low + high) / 2;
        (loads_at(exe, root / "probe", cards, middle << 10) ? high : low) = middle;
    }
    const rlim_t first = (high - 1) << 10;

    std::vector<Step> steps;
    std::vector<rlim_t> limits;
    bool whole = false;
    for (rlim_t at = first; !whole && at <= first + kMostKibAboveLoad; at += kStepKib * STEPS_AT_ONCE) {
        std::vector<Step> batch(STEPS_AT_ONCE);
        std::vector<std::thread> workers;
        for (int i = 0; i < STEPS_AT_ONCE; ++i)
            workers.emplace_back([&, i] {
                const rlim_t kib = at + rlim_t(i) * kStepKib;
                batch[std::size_t(i)] = check_listings(exe, root / std::to_string(kib), cards, kib);
            });
        for (std::thread &worker : workers) worker.join();
        for (int i = 0; i < STEPS_AT_ONCE; ++i) {
            whole = whole || batch[std::size_t(i)].whole;
            steps.push_back(batch[std::size_t(i)]);
            limits.push_back(at + rlim_t(i) * kStepKib);
        }
    }
    EXPECT_TRUE(whole) << "no limit up to " << first + kMostKibAboveLoad << " KiB let the start say nothing";
    EXPECT_FALSE(steps.front().loaded) << "the steps begin below what the program needs";
    static const std::regex listing_words(
        "not listed: out of memory|not removed: out of memory|not read: out of memory");
    int listings_said = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        SCOPED_TRACE(std::to_string(limits[i]) + " KiB");
        EXPECT_EQ(step.fault, "") << step.said;
        if (step.loaded) EXPECT_TRUE(step.plays) << "the check ends with its line: " << step.said;
        if (std::regex_search(step.said, listing_words)) ++listings_said;
    }
    // The steps reach where the listings themselves have too little memory.
    EXPECT_GT(listings_said, 0);
    // The steps, for the log.
    for (std::size_t i = 0; i < steps.size(); ++i)
        std::printf("%7llu KiB: %s%s%s\n", static_cast<unsigned long long>(limits[i]),
                    !steps[i].loaded ? "not loaded"
                    : steps[i].whole ? "whole"
                                     : "says no memory",
                    std::regex_search(steps[i].said, listing_words) ? " (a listing)" : "",
                    steps[i].fault.empty() ? "" : (", FAULT " + steps[i].fault).c_str());
#endif
}

TEST(MemoryLimits, EveryStepOfTheStartPlaysOrSaysWhatHadNoMemory) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = vx_test_process_dir("vx_memory_limits_");
    fs::remove_all(root);
    const fs::path exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
    const fs::path disc = large_disc(root / "disc");
    const rlim_t floor = rlim_t(image_bytes(exe) >> 20) / STEP_MIB * STEP_MIB;
    ASSERT_GT(floor, 0u);
    // A run with room enough plays whole (and writes the executable's files once).
    const Step ample = start_game(exe, root / "ample", disc, 8192);
    ASSERT_TRUE(ample.whole) << ample.said;

    std::vector<Step> games, checks;
    bool whole = false;
    for (rlim_t first = floor; !whole && first <= floor + MOST_MIB_ABOVE_IMAGE; first += STEP_MIB * STEPS_AT_ONCE) {
        std::vector<Step> batch(STEPS_AT_ONCE), batch_checks(STEPS_AT_ONCE);
        std::vector<std::thread> workers;
        for (int i = 0; i < STEPS_AT_ONCE; ++i)
            workers.emplace_back([&, i] {
                const rlim_t megabytes = first + rlim_t(i) * STEP_MIB;
                const fs::path folder = root / std::to_string(megabytes);
                batch[std::size_t(i)] = start_game(exe, folder, disc, megabytes);
                batch_checks[std::size_t(i)] = check_disc(exe, folder, disc, megabytes);
            });
        for (std::thread &worker : workers) worker.join();
        for (int i = 0; i < STEPS_AT_ONCE; ++i) {
            whole = whole || batch[std::size_t(i)].whole;
            games.push_back(batch[std::size_t(i)]);
            checks.push_back(batch_checks[std::size_t(i)]);
        }
    }
    // The ledger of the steps, for the log.
    for (std::size_t i = 0; i < games.size(); ++i) {
        const auto state = [](const Step &step) {
            return std::string(!step.loaded ? "not loaded" : step.whole ? "plays whole" : step.plays ? "plays" : "-") +
                   (step.loaded && says_no_memory(step.said) ? ", says no memory" : "") +
                   (step.fault.empty() ? "" : ", FAULT " + step.fault);
        };
        std::printf("%4llu MiB: game %s; disc check %s\n", static_cast<unsigned long long>(games[i].megabytes),
                    state(games[i]).c_str(), state(checks[i]).c_str());
    }
    EXPECT_TRUE(whole) << "no limit up to " << floor + MOST_MIB_ABOVE_IMAGE << " MiB let the game play whole";
    for (const std::vector<Step> *steps : {&games, &checks}) {
        const char *what = steps == &games ? "game" : "disc check";
        EXPECT_FALSE(steps->front().loaded) << what << ": the steps begin below what the program needs";
        bool loaded_below = false, said_memory = false;
        for (const Step &step : *steps) {
            SCOPED_TRACE(std::string(what) + " at " + std::to_string(step.megabytes) + " MiB");
            EXPECT_EQ(step.fault, "") << step.said;
            // Once a limit lets the program run, every larger one does.
            if (loaded_below) EXPECT_TRUE(step.loaded) << step.said;
            loaded_below = loaded_below || step.loaded;
            said_memory = said_memory || (step.loaded && says_no_memory(step.said));
        }
        EXPECT_TRUE(said_memory) << what << ": the steps reach where the program has too little memory";
    }
#endif
}

}  // namespace memory_limits_e2e_test
