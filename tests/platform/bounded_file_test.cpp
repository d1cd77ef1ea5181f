#include "bounded_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace bounded_file_test {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vx_bounded_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Every kind of thing a path can name, read with a bound of 16 bytes: only a
// regular file within the bound is read, and nothing blocks (a pipe with no
// writer would stall a plain open).
TEST(BoundedRead, OnlyARegularFileWithinTheBoundIsRead) {
    TempDir dir;
    std::ofstream(dir.path / "ok.toml") << "a = 1\n";
    std::ofstream(dir.path / "full.toml") << std::string(16, 'x');
    std::ofstream(dir.path / "big.toml") << std::string(17, 'x');
    fs::create_directories(dir.path / "folder.toml");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.glsl").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir.path / "zero.toml");
    fs::create_symlink("ok.toml", dir.path / "link.toml");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir.path / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const struct {
        const char *name;
        psx::FileRead result;
        const char *text;  // the bytes read, or the reason
    } cases[] = {
        {"ok.toml", psx::FileRead::ok, "a = 1\n"},
        {"link.toml", psx::FileRead::ok, "a = 1\n"},
        {"full.toml", psx::FileRead::ok, "xxxxxxxxxxxxxxxx"},
        {"big.toml", psx::FileRead::refused, "is larger than 16 bytes"},
        {"folder.toml", psx::FileRead::refused, "is a folder"},
        {"pipe.glsl", psx::FileRead::refused, "is a named pipe, not a regular file"},
        {"zero.toml", psx::FileRead::refused, "is a device, not a regular file"},
        {"sock", psx::FileRead::refused, "cannot open it: No such device or address"},
        {"missing.toml", psx::FileRead::missing, "does not exist"},
        {"ok.toml/below", psx::FileRead::missing, "does not exist"},
    };
    for (const auto &c : cases) {
        std::string bytes = "stale", error;
        const psx::FileRead result = psx::read_bounded_file(dir.path / c.name, 16, bytes, &error);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(result == psx::FileRead::ok ? bytes : error, c.text) << c.name;
        if (result != psx::FileRead::ok) EXPECT_TRUE(bytes.empty()) << c.name;
        EXPECT_EQ(psx::check_regular_file(dir.path / c.name, 16, &error), c.result == psx::FileRead::ok) << c.name;
    }
    ::close(sock);
}

}  // namespace bounded_file_test
