// HD replacement movies: index files and list lines as users prepare them,
// and matching on synthetic frames whose fingerprints an independent writer
// computed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_guard.h"
#include "fmv_test_util.h"
#include "gpu_fmv_hd.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"

namespace {

using namespace fmv_test;

// Each test writes movie fixtures below dir, points the module at a root, makes one lookup so that
// the root is read, and then checks what debug() reports. Tests that go through several roots call
// gpu_fmv_hd_shutdown between them, because the loaded movies and the tracked frame live in the
// module and not in this class.
class FmvHd : public Fixture {};

// ---- the index and the list

struct IndexCase {
    const char *what;
    // Merged key by key, so a "frames" entry here replaces the base's list instead of adding to
    // it.
    json movie;  // over a valid one-frame index
    // The value for PSX_FMV_HD_LEGACY; with nullptr the variable is left alone.
    const char *legacy;
    // Serves as the movie count and as the enabled flag at once, which works because each root
    // holds a single movie.
    int loaded;
};

// Every case gets its own numbered root, and all roots are written in one go before the first
// lookup.
TEST_F(FmvHd, IndexFilesThatBreakARuleAreLeftOut) {
    const json base = {{"frames", {small_frame()}}};
    // Limits come in pairs where possible, one value that still loads and one that does not. The
    // two products differ by one: 5 frames x 429496723 = 2147483615 loads, while 2 x 0x3FFFFFF0 =
    // 2147483616 is refused, although both would fit in a signed 32-bit integer. Of the negative
    // box positions only -1 is valid; it asks for centring. Sector tables must rise strictly, so
    // 5, 5 fails. Surplus bytes after the table are accepted, a single missing byte is not.
    const std::vector<IndexCase> cases = {
        {"valid", json::object(), nullptr, 1},
        {"magic", {{"magic", "FMVHD004"}}, nullptr, 0},
        {"no frames", {{"frame_count", 0}}, nullptr, 0},
        {"grid 0 wide", {{"grid_w", 0}}, nullptr, 0},
        {"grid 65 high", {{"grid_h", 65}}, nullptr, 0},
        {"grid 64 x 64", {{"grid_w", 64}, {"grid_h", 64}}, nullptr, 1},
        {"no frames per source", {{"frames_per_source", 0}}, nullptr, 0},
        {"frames per source at its limit", {{"frames_per_source", 0x3FFFFFFF}}, nullptr, 1},
        {"product at its limit",
         {{"frames", {small_frame(), small_frame(), small_frame(), small_frame(), small_frame()}},
          {"frames_per_source", 429496723}},
         nullptr,
         1},
        {"product over its limit",
         {{"frames", {small_frame(), small_frame()}}, {"frames_per_source", 0x3FFFFFF0}},
         nullptr,
         0},
        {"box width over 8192", {{"box_w", 8193}}, nullptr, 0},
        {"reference height over 8192", {{"ref_h", 8193}}, nullptr, 0},
        {"sizes of 8192", {{"box_w", 8192}, {"box_h", 8192}, {"ref_w", 8192}, {"ref_h", 8192}}, nullptr, 1},
        {"box_x -2", {{"box_x", -2}}, nullptr, 0},
        {"box_y over 8192", {{"box_y", 8193}}, nullptr, 0},
        {"box_x -1", {{"box_x", -1}}, nullptr, 1},
        {"negative first sector", {{"lba_first", -1}}, nullptr, 0},
        {"last sector before the first", {{"lba_first", 10}, {"lba_last", 9}}, nullptr, 0},
        {"one-sector range", {{"lba_first", 10}, {"lba_last", 10}}, nullptr, 1},
        {"table not increasing", {{"frames", {small_frame(), small_frame()}}, {"lba", {5, 5}}}, nullptr, 0},
        {"table entry beyond the disc", {{"lba", {0x40000001}}}, nullptr, 0},
        {"table entry at its limit", {{"lba", {0x40000000}}}, nullptr, 1},
        {"one byte short", {{"truncate", 1}}, nullptr, 0},
        {"bytes beyond the table", {{"tail", 9}}, nullptr, 1},
        {"60 bytes with the version 3 magic", {{"size", 60}}, nullptr, 0},
        {"version 2", {{"magic", "FMVHD002"}}, nullptr, 0},
        {"version 2, legacy on", {{"magic", "FMVHD002"}}, "1", 1},
        {"version 2, legacy other than 1", {{"magic", "FMVHD002"}}, "yes", 0},
        {"version 2 cut to 55 bytes, legacy on", {{"magic", "FMVHD002"}, {"size", 55}}, "1", 0},
    };
    json fixtures = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        json movie = base;
        movie.update(cases[i].movie);
        // Set after the merge, so a case cannot change the folder name.
        movie["name"] = "movie";
        fixtures.push_back({{"root", (dir / std::to_string(i)).string()}, {"movies", {movie}}});
    }
    // Has to stop the test: without the files every case that expects 0 would pass for the wrong
    // reason.
    ASSERT_TRUE(write_fixtures(dir, fixtures));
    // The picture's content does not matter here, since only the loading is checked and not a
    // match.
    const std::vector<u32> pixels(32 * 24, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        use_root(std::to_string(i));
        if (cases[i].legacy) ::setenv("PSX_FMV_HD_LEGACY", cases[i].legacy, 1);
        GlHdMovieFrame out{};
        gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0), &out);
        const json state = debug();
        EXPECT_EQ(state["movies"], cases[i].loaded) << cases[i].what;
        EXPECT_EQ(state["enabled"], cases[i].loaded) << cases[i].what;
        // Stays 1 when the only movie is refused, which tells "read and found nothing usable" from
        // "never read".
        EXPECT_EQ(state["init"], 1) << cases[i].what;
        // Without this the next case would still see the movies of the root before it.
        gpu_fmv_hd_shutdown();
        ::unsetenv("PSX_FMV_HD_LEGACY");
    }
}

// Only "good" and "second" may count. They also cover the line ends: "good" is followed by CR LF
// and an empty line, and "second" ends the list without a line feed. "missing" is a proper name
// without a folder and is passed over.
TEST_F(FmvHd, ListLinesNameFoldersInsideTheRootOnly) {
    // Every name the list gives holds a valid movie, also where a skipped name
    // leads (the root itself, its parent, nested and odd folder names).
    json movies = json::array();
    for (const char *name : {"good", "second", "#hidden", "sub/good", "sub\\good", "c:good", ".", ".."})
        movies.push_back({{"name", name}, {"frames", {small_frame()}}});
    // The root sits one level down so that ".." leads to "outside", still within the scratch
    // folder, where a valid movie can be placed to catch a wrongly accepted line.
    make("outside/root", movies, {}, "good\r\n\r\n#hidden\nsub/good\nsub\\good\nc:good\n.\n..\nmissing\nsecond");
    use_root("outside/root");
    const std::vector<u32> pixels(32 * 24, 0);
    GlHdMovieFrame out{};
    gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0), &out);
    EXPECT_EQ(debug()["movies"], 2);
}

// A root or a movie folder past the 1,023 bytes a path may have here is
// passed over naming it with the reason, never read at its first bytes.
TEST_F(FmvHd, FoldersPastTheLimitAreSaidByName) {
    // make() takes the root relative to dir, so dir and the slash after it are cut off. A root of
    // 900 bytes is itself within the limit; with a slash and the 200 bytes of the far name it
    // comes to 1,101, whereas "good" ends at 905 and still loads.
    const std::string root = vx_long_path(dir / "r", 900).substr(dir.string().size() + 1);
    const std::string far = std::string(200, 'm');
    make(root, json::array({{{"name", "good"}, {"frames", {small_frame()}}}}), {}, "good\n" + far + "\n");
    // Here the root alone is past the limit, so the message is about the whole root and no movie
    // is loaded.
    const std::string too_long = vx_long_path(dir, 1030);
    const struct {
        // The message is compared with everything written to standard error, so one extra line
        // also fails the case.
        std::string root, said;
        int movies;
    } cases[] = {
        {too_long, "vexilcast: " + too_long + ": no HD movies: longer than 1,023 bytes\n", 0},
        {(dir / root).string(),
         "vexilcast: " + (dir / root).string() + "/" + far + ": HD movie skipped: longer than 1,023 bytes\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root.size());
        // The variable is set directly in this loop, so the state of the previous root has to go
        // first for the lookup to read the new one.
        gpu_fmv_hd_shutdown();
        ::setenv("PSX_FMV_HD_DIR", c.root.c_str(), 1);
        const std::vector<u32> pixels(32 * 24, 0);
        GlHdMovieFrame out{};
        // Capturing must begin before the lookup, because the messages are written while it reads
        // the root.
        testing::internal::CaptureStderr();
        gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0), &out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(debug()["movies"], c.movies);
    }
}

TEST_F(FmvHd, AtMostSixteenMoviesLoad) {
    json movies = json::array();
    // Seventeen movies, m0 to m16, are one more than may load. Each is valid by itself, so only
    // the limit can leave one out; which one is not checked.
    for (int i = 0; i < 17; ++i) movies.push_back({{"name", "m" + std::to_string(i)}, {"frames", {small_frame(i)}}});
    make("root", movies);
    use_root("root");
    const std::vector<u32> pixels(32 * 24, 0);
    GlHdMovieFrame out{};
    gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0), &out);
    EXPECT_EQ(debug()["movies"], 16);
}

TEST_F(FmvHd, ZeroSwitchesTheFeatureOff) {
    // "0" is never taken as a folder, even where one by that name holds movies.
    make("0", json::array({{{"name", "movie"}, {"frames", {small_frame()}}}}));
    // A relative "0" would resolve against the working directory, so the test moves to where a
    // folder "0" with a valid movie lies. It moves back right after the lookup, as the directory
    // is shared by the whole process.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    ::setenv("PSX_FMV_HD_DIR", "0", 1);
    const std::vector<u32> pixels(32 * 24, 0);
    GlHdMovieFrame out{};
    // The count is compared before and after, so it need not start at 0 in this process.
    u64 queries = 0, queries_after = 0;
    gpu_fmv_hd_stats(nullptr, &queries, nullptr);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0), &out), 0);
    fs::current_path(before);
    gpu_fmv_hd_stats(nullptr, &queries_after, nullptr);
    // With the feature off a lookup returns before it is counted as a query.
    EXPECT_EQ(queries_after, queries);
    const json state = debug();
    // Switched off still counts as initialised: the setting has been read and the answer was no.
    EXPECT_EQ(state["init"], 1);
    EXPECT_EQ(state["enabled"], 0);
    EXPECT_EQ(state["movies"], 0);
}

// Run in a copy of this program beside an "fmv_hd" folder: the movies it finds.
TEST(FmvHdDefaultRootChild, ReportsTheMoviesFound) {
    // In an ordinary run of the whole program this test skips itself; only the child started below
    // has the variable set.
    if (!std::getenv("VX_FMV_CHILD")) GTEST_SKIP() << "run by EmptyValueReadsTheFolderBesideTheProgram";
    const std::vector<u32> pixels(32 * 24, 0);
    GlHdMovieFrame out{};
    gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0), &out);
    // The parent test searches for exactly this line, so the two texts must change together.
    std::printf("movies=%d\n", int(debug()["movies"]));
    gpu_fmv_hd_shutdown();
}

TEST_F(FmvHd, EmptyValueReadsTheFolderBesideTheProgram) {
    make("bin/fmv_hd", json::array({{{"name", "movie"}, {"frames", {small_frame()}}}}));
    // /proc/self/exe is the running test program. Its copy lies in dir/bin, which makes
    // dir/bin/fmv_hd the folder beside the program for the child.
    const fs::path copy = dir / "bin" / "fmv_hd_tests";
    fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
    // The first form sets the variable to an empty value, the second removes it; both must lead to
    // the same folder.
    for (const char *value : {"PSX_FMV_HD_DIR= ", "-u PSX_FMV_HD_DIR "}) {
        // The filter keeps the child to the one reporting test, so it does not start this test
        // again. Standard error is merged into the output so that a failure shows it.
        const std::string command = std::string("env ") + value + "VX_FMV_CHILD=1 '" + copy.string() +
                                    "' --gtest_filter=FmvHdDefaultRootChild.* 2>&1";
        int status = -1;
        const std::string output = guarded_output(command, &status);
        EXPECT_EQ(status, 0) << output;
        // The exit status alone proves too little: a skipped test, or a filter that matches
        // nothing, also ends with 0.
        EXPECT_NE(output.find("movies=1\n"), std::string::npos) << value << output;
    }
}

// ---- matching

struct ThresholdCase {
    const char *what;
    int bias;      // added to every cell of the stored fingerprint
    bool tracked;  // the neighbouring frame matched just before
    // When false, the lookup must leave no current frame and add one miss.
    bool accepted;
};

// Both limits are tried at the last accepted and the first refused distance. The untracked 14
// shows that the wider limit belongs to tracking: the same distance that passes beside a matched
// frame is a miss in a full pass, where 9 is the most allowed.
TEST_F(FmvHd, FullPassAcceptsNineAndTrackingFourteen) {
    const std::vector<ThresholdCase> cases = {
        {"full pass, 9", 9, false, true},  {"full pass, 10", 10, false, false}, {"tracking, 14", 14, true, true},
        {"tracking, 15", 15, true, false}, {"full pass, 14", 14, false, false},
    };
    json fixtures = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Only the second frame carries the bias. The first still matches exactly and can start
        // the tracking that some cases need.
        const json movie = {
            {"name", "movie"}, {"frames", {screen_frame(1), screen_frame(2)}}, {"bias", {0, cases[i].bias}}};
        fixtures.push_back({{"root", (dir / std::to_string(i)).string()}, {"movies", {movie}}});
    }
    // The guest pictures do not depend on the case, so they are written once and used with every
    // root.
    fixtures.push_back({{"guest",
                         {{{"path", (dir / "f1.raw").string()}, {"w", 320}, {"h", 240}, {"seed", 1}},
                          {{"path", (dir / "f2.raw").string()}, {"w", 320}, {"h", 240}, {"seed", 2}}}}});
    ASSERT_TRUE(write_fixtures(dir, fixtures));
    const Frame first = read_frame(dir / "f1.raw", 320, 240), second = read_frame(dir / "f2.raw", 320, 240);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        use_root(std::to_string(i));
        if (cases[i].tracked) {
            lookup(first, at(1000, 0));
            // If the first frame were not matched, the next lookup would be a full pass and the
            // case would test the wrong limit.
            ASSERT_EQ(debug()["cur_src"], 0) << cases[i].what;
        }
        u64 misses = 0;
        // Read after the tracking lookup, so the difference below covers only the second frame.
        gpu_fmv_hd_stats(nullptr, nullptr, &misses);
        lookup(second, at(2000, 10));
        const json state = debug();
        EXPECT_EQ(state["cur_src"], cases[i].accepted ? 1 : -1) << cases[i].what;
        // A bias of 10 on every cell gives a distance of 10. It is reported for refused matches as
        // well, so it shows how far a miss was off.
        EXPECT_EQ(state["last_best_dist"], cases[i].bias) << cases[i].what;
        u64 misses_after = 0;
        gpu_fmv_hd_stats(nullptr, nullptr, &misses_after);
        EXPECT_EQ(misses_after - misses, cases[i].accepted ? 0u : 1u) << cases[i].what;
        gpu_fmv_hd_shutdown();
    }
}

TEST_F(FmvHd, NothingComparedReportsMinusOne) {
    // The only movie lies outside the stream: nothing is compared.
    make("root",
         json::array({{{"name", "movie"}, {"frames", {small_frame()}}, {"lba_first", 100}, {"lba_last", 200}}}));
    use_root("root");
    const std::vector<u32> pixels(32 * 24, 0);
    GlHdMovieFrame out{};
    // The stream sector is 5, outside 100 to 200. The delivered sector 100 lies inside that range,
    // but it is not the one the range is held against.
    gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0, 100, 5), &out);
    char buffer[1024];
    const int n = gpu_fmv_hd_debug_json(buffer, sizeof buffer);
    // Searched in the raw text to see the number as written; the comma after it keeps a longer
    // number such as -10 from matching.
    EXPECT_NE(std::string(buffer, std::size_t(n)).find("\"last_best_dist\":-1,"), std::string::npos) << buffer;
    // The size of the incoming picture is recorded even when there is no movie to compare it with.
    EXPECT_EQ(debug()["last_src"], json::array({32, 24}));
}

struct PlacementCase {
    const char *what;
    // Merged over the movie as in the index cases; keys left out take the fixture writer's
    // defaults.
    json header;
    int shift_y;  // the guest's picture moved down, in pixels
    int visible;  // visible width handed over, 0 for the whole row
    int dy;       // the offset the match reports
};

// The same picture is handed to the writer, which places the box by its own arithmetic, and to the
// lookup. Only a box in the same place gives the distance 0 asked for below.
TEST_F(FmvHd, PictureBoxIsPlacedAsTheIndexSays) {
    // Centring a 160 x 120 box in 320 x 240 puts it at 80, 60. At x 300 that box would end at 460,
    // so it is pushed back to 160. A 640 x 480 reference halves everything on this guest picture:
    // 320 x 240 at 100, 60 becomes 160 x 120 at 50, 30. In the moved cases the box covers rows 20
    // to 219, so moving it by 8 or by -16 keeps it inside the 240 rows.
    const std::vector<PlacementCase> cases = {
        {"whole frame", json::object(), 0, 0, 0},
        {"centred",
         {{"ref_w", 320}, {"ref_h", 240}, {"box_w", 160}, {"box_h", 120}, {"box_x", -1}, {"box_y", -1}},
         0,
         0,
         0},
        {"clamped at the right edge",
         {{"ref_w", 320}, {"ref_h", 240}, {"box_w", 160}, {"box_h", 120}, {"box_x", 300}, {"box_y", 40}},
         0,
         0,
         0},
        {"reference units scaled",
         {{"ref_w", 640}, {"ref_h", 480}, {"box_w", 320}, {"box_h", 240}, {"box_x", 100}, {"box_y", 60}},
         0,
         0,
         0},
        {"visible part of the row",
         {{"box_w", 200}, {"box_h", 200}, {"ref_w", 256}, {"box_x", 40}, {"box_y", 8}},
         0,
         256,
         0},
        {"picture moved down", {{"ref_h", 240}, {"box_w", 0}, {"box_h", 200}, {"box_y", 20}}, 8, 0, 8},
        {"picture moved up", {{"ref_h", 240}, {"box_w", 0}, {"box_h", 200}, {"box_y", 20}}, -16, 0, -16},
    };
    json fixtures = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        json source = screen_frame(3);
        // The stored fingerprint must cover the same 256 columns that the lookup is told are
        // visible.
        if (cases[i].visible) source["visible"] = cases[i].visible;
        json movie = {{"name", "movie"}, {"frames", {source}}};
        movie.update(cases[i].header);
        fixtures.push_back({{"root", (dir / std::to_string(i)).string()},
                            {"movies", {movie}},
                            {"guest",
                             {{{"path", (dir / (std::to_string(i) + ".raw")).string()},
                               {"w", 320},
                               {"h", 240},
                               {"seed", 3},
                               {"shift_y", cases[i].shift_y}}}}});
    }
    ASSERT_TRUE(write_fixtures(dir, fixtures));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        use_root(std::to_string(i));
        const Frame frame = read_frame(dir / (std::to_string(i) + ".raw"), 320, 240);
        GlHdMovieFrame out{};
        lookup(frame, at(0), &out, cases[i].visible);
        const json state = debug();
        EXPECT_EQ(state["last_best_dist"], 0) << cases[i].what;
        EXPECT_EQ(state["cur_src"], 0) << cases[i].what;
        // The offset has the sign of the movement: a picture 8 rows lower reports 8, one 16 rows
        // higher reports -16.
        EXPECT_EQ(state["dy"], cases[i].dy) << cases[i].what;
        gpu_fmv_hd_shutdown();
    }
}

struct SectorCase {
    u32 stream, delivered;
    int frame;  // -1 for a miss
};

TEST_F(FmvHd, StreamAndDeliveredSectorsChooseTheFrame) {
    // Three identical source frames: only the sectors tell them apart.
    make("root",
         json::array({{{"name", "movie"},
                       {"frames", {screen_frame(4), screen_frame(4), screen_frame(4)}},
                       {"lba", {100, 200, 300}},
                       {"lba_first", 50},
                       {"lba_last", 60}}}),
         {screen_frame(4)});
    use_root("root");
    const Frame frame = guest(screen_frame(4));
    // The delivered sector picks the last table entry that is not beyond it: 199 still belongs to
    // the entry at 100, 200 starts the next, and anything from 300 on stays with the last. 99
    // comes before the first entry and misses. The stream sector must lie in 50 to 60 with both
    // ends included, so 49 and 61 miss whatever was delivered.
    const std::vector<SectorCase> cases = {
        {55, 150, 0}, {55, 199, 0}, {55, 200, 1},  {55, 250, 1},  {55, 99999, 2},
        {50, 300, 2}, {55, 99, -1}, {49, 150, -1}, {61, 150, -1}, {60, 100, 0},
    };
    for (const SectorCase &c : cases) {
        // Each case must stand on its sectors alone, not on the frame matched in the case before.
        gpu_fmv_hd_reset_tracking();
        lookup(frame, at(0, c.delivered, c.stream));
        EXPECT_EQ(debug()["cur_src"], c.frame) << c.stream << " " << c.delivered;
    }
}

struct TimelineCase {
    const char *what;
    // The position of the second lookup; the first is always made at the same start.
    GlMoviePosition next;
    bool tracked;
};

// Distance 12 lies between the two limits, above the 9 of a full pass and within the 14 of
// tracking. Whether the second frame matches therefore tells directly whether tracking survived
// the step.
TEST_F(FmvHd, BrokenTimelineDropsTracking) {
    // The second frame matches only as the tracked one's neighbour (distance 12).
    make("root", json::array({{{"name", "movie"}, {"frames", {screen_frame(5), screen_frame(6)}}, {"bias", {0, 12}}}}),
         {screen_frame(5), screen_frame(6)});
    use_root("root");
    const Frame first = guest(screen_frame(5)), second = guest(screen_frame(6));
    const GlMoviePosition start{5000, 100, 3, 7, 0, 0, 9};
    // Every other case differs from "continuous" in a single field, so a dropped track can be put
    // down to that field. Going back by one is enough: 4999 after 5000, or 99 after 100. The last
    // field, the decode, may change freely.
    const std::vector<TimelineCase> cases = {
        {"continuous", {6000, 101, 3, 7, 0, 10, 9}, true},
        {"another epoch", {6000, 101, 4, 7, 0, 10, 9}, false},
        {"another stream generation", {6000, 101, 3, 8, 0, 10, 9}, false},
        {"guest cycles went back", {4999, 101, 3, 7, 0, 10, 9}, false},
        {"presented frames went back", {6000, 99, 3, 7, 0, 10, 9}, false},
        {"a new decode keeps tracking", {6000, 101, 3, 7, 0, 10, 10}, true},
    };
    for (const TimelineCase &c : cases) {
        gpu_fmv_hd_reset_tracking();
        lookup(first, start);
        // Without a tracked frame the cases that expect a miss would pass without testing
        // anything.
        ASSERT_EQ(debug()["cur_src"], 0) << c.what;
        lookup(second, c.next);
        EXPECT_EQ(debug()["cur_src"], c.tracked ? 1 : -1) << c.what;
    }
}

TEST_F(FmvHd, BadArgumentsAnswerNothing) {
    make("root", json::array({{{"name", "movie"}, {"frames", {small_frame()}}}}));
    use_root("root");
    const std::vector<u32> pixels(32 * 24, 0);
    GlHdMovieFrame out{};
    u64 queries = 0, queries_after = 0;
    gpu_fmv_hd_stats(nullptr, &queries, nullptr);
    // Each call spoils one argument and keeps the others valid, so each check is tried by itself.
    EXPECT_EQ(gpu_fmv_hd_lookup(nullptr, 32, 24, 0, at(0), &out), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 32, 24, 0, at(0), nullptr), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 0, 24, 0, at(0), &out), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(pixels.data(), 32, 16385, 0, at(0), &out), 0);
    gpu_fmv_hd_stats(nullptr, &queries_after, nullptr);
    EXPECT_EQ(queries_after, queries) << "refused calls are not queries";
    // The movie is there, so the refusals come from the arguments and not from an empty root.
    EXPECT_EQ(debug()["movies"], 1);
}

}  // namespace
