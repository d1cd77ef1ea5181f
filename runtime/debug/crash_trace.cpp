/*
 * Builds a JSON crash report in one static buffer and publishes it as a file, on faults, aborts,
 * fatal halts and normal exit. Each section collects its pieces in a ReportAppend and commits them
 * whole or not at all; psx_crash_trace_dump runs the sections in order and writes the file twice,
 * before and after the risky stack walk. The installed handlers enter it with a reason and, for
 * faults, the machine context. Stop signals only raise a request, which the program's loops or a
 * watcher thread turn into an exit. The report state is shared and unlocked.
 */
#include "crash_trace.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "atomic_file.h"
#include "cpu_state.h"
#include "debug_dispatch_rings.h"
#include "debug_recorders.h"
#include "debug_server.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_probes.h"
#include "freeze_heartbeat.h"
#include "memory.h"
#include "overlay_loader.h"
#include "plat_quit.h"
#include "plat_thread.h"
#include "psx_dispatch.h"
#include "psx_fatal.h"
#include "psx_memory.h"

// Non-null once a fatal report has been written or begun; atexit_handler then stays silent so that
// the exit report does not replace it.
const char *volatile g_psx_fatal_reason = nullptr;

namespace {

// Points at the caller's text without copying it, so that text must live until the process ends.
const char *volatile s_exit_origin = "unknown";
volatile sig_atomic_t s_halted = 0;
// Set while psx_crash_trace_dump runs. The fault and abort handlers test it, so a fault inside the
// dump can't start a second one over the same buffer.
volatile sig_atomic_t s_dump_active = 0;
bool s_handlers_installed = false;
// Static because g_psx_fatal_reason keeps pointing here after the abort handler has filled it.
char s_abort_reason[64];
const char *s_build_text = "unknown";
// The three callbacks are optional; each use tests for null first.
int (*s_resimulating)() = nullptr;
void (*s_orderly_exit)(int) = nullptr;
void (*s_walk_hook)() = nullptr;
// The stop-signal handler writes to end 1 and the watcher reads end 0. Both are -1 until the pipe
// exists.
int s_wake_pipe[2] = {-1, -1};

// ---- Appends into the report buffer ----

char s_report[CRASH_REPORT_BYTES];
// Length of the accepted text. After each commit the byte at this position is the terminator.
std::size_t s_report_length = 0;
// The section buffers are static because the fault handler runs on a 64 KiB alternate stack, where
// the 1 MiB one could not fit.
char s_site_section[8192];
char s_stack_profile_section[24576];
char s_xprobe_section[1u << 20];
char s_ce_section[49152];

// One append: pieces are added after the accepted text and kept only when
// all of them fit, so the buffer never holds half a line.
struct ReportAppend {
    // Private write position; text past s_report_length does not count until commit moves the
    // length up to it.
    std::size_t at;
    bool full = false;

    // Starts at the accepted end, so a second append opened before the first commits would write
    // over the same bytes. Finish one before starting the next.
    ReportAppend() : at(s_report_length) {}
    ReportAppend &text(const char *piece) {
        for (; piece && *piece && !full; ++piece) put(*piece);
        return *this;
    }
    ReportAppend &put(char c) {
        // Keeps the last byte free for the terminator. Once full, the position no longer moves, so
        // all later pieces are refused as well.
        if (at + 1 >= CRASH_REPORT_BYTES) full = true;
        else s_report[at++] = c;
        return *this;
    }
    ReportAppend &dec(unsigned long long value) {
        // A 64-bit value has at most 20 decimal digits, collected lowest first and put out in
        // reverse.
        char digits[24];
        int n = 0;
        // The body runs once before the test, so 0 is written as "0" rather than as nothing.
        do digits[n++] = char('0' + value % 10);
        while ((value /= 10) != 0);
        while (n) put(digits[--n]);
        return *this;
    }
    ReportAppend &sdec(long long value) {
        // Negating as unsigned also covers the lowest long long, whose positive counterpart does
        // not fit the signed type.
        if (value < 0) return put('-').dec(0ull - static_cast<unsigned long long>(value));
        return dec(static_cast<unsigned long long>(value));
    }
    // "0x%08X"
    ReportAppend &hex8(u32 value) {
        text("0x");
        for (int shift = 28; shift >= 0; shift -= 4) put("0123456789ABCDEF"[(value >> shift) & 15]);
        return *this;
    }
    // "0x%llX"
    ReportAppend &hex(unsigned long long value) {
        text("0x");
        // Skips leading zero digits but stops at the last one: 0x1F0 is written as 0x1F0 and zero
        // as 0x0.
        int shift = 60;
        while (shift > 0 && ((value >> shift) & 15) == 0) shift -= 4;
        for (; shift >= 0; shift -= 4) put("0123456789ABCDEF"[(value >> shift) & 15]);
        return *this;
    }
    ReportAppend &quoted_hex8(u32 value) { return put('"').hex8(value).put('"'); }
    // Quote and backslash escaped, control characters dropped, cut so the
    // escaped form stays within limit bytes.
    ReportAppend &escaped(const char *value, std::size_t limit, bool controls_as_blanks = false) {
        // Counts bytes of the escaped form, not of the input, since that is what limit bounds.
        std::size_t used = 0;
        for (; value && *value; ++value) {
            char c = *value;
            if (static_cast<unsigned char>(c) < 0x20) {
                if (!controls_as_blanks) continue;
                c = ' ';
            }
            const std::size_t size = c == '"' || c == '\\' ? 2 : 1;
            // An escape pair goes in whole or not at all. With limit 3, the text ab\" ends after
            // ab, because the quote would need bytes 3 and 4.
            if (used + size > limit) break;
            if (size == 2) put('\\');
            put(c);
            used += size;
        }
        return *this;
    }
    ReportAppend &bytes_hex(const u8 *data, int count) {
        for (int i = 0; i < count; ++i) put("0123456789abcdef"[data[i] >> 4]).put("0123456789abcdef"[data[i] & 15]);
        return *this;
    }
    // Accepts the pieces, or drops them all when they did not fit.
    void commit() {
        // When something did not fit, the length stays put and the terminator below cuts the
        // partial text off again.
        if (!full) s_report_length = at;
        s_report[s_report_length] = '\0';
    }
};

// A whole line of fixed text.
void report_line(const char *text) {
    ReportAppend a;
    a.text(text).put('\n');
    a.commit();
}

// ---- The file ----

// Through the writers' own publish (no heap, signal-safe): a temporary file
// beside the report, fsynced and renamed over it, so a reader (or a crash
// mid-write) sees the old report or the new one, never half, and the next
// start sweeps a temporary a killed run left.
void write_report(std::size_t length) {
    // Publishes the first length bytes of the report buffer. A failure is ignored, as a dying
    // process has nowhere better to go.
    const PlatFilePart part{s_report, length};
    (void)psx::publish_in_folder(AT_FDCWD, CRASH_REPORT_FILE, &part, 1);
}

// ---- Guest peeks ----

void peek_member(const char *name, u32 address, int length, bool first = false) {
    u8 bytes[64];
    // The length is capped by the local buffer, and got may be smaller still: an unreadable
    // address yields len 0 and an empty hex string, which keeps the JSON valid.
    const int got = crash_peek_guest(address, bytes, length > 64 ? 64 : length);
    ReportAppend a;
    if (!first) a.put(',');
    a.put('"').text(name).text("\":{\"addr\":").quoted_hex8(address).text(",\"len\":").sdec(got);
    a.text(",\"hex\":\"").bytes_hex(bytes, got).text("\"}");
    a.commit();
}

// ---- Host memory: /proc/self/maps read at dump time ----

char s_maps[1u << 18];
// Bounds the text find_region searches. It is a snapshot from the latest read_maps, so mappings
// made afterwards are not seen.
std::size_t s_maps_length = 0;

// Uses raw open and read rather than stdio, because it also runs inside signal handlers.
void read_maps() {
    s_maps_length = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The file arrives in pieces, so reading goes on until end, error or a full buffer, with one
    // byte kept for the terminator.
    while (s_maps_length < sizeof s_maps - 1) {
        const ssize_t got = ::read(fd, s_maps + s_maps_length, sizeof s_maps - 1 - s_maps_length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        s_maps_length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // A cut last line is dropped.
    while (s_maps_length && s_maps[s_maps_length - 1] != '\n') --s_maps_length;
    s_maps[s_maps_length] = '\0';
}

// hi is the first address past the mapping. file tells a mapping backed by a path from an
// anonymous or named special one.
struct MapsRegion {
    u64 lo = 0, hi = 0;
    bool readable = false, executable = false, file = false;
};

// Reads lower-case hex digits, as the maps file prints them, and leaves at on the first other
// character so the caller can continue from there.
u64 maps_hex(const char *&at) {
    u64 value = 0;
    for (;; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9') value = value * 16 + u64(c - '0');
        else if (c >= 'a' && c <= 'f') value = value * 16 + u64(c - 'a' + 10);
        else break;
    }
    return value;
}

// Scans the lines in order and fills out only on a hit. For a line starting 00400000-00452000
// r-xp, address 0x451FFF matches and 0x452000 does not.
bool find_region(u64 address, MapsRegion *out) {
    const char *at = s_maps;
    const char *end = s_maps + s_maps_length;
    while (at < end) {
        const char *line_end = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)));
        if (!line_end) break;
        MapsRegion region;
        region.lo = maps_hex(at);
        if (*at == '-') ++at;
        region.hi = maps_hex(at);
        if (address >= region.lo && address < region.hi) {
            if (*at == ' ') ++at;
            // The permission column has the fixed form rwxp, so its first letter tells readable
            // and its third executable.
            region.readable = at[0] == 'r';
            region.executable = at[2] == 'x';
            // The path column starts with '/' for a file mapping.
            for (const char *c = at; c < line_end; ++c)
                if (*c == '/') {
                    region.file = true;
                    break;
                }
            *out = region;
            return true;
        }
        at = line_end + 1;
    }
    return false;
}

// Returns a pointer into path itself, just past the last slash; a null path gives "?".
const char *module_file_name(const char *path) {
    const char *name = path;
    for (const char *c = path; c && *c; ++c)
        if (*c == '/') name = c + 1;
    return name ? name : "?";
}

// ---- The program's own image: base and .text, found at install ----

u64 s_image_base = 0;
u64 s_text_lo = 0, s_text_hi = 0;  // relative to the base; 0 when not found

// Callback for dl_iterate_phdr. It finds the lowest loadable segment, rounded down to a 4 KiB
// page, and ends the iteration by returning nonzero.
int note_first_image(struct dl_phdr_info *info, size_t, void *) {
    u64 lowest = ~0ull;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr & ~0xFFFull;
    // For a position-independent program the load bias carries the base and lowest is usually 0;
    // for a fixed one the bias is 0 and lowest is the base.
    s_image_base = info->dlpi_addr + (lowest == ~0ull ? 0 : lowest);
    s_text_lo = lowest == ~0ull ? 0 : lowest;  // the bias of section addresses below
    return 1;  // the first object is the executable
}

// .text from the executable's section headers.
bool s_image_known = false;

void find_text_section() {
    // Set before the work, so a failed search is not repeated on each dump. The text bounds then
    // stay 0 and the native stack walk finds no frames.
    s_image_known = true;
    dl_iterate_phdr(note_first_image, nullptr);
    // The callback passed the lowest segment address through s_text_lo; it is taken out here
    // before both bounds are cleared.
    const u64 first_load = s_text_lo;
    s_text_lo = s_text_hi = 0;
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    Elf64_Ehdr header;
    // The header is checked before its offsets are used: 64-bit ELF, the expected section entry
    // size, a name table index in range and fewer than 4096 sections.
    if (::pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shnum > 0 &&
        header.e_shstrndx < header.e_shnum && header.e_shnum < 4096) {
        Elf64_Shdr names;
        // This section holds the names; each section header stores only an offset into it.
        if (::pread(fd, &names, sizeof names, off_t(header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr))) ==
            ssize_t(sizeof names)) {
            for (int i = 0; i < header.e_shnum; ++i) {
                Elf64_Shdr section;
                if (::pread(fd, &section, sizeof section, off_t(header.e_shoff + u64(i) * sizeof section)) != ssize_t(sizeof section))
                    break;
                char name[8] = {};
                // Six bytes take in the terminator, so .text matches but a longer name such as
                // .text.hot does not.
                if (::pread(fd, name, 6, off_t(names.sh_offset + section.sh_name)) != 6) continue;
                if (std::memcmp(name, ".text", 6) == 0 && section.sh_addr >= first_load) {
                    // Stored relative to the image base: with a first segment at 0x400000, a
                    // section at 0x401000 gives 0x1000.
                    s_text_lo = section.sh_addr - first_load;
                    s_text_hi = s_text_lo + section.sh_size;
                    break;
                }
            }
        }
    }
    ::close(fd);
}

// A stack slot read as it is: the scans cross other frames' padding, which
// the address sanitizer would take for an overflow.
__attribute__((no_sanitize("address"))) u64 raw_slot(u64 address) { return *reinterpret_cast<const u64 *>(address); }

// ---- Threads ----

u64 s_main_stack_lo = 0, s_main_stack_hi = 0;

// Gives the calling thread's stack as lo up to, but not including, hi. Both are 0 when it can't be
// found, which callers treat as nothing to walk.
void thread_stack(u64 *lo, u64 *hi) {
    *lo = *hi = 0;
    // Thread id equal to process id marks the main thread. Its bounds come from install time,
    // because pthread_getattr_np is not async-signal-safe.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid() && s_main_stack_hi) {
        *lo = s_main_stack_lo;
        *hi = s_main_stack_hi;
        return;
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) {
        *lo = reinterpret_cast<u64>(address);
        *hi = *lo + size;
    }
    pthread_attr_destroy(&attr);
}

// ---- Sections ----

void header_section(const char *reason) {
    // Null and empty reasons share one placeholder, so the field is never blank.
    const char *shown = reason && reason[0] ? reason : "(unknown)";
    ReportAppend a;
    a.text("{\n  \"reason\": \"").escaped(shown, 383).text("\",\n");
    a.text("  \"exit_origin\": \"").escaped(s_exit_origin, 383).text("\",\n");
    // Nothing compiles on demand in this build, so it can never degrade.
    a.text("  \"autocompile_degraded\": 0,\n  \"autocompile_degraded_reason\": \"\",\n");
    a.text("  \"build\": \"").escaped(s_build_text, 383).text("\",\n");
    a.text("  \"timestamp\": \"");
    const long long now = static_cast<long long>(std::time(nullptr));
    if (now >= 0) {
        // Civil date from days since 1970 (no gmtime: not safe in a handler).
        long long days = now / 86400, seconds = now % 86400;
        // Shifts the count to start on the first of March of year 0, which puts the leap day at
        // the end of a year. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10.
        days += 719468;
        const long long era = days / 146097, doe = days - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        // The year starts in March, so mp 0 is March and 10 is January. For doy 306 that gives day
        // 1 and month 1.
        const long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
        // January and February belong to the next calendar year: 369 + 1600 + 1 = 1970 for day 0.
        const long long year = yoe + era * 400 + (month <= 2);
        // Writes exactly two digits and needs a value from 0 to 99, as the fields below are.
        auto two = [&](long long v) { a.put(char('0' + v / 10)).put(char('0' + v % 10)); };
        a.sdec(year).put('-');
        two(month);
        a.put('-');
        two(day);
        a.put('T');
        two(seconds / 3600);
        a.put(':');
        two(seconds / 60 % 60);
        a.put(':');
        two(seconds % 60);
        a.put('Z');
    }
    a.text("\",\n");
    a.text("  \"frame\": ").dec(debug_server_frame()).text(",\n");
    a.text("  \"dispatch_depth\": ").sdec(g_psx_dispatch_depth).text(",\n");
    a.text("  \"last_func_addr\": ").quoted_hex8(g_debug_current_func_addr).text(",\n");
    a.text("  \"last_store_pc\": ").quoted_hex8(g_debug_last_store_pc).text(",\n");
    // Committed apart from the interpreter part, so a section that does not fit drops only itself.
    a.commit();

    DirtyRamDispatchStats stats{};
    dirty_ram_dispatch_stats(&stats);
    DirtyRamRefusal refusal{};
    dirty_ram_last_refusal(&refusal);
    ReportAppend b;
    b.text("  \"interp_unsupported\": {\n");
    b.text("    \"midblock_count\": ").dec(stats.unsupported_midblock).text(",\n");
    b.text("    \"pc\": ").quoted_hex8(refusal.pc).text(",\n");
    b.text("    \"insn\": ").quoted_hex8(refusal.insn).text(",\n");
    // The interpreter's text goes in escaped, like every other text here.
    b.text("    \"reason\": \"").escaped(refusal.reason ? refusal.reason : "(none)", 383).text("\",\n");
    b.text("    \"block_entry\": ").quoted_hex8(refusal.entry).text(",\n");
    b.text("    \"entry_ra\": ").quoted_hex8(refusal.ra).text(",\n");
    b.text("    \"entry_sp\": ").quoted_hex8(refusal.sp).text(",\n");
    b.text("    \"insns_into_block\": ").dec(u32(refusal.instructions)).text("\n  },\n");
    b.commit();
}

void fault_section(const CrashFault &fault) {
    const auto *context = static_cast<const ucontext_t *>(fault.context);
    // These stay 0 when there is no context or the processor is not x86-64; the fields are then
    // written as 0x0.
    u64 rip = 0, rsp = 0, rax = 0, rcx = 0, rdx = 0, r8 = 0, r9 = 0, err = 0;
#if defined(__x86_64__)
    if (context) {
        const greg_t *g = context->uc_mcontext.gregs;
        rip = u64(g[REG_RIP]), rsp = u64(g[REG_RSP]), rax = u64(g[REG_RAX]), rcx = u64(g[REG_RCX]);
        rdx = u64(g[REG_RDX]), r8 = u64(g[REG_R8]), r9 = u64(g[REG_R9]), err = u64(g[REG_ERR]);
    }
#endif
    // Only these two signals describe a bad memory access, so the others report access "?" and
    // fault address 0.
    const bool memory_fault = fault.signal == SIGSEGV || fault.signal == SIGBUS;
    // A signal sent by a process carries its sender in place of an address.
    const bool from_kernel = fault.info && fault.info->si_code > 0;
    const u64 fault_address = memory_fault && from_kernel ? reinterpret_cast<u64>(fault.info->si_addr) : 0;
    // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    const char *access = !memory_fault ? "?" : (err & 16) ? "execute" : (err & 2) ? "write" : "read";
    // Without an instruction pointer the kernel's fault address stands in; with neither it is 0
    // and the module lookup is skipped.
    const u64 address = rip ? rip : (from_kernel ? reinterpret_cast<u64>(fault.info->si_addr) : 0);
    u64 stack_lo = 0, stack_hi = 0;
    thread_stack(&stack_lo, &stack_hi);
    Dl_info module{};
    // The module and its base turn the address into an offset, which stays comparable between runs
    // when the load address changes.
    const bool known = address && dladdr(reinterpret_cast<void *>(address), &module) && module.dli_fname;
    const u64 module_base = known ? reinterpret_cast<u64>(module.dli_fbase) : 0;

    ReportAppend a;
    a.text("  \"seh\": {\n");
    a.text("    \"code\": ").quoted_hex8(u32(fault.signal)).text(",\n");
    a.text("    \"address\": \"").hex(address).text("\",\n");
    a.text("    \"access\": \"").text(access).text("\",\n");
    a.text("    \"fault_addr\": \"").hex(fault_address).text("\",\n");
    a.text("    \"rip\": \"").hex(rip).text("\",\n");
    a.text("    \"rsp\": \"").hex(rsp).text("\",\n");
    a.text("    \"stack_base\": \"").hex(stack_hi).text("\",\n");
    a.text("    \"stack_limit\": \"").hex(stack_lo).text("\",\n");
    a.text("    \"thread_id\": ").dec(u64(::syscall(SYS_gettid))).text(",\n");
    a.text("    \"registers\": {\"rax\":\"").hex(rax).text("\",\"rcx\":\"").hex(rcx).text("\",\"rdx\":\"").hex(rdx);
    a.text("\",\"r8\":\"").hex(r8).text("\",\"r9\":\"").hex(r9).text("\"},\n");
    a.text("    \"module\": \"").escaped(known ? module.dli_fname : "?", 519).text("\",\n");
    a.text("    \"module_base\": \"").hex(module_base).text("\",\n");
    a.text("    \"module_offset\": \"").hex(known ? address - module_base : 0).text("\",\n");
    a.text("    \"stack_scan\": [\n");
    a.commit();

    // Return addresses into executable file mappings, from the faulting stack upward.
    int entries = 0;
    MapsRegion region;
    bool have_region = false;
    // Looks at no more than 512 slots, or 4096 bytes, and lists at most 24 hits. The start is
    // rounded down to 8 bytes, and a stack pointer of 0 skips the scan.
    for (u64 slot = rsp & ~7ull, n = 0; rsp && n < 512 && entries < 24; slot += 8, ++n) {
        // The maps text is searched again only when the slot leaves the region found last, not for
        // each slot.
        if (!have_region || slot < region.lo || slot + 8 > region.hi) {
            // A slot is read only inside a mapping listed as readable, so running off the stack's
            // end stops the scan instead of faulting again.
            have_region = find_region(slot, &region) && region.readable;
            if (!have_region) break;
        }
        const u64 value = raw_slot(slot);
        MapsRegion code;
        // Keeps values that point into code loaded from a file. Small numbers are dropped first
        // because they can't be addresses and the lookup is slower.
        if (value <= 0xFFFF || !find_region(value, &code) || !code.executable || !code.file) continue;
        Dl_info owner{};
        if (!dladdr(reinterpret_cast<void *>(value), &owner) || !owner.dli_fname) continue;
        ReportAppend e;
        if (entries) e.text(",\n");
        e.text("      {\"module\": \"").escaped(module_file_name(owner.dli_fname), 519).text("\", \"offset\": \"");
        e.hex(value - reinterpret_cast<u64>(owner.dli_fbase)).text("\"}");
        e.commit();
        ++entries;
    }
    // Entries are separated by comma and newline with nothing after the last, so its line is ended
    // here, and only if one was started.
    if (entries) report_line("");
    report_line("    ]");
    report_line("  },");
}

void cpu_section() {
    const CPUState *cpu = debug_cpu_ptr;
    // Dumps can happen before a guest processor exists; the key is then kept with the value null.
    if (!cpu) {
        report_line("  \"cpu\": null,");
        return;
    }
    ReportAppend a;
    a.text("  \"cpu\": {\n    \"pc\": ").quoted_hex8(cpu->pc).text(",\n    \"hi\": ").quoted_hex8(cpu->hi);
    // Coprocessor 0 registers 12, 13 and 14 are status, cause and exception PC.
    a.text(",\n    \"lo\": ").quoted_hex8(cpu->lo).text(",\n    \"sr\": ").quoted_hex8(cpu->cop0[12]);
    a.text(",\n    \"cause\": ").quoted_hex8(cpu->cop0[13]).text(",\n    \"epc\": ").quoted_hex8(cpu->cop0[14]);
    a.text(",\n    \"iec\": ").dec(cpu->cop0[12] & 1).text(",\n    \"im2\": ").dec((cpu->cop0[12] >> 10) & 1);
    a.text(",\n    \"gpr\": [");
    for (int i = 0; i < 32; ++i) {
        if (i) a.put(',');
        a.quoted_hex8(cpu->gpr[i]);
    }
    a.text("]\n  },\n");
    a.commit();
}

void ram_peeks_section() {
    const CPUState *cpu = debug_cpu_ptr;
    // Rounded down to a word boundary, so the window and the instruction read below start on whole
    // words.
    const u32 ra = cpu ? cpu->gpr[31] & ~3u : 0;
    const u32 s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    ReportAppend opening;  // the members follow on the same line
    opening.text("  \"ram_peeks\": {");
    opening.commit();
    // Shows 32 bytes on either side of the return address. Below 32 the window starts at the
    // address itself, so the subtraction can't wrap.
    peek_member("ra", ra >= 32 ? ra - 32 : ra, 64, true);
    peek_member("s0", s0 >= 16 ? s0 - 16 : s0, 48);
    u32 target = 0;
    // The call sits 8 bytes before the return address because its delay slot lies between them.
    if (ra >= 8) {
        u8 word_bytes[4];
        if (crash_peek_guest(ra - 8, word_bytes, 4) == 4) {
            // Guest memory is little-endian, so the word is assembled byte by byte, whatever the
            // alignment of the buffer.
            const u32 word = u32(word_bytes[0]) | u32(word_bytes[1]) << 8 | u32(word_bytes[2]) << 16 | u32(word_bytes[3]) << 24;
            const u32 opcode = word >> 26;
            // j and jal hold their target in the word. With ra 0x80012008, the word 0x0C005000 at
            // 0x80012000 gives 0x80014000. A call through a register leaves target 0.
            if (opcode == 2 || opcode == 3) target = ((ra - 8) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu);
        }
    }
    if (target) peek_member("jal_target", target, 64);
    else {
        // The member is written even without a target, so readers of the report find the same keys
        // each time.
        ReportAppend a;
        a.text(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
        a.commit();
    }
    peek_member("overlay_80165000", 0x80165000u, 64);
    const u8 *scratchpad = memory_get_scratchpad_ptr();
    ReportAppend a;
    // A missing scratchpad gives length 0 and empty hex, matching the test on the line after.
    a.text(",\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":").dec(scratchpad ? 1024 : 0).text(",\"hex\":\"");
    if (scratchpad) a.bytes_hex(scratchpad, 1024);
    a.text("\"}},\n");
    a.commit();
}

void overlay_section() {
    const OverlayLoaderStats &stats = overlay_loader_stats();
    const int freeze = overlay_loader_load_frozen();
    // With no callback set, the run counts as not resimulating.
    const int resimulating = s_resimulating ? s_resimulating() : 0;
    ReportAppend a;
    a.text("  \"overlay_loader\": {\n    \"inprogress\": ").quoted_hex8(overlay_loader_get_inprogress());
    a.text(",\n    \"load_freeze\": ").sdec(freeze).text(",\n    \"resimulating\": ").sdec(resimulating);
    // Derived here from the two flags above: 1 only when both are 0.
    a.text(",\n    \"loads_allowed\": ").sdec(!freeze && !resimulating);
    a.text(",\n    \"active\": ").sdec(overlay_loader_is_active());
    a.text(",\n    \"valid_count\": ").sdec(int(stats.valid_candidates));
    a.text(",\n    \"registered\": ").sdec(overlay_loader_registered_count());
    a.text(",\n    \"regions_checked\": ").sdec(overlay_lazy_checked_regions(nullptr, 0));
    a.text(",\n    \"last_crc\": ").quoted_hex8(stats.last_crc);
    a.text(",\n    \"last_file_found\": 0");
    a.text(",\n    \"loads\": ").dec(u32(overlay_loader_library_count()));
    a.text(",\n    \"invalidations\": ").dec(stats.invalidations);
    a.text(",\n    \"revalidations\": ").dec(stats.revalidations);
    a.text(",\n    \"stale_blocked\": ").dec(stats.stale_blocks);
    a.text(",\n    \"disp_native\": ").dec(stats.native_dispatches);
    a.text(",\n    \"disp_interp\": ").dec(stats.interpreted_dispatches).text("\n  },\n");
    a.commit();
    // Nothing here records recursion or recent functions: both stay empty.
    report_line("  \"recursion_func\": \"0x00000000\",");
    report_line("  \"recent_fn\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"addrs\": []\n  },");
}

// Lets the producer write into buffer and copies the result into the report. A missing producer or
// a length of 0 or less leaves the section out, key included.
void optional_section(const char *key, int (*producer)(char *, std::size_t), char *buffer, std::size_t size) {
    buffer[0] = '\0';
    const int length = producer ? producer(buffer, size) : 0;
    if (length <= 0) return;
    // Ends the text inside the buffer even if the producer filled it to the last byte.
    buffer[size - 1] = '\0';
    ReportAppend a;
    // A null key means the producer's text brings its own key and separators, so nothing is put
    // around it.
    if (key) a.text("  \"").text(key).text("\": ");
    a.text(buffer);
    if (key) a.text(",\n");
    a.commit();
}

// Whether the bytes before v end a call instruction.
__attribute__((no_sanitize("address"))) bool after_call(u64 v) {
    // Reads up to six bytes before v, so v must lie that far inside mapped code; the caller
    // ensures it with text_lo + 7. A match shows only that the bytes look like a call, so stale
    // return addresses on the stack count too.
    const u8 *p = reinterpret_cast<const u8 *>(v);
    return p[-5] == 0xE8 || (p[-6] == 0xFF && p[-5] == 0x15) || (p[-3] == 0xFF && ((p[-2] >= 0xD0 && p[-2] <= 0xD7) || (p[-2] >= 0x10 && p[-2] <= 0x17))) ||
           (p[-4] == 0xFF && p[-3] >= 0x50 && p[-3] <= 0x57);
}

void native_stack_section(const CrashFault *fault) {
    // Runs before the walk, when the first version of the report is already on disk; a fault
    // raised in it does not lose that version.
    if (s_walk_hook) s_walk_hook();
    u64 local_marker = 0;
    // Without a fault the walk begins at this frame; with one it begins at the interrupted stack
    // pointer, which skips the handler's own frames.
    u64 start = reinterpret_cast<u64>(&local_marker);
#if defined(__x86_64__)
    if (fault && fault->context)
        start = u64(static_cast<const ucontext_t *>(fault->context)->uc_mcontext.gregs[REG_RSP]) & ~7ull;
#endif
    u64 stack_lo = 0, stack_hi = 0;
    thread_stack(&stack_lo, &stack_hi);
    // Absolute bounds of the program's own code. Return addresses into libraries fall outside and
    // are not counted.
    const u64 text_lo = s_image_base + s_text_lo, text_hi = s_image_base + s_text_hi;

    static u32 histogram_rva[24], histogram_count[24];
    int histogram_used = 0, total = 0, runs = 0;
    u32 run_rva = 0;
    int run_length = 0;
    ReportAppend frames;
    frames.text("  \"native_stack\": {\n    \"module_base\": \"").hex(s_image_base).text("\",\n");
    frames.text("    \"text_lo_rva\": \"").hex(s_text_lo).text("\",\n    \"text_hi_rva\": \"").hex(s_text_hi);
    frames.text("\",\n    \"frames\": [");
    auto finish_run = [&] {
        // A length of 0 means that no hit has come yet. After 256 runs further ones are left out
        // of the list, though total still counts their hits.
        if (run_length == 0 || runs >= 256) return;
        if (runs) frames.put(',');
        frames.text("{\"rva\":\"").hex(run_rva).text("\",\"n\":").sdec(run_length).put('}');
        ++runs;
    };
    MapsRegion region;
    bool have_region = false;
    // Walks upward to the top of the stack, with a cap on hits so that deep recursion can't hold
    // up the dump. An unknown code section or stack skips the loop.
    for (u64 slot = start; s_text_hi && start && slot + 8 <= stack_hi && total < 300000; slot += 8) {
        if (!have_region || slot < region.lo || slot + 8 > region.hi) {
            have_region = find_region(slot, &region) && region.readable;
            if (!have_region) break;
        }
        const u64 v = raw_slot(slot);
        // The range test must come first, because after_call reads memory just below v.
        if (v < text_lo + 7 || v >= text_hi || !after_call(v)) continue;
        ++total;
        // Offsets from the image base are kept in 32 bits, which also makes them independent of
        // where the program was loaded.
        const u32 rva = u32(v - s_image_base);
        // Equal neighbours collapse into one run, so five identical return addresses in a row
        // become a single entry with n 5.
        if (run_length && rva == run_rva) ++run_length;
        else {
            finish_run();
            run_rva = rva;
            run_length = 1;
        }
        // Counts hits for the first 24 distinct addresses met, in order of appearance. Later
        // addresses get no entry but still appear in the runs and the total.
        int slot_index = 0;
        while (slot_index < histogram_used && histogram_rva[slot_index] != rva) ++slot_index;
        if (slot_index < histogram_used) ++histogram_count[slot_index];
        else if (histogram_used < 24) histogram_rva[histogram_used] = rva, histogram_count[histogram_used++] = 1;
    }
    // The loop closes a run only when the address changes, so the last one is still open here.
    finish_run();
    frames.text("],\n    \"total_frames\": ").sdec(total).text(",\n    \"runs_emitted\": ").sdec(runs);
    frames.text(",\n    \"histogram\": [");
    for (int i = 0; i < histogram_used; ++i) {
        if (i) frames.put(',');
        frames.text("{\"rva\":\"").hex(histogram_rva[i]).text("\",\"n\":").dec(histogram_count[i]).put('}');
    }
    frames.text("]\n  },\n");
    frames.commit();
}

// `  "key": {` with its total and count, opening the list named list.
void tail_opening(ReportAppend &a, const char *key, u64 total, u64 count, const char *list) {
    // Leaves the list open: the caller adds the elements and closes both the list and the object.
    a.text("  \"").text(key).text("\": {\n    \"total\": ").dec(total).text(",\n    \"count\": ").dec(count);
    a.text(",\n    \"").text(list).text("\": [");
}

void dispatch_sections() {
    const u64 dispatch_total = crash_trace_dispatch_seq_get();
    // Also keeps the start of the loop below from going under 0 when fewer than 256 dispatches
    // have happened.
    const u64 dispatch_count = dispatch_total < 256 ? dispatch_total : 256;
    ReportAppend a;
    tail_opening(a, "dispatch_tail", dispatch_total, dispatch_count, "addrs");
    for (u64 seq = dispatch_total - dispatch_count; seq < dispatch_total; ++seq) {
        if (seq != dispatch_total - dispatch_count) a.put(',');
        // The low 16 bits of the sequence number select the slot, oldest entry first. With a total
        // of 70000, sequence 69744 is read from slot 4208.
        a.quoted_hex8(crash_trace_dispatch_ring_get(seq & 0xFFFF));
    }
    a.text("]\n  },\n");
    a.commit();

    const u64 unknown_total = crash_trace_unknown_seq_get();
    const u64 unknown_count = unknown_total < 50 ? unknown_total : 50;
    ReportAppend b;
    tail_opening(b, "unknown_dispatch_tail", unknown_total, unknown_count, "entries");
    for (u64 seq = unknown_total - unknown_count; seq < unknown_total; ++seq) {
        // Zeroed for each round, so no field can carry over from the entry before.
        UnknownDispatchEntry e{};
        crash_trace_unknown_get(&e, seq);
        if (seq != unknown_total - unknown_count) b.put(',');
        b.text("{\"seq\":").dec(e.seq).text(",\"addr\":").quoted_hex8(e.addr).text(",\"phys\":").quoted_hex8(e.phys);
        b.text(",\"ra\":").quoted_hex8(e.ra).text(",\"a0\":").quoted_hex8(e.a0).text(",\"a1\":").quoted_hex8(e.a1);
        b.text(",\"frame\":").dec(e.frame).put('}');
    }
    b.text("]\n  },\n");
    b.commit();

    // Filled side by side by the summary call: one index describes the same miss in all four
    // arrays, and 50 is their capacity.
    static u32 pcs[50], homes[50], kinds[50];
    static u64 counts[50];
    const u32 picked = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
    ReportAppend c;
    c.text("  \"segment_misses\": {\n    \"total\": ").dec(psx_segment_miss_total());
    c.text(",\n    \"unique\": ").dec(psx_segment_miss_unique()).text(",\n    \"top\": [");
    for (u32 i = 0; i < picked; ++i) {
        if (i) c.put(',');
        c.text("{\"pc\":").quoted_hex8(pcs[i]).text(",\"home\":").quoted_hex8(homes[i]).text(",\"count\":").dec(counts[i]);
        c.text(",\"kind\":\"").text(kinds[i] == 1 ? "bios" : "game").text("\"}");
    }
    c.text("]\n  },\n");
    // This section ends with a comma because the fixed one below always follows and closes the
    // whole report.
    c.commit();
    // Nothing adds to the dirty-block log in this build.
    report_line("  \"dirty_block_tail\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"entries\": []\n  }\n}");
}

// ---- Handlers ----

void report_and_mark(const char *reason, const CrashFault *fault) {
    // The dump comes before the reason is set and the heartbeat is told, so the report exists
    // first. A reason already set by an earlier fatal path is kept.
    psx_crash_trace_dump(reason, fault);
    if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
    freeze_heartbeat_fatal_dump(reason);
}

void raise_default(int signal) {
    // Restoring the default action and raising again lets the process end with the signal's own
    // status. The signal is blocked while its handler runs, so it takes effect on return.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    ::raise(signal);
}

void fault_handler(int signal, siginfo_t *info, void *context) {
    // A fault while a report is being built (the stack walk): the first write stands.
    if (!s_dump_active) {
        // Wraps the handler's arguments, whose context stays valid only while the handler has not
        // returned.
        const CrashFault fault{signal, info, context};
        report_and_mark("seh", &fault);
    }
    raise_default(signal);
}

void abort_handler(int signal) {
    // Builds the name by hand, since formatting functions are not signal-safe; SIGABRT, 6 on
    // Linux, gives signal_6.
    char *at = s_abort_reason;
    for (const char *c = "signal_"; *c; ++c) *at++ = *c;
    char digits[12];
    int n = 0;
    for (int v = signal; n == 0 || v; v /= 10) digits[n++] = char('0' + v % 10);
    while (n) *at++ = digits[--n];
    *at = '\0';
    if (!s_dump_active) report_and_mark(s_abort_reason, nullptr);
    raise_default(signal);
}

// Only flags: exit() and stdio are not safe here. The loop the program is
// in (or the watcher below) ends the run.
void soft_exit_handler(int signal) {
    s_exit_origin = signal == SIGINT    ? "signal_sigint"
                    : signal == SIGTERM ? "signal_sigterm"
                    : signal == SIGHUP  ? "signal_sighup"
                                        : "signal_soft";
    // Raised before the byte goes into the pipe, because the watcher checks the request right
    // after reading.
    plat_quit_raise();
    // The interrupted code may be about to read errno, so the write's effect on it is undone.
    const int saved = errno;
    const char byte = 1;
    if (s_wake_pipe[1] >= 0) (void)!::write(s_wake_pipe[1], &byte, 1);
    errno = saved;
}

// Wakes the loops that wait on something else for a soft signal's request,
// and ends the run itself when no loop took it within a second (the program
// is stuck, in guest code or elsewhere).
void exit_watcher() {
    // Linux allows thread names of 15 characters at most; this one has 14.
    pthread_setname_np(pthread_self(), "psx-exit-watch");
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(s_wake_pipe[0], &byte, 1);
        // A byte alone is not enough: without a raised request the loop goes back to waiting.
        if (got == 1 && plat_quit_raised()) break;
        if (got < 0 && errno != EINTR) return;
    }
    plat_quit_wake();
    // 100 sleeps of 10 ms give the loops about one second to take the request.
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exits only if the claim succeeds here, so a loop that has already taken the request finishes
    // its own exit undisturbed.
    if (plat_quit_claim()) std::exit(0);
}

void atexit_handler() {
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit", nullptr);
}

[[noreturn]] void fatal_halt_handler(const char *message) {
    // A second fatal halt, for instance one raised while polling below, leaves the first reason
    // and report in place.
    if (!s_halted) {
        s_halted = 1;
        // Set ahead of the dump and never null from here on, so the message below can use it and
        // the exit handler stays silent.
        g_psx_fatal_reason = message ? message : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason, nullptr);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    int running = 0, port = 0;
    debug_server_get_status(&running, &port, nullptr);
    // With no debug server there is nobody to wait for, so the process ends with status 1.
    if (!running) std::exit(1);
    // Standard error is line-buffered or unbuffered; the line goes out whole.
    char text[1200];
    std::size_t at = 0;
    auto add = [&](const char *piece) {
        // Stops one byte short of the buffer, so a long reason shortens the line instead of
        // overrunning it.
        for (; *piece && at < sizeof text - 1; ++piece) text[at++] = *piece;
    };
    add("FATAL: ");
    add(g_psx_fatal_reason);
    add(" \xE2\x80\x94 emulation halted; TCP debug server stays live on port ");
    char digits[12];
    int n = 0;
    for (int v = port; n == 0 || v; v /= 10) digits[n++] = char('0' + v % 10);
    while (n && at < sizeof text - 1) text[at++] = digits[--n];
    add(" for post-mortem ring queries.\n");
    (void)!::write(2, text, at);
    for (;;) {
        // Guest execution never resumes, so this loop must itself honour stop requests and serve
        // the debug server.
        crash_trace_exit_if_requested();
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void psx_crash_trace_set_exit_origin(const char *origin) {
    // Null leaves the former origin in place. The pointer is kept, not the text.
    if (origin) s_exit_origin = origin;
}

const char *psx_crash_trace_exit_origin() { return s_exit_origin; }

void crash_trace_set_build(const char *build) { s_build_text = build ? build : "unknown"; }
void crash_trace_set_resimulating(int (*resimulating)()) { s_resimulating = resimulating; }
void crash_trace_set_exit_handler(void (*exit_process)(int code)) { s_orderly_exit = exit_process; }
void crash_trace_set_stack_walk_hook(void (*hook)()) { s_walk_hook = hook; }

void crash_trace_exit_if_requested() {
    // The request is tested before the claim, so calling this on every loop round takes nothing
    // until a stop was asked for.
    if (!plat_quit_raised() || !plat_quit_claim()) return;
    if (s_orderly_exit) s_orderly_exit(0);
    // Reached when no exit handler is set or when the handler returned.
    std::exit(0);
}

const char *crash_trace_report_text(std::size_t *length) {
    // The returned text is the live buffer: the next dump rewrites it, so copy it if it must last.
    if (length) *length = s_report_length;
    return s_report;
}

int crash_peek_guest(u32 address, u8 *destination, int length) {
    // The result is the number of bytes copied; 0 covers bad arguments and unreadable addresses
    // alike.
    if (!destination || length <= 0) return 0;
    // Drops the segment bits, so 0x80010000 and 0xA0010000 both mean physical 0x00010000.
    const u32 physical = address & 0x1FFFFFFFu;
    if (physical >= 0x1F800000u && physical < 0x1F800400u) {
        const u8 *scratchpad = memory_get_scratchpad_ptr();
        if (!scratchpad) return 0;
        const u32 offset = physical - 0x1F800000u;
        // Clips at the end of the 1 KiB scratchpad: offset 0x3F0 with length 64 copies 16 bytes.
        const int count = length < int(0x400 - offset) ? length : int(0x400 - offset);
        std::memcpy(destination, scratchpad + offset, std::size_t(count));
        return count;
    }
    // Any of these bits set means 8 MiB or above, where no main memory lies; hardware registers
    // are refused here and not read.
    if (physical & 0x1F800000u) return 0;
    if (!g_psx_ram || g_psx_ram_size == 0) return 0;
    // Addresses within the 8 MiB window wrap onto the real memory size through the mask.
    const u32 offset = physical & g_psx_ram_mask;
    long long count = length;
    // The sum is done in 64 bits so it can't wrap. A block reaching past the end is cut there, not
    // continued at address 0.
    if (offset + u64(length) > g_psx_ram_size) count = (long long)g_psx_ram_size - offset;
    if (count <= 0) return 0;
    std::memcpy(destination, g_psx_ram + offset, std::size_t(count));
    return int(count);
}

void psx_crash_trace_dump(const char *reason, const CrashFault *fault) {
    // Found at install; a dump without the handlers looks once itself.
    if (!s_image_known) find_text_section();
    // Raised before the buffer is reset and lowered only after the last write, so it covers the
    // whole time the report is incomplete.
    s_dump_active = 1;
    s_report_length = 0;
    s_report[0] = '\0';
    // Has to come before the fault and native stack sections, which look up each stack region in
    // this text.
    read_maps();
    header_section(reason);
    if (fault) fault_section(*fault);
    cpu_section();
    ram_peeks_section();
    overlay_section();
    // This producer writes its own key, hence the null.
    optional_section(nullptr, dirty_ram_re954_json, s_site_section, sizeof s_site_section);
    optional_section("stack_profile", debug_server_stack_profile_json, s_stack_profile_section, sizeof s_stack_profile_section);
    optional_section("xprobe", dirty_ram_xprobe_json, s_xprobe_section, sizeof s_xprobe_section);
    optional_section("ce_profile", ce_profile_json, s_ce_section, sizeof s_ce_section);

    // The first write closes the text without moving the write position, so
    // a crash in the stack walk still leaves a whole report.
    static const char tail[] = "  \"native_stack\": null\n}\n";
    // sizeof tail includes the terminator, so room for it is checked here while the written length
    // below leaves it out.
    if (s_report_length + sizeof tail <= CRASH_REPORT_BYTES) {
        std::memcpy(s_report + s_report_length, tail, sizeof tail);
        write_report(s_report_length + sizeof tail - 1);
    } else {
        write_report(s_report_length);
    }
    // Cuts the temporary ending off again, so the real native_stack section takes the place of the
    // null one.
    s_report[s_report_length] = '\0';
    native_stack_section(fault);
    dispatch_sections();
    // Replaces the first version with the full report once the stack walk has survived.
    write_report(s_report_length);
    s_dump_active = 0;
}

void psx_crash_trace_install_handlers() {
    if (s_handlers_installed) return;
    // Set at once, so a repeated call can't register the exit handler or start the watcher twice.
    s_handlers_installed = true;
    // Done now because reading the program's section headers is work better kept out of a fault
    // handler.
    find_text_section();
    u64 lo = 0, hi = 0;
    thread_stack(&lo, &hi);
    // Bounds are kept only when the installing thread is the main one; otherwise thread_stack asks
    // for them at dump time.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) s_main_stack_lo = lo, s_main_stack_hi = hi;

    struct sigaction soft {};
    soft.sa_handler = soft_exit_handler;
    sigemptyset(&soft.sa_mask);
    // Restartable system calls resume after a stop signal instead of failing with EINTR throughout
    // the program.
    soft.sa_flags = SA_RESTART;
    sigaction(SIGINT, &soft, nullptr);
    sigaction(SIGTERM, &soft, nullptr);
    sigaction(SIGHUP, &soft, nullptr);

    struct sigaction abort_action {};
    abort_action.sa_handler = abort_handler;
    sigemptyset(&abort_action.sa_mask);
    sigaction(SIGABRT, &abort_action, nullptr);

    // Faults run on their own stack, so a stack overflow is reported too.
    static char alternate[1u << 16];
    // An alternate stack belongs to the thread that sets it, so install from the thread whose
    // overflow should be reported.
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    struct sigaction fault_action {};
    fault_action.sa_sigaction = fault_handler;
    sigemptyset(&fault_action.sa_mask);
    // SA_SIGINFO supplies the address and registers that the fault section prints; SA_ONSTACK
    // selects the stack set above.
    fault_action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &fault_action, nullptr);

    std::atexit(atexit_handler);
    // From here on a fatal halt goes through fatal_halt_handler, which writes the report before
    // stopping.
    psx_set_fatal_halt_handler(fatal_halt_handler);

    // The pipe must exist before the thread that reads it. Without one, the signal handler sees -1
    // and only raises the request.
    if (::pipe2(s_wake_pipe, O_CLOEXEC) == 0) {
        try {
            // Detached because it waits for the life of the process. Thread creation can throw,
            // and the run then goes on without the watcher.
            std::thread(exit_watcher).detach();
        } catch (const std::exception &failure) {
            plat_thread_say_not_started("the exit watcher", plat_thread_start_failure(failure),
                                        "a stop signal ends the run only once the game takes it; the game goes on");
        }
    }
}
