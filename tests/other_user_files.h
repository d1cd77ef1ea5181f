// What a child run as another user reads, in a folder that user can reach:
// the build folder may sit below folders only their owner may enter (a clone
// in root's home, or in a mktemp -d folder), so the demo's files are copied
// into the test's own temporary folder first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_temp_dir.h"

// The user such children become ("nobody").
inline constexpr uid_t kOtherUserId = 65534;
inline constexpr gid_t kOtherGroupId = 65534;

struct OtherUserDemo {
    std::filesystem::path rom, disc, game;
};

// Copies of the demo's boot ROM, its disc (the cue sheet and the image it
// names) and, when given, its game.toml, which then names the copied disc;
// all in `folder`, readable and reachable by every user.
inline OtherUserDemo other_user_demo_copies(const std::filesystem::path &folder, const std::filesystem::path &rom,
                                            const std::filesystem::path &cue, const std::filesystem::path &game = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const auto copy = [&](const fs::path &from) {
        const fs::path to = folder / from.filename();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms(0644));
        return to;
    };
    OtherUserDemo demo;
    demo.rom = copy(rom);
    demo.disc = copy(cue);
    copy(fs::path(cue).replace_extension(".bin"));
    if (!game.empty()) {
        std::ifstream in(game, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        const std::string old_disc = cue.string(), new_disc = demo.disc.string();
        for (std::size_t at = text.find(old_disc); at != std::string::npos; at = text.find(old_disc, at + new_disc.size()))
            text.replace(at, old_disc.size(), new_disc);
        demo.game = folder / game.filename();
        std::ofstream(demo.game, std::ios::binary | std::ios::trunc) << text;
        fs::permissions(demo.game, fs::perms(0644));
    }
    vx_test_open_to_all(folder);
    return demo;
}
