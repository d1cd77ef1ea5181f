/* The demo's boot loader: our own minimal loader, not a BIOS (it offers no
   BIOS calls). It finds SYSTEM.CNF on the disc, takes its BOOT line, loads
   that PS-X EXE after checking its header as a console does, and starts it
   with the stack and global pointer the header gives. Without a disc or a
   usable file it shows one line and waits. */
#include "cd.h"
#include "demo.h"

#define LOADER_START 0x801C0000u /* the loader itself; a program must end below it */
#define USER_START 0x80010000u

void boot_jump(u32 entry, u32 stack, u32 gp);

static unsigned char sector[2048];

/* Shows `line` for ever; the host keeps running its frames meanwhile. */
static void stop_with(const char *line) {
    int back = 1;
    for (;;) {
        gpu_draw_env(back);
        gpu_fill(0, BUFFER_Y(back), SCREEN_W, SCREEN_H, RGB24(0, 0, 40));
        draw_text(16, 12, "VEXILCAST BOOT", RGB24(128, 128, 128));
        draw_text(16, 112, line, RGB24(128, 128, 80));
        wait_vblank();
        gpu_show(back);
        back ^= 1;
    }
}

static u32 le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

/* The file named by "BOOT = cdrom:\NAME;1", upper case, or 0. */
static int boot_name(const char *text, u32 size, char *name, int capacity) {
    for (u32 i = 0; i + 4 < size; ++i) {
        if (text[i] != 'B' || text[i + 1] != 'O' || text[i + 2] != 'O' || text[i + 3] != 'T') continue;
        u32 at = i + 4;
        while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '=')) ++at;
        if (at + 6 <= size && text[at] == 'c' && text[at + 1] == 'd' && text[at + 5] == ':') at += 6;
        while (at < size && (text[at] == '\\' || text[at] == '/')) ++at;
        int n = 0;
        while (at < size && n < capacity - 1 && text[at] != ';' && text[at] > ' ') {
            char c = text[at++];
            name[n++] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
        }
        name[n] = 0;
        return n > 0;
    }
    return 0;
}

void boot_main(void) {
    I_MASK = 0;
    I_STAT = 0;
    gpu_setup();
    text_init();

    if (!cd_init()) stop_with("NO DISC");
    u32 lba = 0, size = 0;
    if (!cd_find_file("SYSTEM.CNF", &lba, &size) || size == 0 || !cd_read(lba, 1, sector))
        stop_with("NO SYSTEM.CNF ON THE DISC");
    char name[32];
    if (!boot_name((const char *)sector, size < 2048 ? size : 2048, name, sizeof name))
        stop_with("SYSTEM.CNF HAS NO BOOT LINE");
    if (!cd_find_file(name, &lba, &size) || !cd_read(lba, 1, sector)) stop_with("BOOT FILE NOT FOUND");

    static const char magic[] = "PS-X EXE";
    for (int i = 0; i < 8; ++i)
        if (sector[i] != (unsigned char)magic[i]) stop_with("BAD EXE HEADER");
    const u32 entry = le32(sector + 0x10), gp = le32(sector + 0x14);
    const u32 text_address = le32(sector + 0x18), text_size = le32(sector + 0x1C);
    const u32 stack_base = le32(sector + 0x30), stack_size = le32(sector + 0x34);
    const int text_fits = size >= 2048 && text_address >= USER_START && text_size > 0 && text_size % 2048 == 0 &&
                          text_size <= LOADER_START - text_address && text_size <= size - 2048;
    if (!text_fits || entry < text_address || entry >= text_address + text_size) stop_with("BAD EXE HEADER");
    if (!cd_read(lba + 1, text_size / 2048, (void *)text_address)) stop_with("DISC READ FAILED");

    const u32 stack = stack_base ? stack_base + stack_size : 0x801FFF00u;
    boot_jump(entry, stack, gp);
}
