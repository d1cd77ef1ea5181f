// The toolchain installer's tests: packs zipped by Python and a release
// server of Python's on 127.0.0.1.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "codegen_test_util.h"
#include "plat_proc.h"
#include "psx_sha256.h"

namespace codegen_test_util {

inline const fs::path kCodegenFixtures = VX_CODEGEN_FIXTURES;

inline int run_program(const std::vector<std::string> &argv) {
    PlatChild child;
    std::string error;
    PlatSpawnOptions options;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    if (!plat_spawn_piped(argv, options, &child, &error)) return -1;
    return plat_child_wait(&child, -1);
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
        std::string error;
        if (!plat_spawn_piped({"/usr/bin/python3", (kCodegenFixtures / "release_server.py").string(), root.string()},
                              &child_, &error))
            throw std::runtime_error("release server: " + error);
        std::string line;
        char c;
        while (line.size() < 16 && plat_child_read(&child_, &c, 1, 10000) == 1 && c != '\n') line.push_back(c);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) throw std::runtime_error("release server gave no port: " + line);
    }
    ~ReleaseServer() {
        plat_child_kill(&child_);
        plat_child_close(&child_);
    }
    ReleaseServer(const ReleaseServer &) = delete;
    ReleaseServer &operator=(const ReleaseServer &) = delete;
    std::string url(const std::string &path = {}) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    const fs::path &root() const { return root_; }
    std::string requests() const { return read_text(root_ / "requests.log"); }

private:
    fs::path root_;
    PlatChild child_;
    int port_ = 0;
};

}  // namespace codegen_test_util
