// The devices as session start sets them up through the host services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_guard.h"
#include "host_devices.h"
#include "host_services.h"
#include "memcard.h"
#include "savestate.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace host_devices_test {

// A card write that failed leaves the card dirty; the process's exit, on a
// path that skips the session's shutdown, still writes it.
TEST(HostDevices, ACardWhoseWriteFailedIsWrittenWhenTheProcessExits) {
    const fs::path dir = vx_test_process_dir("vx_host_devices_") / "cards";
    const fs::path aside = dir.parent_path() / "cards.away";
    fs::remove_all(dir);
    fs::remove_all(aside);
    ChildProcess child = ChildProcess::fork_run([&] {
        host_attach_devices();
        host_services().memcard_init_slots(dir, nullptr, 1, nullptr, 0);
        if (!memcard_is_present(0)) std::_Exit(2);
        // The folder gone, no temporary file can be made for the write.
        fs::rename(dir, aside);
        u8 sector[128] = {'K', 'E', 'P', 'T'};
        if (memcard_write_sector(0, 5, sector) != 0) std::_Exit(3);
        memcard_flush(0);
        if (memcard_last_flush_result(0) != -1) std::_Exit(4);
        fs::rename(aside, dir);
        std::exit(0);
    });
    int status = 0;
    ASSERT_TRUE(child.wait_status(30, status));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream card(dir / "card1.mcd", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(card)), std::istreambuf_iterator<char>());
    ASSERT_EQ(image.size(), 131072u);
    EXPECT_EQ(image.substr(5 * 128, 4), "KEPT");
}

// "Memory Card Not Available" says why the card module left the slot empty,
// and advice that fits that cause: a pipe or a folder in a writable folder is
// moved away, not answered with another folder. The files are made here; the
// causes root cannot meet (a folder it may not write) are given as the module
// words them.
TEST(HostDevices, ACardNotAvailableSaysItsCauseAndFittingAdvice) {
    const fs::path dir = vx_test_process_dir("vx_host_devices_") / "causes";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path pipe = dir / "pipe.mcd", folder = dir / "folder.mcd", short_card = dir / "short.mcd";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(folder);
    std::ofstream(short_card, std::ios::binary) << std::string(1000, '\0');
    const std::string move_away = "Nothing is written over it: move it away, or choose another card file";
    const std::string writable = "Choose a folder this user can write to";
    fs::path long_card = dir;
    for (int i = 0; i < 21; ++i) long_card /= std::string(200, 'l');
    long_card /= "card1.mcd";
    const struct {
        fs::path card;
        std::string reason;  // as the module says it; empty: made by binding `card`
        std::string cause, advice;
    } cases[] = {
        {pipe, "", "is a named pipe, not a regular file", move_away},
        {folder, "", "is a folder", move_away},
        {short_card, "", "is 1000 bytes, shorter than a memory card (131072 bytes)", "It is not a memory card image"},
        {dir / "gone" / "deeper" / "card.mcd", "", "No such file or directory", "Its folder is not there"},
        {dir / "locked" / "card1.mcd", "Permission denied", "Permission denied", writable},
        {dir / "ro" / "card1.mcd", "Read-only file system", "Read-only file system",
         "Its file system is mounted read-only. Choose a folder on another"},
        {dir / "immutable" / "card1.mcd", "Operation not permitted", "Operation not permitted",
         "The system lets nobody change it, not even its owner"},
        {long_card, "", "longer than 4,095 bytes", "Choose a folder with a shorter path"},
        {dir / std::string(256, 'n') / "card1.mcd", "", "a name longer than 255 bytes",
         "Choose a folder with a shorter path"},
        {dir / "odd" / "card1.mcd", "Input/output error", "Input/output error", "Choose another folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.card.string());
        std::string reason = c.reason;
        if (reason.empty()) {
            const std::string path = c.card.string();
            const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
            memcard_init_slots(nullptr, slots);
            ASSERT_FALSE(memcard_is_present(0));
            reason = memcard_unavailable_reason(0);
        }
        EXPECT_EQ(reason, c.cause);
        const std::string text = host_memcard_unavailable_text(c.card.string(), 0, reason);
        EXPECT_EQ(text.rfind(c.card.string() + ": " + c.cause + ". Memory card 1 is not available", 0), 0u) << text;
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
        if (c.advice != writable) EXPECT_EQ(text.find(writable), std::string::npos) << text;
    }
    const std::string path = (dir / "fine.mcd").string();
    const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, slots);
    EXPECT_TRUE(memcard_is_present(0));
    EXPECT_STREQ(memcard_unavailable_reason(0), "") << "a card made there has no cause";
}

// The cards and the savestates take the writable-state folder by one rule:
// given a folder, both can name every file they keep in it whole, or the
// folder is refused for both with one reason. Walked across the lengths
// where one of them would stop fitting first.
TEST(HostDevices, TheCardsAndTheSavestatesTakeTheirFolderByOneRule) {
    const fs::path base = vx_test_process_dir("vx_host_one_rule_");
    const auto folder_of = [&](std::size_t length) {
        std::string path = base.string();
        while (path.size() + 201 < length) path += "/" + std::string(200, 'w');
        return fs::path(path + "/" + std::string(length - path.size() - 1, 'z'));
    };
    EXPECT_EQ(host_writable_dir_problem(folder_of(600)), "");
    EXPECT_EQ(host_writable_dir_problem(folder_of(4200)), "longer than 4,095 bytes");
    EXPECT_EQ(host_writable_dir_problem(base / std::string(256, 'n')), "a name longer than 255 bytes");
    std::size_t first_refused = 0;
    for (std::size_t length = 3900; length <= 4096; ++length) {
        const fs::path folder = folder_of(length);
        const std::string rule = host_writable_dir_problem(folder);
        const std::string cards = memcard_dir_problem(folder.c_str());
        const std::string states = savestate_root_problem(folder.c_str());
        if (rule.empty()) {
            EXPECT_EQ(cards, "") << length << ": the cards would refuse a folder the rule gives them";
            EXPECT_EQ(states, "") << length << ": the savestates would refuse a folder the rule gives them";
        } else {
            EXPECT_TRUE(rule == cards || rule == states) << length << ": " << rule;
            if (!first_refused) first_refused = length;
        }
        if (first_refused) EXPECT_NE(rule, "") << length << ": a longer folder is refused too";
    }
    EXPECT_GT(first_refused, 3900u) << "the walk starts where folders are still taken";
    EXPECT_EQ(host_writable_dir_problem(folder_of(first_refused)),
              "its savestates would have paths longer than 4,095 bytes");
    EXPECT_FALSE(fs::exists(folder_of(600))) << "asking makes nothing";
}

}  // namespace host_devices_test
