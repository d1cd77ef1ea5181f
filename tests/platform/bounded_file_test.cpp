/*
 * Pins down the bounded readers and the line splitter of bounded_file.h against real file system
 * objects. Each file test fills a fresh temporary folder, then runs a table of names through the
 * reader with a bound of 16 bytes, comparing the result and either the bytes or the reason. The
 * folder and the bound socket must last until the table is done, since the reads look at what is
 * on disk at that moment. The splitter test needs no files.
 */
#include "bounded_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace bounded_file_test {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vx_bounded_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    // remove_all deletes symbolic links themselves and doesn't follow them, so a link to /dev/zero
    // left in the folder does no harm to its target.
    ~TempDir() { fs::remove_all(path); }
};

// A socket bound at `path`, or -1.
int bound_socket(const fs::path &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating null too, so a length equal to the array's size is
    // already too long; snprintf would cut it and the socket would be bound under another name.
    if (path.string().size() >= sizeof addr.sun_path) return -1;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return sock;
    if (sock >= 0) ::close(sock);
    return -1;
}

// Every kind of thing a path can name, read with a bound of 16 bytes: only a
// regular file within the bound is read, and nothing blocks (a pipe with no
// writer would stall a plain open).
TEST(BoundedRead, OnlyARegularFileWithinTheBoundIsRead) {
    TempDir dir;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(dir.path / "ok.toml") << "a = 1\n";
    // 16 bytes sit exactly on the bound and are accepted; the 17 of the next file are the smallest
    // size refused.
    std::ofstream(dir.path / "full.toml") << std::string(16, 'x');
    std::ofstream(dir.path / "big.toml") << std::string(17, 'x');
    fs::create_directories(dir.path / "folder.toml");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.glsl").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir.path / "zero.toml");
    fs::create_symlink("ok.toml", dir.path / "link.toml");
    const int sock = bound_socket(dir.path / "sock");
    ASSERT_GE(sock, 0);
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
    // The last case looks below a regular file, where no entry can exist, and must count as
    // missing rather than refused.
    for (const auto &c : cases) {
        // Starting from "stale" shows that a failed read empties the caller's buffer instead of
        // leaving old bytes in it.
        std::string bytes = "stale", error;
        const psx::FileRead result = psx::read_bounded_file(dir.path / c.name, 16, bytes, &error);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(result == psx::FileRead::ok ? bytes : error, c.text) << c.name;
        if (result != psx::FileRead::ok) EXPECT_TRUE(bytes.empty()) << c.name;
        // The check takes the same path and bound and must accept exactly the files that the read
        // accepts.
        EXPECT_EQ(psx::check_regular_file(dir.path / c.name, 16, &error), c.result == psx::FileRead::ok) << c.name;
    }
    ::close(sock);
}

// A store tells a missing file (start from its defaults) from one it must
// leave alone; a file it cannot open is said by the system's reason alone.
TEST(BoundedRead, AStoreTellsMissingFromRefused) {
    TempDir dir;
    std::ofstream(dir.path / "binds.ini") << "a = 1\n";
    std::ofstream(dir.path / "big.ini") << std::string(17, 'x');
    const int sock = bound_socket(dir.path / "sock");
    ASSERT_GE(sock, 0);
    const struct {
        const char *name;
        int state;
        const char *text;  // the bytes read, or the reason
    } cases[] = {
        {"binds.ini", 1, "a = 1\n"},
        {"missing.ini", 0, "does not exist"},
        {"big.ini", -1, "is larger than 16 bytes"},
        {"sock", -1, "No such device or address"},
    };
    for (const auto &c : cases) {
        std::string bytes = "stale", reason;
        const int state = psx::read_bounded_store(dir.path / c.name, 16, &bytes, &reason);
        EXPECT_EQ(state, c.state) << c.name;
        EXPECT_EQ(state == 1 ? bytes : reason, c.text) << c.name;
        bytes = "stale";
        // The reason is optional: passing null must not change the state returned.
        EXPECT_EQ(psx::read_bounded_store(dir.path / c.name, 16, &bytes, nullptr), c.state) << "without a reason";
    }
    ::close(sock);
}

// A line feed ends a line and opens no new one, so "a\n\n" gives two lines, not three. One
// carriage return at the end of a line is dropped, others stay: "a\rb\r\r\n" gives "a\rb\r". A
// last line without a line feed loses its own as well, so "\r" is one empty line.
TEST(TextLines, SplitAtLineFeedsWithoutTheirCarriageReturns) {
    const struct {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\n", {"a", ""}},
        {"a\rb\r\r\n", {"a\rb\r"}},
        {"\r", {""}},
    };
    for (const auto &c : cases) EXPECT_EQ(psx::split_text_lines(c.text), c.lines) << c.text;
}

}  // namespace bounded_file_test
