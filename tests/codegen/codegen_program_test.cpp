// The setup self-check as the program answers it, started without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "codegen_test_util.h"
#include "plat_proc.h"
#include "vexilcast_codegen_host.h"

namespace codegen_program_test {

namespace fs = std::filesystem;
using namespace vx_codegen;
using namespace codegen_test_util;

// The order matters: make_project and the test compare with >=, so each value stands for the files
// of those before it plus its own.
enum Sources { kNone, kDispatchOnly, kDispatchAndBackendWithoutSymbol, kAll };

// game.toml and the generator script are written for every value, so kNone still gives a project,
// only one with nothing generated.
void make_project(const fs::path &root, Sources sources, const std::string &game_toml = "[game]\n") {
    write_text(root / "game.toml", game_toml);
    write_text(root / "vexilcast/vexilcast_cli.py", "print('generator')\n");
    if (sources >= kDispatchOnly) write_text(root / "generated/SLUS_088.20_dispatch.c", "// game\n");
    if (sources >= kDispatchAndBackendWithoutSymbol) {
        write_text(root / "vexilcast/generated/OpenBIOS_full.c", "// bios\n");
        // Both variants of this file exist on disk and differ only in the
        // OpenBIOS_psx_bios_backend line. Without it the test expects bios_backends_present=false
        // and exit code 2, so the file's presence alone must not count.
        write_text(root / "vexilcast/generated/OpenBIOS_dispatch.c",
                   sources == kAll ? "// bios\nconst void *OpenBIOS_psx_bios_backend;\n" : "// bios\n");
    }
}

// The code stays -1 when the program could not be started, which matches none of the exit codes
// expected here.
struct ProgramRun {
    int code = -1;
    std::string out;
};

ProgramRun run_program(const std::vector<std::string> &argv, const fs::path &folder, const std::vector<std::string> &env) {
    PlatSpawnOptions options;
    // A named string, since options.folder keeps only a pointer into it and must stay valid
    // through the spawn.
    const std::string where = folder.string();
    options.folder = where.c_str();
    options.environment = &env;
    options.pipe_stderr = false;
    PlatChild child;
    std::string error;
    ProgramRun run;
    if (!plat_spawn_piped(argv, options, &child, &error)) {
        ADD_FAILURE() << error;
        return run;
    }
    // Ended with its group when it outlasts the wait; reaped once waited for.
    ChildProcess guard(child.pid);
    char buffer[4096];
    // Each pass appends exactly the bytes read, so no terminator is needed; zero or a negative
    // result ends the loop. The limit is given anew to each read, not to the run as a whole.
    for (long got; (got = plat_child_read(&child, buffer, sizeof buffer, 60000)) > 0;) run.out.append(buffer, got);
    plat_child_close(&child);
    run.code = plat_child_wait(&child, 60000);
    // The guard holds its own copy of the pid and cannot see that the wait has cleared child.pid.
    // Without the release its destructor would signal a number that may by then belong to another
    // process. A pid still positive here leaves the guard to kill and reap the child.
    if (child.pid <= 0) guard.release();
    return run;
}

// Each member as Python's json reads it: "name=json.dumps(value)" lines.
std::string read_by_python(const fs::path &dir, const std::string &text) {
    const fs::path file = dir / "report.json";
    write_text(file, text);
    // The members are printed in the order they stand in the report, so comparing the result
    // checks order as well as values.
    const ProgramRun run = run_program({"/usr/bin/python3", "-c",
                                 "import json, sys\n"
                                 "for k, v in json.load(open(sys.argv[1])).items(): print(k + '=' + json.dumps(v))\n",
                                 file.string()},
                                dir, {"PATH=/usr/bin:/bin"});
    // A report Python cannot parse makes it exit non-zero; the raw text then shows up in the
    // failed comparison.
    return run.code == 0 ? run.out : "unreadable: " + text;
}

std::string expected_members(const std::string &root, bool dispatch, bool backends, bool overlay, bool toolchain) {
    const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    std::string quoted_root;
    // Escapes as json.dumps does, but for backslash and quote only: we\ird "root" becomes we\\ird
    // \"root\". Paths with control or non-ASCII characters would not match, as json.dumps writes
    // those as escapes too.
    for (char c : root) {
        if (c == '\\' || c == '"') quoted_root.push_back('\\');
        quoted_root.push_back(c);
    }
    return "display_name=\"Brevonne\"\nproject_root=\"" + quoted_root +
           "\"\nexpected_bios_stem=\"\"\nexpected_bios_id=\"\"\nexpected_bios_crc32=null\n"
           "game_dispatch=\"generated/SLUS_088.20_dispatch.c\"\ngame_dispatch_present=" +
           b(dispatch) + "\nbios_backends_present=" + b(backends) + "\nsources_missing=" + b(!dispatch || !backends) +
           "\noverlay_cache_configured=" + b(overlay) + "\ntoolchain_ready=" + b(toolchain) + "\ntoolchain_note=\"\"\n";
}

// Exit code 2 goes with missing sources and 0 with complete ones, even when the toolchain is not
// ready. With later_false_wins, overlay_cache is true at the top and false under [x], and false is
// expected.
TEST(CodegenProgram, SelfcheckReportsProjectSourcesAndToolchain) {
    const fs::path dir = case_dir("selfcheck_program");
    make_pack(dir / "good");
    make_pack(dir / "broken", "1.0.14", Flaw::failing_link);
    struct Case {
        const char *name;
        std::string root;  // below the case folder; empty: no project
        Sources sources;
        std::string game_toml;
        const char *pack;  // below the case folder; null: none
        bool by_variable;  // the root named by the record's variable, else the current folder
        int code;
        bool overlay, toolchain;
    } cases[] = {
        {"present", "proj", kAll, "[game]\n", "good", false, 0, false, true},
        {"backend_symbol_missing", "proj", kDispatchAndBackendWithoutSymbol, "[game]\n", nullptr, false, 2, false, false},
        {"nothing_generated", "proj", kNone, "[game]\n", nullptr, false, 2, false, false},
        {"broken_pack", "proj", kAll, "[game]\n", "broken", false, 0, false, false},
        {"awkward_root", "we\\ird \"root\"", kAll, "[game]\n", nullptr, true, 0, false, false},
        {"overlay_in_a_section", "proj", kAll, "[game]\n[overlays]\n  overlay_cache\t=  true # on\noverlay_cache_dir = \"x\"\n",
         nullptr, false, 0, true, false},
        {"later_false_wins", "proj", kAll, "overlay_cache = true\n[x]\noverlay_cache=false\n", nullptr, false, 0, false,
         false},
    };
    for (const Case &c : cases) {
        const fs::path root = dir / c.name / c.root;
        fs::create_directories(dir / c.name / "home");
        make_project(root, c.sources, c.game_toml);
        // TMPDIR is the case's own folder, so temporary files the program leaves there are found
        // by the scan at the end of the loop.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (dir / c.name / "home").string(),
                                        "TMPDIR=" + (dir / c.name).string(), "SDL_AUDIO_DRIVER=dummy"};
        if (c.pack) env.push_back("HADROVA_TOOLCHAIN_DIR=" + (dir / c.pack).string());
        if (c.by_variable) env.push_back("BREVONNE_LODREN_PROJECT_ROOT=" + root.string());
        // With by_variable the program starts in the parent of the project, which has no game.toml
        // of its own, so the root has to come from the variable.
        const ProgramRun run = run_program({VX_VEXILCAST_EXE, "--disc", "none.cue", "--setup-selfcheck"},
                                    c.by_variable ? dir / c.name : root, env);
        EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.out;
        const bool dispatch = c.sources >= kDispatchOnly, backends = c.sources == kAll;
        EXPECT_EQ(read_by_python(dir / c.name, run.out),
                  expected_members(root.string(), dispatch, backends, c.overlay, c.toolchain))
            << c.name;
        // One member a line, two spaces in, braces alone.
        std::istringstream lines(run.out);
        std::string line;
        int members = 0;
        std::getline(lines, line);
        EXPECT_EQ(line, "{") << c.name;
        while (std::getline(lines, line) && line != "}") {
            EXPECT_EQ(line.rfind("  \"", 0), 0u) << c.name << ": " << line;
            ++members;
        }
        // Python keeps one value per name, so a member written twice would pass the comparison
        // above; counting lines catches it.
        EXPECT_EQ(members, 12) << c.name;
        // The loop stops at the closing brace and getline accepts a last line without a newline,
        // so the exact ending is checked here.
        EXPECT_EQ(run.out.substr(run.out.size() - 3), "\n}\n") << c.name;
        for (const auto &entry : fs::directory_iterator(dir / c.name))
            EXPECT_EQ(entry.path().filename().string().rfind("vexilcast-tc-probe-", 0), std::string::npos) << c.name;
    }

    // This folder has no game.toml and the environment names no root, so the run must end with the
    // one-line error and code 1, distinct from the 2 for missing sources.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const ProgramRun run = run_program({VX_VEXILCAST_EXE, "--setup-selfcheck"}, outside,
                                {"PATH=/usr/bin:/bin", "HOME=" + outside.string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "{\"error\": \"project root not found\"}\n");
}

}  // namespace codegen_program_test
