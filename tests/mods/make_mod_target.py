"""Builds the .zorbel packages the mod_target tests install, with the guards
read from the program image, and prints each package's content fingerprint
as the runtime must compute it: "<archive name> <fingerprint>" per line.

usage: make_mod_target.py PROGRAM.bin OUT_DIR
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

LOAD = 0x80010000
PACKAGE = "mod.target"
PLUGIN = "mod.target.fn"
SPEED = 0xBEEF
LIMIT = 0x00C0FFEE
ARMED = struct.pack("<I", 0x4D4F4421)


def locate(image):
    at = image.find(struct.pack("<I", 0x4D4F4454))
    if at < 0 or at % 4:
        sys.exit("mod_target image has no target block")
    entry, limit_site = struct.unpack_from("<II", image, at + 4)
    block = LOAD + at
    return {"entry": entry, "armed": block + 12, "sparse": block + 16, "limit": limit_site}


def guard(image, address, length):
    return image[address - LOAD:address - LOAD + length]


def manifest(places, image, guard_off):
    sparse_guard = bytearray(guard(image, places["sparse"], 4))
    if guard_off:
        sparse_guard[0] ^= 1
    lui_ori = guard(image, places["limit"], 8)
    return f"""format_version = 11
id = "{PACKAGE}"
version = "1.0.0"
name = "Mod target"
[[target]]
game_id = "SLUS-00001"
[[feature]]
id = "main"
name = "Main"
[[option]]
feature = "main"
id = "speed"
label = "Speed"
type = "integer"
min = 0
max = 65535
step = 1
default = {SPEED}
[[option]]
feature = "main"
id = "limit"
label = "Limit"
type = "integer"
min = 0
max = 16777215
step = 1
default = {LIMIT}
[[patch]]
feature = "main"
target = "main_exe"
address = {places["armed"]:#x}
expected = "{guard(image, places["armed"], 4).hex()}"
replace = "{ARMED.hex()}"
[[patch]]
feature = "main"
target = "main_exe"
address = {places["sparse"]:#x}
expected = "{bytes(sparse_guard).hex()}"
fields = [ {{ offset = 2, option = "speed", encoding = "u16le" }} ]
[[patch]]
feature = "main"
target = "main_exe"
address = {places["limit"]:#x}
expected = "{lui_ori.hex()}"
replace_from = {{ option = "limit", encoding = "mips_lui_ori_u32" }}
[[plugin]]
feature = "main"
id = "{PLUGIN}"
"""


def canonical(places, image, guard_off):
    """The plan's canonical text: no disc, the feature enabled, options at their defaults."""
    sparse_guard = bytearray(guard(image, places["sparse"], 4))
    if guard_off:
        sparse_guard[0] ^= 1
    owner = f":{PACKAGE}:main"
    lui_ori = guard(image, places["limit"], 8)
    # replace_from writes the whole pair: the guard with both immediates replaced.
    limited = bytearray(lui_ori)
    limited[0:2] = struct.pack("<H", LIMIT >> 16)
    limited[4:6] = struct.pack("<H", LIMIT & 0xFFFF)
    lines = [
        "source_disc=",
        f"{PACKAGE}@1.0.0",
        "feature:main=enabled",
        f"feature:main:speed={SPEED}",
        f"feature:main:limit={LIMIT}",
        f"main_exe@{places['armed']:x}:{guard(image, places['armed'], 4).hex()}>{ARMED.hex()}{owner}",
        f"sparse_main_exe@{places['sparse']:x}:guard={bytes(sparse_guard).hex()}"
        f":owned=2={struct.pack('<H', SPEED).hex()},{owner}",
        f"main_exe@{places['limit']:x}:{lui_ori.hex()}>{bytes(limited).hex()}{owner}",
        f"plugin:{PLUGIN}{owner}",
    ]
    return "".join(line + "\n" for line in lines)


def write_zipfile(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in files.items():
            archive.writestr(name, text)


def write_info_zip(path, files):
    with tempfile.TemporaryDirectory() as folder:
        for name, text in files.items():
            with open(os.path.join(folder, name), "w", newline="\n") as out:
                out.write(text)
        subprocess.run([shutil.which("zip") or "zip", "-q", "-X", "-r", os.path.abspath(path), "."],
                       cwd=folder, check=True)


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    with open(program, "rb") as f:
        image = f.read()
    places = locate(image)
    os.makedirs(out_dir, exist_ok=True)
    builds = [("mod_target.zorbel", False, write_zipfile), ("mod_target_infozip.zorbel", False, write_info_zip),
              ("mod_target_guard_off.zorbel", True, write_zipfile)]
    for name, guard_off, writer in builds:
        writer(os.path.join(out_dir, name), {"manifest.toml": manifest(places, image, guard_off)})
        text = canonical(places, image, guard_off)
        print(name, hashlib.sha256(text.encode()).hexdigest())
    print("entry", f"{places['entry']:08x}")
    print("armed", f"{places['armed']:08x}")
    print("sparse", f"{places['sparse']:08x}")
    print("limit", f"{places['limit']:08x}")


main()
