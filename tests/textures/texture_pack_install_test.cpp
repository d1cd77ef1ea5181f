// The installation check on pack folders laid out at test time: names from
// the key printer, images written by PIL, one folder per case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_guard.h"
#include "duck_texture_pack.h"
#include "hd_textures_session.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"
#include "texture_image.h"
#include "texture_pack_install.h"

namespace texture_pack_install_test {

namespace fs = std::filesystem;

// check() passes this id on every call, and the expected statuses spell it out, so a new value
// here must be carried into those texts and into the folder names of the cases.
const std::string kGame = "SLPS-01234";
const std::string kNoTarget = "Not installed - Incompatible or unidentified pack: no target for SLPS-01234. Select "
                              "a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.";

// A C16 upload replaced as a whole: its region is the source.
std::string image_name(u64 hash, u16 width = 32, u16 height = 16) {
    // Fields not set below stay zero, so two names made here differ only by hash, width and
    // height. The defaults give a 32 x 16 source, the size the image scales in the cases are
    // measured against.
    DuckTextureKey key{};
    key.texture_hash = hash;
    key.source_width = width;
    key.source_height = height;
    key.region_width = width;
    key.region_height = height;
    key.kind = DUCK_TEXTURE_TEXUPLOAD;
    key.mode = DUCK_TEXTURE_C16;
    char name[128] = "";
    // A failed format is only recorded and the function still returns, which is why the buffer
    // starts out as an empty string.
    EXPECT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
    return name;
}

// One case's folder; images are queued for one PIL run over every case.
struct Layout {
    fs::path root;  // what all cases share
    std::string folder;
    // The queue belongs to run_cases and is shared by all layouts of one table, so it must outlive
    // each Layout.
    std::vector<std::string> &images;

    fs::path at(const std::string &relative) const { return root / folder / relative; }
    // Only queues the image: nothing is on disk until run_cases has run its command, after every
    // case was laid. A layout step therefore cannot open or resize an image it asked for here.
    void image(const std::string &relative, int width = 32, int height = 16, const char *kind = "png") {
        // An entry reads like "case0/a.png:32:16:png:0". The last field is the queue position
        // modulo 200, so neighbouring images get different numbers. Colons separate the fields, so
        // a path must not hold one.
        images.push_back(folder + "/" + relative + ":" + std::to_string(width) + ":" + std::to_string(height) + ":" +
                         kind + ":" + std::to_string(images.size() % 200));
    }
    // Unlike image(), this writes at once. Without a text it leaves a file of zero bytes, which
    // the empty image case relies on.
    void file(const std::string &relative, const std::string &text = "") const {
        fs::create_directories(at(relative).parent_path());
        std::ofstream(at(relative), std::ios::binary) << text;
    }
    void folder_at(const std::string &relative) const { fs::create_directories(at(relative)); }
    // A pack named after the game with one 32 x 16 image.
    void pack(const std::string &relative, u64 hash = 1) { image(relative + "/replacements/" + image_name(hash) + ".png"); }
    // The target is stored as given and resolves from the link's own folder, not from the case's
    // folder. It may be absent when the link is made, as a queued image still is.
    void link(const std::string &relative, const std::string &target) const {
        fs::create_directories(at(relative).parent_path());
        fs::create_symlink(target, at(relative));
    }
};

// Rows fill this by position, so a new field belongs at the end with a default, or every row
// shifts.
struct Case {
    const char *label;
    std::function<void(Layout &)> lay;
    const char *chosen;  // below the case's folder; "" passes the empty text
    int result;
    std::string status;
    // Left at "" for a refusal, where it also demands that the pack buffer comes back as an empty
    // string.
    const char *pack = "";  // below the case's folder, on success
    // Bytes in the buffer, terminator included: a size of 20 leaves room for a path of 19, as the
    // refusal text of that case says.
    std::size_t pack_size = 4096;
    // Set when the status ends in a reason the row does not spell out. The text then has to begin
    // with the row's status and go on after it.
    bool status_prefix = false;
};

struct Outcome {
    int result;
    std::string status;
    std::string pack;
};

// Runs the check with one guard byte behind each buffer. The vectors are one longer than the size
// passed on, so a write past the end changes the 'x' without leaving the allocation, and a size of
// 0 still has a valid pointer.
Outcome check(const std::string &folder, std::size_t pack_size = 4096, std::size_t status_size = 1024) {
    std::vector<char> pack(pack_size + 1, 'x');
    std::vector<char> status(status_size + 1, 'x');
    const int result = gpu_hd_textures_validate_install(folder.c_str(), kGame.c_str(), pack.data(), pack_size,
                                                        status.data(), status_size);
    EXPECT_EQ(pack[pack_size], 'x') << "the pack folder stays inside its buffer";
    EXPECT_EQ(status[status_size], 'x') << "the status stays inside its buffer";
    // A buffer of size 0 holds nothing but its guard, with no terminator behind it, so it must not
    // be read as a C string.
    return {result, status_size ? status.data() : "", pack_size ? pack.data() : ""};
}

// Works in two passes: every case is laid out first, then one command draws all the queued images,
// and only then is each folder checked. Checking inside the first loop would meet packs whose
// images do not exist yet.
void run_cases(const char *table, const std::vector<Case> &cases) {
    // Counts the calls in this process, so that each table gets a root of its own, such as
    // "status1" and then "search2".
    static int tables = 0;
    const fs::path root = vx_test_process_dir("vx_pack_install_") / (table + std::to_string(++tables));
    std::vector<std::string> images;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Layout layout{root, "case" + std::to_string(i), images};
        // Made even for a case that lays nothing, so that "absent" is missing from a folder that
        // exists.
        fs::create_directories(root / layout.folder);
        cases[i].lay(layout);
    }
    if (!images.empty()) {
        // Single quotes keep names with spaces, such as "HD pack", in one argument. A path holding
        // a single quote would break the command.
        std::string command = std::string(VX_PYTHON3) + " " + VX_PACK_IMAGES + " images '" + root.string() + "'";
        for (const std::string &image : images) command += " '" + image + "'";
        // A failure leaves run_cases at once, since checks on packs without their images would
        // only report follow-up errors.
        ASSERT_EQ(guarded_system(command), 0) << command;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.label);
        const fs::path dir = root / ("case" + std::to_string(i));
        // Joining an empty name to dir would give the folder with a trailing separator, so the
        // empty choice is passed on as an empty string instead.
        const Outcome got = check(*c.chosen ? (dir / c.chosen).string() : std::string(), c.pack_size);
        EXPECT_EQ(got.result, c.result);
        // "{dir}" in a status stands for the case's folder.
        std::string status = c.status;
        // Replaces the first placeholder only; 5 is the length of "{dir}".
        if (const std::size_t at = status.find("{dir}"); at != std::string::npos) status.replace(at, 5, dir.string());
        if (c.status_prefix) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // starts-with test.
            EXPECT_EQ(got.status.rfind(status, 0), 0u) << got.status;
            EXPECT_GT(got.status.size(), status.size()) << "the reason follows";
        } else {
            EXPECT_EQ(got.status, status);
        }
        EXPECT_EQ(got.pack, *c.pack ? (dir / c.pack).string() : std::string());
    }
}

// Takes the reason from the decoder itself by decoding the same bytes, so the expected status
// follows the decoder's wording. The bytes must be ones it refuses.
std::string broken_image_status(const std::string &name, const std::string &bytes) {
    DecodedTextureImage image;
    std::string error;
    EXPECT_FALSE(texture_image_decode(bytes.data(), bytes.size(), 64ull << 20, image, error));
    return "Not installed - Invalid image " + name + ": " + error;
}

}  // namespace texture_pack_install_test

using namespace texture_pack_install_test;

TEST(TexturePackInstall, StatusTexts) {
    const std::string one = image_name(1);
    const std::string two = image_name(2);
    const std::string junk = "not an image at all";
    const std::string limits = "Not installed - Replacement image exceeds installer limits.";
    // Lays the given number of empty files in one folder. Since none of them is a folder, 4,096
    // against 4,097 shows that plain files count toward the scan limit too.
    const auto many = [](int count) {
        return [count](Layout &l) {
            for (int i = 0; i < count; ++i) l.file("many/f" + std::to_string(i));
        };
    };
    run_cases("status", {
        {"no folder", [](Layout &) {}, "", 0, "No texture pack installed"},
        {"missing folder", [](Layout &) {}, "absent", 0, "No texture pack installed - selected folder is missing."},
        {"a file chosen", [](Layout &l) { l.file("file.txt", "x"); }, "file.txt", 0,
         "No texture pack installed - selected folder is missing."},
        {"only text files", [](Layout &l) { l.file("SLPS-01234/replacements/readme.txt", "hi"); }, "SLPS-01234", 0,
         "No texture pack installed"},
        {"4,096 entries searched", many(4096), "many", 0, kNoTarget},
        {"4,097 entries searched", many(4097), "many", 0,
         "Not installed - Folder scan limit reached; select the pack folder itself."},
        {"no target", [](Layout &l) { l.pack("other/SLUS-00001"); }, "other", 0, kNoTarget},
        {"two matching packs",
         [](Layout &l) {
             // Both names normalise to SLPS01234, so both packs match and the search has no ground
             // to prefer one.
             l.pack("two/a/SLPS-01234");
             l.pack("two/b/slps_01234");
         },
         "two", 0, "Not installed - Several compatible packs found; select the desired pack folder."},
        // config.yaml's notes never stop the pack loading, so they pass.
        {"config.yaml notes",
         [](Layout &l) {
             l.pack("SLPS-01234");
             // Holds an unknown key, an indented line and a line without a colon. The status must
             // be the same as for a pack without the file.
             l.file("SLPS-01234/config.yaml", "Bogus: 1\n  Nested: 2\nno colon\n");
         },
         "SLPS-01234", 1,
         "Installed - 1 validated images; target SLPS-01234. Asset coverage depends on the pack.", "SLPS-01234"},
        {"ambiguous stem",
         [&](Layout &l) {
             // This lays the .png for hash 1, and the next line adds a .jpg of the same stem. The
             // status names the .jpg first although it was queued second.
             l.pack("SLPS-01234");
             l.image("SLPS-01234/replacements/" + one + ".jpg", 32, 16, "jpeg");
         },
         "SLPS-01234", 0,
         "Not installed - Ambiguous replacement names: " + one + ".jpg and " + one + ".png give one key."},
        {"invalid file name", [](Layout &l) { l.image("SLPS-01234/replacements/sub/hello.png"); }, "SLPS-01234", 0,
         "Not installed - Invalid replacement filename: hello.png"},
        {"empty image", [&](Layout &l) { l.file("SLPS-01234/replacements/" + one + ".png"); }, "SLPS-01234", 0,
         limits},
        {"64 MiB + 1 image",
         [&](Layout &l) {
             l.file("SLPS-01234/replacements/" + one + ".webp");
             // Growing the empty file to one byte over 64 MiB fills it with zeros. That is no
             // image either, so the limits text shows that the size is judged before any decoding.
             fs::resize_file(l.at("SLPS-01234/replacements/" + one + ".webp"), (64ull << 20) + 1);
         },
         "SLPS-01234", 0, limits},
        {"broken image", [&](Layout &l) { l.file("SLPS-01234/replacements/" + one + ".png", junk); }, "SLPS-01234", 0,
         broken_image_status(one + ".png", junk)},
        {"scale 4", [&](Layout &l) { l.image("SLPS-01234/replacements/" + one + ".png", 128, 64); }, "SLPS-01234", 1,
         "Installed - 1 validated images; target SLPS-01234. Asset coverage depends on the pack.", "SLPS-01234"},
        {"scales 4 and 2", [&](Layout &l) { l.image("SLPS-01234/replacements/" + one + ".png", 128, 32); },
         "SLPS-01234", 0, "Not installed - Replacement image has an incompatible scale: " + one + ".png"},
        // The alias's key is drawn with the image of the other: one image.
        {"alias of another image",
         [&](Layout &l) {
             l.pack("SLPS-01234");
             // The alias gives hash 2 the file of hash 1. The count stays at 1, so it goes by
             // image files and not by keys.
             l.file("SLPS-01234/config.yaml", "Aliases:\n  " + two + ": " + one + ".png\n");
         },
         "SLPS-01234", 1,
         "Installed - 1 validated images; target SLPS-01234. Asset coverage depends on the pack.", "SLPS-01234"},
        {"alias image under another name",
         [&](Layout &l) {
             // The name holds no key. Without the alias it would be refused like hello.png above,
             // so the alias is what makes the file a valid replacement.
             l.image("SLPS-01234/replacements/shared/grass.png");
             l.file("SLPS-01234/config.yaml", "Aliases:\n  " + two + ": shared/grass.png\n");
         },
         "SLPS-01234", 1,
         "Installed - 1 validated images; target SLPS-01234. Asset coverage depends on the pack.", "SLPS-01234"},
        {"alias image of the wrong scale",
         [&](Layout &l) {
             // The file name gives no source size, so the scale is taken against the 32 x 16 of
             // the alias's key: 96 / 32 is 3 across, but 16 / 16 is 1 down.
             l.image("SLPS-01234/replacements/shared/grass.png", 96, 16);
             l.file("SLPS-01234/config.yaml", "Aliases:\n  " + two + ": shared/grass.png\n");
         },
         "SLPS-01234", 0, "Not installed - Replacement image has an incompatible scale: grass.png"},
        {"an image deeper than the pack reads",
         [&](Layout &l) {
             l.pack("SLPS-01234");
             // Seventeen folders lie between replacements and the image. The sound image from the
             // line before does not save the pack: one file that would be left unread refuses it.
             l.image("SLPS-01234/replacements/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/" + two + ".png");
         },
         "SLPS-01234", 0, "Not installed - Replacement image is not read by the pack: " + two + ".png"},
        {"20-byte folder buffer", [](Layout &l) { l.pack("SLPS-01234"); }, "SLPS-01234", 0,
         "Not installed - {dir}/SLPS-01234: longer than 19 bytes.", "", 20},
        {"texture-pack.toml without game_ids",
         [](Layout &l) {
             // The folder name carries no id and the declaration lists none. Only the start of the
             // status is pinned, as the reason follows it.
             l.pack("pack");
             l.file("pack/texture-pack.toml", "name = \"HD\"\n");
         },
         "pack", 0, "Not installed - ", "", 4096, true},
        {"link in replacements",
         [&](Layout &l) {
             l.pack("SLPS-01234");
             // The link leads to a valid image of the right size, so the refusal comes from the
             // link itself.
             l.link("SLPS-01234/replacements/" + two + ".png", one + ".png");
         },
         "SLPS-01234", 0, "Not installed - Linked replacement files are not supported."},
        {"installed",
         [](Layout &l) {
             l.pack("SLPS-01234", 1);
             // The source is 64 x 8 and the image 128 x 16, scale 2 both ways. The row also covers
             // subfolders and an extension in capitals.
             l.image("SLPS-01234/replacements/deep/er/" + image_name(2, 64, 8) + ".PNG", 128, 16);
             l.image("SLPS-01234/replacements/" + image_name(3) + ".jpeg", 32, 16, "jpeg");
             // Neither this text file nor the dumps folder adds to the count, which stays at the
             // three images.
             l.file("SLPS-01234/replacements/notes.txt", "ignored");
             l.folder_at("SLPS-01234/dumps");
         },
         "SLPS-01234", 1,
         "Installed - 3 validated images; target SLPS-01234. Asset coverage depends on the pack.", "SLPS-01234"},
    });
}

TEST(TexturePackInstall, SearchFindsTheOnePack) {
    const std::string installed = "Installed - 1 validated images; target SLPS-01234. Asset coverage depends on the pack.";
    // The inner function copies the strings because run_cases calls it after the arguments of
    // pack_with are gone.
    const auto pack_with = [](const std::string &folder, const std::string &declaration) {
        return [=](Layout &l) {
            l.pack(folder);
            l.file(folder + "/texture-pack.toml", declaration);
        };
    };
    // Depth counts from the picked folder: up/a/b/c/SLPS-01234 lies four levels below up and is
    // found, while one more parent puts it out of reach.
    run_cases("search", {
        {"the replacements folder chosen", [](Layout &l) { l.pack("SLPS-01234"); }, "SLPS-01234/replacements", 1,
         installed, "SLPS-01234"},
        {"two levels down", [](Layout &l) { l.pack("up/games/SLPS-01234"); }, "up", 1, installed, "up/games/SLPS-01234"},
        {"four levels down", [](Layout &l) { l.pack("up/a/b/c/SLPS-01234"); }, "up", 1, installed,
         "up/a/b/c/SLPS-01234"},
        {"five levels down", [](Layout &l) { l.pack("up/a/b/c/d/SLPS-01234"); }, "up", 0, kNoTarget},
        {"id written differently", [](Layout &l) { l.pack("slps_012.34"); }, "slps_012.34", 1, installed,
         "slps_012.34"},
        {"declared game ids", pack_with("HD pack", "game_ids = [\"SLUS-99999\", \"slps 012-34\"]\n"), "HD pack", 1,
         installed, "HD pack"},
        {"declaration over the folder name", pack_with("up/SLPS-01234", "game_ids = [\"SLUS-99999\"]\n"), "up", 0,
         kNoTarget},
        {"dumps and replacements not entered",
         [](Layout &l) {
             // Both folders would match by name. Were they entered, the status would speak of
             // several packs rather than of no target.
             l.pack("up/dumps/SLPS-01234");
             l.pack("up/replacements/SLPS-01234");
         },
         "up", 0, kNoTarget},
        {"links not followed",
         [](Layout &l) {
             // The real pack lies outside the picked folder and can be reached only through the
             // links: one to the pack itself, one to the folder above it.
             l.pack("elsewhere/SLPS-01234");
             l.link("up/SLPS-01234", "../elsewhere/SLPS-01234");
             l.link("up/more", "../elsewhere");
         },
         "up", 0, kNoTarget},
    });
}

TEST(TexturePackInstall, StatusIsCutToItsBuffer) {
    // Ten bytes hold nine characters and the terminator, so "No texture pack installed" ends after
    // "No textur".
    const Outcome cut = check("", 4096, 10);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.status, "No textur");
    EXPECT_EQ(check("", 0, 0).result, 0) << "buffers of size 0 are never written";
}

// A folder the system cannot take whole is named with the reason, not
// taken for a missing one.
TEST(TexturePackInstall, AFolderTooLongIsNamedWithTheReason) {
    const fs::path root = vx_test_fresh_dir("vx_pack_install_", "long");
    const std::string folder = vx_long_path(root, 4200);
    LongFolders folders(root, folder);
    ASSERT_TRUE(folders.made());
    // The status repeats the whole folder path, which would not fit the default 1,024 bytes, hence
    // the larger buffer.
    const Outcome got = check(folder, 4096, 8192);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.status, "Not installed - " + folder + ": longer than 4,095 bytes.");
    EXPECT_EQ(got.pack, "");
}

TEST(TexturePackInstall, GameIdNormalisation) {
    EXPECT_EQ(texture_pack_install::normalized("slps_012.34"), "SLPS01234");
    // Letters are raised to capitals, and spaces, punctuation and the two bytes of the accented
    // letter are dropped.
    EXPECT_EQ(texture_pack_install::normalized(" Ab-9\xC3\xA9z "), "AB9Z");
    // One matching entry is enough, and both sides are normalised before they are compared. An
    // empty list is a plain no, while an entry or a value of the wrong type throws.
    EXPECT_TRUE(texture_pack_install::declares_game("game_ids = [\"x\", \"SLPS-01234\"]", "t", "slps_01234"));
    EXPECT_FALSE(texture_pack_install::declares_game("game_ids = []", "t", "SLPS-01234"));
    EXPECT_ANY_THROW(texture_pack_install::declares_game("game_ids = [1]", "t", "SLPS-01234"));
    EXPECT_ANY_THROW(texture_pack_install::declares_game("game_ids = \"SLPS-01234\"", "t", "SLPS-01234"));
}

// ---- the check against the session -----------------------------------------

namespace texture_pack_install_test {

// Callbacks that do nothing let the session run without a GL context. The session is handed the
// address, so the object has to outlive its use there.
const HdTexturesGlCalls kNoRenderer{[](int) {}, [] {}, [](u64, u64, int *, int *) { return 0; }, [](const char *) {}};

// Writes the image in this process, with no PIL run, so the file is there on return. An empty
// string from write_dump means success.
void png(const fs::path &path, int width, int height) {
    fs::create_directories(path.parent_path());
    DecodedTextureImage image;
    image.width = width;
    image.height = u32(height);
    image.pixels.assign(std::size_t(width) * height * 4, 0x9C);
    ASSERT_EQ(duck_pack::write_dump(path.string(), image), "") << path;
}

void text_file(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One pack drawn from the seed: its format and layout, its images and what
// lies beside them, where it sits and which folder the user picks.
struct DrawnPack {
    std::string description;
    fs::path pack;    // the pack folder as laid out
    fs::path chosen;  // what the user picks
};

// The order of the pick calls is part of the seed's meaning: adding, removing or moving one
// changes the rest of this pack and every pack drawn after it.
DrawnPack draw_pack(std::mt19937 &rng, const fs::path &base) {
    // Gives 0 to n - 1, so n must be above 0. The sequence of mt19937 is fixed by the C++
    // standard, so a seed draws the same numbers on every platform.
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    DrawnPack d;
    const bool beetle = pick(2) == 0;
    // Replacement-folder layouts: the key files in the folder itself, in its
    // "replacements", or in one *-texture-replacements beside Hashes.ini.
    const int layout = beetle ? pick(3) : pick(2);
    const char *const layouts[] = {beetle ? "flat" : "game-id name", beetle ? "game-id folder" : "texture-pack.toml",
                                   "nested"};
    // True when the folder's own name carries the game's id. The texture-pack.toml layout declares
    // the id instead and stays directly below base.
    const bool game_named = beetle ? layout == 1 : layout == 0;
    // At most three parents, so the deepest pack is base/up0/up1/up2/SLPS-01234. That is four
    // levels below base, the deepest the search still finds.
    const int depth = game_named ? pick(4) : 0;  // parents above a pack the search can find
    fs::path pack = base;
    for (int level = 0; level < depth; ++level) pack /= "up" + std::to_string(level);
    pack /= game_named ? (pick(2) ? "SLPS-01234" : "slps_012.34") : "Some Pack";
    const fs::path images = beetle ? (layout == 0 ? pack : layout == 1 ? pack / "replacements"
                                                                       : pack / "Game-Texture-Replacements")
                                   : pack / "replacements";
    fs::create_directories(images);
    // From 0 to 3 images; an empty pack is one the session cannot load a replacement from.
    const int count = pick(4);
    const int naming = pick(4);  // 0, 1: the format's own names; 2: the other format's; 3: none
    for (int i = 0; i < count; ++i) {
        const u64 hash = 0x1000 + u64(i);
        char beetle_name[40];
        // The first two names are 00001000-00ff00ff.png and 00001001-index.png.
        std::snprintf(beetle_name, sizeof beetle_name, "%08llx-%s.png", (unsigned long long)hash,
                      i % 2 ? "index" : "00ff00ff");
        const bool own = naming < 2;
        // When own equals beetle, either a replacement-folder pack uses its own names or a
        // hash-named pack uses the other format's; both call for the dashed name.
        const std::string name = naming == 3 ? "photo" + std::to_string(i) + ".png"
                                 : own == beetle ? std::string(beetle_name)
                                                 : image_name(hash) + ".png";
        png(images / name, 64, 32);
    }
    // The nested layout gets a Hashes.ini every time, with values or junk. Other packs get one
    // with values in a quarter of the draws.
    const int ini = beetle && layout == 2 ? 1 + pick(2) : pick(4) == 0 ? 1 : 0;
    if (ini) text_file(pack / "Hashes.ini", ini == 1 ? "# comment\n[section]\n00001000-index = text\n" : "junk\n");
    if (!beetle && layout == 1) text_file(pack / "texture-pack.toml", "game_ids = [\"SLUS-99999\", \"SLPS-01234\"]\n");
    const int config = pick(3);
    if (config == 1) text_file(pack / "config.yaml", "Unknown: 1\n  Nested: 2\nReducePaletteRange: maybe\n");
    // The alias points at the hash-style name of the first image, so its target exists only when
    // the images were given such names.
    if (config == 2 && count > 0)
        text_file(pack / "config.yaml", "Aliases:\n  " + image_name(0x77) + ": " + image_name(0x1000) + ".png\n");
    if (pick(2)) text_file(images / "readme.txt", "about the pack\n");
    if (pick(2)) fs::create_directories(pack / "dumps");
    const int chosen = pick(3);
    d.pack = pack;
    // A pick that does not apply falls back to the pack: the images folder must be called
    // replacements, and base needs parents in between.
    d.chosen = chosen == 1 && images.filename() == "replacements" ? images
               : chosen == 2 && depth > 0                        ? base
                                                                 : pack;
    d.description = std::string(beetle ? "replacement-folder" : "hash-named") + ", " + layouts[layout] + ", " +
                    std::to_string(count) + " images named " +
                    (naming < 2 ? "for the format" : naming == 2 ? "for the other format" : "by no key") +
                    ", Hashes.ini " + (ini == 0 ? "none" : ini == 1 ? "with values" : "junk") + ", config.yaml " +
                    (config == 0 ? "none" : config == 1 ? "with notes" : "with an alias") + ", " +
                    std::to_string(depth) + " levels down, chosen " +
                    (d.chosen == pack ? "itself" : d.chosen == base ? "from the top" : "replacements");
    return d;
}

// What the session makes of the pack folder: at least one replacement.
bool session_loads(const fs::path &pack) {
    char error[256] = "";
    // Keeps the session's output out of the test log. Each capture must be ended below before the
    // next call can start one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int configured = gpu_hd_textures_configure_pack(pack.c_str(), 1, 0, 0, error, sizeof error);
    GpuHdTexturesDiag diag{};
    // The count is read before the shutdown, while the pack is still configured. The shutdown also
    // runs after a failed configure, so each pack starts afresh.
    gpu_hd_textures_get_diag(&diag);
    gpu_hd_textures_shutdown();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // A pack that configures without a single replacement counts as not loaded.
    return configured == 1 && diag.replacement_count >= 1;
}

}  // namespace texture_pack_install_test

// Packs of both formats in the layouts each format loads, with the names,
// side files and folder picks a user meets: the check passes exactly when
// the session loads a replacement from the pack, and then settles on that
// pack's folder.
TEST(TexturePackInstall, TheVerdictIsWhetherTheSessionLoadsThePack) {
    gpu_hd_textures_set_gl_calls(&kNoRenderer);
    const fs::path root = vx_test_process_dir("vx_pack_install_") / "drawn";
    fs::remove_all(root);
    // The fixed seed draws the same 64 packs on every run, so the pack number in a failure can be
    // reproduced.
    std::mt19937 rng(203);
    int passed = 0, refused = 0;
    for (int i = 0; i < 64; ++i) {
        const DrawnPack drawn = draw_pack(rng, root / ("pack" + std::to_string(i)));
        SCOPED_TRACE("pack " + std::to_string(i) + ": " + drawn.description);
        const bool dumps = fs::exists(drawn.pack / "dumps");
        // The check gets the user's pick, while the session gets the pack folder itself, so the
        // check has to find its way from the pick to the pack.
        const Outcome got = check(drawn.chosen.string());
        const bool loads = session_loads(drawn.pack);
        EXPECT_EQ(got.result == 1, loads) << got.status;
        if (got.result == 1) EXPECT_EQ(got.pack, drawn.pack.string());
        (got.result == 1 ? passed : refused) += 1;
        EXPECT_EQ(fs::exists(drawn.pack / "dumps"), dumps) << "neither the check nor this session makes folders";
    }
    // Agreement alone would also hold if every pack were refused by both sides; these floors make
    // sure that both verdicts occur.
    EXPECT_GT(passed, 8) << "the table holds packs that pass";
    EXPECT_GT(refused, 8) << "and packs that are refused";
    // Takes the callbacks back so that later tests in this process do not run with them.
    gpu_hd_textures_set_gl_calls(nullptr);
    fs::remove_all(root);
}
