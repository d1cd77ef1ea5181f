"""The 8x8 font of the savestate screens (characters 32 to 95, bit 0 the
leftmost pixel), written down once for the independent drawing scripts."""

FONT = [
    bytes.fromhex("0000000000000000"), bytes.fromhex("183c3c1818001800"), bytes.fromhex("3636000000000000"), bytes.fromhex("36367f367f363600"),
    bytes.fromhex("0c3e031e301f0c00"), bytes.fromhex("006333180c666300"), bytes.fromhex("1c361c6e3b336e00"), bytes.fromhex("0606030000000000"),
    bytes.fromhex("180c0606060c1800"), bytes.fromhex("060c1818180c0600"), bytes.fromhex("00663cff3c660000"), bytes.fromhex("000c0c3f0c0c0000"),
    bytes.fromhex("00000000000c0c06"), bytes.fromhex("0000003f00000000"), bytes.fromhex("00000000000c0c00"), bytes.fromhex("6030180c06030100"),
    bytes.fromhex("3e63737b6f673e00"), bytes.fromhex("0c0e0c0c0c0c3f00"), bytes.fromhex("1e33301c06333f00"), bytes.fromhex("1e33301c30331e00"),
    bytes.fromhex("383c36337f307800"), bytes.fromhex("3f031f3030331e00"), bytes.fromhex("1c06031f33331e00"), bytes.fromhex("3f3330180c0c0c00"),
    bytes.fromhex("1e33331e33331e00"), bytes.fromhex("1e33333e30180e00"), bytes.fromhex("000c0c00000c0c00"), bytes.fromhex("000c0c00000c0c06"),
    bytes.fromhex("180c0603060c1800"), bytes.fromhex("00003f00003f0000"), bytes.fromhex("060c1830180c0600"), bytes.fromhex("1e3330180c000c00"),
    bytes.fromhex("3e637b7b7b031e00"), bytes.fromhex("0c1e33333f333300"), bytes.fromhex("3f66663e66663f00"), bytes.fromhex("3c66030303663c00"),
    bytes.fromhex("1f36666666361f00"), bytes.fromhex("7f46161e16467f00"), bytes.fromhex("7f46161e16060f00"), bytes.fromhex("3c66030373667c00"),
    bytes.fromhex("3333333f33333300"), bytes.fromhex("1e0c0c0c0c0c1e00"), bytes.fromhex("7830303033331e00"), bytes.fromhex("6766361e36666700"),
    bytes.fromhex("0f06060646667f00"), bytes.fromhex("63777f7f6b636300"), bytes.fromhex("63676f7b73636300"), bytes.fromhex("1c36636363361c00"),
    bytes.fromhex("3f66663e06060f00"), bytes.fromhex("1e3333333b1e3800"), bytes.fromhex("3f66663e36666700"), bytes.fromhex("1e33070e38331e00"),
    bytes.fromhex("3f2d0c0c0c0c1e00"), bytes.fromhex("3333333333333f00"), bytes.fromhex("33333333331e0c00"), bytes.fromhex("6363636b7f776300"),
    bytes.fromhex("6363361c1c366300"), bytes.fromhex("3333331e0c0c1e00"), bytes.fromhex("7f6331184c667f00"), bytes.fromhex("1e06060606061e00"),
    bytes.fromhex("03060c1830604000"), bytes.fromhex("1e18181818181e00"), bytes.fromhex("081c366300000000"), bytes.fromhex("00000000000000ff"),
]
