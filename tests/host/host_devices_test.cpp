// The devices as session start sets them up through the host services.
#include <gtest/gtest.h>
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

}  // namespace host_devices_test
