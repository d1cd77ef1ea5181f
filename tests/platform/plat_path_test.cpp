// A path is used whole or refused with a reason a user can read; a fixed
// buffer takes a path whole or not at all.
#include "plat_path.h"

#include <gtest/gtest.h>

#include <string>

namespace plat_path_test {

TEST(PlatPath, TheSystemsLimitsAreSaidByName) {
    const std::string name255(255, 'n');
    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {"/tmp/a/b.mcd", ""},
        {"/" + name255 + "/" + name255, ""},
        {std::string(4095, 'a').replace(100, 1, "/"), "a name longer than 255 bytes"},
        {"/" + std::string(256, 'n') + "/x", "a name longer than 255 bytes"},
        {"/" + name255 + "/" + std::string(256, 'n'), "a name longer than 255 bytes"},
        {[] { std::string p; while (p.size() < 4096) p += "/" + std::string(200, 'd'); return p; }(),
         "longer than 4,095 bytes"},
        {"", "empty"},
        {std::string("a\0b", 3), "holds a zero byte"},
    };
    // Prints the length on a failure, since the paths run to thousands of bytes.
    for (const auto &c : cases) EXPECT_EQ(plat_path_problem(c.path), c.problem) << c.path.size();
}

TEST(PlatPath, ABufferTakesAPathWholeOrLeavesItEmpty) {
    // Room for seven characters and the closing zero: "/a/b/cd" just fits, "/a/b/cde" does not.
    char buffer[8];
    EXPECT_TRUE(plat_path_copy(buffer, "/a/b/cd"));
    EXPECT_STREQ(buffer, "/a/b/cd");
    EXPECT_FALSE(plat_path_copy(buffer, "/a/b/cde"));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(plat_path_copy(buffer, static_cast<const char *>(nullptr)));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(plat_path_problem("/a/b/cde", sizeof buffer), "longer than 7 bytes");
    EXPECT_EQ(plat_path_problem("/a/b/cd", sizeof buffer), "");
    // Too long for both limits, and the system's is the one reported, not the buffer's 7.
    EXPECT_EQ(plat_path_problem(std::string(5000, 'x'), sizeof buffer), "longer than 4,095 bytes");
}

}  // namespace plat_path_test
