// BIOS modules built from the user's retail dump (see psx_bios_module.h).
#include "psx_bios_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dirty_ram.h"
#include "fntrace.h"
#include "memory.h"
#include "plat_path.h"
#include "plat_proc.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "traps.h"

// The CRC identifies a dump. The first string names the cached module and is passed to the builder
// as its stem; the second is the label that psx_bios_module_known_id returns.
const PsxKnownBiosImage psx_known_bios_images[4] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 0x80000u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 0x80000u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 0x80000u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 0x80000u},
};

namespace {

PsxBiosModuleProgress s_progress = nullptr;
void *s_progress_ctx = nullptr;
char s_last_message[512] = {};
// One hour in milliseconds, the time a build may run before it is stopped.
int s_build_limit_ms = 60 * 60 * 1000;
u64 *s_frame_counter = nullptr;
PsxBiosModuleDebugSlots s_debug_slots{};
const void *(*s_runtime_table)() = nullptr;

// Caps what read_dump loads into memory at 8 MiB; match_profile later accepts exactly 512 KiB.
constexpr u64 kMaxDump = 0x800000;

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into the one shared buffer first and prints from it, so the log shows the same text, cut
// at 511 characters, that psx_bios_module_last_message returns until the next note.
void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_last_message, sizeof s_last_message, format, args);
    va_end(args);
    std::printf("psx_bios_module: %s\n", s_last_message);
    std::fflush(stdout);
}

void put(char *message, std::size_t size, const char *text) {
    if (!message || size == 0) return;
    // The text goes through "%s" so that a percent sign in a path stays literal; a text too long
    // for the buffer is cut and still terminated.
    std::snprintf(message, size, "%s", text);
}

u32 crc32_of(const unsigned char *data, std::size_t size) {
    static u32 table[256];
    // The initialiser of a function-local static runs once, even with several threads, so the
    // table is complete before the first lookup.
    static bool ready = [] {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    // This is the common reflected CRC-32, with all bits set at the start and inverted at the end;
    // the table entry for byte 1 is 0x77073096. The profile CRCs are compared with this form.
    u32 crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool read_dump(const char *path, u32 *crc, u64 *size) {
    if (!path) return false;
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        // Rejects an empty file, a failed ftell (-1) and anything above the cap before memory is
        // allocated. The outputs are written only after a complete read, so a caller must not use
        // them when the result is false.
        if (end > 0 && static_cast<u64>(end) <= kMaxDump && std::fseek(f, 0, SEEK_SET) == 0) {
            std::vector<unsigned char> bytes(static_cast<std::size_t>(end));
            if (std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size()) {
                *crc = crc32_of(bytes.data(), bytes.size());
                *size = bytes.size();
                ok = true;
            }
        }
    }
    std::fclose(f);
    return ok;
}

const PsxKnownBiosImage *match_profile(u32 crc, u64 size) {
    if (size != 0x80000) return nullptr;
    for (const PsxKnownBiosImage &p : psx_known_bios_images)
        if (p.crc32 == crc) return &p;
    return nullptr;
}

bool is_regular(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Toolchain {
    std::string folder, python, script, translator, tcc, gcc;
    bool have_tcc = false;
    bool use_gcc = false;
};

// Fills in the paths and tells whether a build can start: the Python interpreter, script and
// translator must all exist, plus at least one C compiler. The paths are set before the checks, so
// a filled Toolchain alone doesn't mean success.
bool probe(const char *exe_dir, Toolchain *t) {
    if (!exe_dir || !*exe_dir) return false;
    t->folder = std::string(exe_dir) + "/overlay_toolchain";
    t->python = t->folder + "/python/python";
    t->script = t->folder + "/bios_module_build.py";
    t->translator = t->folder + "/vexilcast-bios";
    t->tcc = t->folder + "/tcc/tcc";
    if (!is_regular(t->python) || !is_regular(t->script) || !is_regular(t->translator)) return false;
    t->have_tcc = is_regular(t->tcc);
    // Only the first line counts, and it must name an existing regular file once trailing line
    // ends and spaces are removed. Otherwise gcc stays empty and tcc is the remaining choice.
    if (FILE *f = std::fopen((t->folder + "/compiler.txt").c_str(), "r")) {
        char line[1100] = {};
        if (std::fgets(line, sizeof line, f)) {
            std::string s = line;
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
            if (!s.empty() && is_regular(s)) t->gcc = s;
        }
        std::fclose(f);
    }
    // A C compiler of the toolchain found on PATH by the overlay compiler also
    // counts; that compiler is not part of this build, so only compiler.txt does.
    t->use_gcc = !t->gcc.empty();
    return t->use_gcc || t->have_tcc;
}

// The module's four exports.
using AbiFn = u32 (*)();
using HashFn = u32 (*)();
using InitFn = int (*)(const void *runtime_table, const PsxBiosModuleCallbacks *bios_table);
using BackendFn = PsxBiosBackend *(*)();

// The body of a load; the reason without the caller's buffer.
PsxBiosBackend *load_module(const char *path, std::string *why) {
    if (!path || !*path || !is_regular(path)) {
        *why = "module file missing";
        return nullptr;
    }
    int fd = -1;
    if (!plat_safe_library_fd(path, &fd, why)) return nullptr;
    std::string dl_error;
    void *library = plat_dl_open_fd(fd, &dl_error);
    if (!library) {
        close(fd);
        *why = "LoadLibrary failed (" + dl_error + ")";
        return nullptr;
    }
    // The loader knows the library by its fd name; a module stays loaded, so
    // its fd stays open too, or the next module would reuse the name and be
    // mistaken for this one.
    auto fail = [&](std::string text) -> PsxBiosBackend * {
        // From here on a rejected module must give up both the library and its descriptor, in that
        // order; the two earlier exits have less to release.
        plat_dl_close(library);
        close(fd);
        *why = std::move(text);
        return nullptr;
    };
    auto abi = reinterpret_cast<AbiFn>(plat_dl_symbol(library, "psx_bios_module_abi"));
    auto hash = reinterpret_cast<HashFn>(plat_dl_symbol(library, "psx_bios_module_codegen_hash"));
    auto init = reinterpret_cast<InitFn>(plat_dl_symbol(library, "psx_bios_module_init"));
    auto backend_fn = reinterpret_cast<BackendFn>(plat_dl_symbol(library, "psx_bios_module_backend"));
    // All four exports are resolved before one is called, so a library of another kind is turned
    // away without running any of these functions.
    if (!abi || !hash || !init || !backend_fn) return fail("not a BIOS module (exports missing)");
    char text[128];
    // Both tags are compared before init, so a module built for another table layout doesn't
    // receive the callback table.
    if (const u32 tag = abi(); tag != PSX_BIOS_MODULE_ABI) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", tag, PSX_BIOS_MODULE_ABI);
        return fail(text);
    }
    if (const u32 h = hash(); h != PSX_BIOS_MODULE_CODEGEN_HASH) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", h, PSX_BIOS_MODULE_CODEGEN_HASH);
        return fail(text);
    }
    // Static so that a pointer the module keeps stays valid after this call. A later load refills
    // the same table, which modules loaded earlier would see too.
    static PsxBiosModuleCallbacks table;
    psx_bios_module_fill_callbacks(&table);
    if (!init(s_runtime_table ? s_runtime_table() : nullptr, &table)) return fail("module init refused the callback tables");
    PsxBiosBackend *backend = backend_fn();
    // These are the parts that activation and the two dispatch entry points depend on; kernel
    // bodies and patch ranges may be absent.
    if (!backend || !backend->image || !backend->dispatch || !backend->dispatch_call)
        return fail("module descriptor incomplete");
    for (u32 i = 0, n = psx_bios_registry_seeded_count(); i < n; ++i)
        if (psx_bios_registry[i] == backend) {
            // The same library loaded again: it already holds a name and a descriptor.
            plat_dl_close(library);
            close(fd);
            return backend;
        }
    // The backend and its image were checked above, so a full registry is the one reason left for
    // a refusal.
    if (!psx_bios_register(backend)) return fail("backend registry full");
    const char *id = backend->image->image_id ? backend->image->image_id : "?";
    note("loaded %s (%s, CRC %08X)", path, id, backend->image->crc32);
    return backend;
}

// Lines of builder output: cut at a line feed or after 1023 characters.
struct LineSplitter {
    // Holds an unfinished line between feeds, because a read from the pipe can end in the middle
    // of one.
    std::string line;
    void feed(const char *data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                flush();
                continue;
            }
            line.push_back(data[i]);
            // A run of 2500 characters without a line feed is reported as 1023, 1023 and then the
            // remaining 454. If a line feed follows right after a cut, the empty line is dropped
            // by psx_bios_module_report_line.
            if (line.size() >= 1023) flush();
        }
    }
    void flush() {
        psx_bios_module_report_line(line.c_str());
        line.clear();
    }
};

// For the log only; the child gets the argument vector itself, so this quoting doesn't affect what
// runs.
std::string display_command(const std::vector<std::string> &argv) {
    std::string out;
    for (const std::string &a : argv) {
        if (!out.empty()) out.push_back(' ');
        out += a.find_first_of(" \t'\"") == std::string::npos ? a : "'" + a + "'";
    }
    return out;
}

// 0 with the child's exit code in *code; a message when it ran too long.
bool run_builder(const std::vector<std::string> &argv, int *code, std::string *why) {
    PlatChild child;
    std::string error;
    // A child that could not be started counts as finished with code -1, so the caller reports it
    // like a failing exit.
    if (!plat_spawn_piped(argv, &child, &error)) {
        *code = -1;
        return true;
    }
    LineSplitter lines;
    // Output is echoed to the host's own log and, at the same time, split into lines that drive
    // the progress display.
    const int status = plat_child_finish(&child, s_build_limit_ms, [&](const char *bytes, std::size_t size) {
        std::fwrite(bytes, 1, size, stdout);
        lines.feed(bytes, size);
    });
    // The last line may come without a line feed and would otherwise go unreported.
    if (!lines.line.empty()) lines.flush();
    std::fflush(stdout);
    // The status -2 stands for the time limit; other values are passed on as the exit code.
    if (status != -2) {
        *code = status;
        return true;
    }
    char text[160];
    std::snprintf(text, sizeof text, "bios_module_build.py still running after the %d ms limit (stopped)",
                  s_build_limit_ms);
    *why = text;
    return false;
}

// The module's slot holds this fixed function, which looks up the hook on each call. A hook
// installed or removed after the module was loaded therefore takes effect, and without one the
// answer is 0.
int trampoline_dirty_ram_dispatch(CPUState *ctx, u32 address, u32 stop) {
    return g_psx_hooks.dirty_ram_dispatch ? g_psx_hooks.dirty_ram_dispatch(ctx, address, stop) : 0;
}

int trampoline_mod_dispatch(CPUState *ctx, u32 address) {
    return g_psx_hooks.mod_dispatch_guest_function ? g_psx_hooks.mod_dispatch_guest_function(ctx, address) : 0;
}

// Turns a function pointer into the plain pointer a slot holds, a cast that POSIX systems support.
// A null function pointer gives a null slot.
template <typename F>
void *fn(F f) {
    return reinterpret_cast<void *>(f);
}

}  // namespace

void psx_bios_module_set_progress(PsxBiosModuleProgress f, void *ctx) {
    s_progress = f;
    s_progress_ctx = f ? ctx : nullptr;
}

const char *psx_bios_module_last_message() { return s_last_message; }

// The pointer is copied into a slot when a module is loaded, so it has to be set before the load.
void psx_bios_module_set_frame_counter(u64 *counter) { s_frame_counter = counter; }

// Keeps a copy, so the caller's structure may go away; null clears the slots. Like the frame
// counter, the values count at load time.
void psx_bios_module_set_debug_slots(const PsxBiosModuleDebugSlots *slots) {
    s_debug_slots = slots ? *slots : PsxBiosModuleDebugSlots{};
}

const PsxBiosModuleDebugSlots &psx_bios_module_debug_slots() { return s_debug_slots; }

void psx_bios_module_set_runtime_table(const void *(*source)()) { s_runtime_table = source; }

// Zero and negative limits become 1 ms, so a limit is in force whatever is passed.
void psx_bios_module_set_build_limit_ms(int ms) { s_build_limit_ms = ms > 0 ? ms : 1; }

int psx_bios_module_supported(const char *exe_dir) {
    Toolchain t;
    // Says whether a build could be started at all; no dump is looked at here.
    return psx_bios_bundled() && exe_dir && *exe_dir && probe(exe_dir, &t) ? 1 : 0;
}

const char *psx_bios_module_known_id(u32 crc32, u64 size) {
    const PsxKnownBiosImage *p = match_profile(crc32, size);
    return p ? p->label : nullptr;
}

namespace {

// The module's file in the cache beside the executable, whole.
std::string cache_path_text(const char *exe_dir, const char *profile_id, u32 crc32) {
    char tail[160];
    // The format, codegen hash and flavor are part of the folder, so a host with a different hash
    // looks elsewhere and doesn't pick up older modules. For SCPH1001 the name ends in
    // /SCPH1001_37157331.so.
    std::snprintf(tail, sizeof tail, "/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", PSX_NATIVE_PLATFORM_TAG,
                  PSX_BIOS_MODULE_FORMAT, PSX_BIOS_MODULE_CODEGEN_HASH, PSX_BIOS_MODULE_FLAVOR, profile_id, crc32);
    return std::string(exe_dir) + tail;
}

}  // namespace

int psx_bios_module_cache_path(const char *exe_dir, const char *profile_id, u32 crc32, char *buffer,
                               std::size_t buffer_size) {
    if (!exe_dir || !profile_id || !buffer || buffer_size == 0) return 0;
    // Emptied first, so a path that plat_path_problem rejects leaves an empty string and not old
    // contents.
    buffer[0] = '\0';
    const std::string path = cache_path_text(exe_dir, profile_id, crc32);
    return plat_path_problem(path).empty() && plat_path_copy(buffer, buffer_size, path) ? 1 : 0;
}

void psx_bios_module_fill_callbacks(PsxBiosModuleCallbacks *table) {
    // Slots without an assignment below stay null. The index is the contract with the module:
    // moving an entry changes what already built modules call through that slot.
    std::memset(table, 0, sizeof *table);
    table->size = sizeof *table;
    void **s = table->slots;
    s[0] = fn(&psx_arith_overflow);
    s[1] = fn(&psx_break);
    s[2] = fn(&psx_unaligned_access);
    s[3] = fn(&psx_rfe_escape_check);
    s[4] = fn(&trampoline_dirty_ram_dispatch);
    s[5] = fn(&dirty_ram_is_dirty);
    s[6] = fn(&dirty_ram_text_native_ok);
    s[7] = fn(&psx_kernel_bless_dispatchable);
    s[8] = fn(&psx_game_address_in_text);
    s[9] = fn(&fntrace_is_game_started);
    s[10] = fn(&fntrace_record);
    s[11] = fn(s_debug_slots.trace_dispatch);
    s[12] = fn(s_debug_slots.log_probe);
    s[13] = fn(s_debug_slots.segment_miss_record);
    // Most slots from here on hold the address of a host variable, so the module sees its current
    // value and not a copy. Slot 20 is the counter pointer as it was set, possibly null, and slot
    // 22 is a function again.
    s[14] = &g_psx_bios_hle_hook;
    s[15] = &g_psx_dispatch_depth;
    s[16] = &g_dispatch_static_hits;
    s[17] = &g_debug_current_func_addr;
    s[18] = &g_psx_bail_flattened;
    s[19] = &g_psx_ram_mask;
    s[20] = s_frame_counter;
    s[21] = &g_psx_mod_guest_functions;
    s[22] = fn(&trampoline_mod_dispatch);
}

PsxBiosBackend *psx_bios_module_load(const char *path, char *message, std::size_t message_size) {
    std::string why;
    PsxBiosBackend *b = load_module(path, &why);
    // The message is written only on failure; after a success the buffer keeps what it held.
    if (!b) put(message, message_size, why.c_str());
    return b;
}

// Reads and checksums the whole dump each time. It tests only that the file exists, so
// psx_bios_module_acquire may still reject a module reported as cached.
int psx_bios_module_is_cached(const char *dump_path, const char *exe_dir) {
    u32 crc = 0;
    u64 size = 0;
    if (!exe_dir || !read_dump(dump_path, &crc, &size)) return 0;
    const PsxKnownBiosImage *p = match_profile(crc, size);
    if (!p) return 0;
    const std::string path = cache_path_text(exe_dir, p->id, crc);
    return plat_path_problem(path).empty() && is_regular(path.c_str()) ? 1 : 0;
}

void psx_bios_module_report_line(const char *line) {
    while (*line == ' ') ++line;
    // Blank lines and lines that mention this opcode are not shown as progress.
    if (!*line || std::strstr(line, "opcode 0x2F")) return;
    struct Prefix {
        const char *prefix;
        float fraction;
        const char *shown;
    };
    // The first prefix that fits sets the fraction and the text; a null text shows the builder's
    // own line, as for "dump:". Lines that fit no prefix are passed on with the fraction -1, which
    // marks a message without a position.
    static const Prefix prefixes[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"self-check:", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    float fraction = -1.0f;
    const char *shown = nullptr;
    for (const Prefix &p : prefixes)
        if (std::strncmp(line, p.prefix, std::strlen(p.prefix)) == 0) {
            fraction = p.fraction;
            shown = p.shown;
            break;
        }
    if (!s_progress) return;
    std::string text = shown ? shown : line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    // At most 199 bytes reach the callback, whose text is valid only during the call.
    if (text.size() > 199) text.resize(199);
    s_progress(s_progress_ctx, fraction, text.c_str());
}

std::vector<std::string> psx_bios_module_build_argv(const char *exe_dir, const char *dump_path,
                                                    const char *profile_id, const char *cache_path) {
    Toolchain t;
    // An empty vector means that the toolchain is incomplete.
    if (!probe(exe_dir, &t)) return {};
    std::vector<std::string> argv = {t.python,   t.script,        "--dump",    dump_path, "--toolchain",
                                     t.folder,   "--stem",        profile_id,  "--out",   cache_path,
                                     "--platform", PSX_NATIVE_PLATFORM_TAG, "--compiler", t.use_gcc ? "gcc" : "tcc"};
    // The compiler's path follows its name: a tcc build ends in "--compiler tcc --tcc" and the
    // path, a gcc build in the matching gcc pair.
    if (!t.use_gcc) {
        argv.insert(argv.end(), {"--tcc", t.tcc});
    } else if (!t.gcc.empty()) {
        argv.insert(argv.end(), {"--gcc", t.gcc});
    }
    return argv;
}

// Tries the cheap sources first: a backend already registered, then the cached module, then a
// build if allow_build permits it. The result is registered but not activated, and each null
// return leaves its reason in message.
PsxBiosBackend *psx_bios_module_acquire(const char *dump_path, const char *exe_dir, int allow_build, char *message,
                                        std::size_t message_size) {
    auto fail = [&](const char *text) -> PsxBiosBackend * {
        put(message, message_size, text);
        return nullptr;
    };
    if (!psx_bios_bundled()) return fail("no bundled backend (setup host)");
    u32 crc = 0;
    u64 size = 0;
    if (!read_dump(dump_path, &crc, &size)) return fail("cannot read the BIOS file");
    const PsxKnownBiosImage *profile = match_profile(crc, size);
    if (!profile) return fail("no shipped profile matches this image (size/CRC)");
    // Matches by content and not by file name, so a renamed copy of a dump finds the backend that
    // is already there. This also works without an executable folder.
    for (u32 i = 0, n = psx_bios_registry_seeded_count(); i < n; ++i) {
        PsxBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->crc32 == crc && b->image->size == 0x80000) return b;
    }
    if (!exe_dir) return fail("no executable folder");
    const std::string cache_text = cache_path_text(exe_dir, profile->id, crc);
    if (const std::string problem = plat_path_problem(cache_text); !problem.empty())
        return fail((cache_text + ": the module's cache path is " + problem).c_str());
    const char *cache = cache_text.c_str();
    // The access test also catches something at this path that isn't a regular file; load_module
    // then refuses it and the unlink below tries to clear it away.
    if (is_regular(cache) || access(cache, F_OK) == 0) {
        std::string why;
        if (PsxBiosBackend *b = load_module(cache, &why)) return b;
        if (why.size() > 255) why.resize(255);
        note("cached module %s rejected: %s (rebuilding)", cache, why.c_str());
        // A rejected module is removed even when building is not allowed; that call then ends with
        // "not built yet".
        unlink(cache);
    }
    if (!allow_build) return fail("not built yet");
    Toolchain t;
    if (!exe_dir || !*exe_dir || !probe(exe_dir, &t))
        return fail("no overlay toolchain beside the executable (or no compiler)");
    // Creates each parent folder in turn: /a/cache/m.so needs /a and then /a/cache. Starting at 1
    // skips the root slash, and results are ignored because folders that already exist are the
    // normal case.
    for (std::size_t i = 1; i < cache_text.size(); ++i)
        if (cache_text[i] == '/') mkdir(cache_text.substr(0, i).c_str(), 0755);
    const std::vector<std::string> argv = psx_bios_module_build_argv(exe_dir, dump_path, profile->id, cache);
    std::size_t total = 0;
    // The extra 3 covers the separating space and the two quotes that display_command may add to
    // an argument.
    for (const std::string &a : argv) total += a.size() + 3;
    if (total > 6142) return fail("build command too long");
    note("building %s backend from %s with %s (one-time; this can take a while)", profile->id, dump_path,
         t.use_gcc ? "gcc" : "tcc");
    // Below the 0.05 of the builder's first stage, so the progress starts low and moves forward.
    if (s_progress) s_progress(s_progress_ctx, 0.02f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", display_command(argv).c_str());
    // Flushed before the child starts, so the command appears in the log ahead of the builder's
    // output.
    std::fflush(stdout);
    int code = -1;
    std::string why;
    if (!run_builder(argv, &code, &why)) return fail(why.c_str());
    if (code != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", code);
        return fail(text);
    }
    // An exit code of 0 is not taken as proof; the file must be there as well.
    if (!is_regular(cache)) return fail("builder reported success but wrote no module");
    // A new module goes through the same checks as a cached one. If it is rejected the file stays,
    // and the next acquire rejects it again, removes it and can rebuild.
    if (PsxBiosBackend *b = load_module(cache, &why)) return b;
    char text[320];
    std::snprintf(text, sizeof text, "freshly built module rejected: %s", why.c_str());
    return fail(text);
}
