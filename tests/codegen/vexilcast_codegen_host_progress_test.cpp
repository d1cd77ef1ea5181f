/*
 * Checks what the host makes of a command-line tool's output and of the stamp a generation leaves
 * behind. CliLineReader cuts blocks of output into lines; handle_progress_line turns a line into a
 * callback report or a toolchain folder, and cli_tail_note keeps the last text and the last error
 * text. The second half writes stamps and source files under a project root of its own and
 * compares the note that host_loop_breaker_note builds from them. The host keeps its state in
 * globals, so both fixtures call codegen_host_reset before each test.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "codegen_test_util.h"
#include "vexilcast_codegen_host.h"

namespace vexilcast_codegen_host_progress_test {

using namespace vx_codegen;
using namespace codegen_test_util;

// One callback call kept as a value. The optional text keeps a null pointer apart from an empty
// string, and the defaulted comparison lets a test compare a whole list of calls at once.
struct Report {
    float fraction;
    std::optional<std::string> text;
    bool operator==(const Report &) const = default;
};

void record(void *user, float fraction, const char *text) {
    static_cast<std::vector<Report> *>(user)->push_back(
        {fraction, text ? std::optional<std::string>(text) : std::nullopt});
}

std::vector<Report> reports_of(const std::string &line) {
    std::vector<Report> reports;
    handle_progress_line(line, record, &reports);
    return reports;
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(codegen_host_reset(nullptr)); }
    void TearDown() override { codegen_env_forget(); }
    ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
};

// The key is matched together with its quotes, colon and the value's opening quote, so a blank on
// either side of the colon gives an empty string and submessage is not taken for message. A
// backslash is dropped and the next character kept as it is, which turns an escaped n into a plain
// n. A value without a closing quote runs to the end of the text.
TEST(ProgressRecord, MembersAreFoundCompactOnlyWithEscapesAndLimits) {
    struct Case {
        const char *text;
        const char *key;
        std::size_t limit;
        const char *value;
    } cases[] = {
        {R"({"event":"phase","phase":"lift"})", "phase", 63, "lift"},
        {R"({"event": "phase"})", "event", 63, ""},
        {R"({"event" :"phase"})", "event", 63, ""},
        {R"({"message":"say \"hi\" \\ done"})", "message", 239, R"(say "hi" \ done)"},
        {R"({"message":"a\nb"})", "message", 239, "anb"},
        {R"({"message":"unterminated)", "message", 239, "unterminated"},
        {R"({"message":"ends in \)", "message", 239, "ends in "},
        {R"({"submessage":"x","message":"y"})", "message", 239, "y"},
        {R"({"message":"abcdef"})", "message", 3, "abc"},
        {R"({"message":""})", "message", 239, ""},
        {"plain", "message", 239, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(json_get_string(c.text, c.key, c.limit), c.value) << c.text;
    const std::string long_phase = R"({"phase":")" + std::string(100, 'p') + "\"}";
    EXPECT_EQ(json_get_string(long_phase, "phase", 63), std::string(63, 'p'));
}

// A report's text is the message, or the phase name when there is no message, or null when a phase
// record has neither; the fraction is -1 when pct is absent or not a number. A line that does not
// start with the brace, or has a blank after the event's colon, makes no report, and neither does
// a log record with an empty message.
TEST_F(Progress, RecordsBecomeReports) {
    struct Case {
        const char *line;
        std::vector<Report> reports;
    } cases[] = {
        {R"({"event":"phase","phase":"lift","pct":0.4})", {{0.4f, "lift"}}},
        {R"({"event":"phase","phase":"lift","pct":   0.25})", {{0.25f, "lift"}}},
        {R"({"event":"phase","phase":"lift"})", {{-1.0f, "lift"}}},
        {R"({"event":"phase","phase":"lift","pct":"half"})", {{-1.0f, "lift"}}},
        {R"({"event":"phase","phase":"lift","message":"Lifting overlays","pct":0.5})", {{0.5f, "Lifting overlays"}}},
        {R"({"event":"phase","pct":0.7})", {{0.7f, std::nullopt}}},
        {R"({"event": "phase","phase":"lift","pct":0.4})", {}},
        {R"({"event":"log","message":"wrote 12 files"})", {{-1.0f, "wrote 12 files"}}},
        {R"({"event":"error","message":"bad sector"})", {{-1.0f, "bad sector"}}},
        {R"({"event":"log","message":""})", {}},
        {R"({"event":"log"})", {}},
        {R"({"event":"other","message":"x"})", {}},
        {R"({"event":"result"})", {}},
        {R"( {"event":"log","message":"indented"})", {}},
        {"phase lift 40%", {}},
        {"", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(reports_of(c.line), c.reports) << c.line;

    const std::string long_message = R"({"event":"log","message":")" + std::string(300, 'm') + "\"}";
    EXPECT_EQ(reports_of(long_message), (std::vector<Report>{{-1.0f, std::string(239, 'm')}}));
    handle_progress_line(R"({"event":"log","message":"nobody listens"})", nullptr, nullptr);
}

TEST_F(Progress, AResultRecordNamesTheToolchainForLaterChildren) {
    const fs::path dir = case_dir("result");
    const fs::path bin = dir / "pack/bin";
    fs::create_directories(bin);
    // record would write through the null user pointer, so this call also depends on a result
    // record making no report.
    handle_progress_line(R"({"event":"result","toolchain_bin":")" + (dir / "missing/bin").string() + "\"}", record,
                         nullptr);
    EXPECT_TRUE(g_cli_toolchain_bin.empty()) << "a folder that does not exist is not taken";

    std::vector<Report> reports;
    handle_progress_line(R"({"event":"result","toolchain_bin":")" + bin.string() + "\"}", record, &reports);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(g_cli_toolchain_bin.text, bin.string());
    EXPECT_EQ(codegen_env_get("VEXILCAST_TOOLCHAIN_DIR"), (dir / "pack").string());
    bool passed = false;
    for (const std::string &entry : codegen_environment())
        passed |= entry == "VEXILCAST_TOOLCHAIN_DIR=" + (dir / "pack").string();
    EXPECT_TRUE(passed) << "children get the folder";
}

TEST_F(Progress, AResultFolderMissingUnderLocalAppDataIsTakenFromTheStoreMirror) {
    const fs::path dir = case_dir("mirror");
    const ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    const fs::path mirror =
        dir / "local/Packages/PythonSoftwareFoundation.Python.3.12_x/LocalCache/Local/hadrova/tc/bin";
    fs::create_directories(mirror);
    // The named folder local/hadrova/tc/bin was not created. The part after LOCALAPPDATA,
    // hadrova/tc/bin, is looked for again under the package's LocalCache/Local, and the folder
    // found there is stored in place of the named one.
    handle_progress_line(R"({"event":"result","toolchain_bin":")" + (dir / "local/hadrova/tc/bin").string() + "\"}",
                         nullptr, nullptr);
    EXPECT_EQ(g_cli_toolchain_bin.text, mirror.string());
    EXPECT_EQ(codegen_env_get("VEXILCAST_TOOLCHAIN_DIR"), mirror.parent_path().string());
}

// A plain line becomes last, and also error when it holds one of the marked words, with case
// counting: error marks a line, ERROR does not. In a record the event decides instead, so a log
// message that speaks of an error leaves error empty, and the message is stored without its JSON.
TEST(CliNotesTest, LinesAndRecordsFeedTheNotes) {
    struct Case {
        const char *line;
        const char *last;
        const char *error;
    } cases[] = {
        {"link error: undefined symbol", "link error: undefined symbol", "link error: undefined symbol"},
        {"ERROR in capitals only", "ERROR in capitals only", ""},
        {"all good", "all good", ""},
        {"build FAILED", "build FAILED", "build FAILED"},
        {"Traceback (most recent call last):", "Traceback (most recent call last):",
         "Traceback (most recent call last):"},
        {"fatal: no disc", "fatal: no disc", "fatal: no disc"},
        {"Fatal: no disc", "Fatal: no disc", "Fatal: no disc"},
        {"step failed", "step failed", "step failed"},
        {R"({"event":"error","message":"bad sector 16"})", "bad sector 16", "bad sector 16"},
        {R"({"event":"log","message":"an error was fixed"})", "an error was fixed", ""},
        {R"({"event":"phase","phase":"lift","pct":0.4})", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        CliNotes notes;
        cli_tail_note(&notes, c.line);
        EXPECT_EQ(notes.last, c.last) << c.line;
        EXPECT_EQ(notes.error, c.error) << c.line;
    }
}

TEST(CliNotesTest, LaterLinesReplaceAndRecordsWithoutMessageKeepTheNotes) {
    CliNotes notes;
    cli_tail_note(&notes, "compile error in a.c");
    cli_tail_note(&notes, "retrying");
    // Neither a record without a message nor an empty line touches the notes, so last is still
    // retrying; error has stood since the first line, because retrying marks no error.
    cli_tail_note(&notes, R"({"event":"phase","phase":"link"})");
    cli_tail_note(&notes, "");
    EXPECT_EQ(notes.last, "retrying");
    EXPECT_EQ(notes.error, "compile error in a.c");

    // The word error is formed by the last e and rror, far behind the cut at 479 characters. The
    // whole line is therefore searched first and cut when it is stored, which leaves both notes
    // with nothing but e.
    cli_tail_note(&notes, std::string(600, 'e') + "rror");
    EXPECT_EQ(notes.last, std::string(479, 'e'));
    EXPECT_EQ(notes.error, std::string(479, 'e'));
}

// A line ends at the feed and loses a carriage return before it, even when the two come in
// different blocks. finish hands out a last line that had no feed; after one empty block it has
// nothing to hand out, while two feeds give two empty lines.
TEST(CliLineReaderTest, SplitsBlocksIntoLines) {
    struct Case {
        std::vector<std::string> blocks;
        std::vector<std::string> lines;
    } cases[] = {
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"crlf\r\nnext\r\n"}, {"crlf", "next"}},
        {{"no final feed"}, {"no final feed"}},
        {{"{\"event\":\"ph", "ase\",\"pct\":0.5}\nrest"}, {"{\"event\":\"phase\",\"pct\":0.5}", "rest"}},
        {{"cr\r", "\nsplit"}, {"cr", "split"}},
        {{"\n\n"}, {"", ""}},
        {{""}, {}},
    };
    for (const Case &c : cases) {
        CliLineReader reader;
        std::vector<std::string> lines;
        const auto take = [&](std::string_view line) { lines.emplace_back(line); };
        for (const std::string &block : c.blocks) reader.feed(block, take);
        reader.finish(take);
        EXPECT_EQ(lines, c.lines) << c.blocks.front();
    }

    CliLineReader reader;
    std::vector<std::string> lines;
    const auto take = [&](std::string_view line) { lines.emplace_back(line); };
    const std::string huge(20000, 'x');
    // The 20000 characters arrive as 39 blocks of 512 and one of 32, since substr stops at the
    // end. They come out as one line of kMaxCliLine characters: the excess is dropped up to the
    // next feed rather than made into a further line.
    for (std::size_t at = 0; at < huge.size(); at += 512) reader.feed(std::string_view(huge).substr(at, 512), take);
    reader.feed("\nafter\n", take);
    reader.finish(take);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(kMaxCliLine, 'x'));
    EXPECT_EQ(lines[1], "after");
}

}  // namespace vexilcast_codegen_host_progress_test

namespace vexilcast_codegen_host_generate_test {

using namespace vx_codegen;
using namespace codegen_test_util;

class GenerateStamp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(codegen_host_reset(nullptr));
        root_ = case_dir("stamp");
        ASSERT_TRUE(g_project_root.set(root_.string()));
    }
    void write_game_dispatch() { write_text(root_ / kCodegenConfig.dispatch_marker, "// game\n"); }
    void write_backend() {
        write_text(root_ / "vexilcast/generated/OpenBIOS_full.c", "// bios\n");
        write_text(root_ / "vexilcast/generated/OpenBIOS_dispatch.c", "const void *OpenBIOS_psx_bios_backend;\n");
    }
    void stamp_hours_ago(double hours) {
        ASSERT_EQ(host_write_generate_stamp(static_cast<long long>(std::time(nullptr) - hours * 3600)), 1);
    }
    std::string note() {
        const char *text = host_loop_breaker_note();
        return text ? text : "";
    }
    fs::path root_;
};

TEST_F(GenerateStamp, WrittenAsOneLineAndCleared) {
    ASSERT_EQ(host_write_generate_stamp(1766050000), 1);
    EXPECT_EQ(read_text(root_ / ".vexilcast_last_generate"), "1766050000\n");
    host_clear_generate_stamp();
    EXPECT_FALSE(fs::exists(root_ / ".vexilcast_last_generate"));
    // Clearing again, with the stamp already gone, must do no harm. Without a project root there
    // is no place for the file, and writing returns 0.
    host_clear_generate_stamp();
    g_project_root.clear();
    EXPECT_EQ(host_write_generate_stamp(1), 0);
}

TEST_F(GenerateStamp, ARecentGenerationWithoutTheBiosBackendIsExplained) {
    write_game_dispatch();
    // The note lists the files in generated/ that end in _dispatch.c, in name order: this one and
    // the game's own appear, notes.txt does not.
    write_text(root_ / "generated/OTHER_dispatch.c", "");
    write_text(root_ / "generated/notes.txt", "");
    stamp_hours_ago(1);
    EXPECT_EQ(note(),
              "A Generate completed here recently, yet the launcher still cannot find the BIOS backends under "
              "vexilcast/generated/. generated/ contains: OTHER_dispatch.c, SLUS_088.20_dispatch.c. Running "
              "Generate again will very likely loop — Generate produced the game code but no BIOS backend, which "
              "normally means it had no retail BIOS to work from. Select the PlayStation BIOS dump this port "
              "requires (named in the README; it must be exactly 512 KB) in the launcher, then run Generate again.");
    EXPECT_EQ(g_loop_breaker_note.text, note());

    stamp_hours_ago(7);
    EXPECT_EQ(host_loop_breaker_note(), nullptr) << "an old stamp is ignored";
}

// With the game dispatch absent the advice is to report the port, whether or not the BIOS backend
// is absent too; writing the backend shortens the list of what was not found and leaves the advice
// as it was.
TEST_F(GenerateStamp, AMissingGameDispatchPointsAtTheMaintainer) {
    stamp_hours_ago(0.5);
    EXPECT_EQ(note(),
              "A Generate completed here recently, yet the launcher still cannot find generated/SLUS_088.20_dispatch.c "
              "and the BIOS backends under vexilcast/generated/. generated/ contains: no *_dispatch.c at all. Running "
              "Generate again will very likely loop — please report this to the port maintainer: the project's "
              "boot-EXE names disagree.");
    write_backend();
    EXPECT_EQ(note(),
              "A Generate completed here recently, yet the launcher still cannot find generated/SLUS_088.20_dispatch.c. "
              "generated/ contains: no *_dispatch.c at all. Running Generate again will very likely loop — please "
              "report this to the port maintainer: the project's boot-EXE names disagree.");
}

TEST_F(GenerateStamp, NoNoteWithoutAUsableStampOrWhenNothingIsMissing) {
    const long long now = static_cast<long long>(std::time(nullptr));
    // Unusable stamps in turn: empty, no number, zero, negative, an hour ahead of now, older than
    // six hours by one second, and 70 digits, too many for a long long. now is read once before
    // the loop, so the old stamp can only grow older.
    for (const std::string &stamp :
         {std::string(), std::string("soon"), std::string("0"), std::string("-30"), std::to_string(now + 3600),
          std::to_string(now - 21601), std::string(70, '1')}) {
        write_line_file((root_ / ".vexilcast_last_generate").string(), stamp);
        EXPECT_EQ(host_loop_breaker_note(), nullptr) << stamp;
    }
    write_game_dispatch();
    write_backend();
    stamp_hours_ago(1);
    EXPECT_EQ(host_loop_breaker_note(), nullptr) << "sources present";
}

}  // namespace vexilcast_codegen_host_generate_test
