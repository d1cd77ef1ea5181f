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
        {dir / std::string(200, 'l') / std::string(200, 'l') / std::string(200, 'l') / "card1.mcd", "",
         "is longer than 511 characters", "Choose a folder with a shorter path"},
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

}  // namespace host_devices_test
