// Files the running demo makes in its working folder, which is its own
// folder: its temporaries (the freeze heartbeat's, the run report's, the
// widescreen census's) are made under fresh names and exclusively, so a link
// or a pipe put where one goes is never followed or waited on; no debug file
// command replaces the program; a file command that could not write says
// which file and why. (What else the file commands refuse is in
// debug_output_test.cpp.)
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_file_commands.h"
#include "demo_session.h"
#include "test_temp_dir.h"

namespace working_folder_files_test {

using debug_file_commands::census_counted;
using debug_file_commands::has;
using debug_file_commands::read_bytes;
using demo_session::DemoRun;
namespace fs = std::filesystem;

enum class Plant { link, pipe };

// Text and a decimal number into a fixed buffer: the names are made in the
// forked child, before the program starts there under the same pid.
struct Name {
    char text[160];
    std::size_t at = 0;
    Name &put(const char *piece) {
        while (*piece && at + 1 < sizeof text) text[at++] = *piece++;
        text[at] = '\0';
        return *this;
    }
    Name &put(unsigned long value) {
        char digits[24];
        int n = 0;
        for (; n == 0 || value; value /= 10) digits[n++] = char('0' + value % 10);
        while (n && at + 1 < sizeof text) text[at++] = digits[--n];
        text[at] = '\0';
        return *this;
    }
};

// Plants a link to `outside` or a pipe at every name this process's run
// would once have used or may use first for a temporary: the heartbeat's old
// fixed name and the writer's first 40 names, the census stage, the run
// report's old name and its first 40. Runs in the child, in the program's folder.
bool plant_temporaries(Plant kind, const char *outside) {
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    const auto plant = [&](const Name &name) {
        return kind == Plant::link ? ::symlink(outside, name.text) == 0 : ::mkfifo(name.text, 0644) == 0;
    };
    bool ok = plant(Name().put("psx_freeze_heartbeat.json.tmp"));
    for (unsigned long n = 1; n <= 40; ++n)
        ok = plant(Name().put("psx_freeze_heartbeat.json.vx-").put(pid).put("-").put(n).put(".tmp")) && ok;
    ok = plant(Name().put(".psx_census.").put(pid).put(".stage")) && ok;
    for (unsigned long n = 1; n <= 40; ++n)
        ok = plant(Name().put("psx_last_run_report.json.vx-").put(pid).put("-").put(n).put(".tmp")) && ok;
    return plant(Name().put("psx_last_run_report.json.tmp.").put(pid)) && ok;
}

bool planted_as(const fs::path &path, Plant kind) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (kind == Plant::link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
}

// The heartbeat file as the watchdog leaves it: a regular file with a frame count.
bool heartbeat_written(const fs::path &folder) {
    const fs::path file = folder / "psx_freeze_heartbeat.json";
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && has(read_bytes(file), "\"frame_count\":");
}

// A link or a pipe at each name: the outside file keeps its bytes, nothing
// waits on a pipe (the heartbeat file is written, the census dump and the
// server answer, the run ends by quit with its report), and what was
// planted is still there as it was.
TEST(WorkingFolderFiles, LinksAndPipesAtTemporaryNamesAreNeverFollowedOrWaitedOn) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    for (const Plant kind : {Plant::link, Plant::pipe}) {
        const char *what = kind == Plant::link ? "link" : "pipe";
        SCOPED_TRACE(what);
        const fs::path root = demo_session::case_root("vx_working_files_", what);
        const std::string outside = (root / "outside.txt").string();
        std::ofstream(outside) << "outside bytes";
        DemoRun run(root, false, {"--disc", VX_DEMO_DISC}, {}, 0, VX_DEMO_ROM,
                    [kind, &outside] { return plant_temporaries(kind, outside.c_str()); });
        ASSERT_TRUE(run.answering()) << run.output();
        const fs::path folder = run.folder();
        bool beat = false;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !(beat = heartbeat_written(folder)) && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(beat) << "no heartbeat file: " << run.output();

        ASSERT_TRUE(census_counted(run)) << run.output();
        const std::string census = run.ask("{\"cmd\":\"ws_census\",\"id\":2,\"start\":0,\"end\":1000000}\n");
        EXPECT_TRUE(has(census, "{\"id\":2,\"ok\":true,\"rows\":")) << census;
        EXPECT_TRUE(run.run_frames(10)) << "the guest plays on";
        EXPECT_EQ(run.quit(), 0) << run.output();

        EXPECT_TRUE(read_bytes(outside) == "outside bytes") << "the file a link points at keeps its bytes";
        struct stat report {};
        EXPECT_TRUE(::lstat((folder / "psx_last_run_report.json").c_str(), &report) == 0 && S_ISREG(report.st_mode))
            << "the run report is written beside a planted temporary";
        int planted = 0;
        for (const auto &entry : fs::directory_iterator(folder)) planted += planted_as(entry.path(), kind);
        EXPECT_EQ(planted, 83) << "every planted name stays as it was";
    }
}

// The program's size, inode and change time: the same file, unchanged.
std::string identity(const fs::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) +
           "." + std::to_string(st.st_ctim.tv_nsec);
}

// Each file command refused: a folder in its target's place (a regular file
// where overlay_dump's folder goes), and the running program's own name.
// Every reply says which file and why; the program keeps every byte.
TEST(WorkingFolderFiles, FileCommandsSayWhichFileFailedAndWhyAndNeverReplaceTheProgram) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = demo_session::case_root("vx_working_files_", "commands");
    const fs::path folder = root / "bin";
    for (const char *name : {"fp_dir", "ev_dir", "gcp_dir", "census_dir"}) fs::create_directories(folder / name);
    std::ofstream(folder / "ovl") << "a file";
    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    const std::string exe = fs::path(VX_VEXILCAST_EXE).filename().string();
    const std::string before = identity(folder / exe);
    ASSERT_TRUE(census_counted(run)) << run.output();

    struct Case {
        std::string request, reply_head, reply_tail;  // the reply starts and ends so
    };
    const std::string program = exe + ": is the running program; not replaced";
    const Case cases[] = {
        {"{\"cmd\":\"overlay_fp_dump\",\"id\":2,\"path\":\"fp_dir\"}",
         "{\"id\":2,\"ok\":false,\"error\":\"overlay_fp_dump: fp_dir: is a folder\",\"file\":\"fp_dir\",\"entries\":-1}\n", ""},
        {"{\"cmd\":\"event_ring_dump\",\"id\":3,\"path\":\"ev_dir\"}",
         "{\"id\":3,\"ok\":false,\"error\":\"event_ring file open failed: ev_dir: is a folder\"}\n", ""},
        {"{\"cmd\":\"gcp_ring\",\"id\":4,\"path\":\"gcp_dir\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"cannot open path: gcp_dir: is a folder\"}\n", ""},
        {"{\"cmd\":\"ws_census\",\"id\":5,\"start\":0,\"end\":1000000,\"out\":\"census_dir\"}",
         "{\"id\":5,\"ok\":false,\"error\":\"census dump: census_dir: is a folder\"}\n", ""},
        {"{\"cmd\":\"overlay_dump\",\"id\":6,\"lo\":65536,\"dir\":\"ovl\"}", "{\"id\":6,\"ok\":false,\"error\":\"overlay_dump: ovl/",
         ".bin: link or non-folder on the path refused\"}\n"},
        {"{\"cmd\":\"overlay_fp_dump\",\"id\":7,\"path\":\"" + exe + "\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"overlay_fp_dump: " + program + "\",\"file\":\"" + exe + "\",\"entries\":-1}\n", ""},
        {"{\"cmd\":\"event_ring_dump\",\"id\":8,\"path\":\"" + exe + "\"}",
         "{\"id\":8,\"ok\":false,\"error\":\"event_ring file open failed: " + program + "\"}\n", ""},
        {"{\"cmd\":\"gcp_ring\",\"id\":9,\"path\":\"" + exe + "\"}",
         "{\"id\":9,\"ok\":false,\"error\":\"cannot open path: " + program + "\"}\n", ""},
        {"{\"cmd\":\"ws_census\",\"id\":10,\"start\":0,\"end\":1000000,\"out\":\"" + exe + "\"}",
         "{\"id\":10,\"ok\":false,\"error\":\"census dump: " + program + "\"}\n", ""},
    };
    for (const Case &c : cases) {
        const std::string reply = run.ask(c.request + "\n");
        EXPECT_EQ(reply.rfind(c.reply_head, 0), 0u) << c.request << "\n" << reply;
        EXPECT_TRUE(reply.size() >= c.reply_tail.size() &&
                    reply.compare(reply.size() - c.reply_tail.size(), c.reply_tail.size(), c.reply_tail) == 0)
            << c.request << "\n" << reply;
    }
    EXPECT_EQ(identity(folder / exe), before) << "the program is the same file, unchanged";
    for (const char *name : {"fp_dir", "ev_dir", "gcp_dir", "census_dir"})
        EXPECT_TRUE(fs::is_directory(folder / name) && fs::is_empty(folder / name)) << name;
    EXPECT_EQ(read_bytes(folder / "ovl"), "a file");
    EXPECT_TRUE(run.run_frames(5)) << "the guest plays on";
    EXPECT_EQ(run.quit(), 0) << run.output();
}

// The lines of a text file.
std::vector<std::string> lines_of(const fs::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The census and the guest profile exported through the executable: many
// rows, each in the CSV layout the rows were always written in, as many as
// the reply counts. With no memory to be had the export is refused with the
// reason, no file is left, and the game goes on and exports again after.
TEST(WorkingFolderFiles, ExportsStreamManyRowsAndAreRefusedWithoutMemoryWhileTheGameGoesOn) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = demo_session::case_root("vx_working_files_", "exports");
    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(census_counted(run)) << run.output();
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         demo_session::number(run.ask("{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"on\"}\n"), "seq") < 50000 &&
         std::chrono::steady_clock::now() < end;)
        ASSERT_TRUE(run.run_frames(10)) << run.output();
    const fs::path folder = run.folder();

    struct Export {
        const char *name, *request_head, *request_tail, *refusal_head, *header, *row;
    };
    const Export exports[] = {
        {"census", "{\"cmd\":\"ws_census\",\"id\":2,\"start\":0,\"end\":1000000,\"out\":\"", "\"}\n",
         "{\"id\":2,\"ok\":false,\"error\":\"census dump: ",
         "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged",
         "[0-9]+,0x[0-9A-F]{8},(-?[0-9]+,){7}0x[0-9A-F]{2},[0-9]+"},
        {"profile", "{\"cmd\":\"gcp_ring\",\"id\":3,\"path\":\"", "\"}\n",
         "{\"id\":3,\"ok\":false,\"error\":\"cannot open path: ",
         "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp", "([0-9]+,){6}([0-9A-F]{8},){4}[0-9A-F]{8}"},
    };
    for (const Export &e : exports) {
        SCOPED_TRACE(e.name);
        const std::string file = std::string(e.name) + ".csv";
        const std::string reply = run.ask(e.request_head + file + e.request_tail);
        ASSERT_TRUE(has(reply, "\"ok\":true")) << reply;
        const std::vector<std::string> lines = lines_of(folder / file);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), e.header);
        EXPECT_EQ(static_cast<long long>(lines.size()) - 1, demo_session::number(reply, "rows")) << reply;
        EXPECT_GE(lines.size(), 10000u) << "many rows";
        const std::regex row(e.row);
        int wrong = 0;
        std::string first_wrong;
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (!std::regex_match(lines[i], row) && wrong++ == 0) first_wrong = lines[i];
        EXPECT_EQ(wrong, 0) << first_wrong;

        const std::string low = std::string(e.name) + "_low.csv";
        demo_session::AddressLimit limit(run.pid(), 0);
        ASSERT_TRUE(limit.limited());
        const std::string refused = run.ask(e.request_head + low + e.request_tail);
        limit.release();
        EXPECT_EQ(refused, e.refusal_head + low + ": cannot get memory to write it: Cannot allocate memory\"}\n");
        EXPECT_FALSE(fs::exists(folder / low));
        EXPECT_TRUE(run.run_frames(30)) << "the game goes on";
        EXPECT_TRUE(has(run.ask(e.request_head + low + e.request_tail), "\"ok\":true"));
        EXPECT_EQ(lines_of(folder / low).front(), e.header);
    }
    for (const auto &entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(run.quit(), 0) << run.output();
}

}  // namespace working_folder_files_test
