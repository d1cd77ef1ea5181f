// The setup self-check's option scan, record check and game.toml reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexilcast_codegen_host.h"

namespace codegen_selfcheck_test {

using namespace vx_codegen;

TEST(CodegenSelfcheck, WithoutTheOptionNothingIsPrinted) {
    std::vector<std::string> words = {"--setup-selfcheck", "--setup-selfcheck=1", "--disc", "--setup-selfcheckx"};
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    ::testing::internal::CaptureStdout();
    host_selfcheck_or_return(&kCodegenConfig, int(argv.size()), argv.data());  // the first is the program name
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(CodegenSelfcheckDeathTest, ARecordWithoutTargetIsReported) {
    PsxCodegenConfig config{};
    config.exe_basename = "prog";
    std::string program = "prog", option = "--setup-selfcheck";
    char *argv[] = {program.data(), option.data()};
    EXPECT_EXIT(host_selfcheck_or_return(&config, 2, argv), ::testing::ExitedWithCode(1),
                "");
}

TEST(CodegenSelfcheck, OverlayCacheLines) {
    struct Case {
        const char *text;
        bool expect;
    } cases[] = {
        {"overlay_cache = true\n", true},
        {"\t overlay_cache=true", true},
        {"[a]\noverlay_cache = true\n[b]\n", true},
        {"overlay_cache = true\noverlay_cache = false\n", false},
        {"overlay_cache = false\noverlay_cache = true\n", true},
        {"overlay_cache_dir = true\n", false},
        {"overlay_cache = \"true\"\n", false},
        {"overlay_cache = truest\n", true},  // only the start of the value counts
        {"# overlay_cache = true\n", false},
        {"overlay_cache true\n", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(selfcheck_overlay_cache_scan(c.text), c.expect) << c.text;
    // A line is read in pieces of 511 characters: a key past them starts a piece.
    EXPECT_TRUE(selfcheck_overlay_cache_scan(std::string(511, '#') + "overlay_cache = true\n"));
    EXPECT_FALSE(selfcheck_overlay_cache_scan(std::string(510, '#') + "overlay_cache = true\n"));
}

}  // namespace codegen_selfcheck_test
