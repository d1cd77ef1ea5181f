// The toolchain installer's tests: packs zipped by Python and a release
// server of Python's on 127.0.0.1.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "child_guard.h"
#include "codegen_test_util.h"
#include "psx_sha256.h"

namespace codegen_test_util {

inline const fs::path kCodegenFixtures = VX_CODEGEN_FIXTURES;

// Runs `argv` (the program's path first); its exit code, or -1 when it
// could not start, did not exit normally or was killed at the time limit.
inline int run_program(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &word : argv) args.push_back(const_cast<char *>(word.c_str()));
    args.push_back(nullptr);
    return ChildProcess::fork_run([&] {
               ::execv(args[0], args.data());
               return 127;
           })
        .wait_exit(240);
}

// `extras`: "name=text" file entries and "name->target" link entries, names
// kept as given (crafted packs).
inline void make_pack_zip(const fs::path &folder, const fs::path &zip, const std::vector<std::string> &extras = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", (kCodegenFixtures / "make_pack_zip.py").string(),
                                     folder.string(), zip.string()};
    argv.insert(argv.end(), extras.begin(), extras.end());
    fs::create_directories(zip.parent_path());
    if (run_program(argv) != 0) throw std::runtime_error("make_pack_zip failed for " + zip.string());
}

// A "<pack>.sha256" text for the file, as sha256sum writes it.
inline std::string sha256_line(const fs::path &file, const std::string &name) {
    u8 digest[32];
    if (psx_sha256_file(file, digest) != PsxFileHashResult::Ok) return {};
    return VexilCastV4::sha256_hex(digest) + "  " + name + "\n";
}

// The folder to put in front of PATH so the installer finds an unpacker:
// none where bsdtar is installed; else a stand-in of ours (Python's zipfile,
// modes and links kept) so the tests still run.
inline std::string unpacker_folder(const fs::path &scratch) {
    if (fs::exists("/usr/bin/bsdtar")) return {};
    const fs::path folder = scratch / "unpacker";
    write_text(folder / "bsdtar",
               "#!/usr/bin/python3\n"
               "import os, stat, sys, zipfile\n"
               "a = sys.argv[1:]\n"
               "try:\n"
               "    z = zipfile.ZipFile(a[1])\n"
               "except Exception as e:\n"
               "    sys.stderr.write('bsdtar: %s\\n' % e); sys.exit(1)\n"
               "if a[0] == '-tf':\n"
               "    [print(i.filename) for i in z.infolist()]; sys.exit(0)\n"
               "dest = a[3]\n"
               "for i in z.infolist():\n"
               "    mode = i.external_attr >> 16\n"
               "    path = os.path.join(dest, i.filename)\n"
               "    if i.filename.endswith('/'):\n"
               "        os.makedirs(path, exist_ok=True); continue\n"
               "    os.makedirs(os.path.dirname(path), exist_ok=True)\n"
               "    if stat.S_ISLNK(mode):\n"
               "        os.symlink(z.read(i).decode(), path); continue\n"
               "    with open(path, 'wb') as f: f.write(z.read(i))\n"
               "    os.chmod(path, stat.S_IMODE(mode) or 0o644)\n",
               fs::perms(0755));
    std::fprintf(stderr, "note: bsdtar is not installed; the tests unpack with a stand-in\n");
    return folder.string();
}

// Python's http.server on 127.0.0.1 over `root`; routes.json there adds
// redirects and stalled paths, requests.log lists what was asked.
class ReleaseServer {
public:
    explicit ReleaseServer(const fs::path &root) : root_(root) {
        fs::create_directories(root);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("release server: no pipe");
        const std::string script = (kCodegenFixtures / "release_server.py").string();
        child_ = ChildProcess::fork_run([&] {
            if (::dup2(out[1], 1) < 0) return 127;
            ::execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), static_cast<char *>(nullptr));
            return 127;
        });
        ::close(out[1]);
        out_ = out[0];
        std::string line;
        char c;
        pollfd ready{out_, POLLIN, 0};
        while (line.size() < 16 && ::poll(&ready, 1, 30000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) throw std::runtime_error("release server gave no port: " + line);
    }
    ~ReleaseServer() {
        child_.kill_and_reap();
        ::close(out_);
    }
    ReleaseServer(const ReleaseServer &) = delete;
    ReleaseServer &operator=(const ReleaseServer &) = delete;
    std::string url(const std::string &path = {}) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    const fs::path &root() const { return root_; }
    std::string requests() const { return read_text(root_ / "requests.log"); }

private:
    fs::path root_;
    ChildProcess child_;
    int out_ = -1;
    int port_ = 0;
};

}  // namespace codegen_test_util
