// Guest programs read the disc through the CD-ROM controller's registers
// and DMA: behind a 20-sector image sectors come from an extent a mod
// appended, with the plan's guarded disc patches applied, once the gate is
// open; a file a mod replaced is found by its record and read from the new
// extent.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cd_dma.h"
#include "cd_file.h"
#include "cdrom.h"
#include "cdrom_test_util.h"
#include "guest_abi.h"
#include "iso.h"
#include "mkdisc.h"
#include "mod_runtime.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;

namespace mod_disc_guest_test {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// The mask keeps the low 21 bits, the size of the 2 MiB main RAM, so segment addresses work as
// they are: 0x80010000 reads offset 0x10000. The copy avoids an unaligned load, but the four bytes
// must lie wholly inside RAM.
u32 ram_word(u32 address) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return w;
}

// Polled while the session runs. The lobby request is what makes psx_session_run return, so a
// guest that never stores GUEST_RESULT_DONE keeps the test running.
void stop_when_done() {
    if (ram_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE) psx_request_return_to_lobby();
}

// Runs `fn` as the installed plan's first plugin while the plugins activate.
template <typename Fn>
void as_activating_plugin(Fn fn) {
    // Appending and replacing are accepted only with this flag set and a current plugin. An ASSERT
    // inside `fn` leaves just the lambda, so the flag is still cleared below.
    state().activating = true;
    {
        // The inner block ends the plugin call before the flag drops.
        ModPluginCall call(&state().committed.plugins[0], nullptr, false);
        fn();
    }
    state().activating = false;
}

// The guest program `rom` with `cue` in the drive, the modded disc's gate
// open as the host opens it, until main returns.
void run_with_modded_disc(const char *rom, const fs::path &cue) {
    mod_runtime_attach_disc_hooks();
    mod_runtime_enable_disc_patches();
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    // A lobby request left by an earlier run in the same process would end this one at once.
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, rom), 1);
    cd_attach_guest_controller(cue.string().c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    g_psx_hooks.debug_server_poll = stop_when_done;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    iso_set_hooks(nullptr);
    state().disc_patches_enabled = false;
    // Checked again because a lobby return alone does not prove that the program got to its end.
    ASSERT_EQ(ram_word(GUEST_RESULT_ADDR), GUEST_RESULT_DONE);
    // Result slots are 4-byte words counted from GUEST_RESULT_ADDR.
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
}

// Resources and writes added later must carry the same "pkg" and "main" as this plugin. It stays
// at index 0, where as_activating_plugin looks for it.
ModResolution plugin_plan(const char *fingerprint) {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = fingerprint;
    plan.plugins.push_back({"disc.plugin", "pkg", "main"});
    return plan;
}

}  // namespace mod_disc_guest_test

using namespace mod_disc_guest_test;

TEST(ModDiscGuest, AGuestReadsAnAppendedExtentWithItsPatches) {
#ifndef VX_GUEST_CD_DMA_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    // The guest has its LBA compiled in, while the extent lands wherever the image ends, so the
    // two must agree before the test means anything.
    static_assert(CD_DMA_LBA == 20, "the extent begins where the program reads");
    const fs::path dir = vx_test_process_dir("vx_mod_disc_guest_");
    fs::create_directories(dir / "mods");
    const fs::path cue = dir / "short.cue";
    std::string message;
    // The image is 20 sectors of filler with no file system. The guest reads by LBA, so no
    // directory is needed.
    ASSERT_TRUE(mkdisc::wrap_iso(cue, Bytes(20 * 2048, 0x5E), message)) << message;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00001", 0x80010000u, {}));

    // Four Mode 2 Form 1 bodies, each filled with its own byte.
    Bytes bodies(CD_DMA_SECTORS * 2336);
    for (u32 i = 0; i < CD_DMA_SECTORS; ++i) {
        u8 *body = &bodies[i * 2336];
        // Submode 0x08 marks a Form 1 data sector. The four bytes are stored twice, and an extent
        // whose copies differ is refused.
        const u8 subheader[4] = {0, 0, 0x08, 0};
        std::memcpy(body, subheader, 4);
        std::memcpy(body + 4, subheader, 4);
        // Fills the 2048 user bytes and also the 280 behind them, where a sector keeps its EDC and
        // parity.
        std::memset(body + 8, 0xA0 + i, 2336 - 8);
    }
    ModResolution plan = plugin_plan("guest");
    ModResolution::Resource resource;
    resource.package = "pkg";
    resource.feature = "main";
    resource.id = "extent";
    resource.bytes = std::make_shared<const Bytes>(bodies);
    plan.resources.push_back(resource);
    ModResolution::Write write;
    write.target = ModPatchTarget::disc_user;
    // disc_user offsets count 2048 bytes per sector, so 43,108 is byte 100 of LBA 21, the second
    // appended sector. Its fill is 0xA1, which is what the guard expects.
    write.offset = 21 * 2048 + 100;
    write.expected = Bytes(4, 0xA1);
    write.replace = {'M', 'O', 'D', '!'};
    write.package = "pkg";
    write.feature = "main";
    plan.writes.push_back(write);
    // Must be set before the append, which places the extent behind this image.
    state().measured_disc_path = cue;
    ASSERT_TRUE(install_plan(state(), plan, false, false, &message)) << message;
    u32 first = 0;
    as_activating_plugin([&] { ASSERT_EQ(psx_mod_append_disc_extent("extent", 0, CD_DMA_SECTORS, &first), 1); });
    EXPECT_EQ(first, 20u);
    run_with_modded_disc(VX_GUEST_CD_DMA_ROM, cue);

    const u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < CD_DMA_SECTORS; ++i) {
        SCOPED_TRACE(i);
        Bytes user(2048, u8(0xA0 + i));
        // Only LBA 21 carries the patch, in bytes 100 to 103. The other three sectors must come
        // through unchanged.
        if (i == 1) std::memcpy(&user[100], "MOD!", 4);
        const u8 *got_user = ram + ((CD_DMA_DEST_USER + i * CD_DMA_STRIDE) & 0x1FFFFFu);
        EXPECT_EQ(Bytes(got_user, got_user + 2048), user);
        // The whole-sector read: the header made for LBA 20 + i, then the body.
        const u8 *got_whole = ram + ((CD_DMA_DEST_WHOLE + i * CD_DMA_STRIDE) & 0x1FFFFFu);
        // LBA 0 lies 150 frames into the disc, and a minute has 4500 frames. LBA 20 is frame 170,
        // or 00:02:20, so the minute byte is 0x00 and the frame byte 0x20.
        const u32 absolute = 20 + i + 150;
        EXPECT_EQ(got_whole[0], to_bcd(absolute / 4500));
        EXPECT_EQ(got_whole[2], to_bcd(absolute % 75));
        EXPECT_EQ(got_whole[3], 0x02);
        // The whole-sector read begins after the 12 sync bytes, so 4 header and 8 subheader bytes
        // come before the user data.
        EXPECT_EQ(Bytes(got_whole + 12, got_whole + 12 + 2048), user);
    }
    fs::remove_all(dir);
#endif
}

TEST(ModDiscGuest, AGuestReadsAReplacedFileWhereItsRecordPoints) {
#ifndef VX_GUEST_CD_FILE_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const fs::path dir = vx_test_process_dir("vx_mod_disc_file_guest_");
    fs::create_directories(dir / "mods");
    const fs::path cue = dir / "files.cue";
    std::string message;
    // LEVEL.BIN takes two sectors here and its 5000-byte replacement needs three, so it could not
    // fit in the old place.
    ASSERT_TRUE(mkdisc::write_disc(cue, "FILES", {{"SYSTEM.CNF", Bytes(40, 'a')}, {"LEVEL.BIN", Bytes(3000, 'b')}},
                                   message))
        << message;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00001", 0x80010000u, {}));
    state().measured_disc_path = cue;
    // The plan has no resources, since the replacement bytes are handed over in the call itself.
    ASSERT_TRUE(install_plan(state(), plugin_plan("guest-file"), false, false, &message)) << message;
    Bytes replacement(5000);
    for (std::size_t i = 0; i < replacement.size(); ++i) replacement[i] = u8(i * 7 + 3);
    u32 first = 0;
    as_activating_plugin([&] {
        ASSERT_EQ(psx_mod_replace_disc_file("LEVEL.BIN", replacement.data(), u32(replacement.size()), &first), 1);
    });
    ASSERT_NE(first, 0u);
    // Cleared so that bytes left in RAM by an earlier test cannot pass for the file.
    std::memset(memory_get_ram_ptr() + (CD_FILE_DEST & 0x1FFFFFu), 0, 3 * 2048);
    run_with_modded_disc(VX_GUEST_CD_FILE_ROM, cue);

    const u32 results = GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST;
    // The guest stores the LBA it found in the directory, so a match shows that it followed the
    // rewritten record and not the stock one.
    EXPECT_EQ(ram_word(results + 4 * CD_FILE_LBA), first) << "the rewritten record";
    EXPECT_EQ(ram_word(results + 4 * CD_FILE_SIZE), 5000u);
    EXPECT_EQ(ram_word(results + 4 * CD_FILE_UNEXPECTED), 0u);
    const u8 *got = memory_get_ram_ptr() + (CD_FILE_DEST & 0x1FFFFFu);
    EXPECT_EQ(Bytes(got, got + 5000), replacement);
    // Three sectors hold 6144 bytes, which leaves 1144 zeros after the file.
    EXPECT_EQ(Bytes(got + 5000, got + 3 * 2048), Bytes(3 * 2048 - 5000, 0)) << "the last sector's padding";
    fs::remove_all(dir);
#endif
}
