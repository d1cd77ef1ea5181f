// Slot files written wrongly (by another build or a tool), as the program
// meets them: the demo run headless with its game description and the debug
// server, a good slot saved through the server and copies of it whose resume
// address no code here runs at. Each is refused in the running game, which
// goes on where it was; each is refused at start through PSX_LOAD_SLOT, and
// the demo boots as without it; the good slot still loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "debug_test_client.h"
#include "host/child_run.h"
#include "state_test_util.h"
#include "test_temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 RAM_BASE = 0x80000000u, RAM_BYTES = 2u << 20;
// The demo's frame word, and a word of RAM it never touches.
constexpr u32 FRAME_WORD = 0x801FF010u, MARK_WORD = 0x80100000u;
// What the demo rewrites every frame: its program with its data, and the top
// of RAM with its stack and the frame word.
constexpr u32 PROGRAM = 0x80010000u, TOP = 0x801F0000u, REGION = 0x10000u;

struct BadResume {
    int slot;
    const char *what;
    u32 pc;  // 0: the good slot's own address plus 2
};
const BadResume kBad[] = {
    {1, "no memory there", 0x12345678u},
    {2, "unaligned", 0},
    {3, "I/O space", 0xBF801810u},
};

std::string ask(int port, const std::string &line) { return debug_exchange(port, line + "\n"); }

u32 word_at(int port, u32 address) {
    char line[96];
    std::snprintf(line, sizeof line, R"({"cmd":"mem_words","addr":"0x%08X","count":1})", address);
    const std::string reply = ask(port, line);
    const size_t at = reply.find("\"words\":[\"0x");
    return at == std::string::npos ? 0xFFFFFFFFu : u32(std::stoul(reply.substr(at + 12, 8), nullptr, 16));
}

std::string read_ram(int port, u32 address, u32 length) {
    char line[96];
    std::snprintf(line, sizeof line, R"({"cmd":"read_ram","addr":"0x%08X","len":%u})", address, length);
    const std::string reply = ask(port, line);
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos) return {};
    const std::string hex = reply.substr(at + 7, reply.find('"', at + 7) - at - 7);
    return hex.size() == size_t(length) * 2 ? hex : std::string();
}

// Bytes outside the demo's own regions that differ between two reads of RAM.
size_t differ_outside_regions(const std::string &a, const std::string &b) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        const u32 address = RAM_BASE + u32(i / 2);
        const bool inside =
            (address >= PROGRAM && address < PROGRAM + REGION) || (address >= TOP && address < TOP + REGION);
        if (!inside && a.compare(i, 2, b, i, 2) != 0) ++count;
    }
    return count;
}

std::string status(int port) { return ask(port, R"({"cmd":"savestate_status"})"); }

long field(const std::string &reply, const std::string &key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

// The status once the attempt after generation `before` has finished, or
// the last one after the guest ran `frames` frames more.
std::string finished_after(int port, long before, long long frames = 600) {
    return debug_ask_until(
        port, "{\"cmd\":\"savestate_status\"}\n",
        [&](const std::string &reply) { return field(reply, "generation") > before && field(reply, "pending") == 0; },
        frames);
}

class SavestateExe : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
        root = vx_test_process_dir("vx_savestate_exe_");
        exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
    }

    // The demo headless with its cards and slots in `cards`; once it counts frames.
    ChildProcess start(int port, const fs::path &cards, const fs::path &out, const std::vector<std::string> &env = {}) {
        std::vector<std::string> vars = {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_AUDIO_DRIVER=dummy",
                                         "PSX_DEBUG_SERVER=1"};
        vars.insert(vars.end(), env.begin(), env.end());
        ChildProcess child(
            start_child({exe.string(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--game", VX_DEMO_GAME,
                         "--headless", "--debug-port", std::to_string(port), "--memcard-dir", cards.string()},
                        vars, root / "bin", out));
        debug_quit_on_end(child, port);
        debug_ask_until(port, "ping\n", "\"ok\":true", 600);
        debug_ask_until(
            port, "{\"cmd\":\"mem_words\",\"addr\":\"0x801FF010\",\"count\":1}\n",
            [&](const std::string &) {
                const u32 frame = word_at(port, FRAME_WORD);
                return frame != 0xFFFFFFFFu && frame > 30;
            },
            900);
        return child;
    }
    // Slot 0 saved through the server: its file (empty when the save failed)
    // and the resume address it holds.
    static fs::path save_slot0(int port, const fs::path &out, u32 *resume_pc) {
        if (ask(port, R"({"cmd":"savestate","slot":0,"op":"save"})").find("\"ok\":true") == std::string::npos) {
            ADD_FAILURE() << "the save was not filed";
            return {};
        }
        const std::string st = finished_after(port, 0);
        std::smatch saved;
        const std::string log = child_read_file(out);
        if (st.find(R"("last_ok":1,"last_op":"save","last_slot":0)") == std::string::npos ||
            !std::regex_search(log, saved, std::regex(R"(savestate: SAVED slot 0 @ pc=0x([0-9A-F]{8}) -> (\S+))"))) {
            ADD_FAILURE() << st << "\n" << log;
            return {};
        }
        if (resume_pc) *resume_pc = u32(std::stoul(saved[1].str(), nullptr, 16));
        return saved[2].str();
    }
    static void quit(int port, ChildProcess &child) {
        child.set_polite_end(nullptr);
        ask(port, R"({"cmd":"quit","id":99})");
        EXPECT_GE(child.wait_exit(int(kDebugWaitSeconds)), 0) << "the run ended by itself";
    }

    fs::path root, exe;
};

TEST_F(SavestateExe, AStateThatCannotResumeIsRefusedAndTheGameGoesOn) {
    const fs::path cards = root / "cards", out = root / "out.txt";
    const int port = debug_free_port();
    ChildProcess child = start(port, cards, out);
    ASSERT_GT(word_at(port, FRAME_WORD), 30u) << child_read_file(out);

    u32 saved_pc = 0;
    const fs::path good = save_slot0(port, out, &saved_pc);
    ASSERT_FALSE(good.empty());
    std::string st;
    const Bytes container = read_whole(good.string());
    ASSERT_FALSE(container.empty());
    std::vector<fs::path> bad_slots;
    for (const BadResume &b : kBad) {
        std::string name = good.filename().string();
        name.replace(name.find("slot00"), 6, b.slot == 1 ? "slot01" : b.slot == 2 ? "slot02" : "slot03");
        bad_slots.push_back(good.parent_path() / name);
        const Bytes bad = state_with_resume_pc(container, b.pc ? b.pc : saved_pc + 2);
        ASSERT_FALSE(bad.empty());
        write_whole(bad_slots.back().string(), bad);
    }

    // A mark the slots do not hold, then RAM as the game has it.
    for (const auto &[offset, byte] : {std::pair{0, "A5"}, {1, "5A"}, {2, "5A"}, {3, "A5"}}) {
        char line[96];
        std::snprintf(line, sizeof line, R"({"cmd":"write_ram","addr":"0x%08X","val":"%s"})", MARK_WORD + offset, byte);
        ASSERT_NE(ask(port, line).find("\"ok\":true"), std::string::npos);
    }
    const std::string ram_before = read_ram(port, RAM_BASE, RAM_BYTES);
    ASSERT_FALSE(ram_before.empty());
    for (const BadResume &b : kBad) {
        SCOPED_TRACE(b.what);
        const u32 pc = b.pc ? b.pc : saved_pc + 2;
        const long generation = field(status(port), "generation");
        const u32 frame_before = word_at(port, FRAME_WORD);
        ASSERT_NE(ask(port, "{\"cmd\":\"savestate\",\"slot\":" + std::to_string(b.slot) + ",\"op\":\"load\"}")
                      .find("\"ok\":true"),
                  std::string::npos);
        st = finished_after(port, generation);
        EXPECT_NE(st.find("\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":" + std::to_string(b.slot)),
                  std::string::npos)
            << st;
        char line[160];
        std::snprintf(line, sizeof line,
                      "savestate: LOAD FAILED slot %d — resume pc=0x%08X is not code this build can run (%s)", b.slot,
                      pc, bad_slots[size_t(b.slot - 1)].string().c_str());
        EXPECT_NE(child_read_file(out).find(line), std::string::npos) << child_read_file(out);
        EXPECT_TRUE(debug_wait_frames(port, 10));
        EXPECT_GT(word_at(port, FRAME_WORD), frame_before) << "the game goes on from where it was";
        EXPECT_EQ(word_at(port, MARK_WORD), 0xA55A5AA5u);
    }
    EXPECT_EQ(differ_outside_regions(ram_before, read_ram(port, RAM_BASE, RAM_BYTES)), 0u);
    EXPECT_EQ(child_read_file(out).find("FATAL"), std::string::npos) << child_read_file(out);

    // The good slot still loads: the frame counter goes back, the mark goes.
    const long generation = field(status(port), "generation");
    const u32 frame_before = word_at(port, FRAME_WORD);
    ASSERT_NE(ask(port, R"({"cmd":"savestate","slot":0,"op":"load"})").find("\"ok\":true"), std::string::npos);
    st = finished_after(port, generation);
    EXPECT_NE(st.find(R"("last_ok":1,"last_op":"load","last_slot":0)"), std::string::npos) << st;
    EXPECT_NE(child_read_file(out).find("savestate: LOADED slot 0 -> resuming pc="), std::string::npos);
    EXPECT_LT(word_at(port, FRAME_WORD), frame_before);
    EXPECT_NE(word_at(port, MARK_WORD), 0xA55A5AA5u);
    quit(port, child);

    // The same three at start, each its own run over a copy of the slots.
    for (const BadResume &b : kBad) {
        SCOPED_TRACE(b.what);
        const std::string n = std::to_string(b.slot);
        const fs::path boot_cards = root / ("cards_at_start" + n), receipt = root / ("receipt" + n + ".json"),
                       boot_out = root / ("out_at_start" + n + ".txt");
        fs::copy(cards, boot_cards, fs::copy_options::recursive);
        const int boot_port = debug_free_port();
        ChildProcess boot =
            start(boot_port, boot_cards, boot_out, {"PSX_LOAD_SLOT=" + n, "PSX_OPENXR_READY_FILE=" + receipt.string()});
        const std::string text = child_read_file(boot_out);
        EXPECT_NE(text.find("vexilcast: PSX_LOAD_SLOT=" + n + " staged"), std::string::npos) << text;
        EXPECT_NE(text.find("savestate: LOAD FAILED slot " + n + " — resume pc=0x"), std::string::npos) << text;
        EXPECT_NE(text.find("vexilcast: PSX_LOAD_SLOT=" + n + " did not load; the game starts as without it"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(debug_wait_until_frame(
            boot_port, [&] { return fs::exists(receipt); }, debug_guest_frame(boot_port) + 300));
        const std::string ready = child_read_file(receipt);
        EXPECT_NE(ready.find(R"("ready":0,"error":"state_load_failed")"), std::string::npos) << ready;
        EXPECT_NE(ready.find("\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":" + n), std::string::npos) << ready;
        const u32 frame = word_at(boot_port, FRAME_WORD);
        EXPECT_TRUE(debug_wait_frames(boot_port, 10));
        EXPECT_GT(word_at(boot_port, FRAME_WORD), frame) << "the demo runs";
        const std::string later = child_read_file(boot_out);
        EXPECT_EQ(later.find("LOADED slot"), std::string::npos) << "booted afresh: " << later;
        EXPECT_EQ(later.find("FATAL"), std::string::npos) << later;
        quit(boot_port, boot);
    }
}

// Slot files that are not states this build wrote: a named pipe (which once
// stopped the program for good, waited on as it was read), a folder, a
// device and a file past the largest container. Each is refused by name at
// once, in the running game and at start, and the game goes on; a pipe in
// the place of the good slot's texture record only loses that record.
TEST_F(SavestateExe, ASlotThatIsNoStateFileIsRefusedAtOnceAndTheGameGoesOn) {
    const fs::path cards = root / "cards", out = root / "out.txt";
    const int port = debug_free_port();
    ChildProcess child = start(port, cards, out);
    const fs::path good = save_slot0(port, out, nullptr);
    ASSERT_FALSE(good.empty());
    std::string st;
    const auto slot_file = [&](int slot) {
        std::string name = good.filename().string();
        name.replace(name.find("slot00"), 6, "slot0" + std::to_string(slot));
        return good.parent_path() / name;
    };
    const struct {
        int slot;
        const char *what;
        std::function<void(const fs::path &)> make;
        std::string reason;
    } cases[] = {
        {4, "a named pipe", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is a named pipe, not a regular file"},
        {5, "a folder", [](const fs::path &p) { fs::create_directory(p); }, "is a folder"},
        {6, "a link to a device", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); },
         "is a device, not a regular file"},
        {7, "past the largest container",
         [&](const fs::path &p) {
             fs::copy_file(good, p);
             fs::resize_file(p, (64u << 20) + 1);  // a blank tail, sparse on disk
         },
         "is larger than 67108864 bytes"},
    };
    for (const auto &c : cases) c.make(slot_file(c.slot));
    fs::path hdres = good;
    hdres.replace_extension(".hdres");
    fs::remove(hdres);
    ASSERT_EQ(::mkfifo(hdres.c_str(), 0600), 0);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const long generation = field(status(port), "generation");
        const u32 frame_before = word_at(port, FRAME_WORD);
        ASSERT_NE(ask(port, "{\"cmd\":\"savestate\",\"slot\":" + std::to_string(c.slot) + ",\"op\":\"load\"}")
                      .find("\"ok\":true"),
                  std::string::npos);
        // Refused at the next safe point: within two seconds of the guest's time.
        st = finished_after(port, generation, 120);
        EXPECT_NE(st.find("\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":" + std::to_string(c.slot)),
                  std::string::npos)
            << st;
        const std::string text = child_read_file(out);
        EXPECT_NE(text.find("boot_state: reject — " + slot_file(c.slot).string() + ": " + c.reason + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("savestate: LOAD FAILED slot " + std::to_string(c.slot) + " " + slot_file(c.slot).string()),
                  std::string::npos)
            << text;
        EXPECT_TRUE(debug_wait_frames(port, 10));
        EXPECT_GT(word_at(port, FRAME_WORD), frame_before) << "the game goes on from where it was";
    }
    const long generation = field(status(port), "generation");
    ASSERT_NE(ask(port, R"({"cmd":"savestate","slot":0,"op":"load"})").find("\"ok\":true"), std::string::npos);
    st = finished_after(port, generation, 120);
    EXPECT_NE(st.find(R"("last_ok":1,"last_op":"load","last_slot":0)"), std::string::npos) << st;
    EXPECT_NE(child_read_file(out).find("savestate: " + hdres.string() + ": is a named pipe, not a regular file\n"),
              std::string::npos)
        << child_read_file(out);
    EXPECT_TRUE(debug_wait_frames(port, 10));
    quit(port, child);

    // The pipe at start: the demo boots as without it.
    const fs::path boot_out = root / "out_at_start.txt";
    const int boot_port = debug_free_port();
    ChildProcess boot = start(boot_port, cards, boot_out, {"PSX_LOAD_SLOT=4"});
    const std::string text = child_read_file(boot_out);
    EXPECT_NE(text.find("vexilcast: PSX_LOAD_SLOT=4 staged"), std::string::npos) << text;
    EXPECT_NE(text.find("boot_state: reject — " + slot_file(4).string() + ": is a named pipe, not a regular file\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("vexilcast: PSX_LOAD_SLOT=4 did not load; the game starts as without it"), std::string::npos)
        << text;
    const u32 frame = word_at(boot_port, FRAME_WORD);
    EXPECT_TRUE(debug_wait_frames(boot_port, 10));
    EXPECT_GT(word_at(boot_port, FRAME_WORD), frame) << "the demo runs";
    quit(boot_port, boot);
}

}  // namespace
