// The whole program's start-up and session start, run in a child process on
// the demo: what the host attaches at start is reached by the running session.
// A frame hook registered as a mod's watches each host frame and ends the
// session.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "audio_sync.h"
#include "audio_trace.h"
#include "cdrom.h"
#include "child_guard.h"
#include "core/bios_module_fixture.h"
#include "demo_child_session.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "gpu_render.h"
#include "gpu_vk_renderer.h"
#include "gpu_services.h"
#include "gte.h"
#include "gte_projection.h"
#include "render_pass_projection.h"
#include "host_aspect.h"
#include "host_frame_diag.h"
#include "host_frame_services.h"
#include "host_dynres.h"
#include "host_osd.h"
#include "host_pacing.h"
#include "host_pause.h"
#include "host_present.h"
#include "host_projection.h"
#include "host_services.h"
#include "host_state.h"
#include "iso.h"
#include "host_launch_timing.h"
#include "host_netplay.h"
#include "lodren_launcher.h"
#include "menu_host.h"
#include "mod_host_services.h"
#include "mod_launcher_provider.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime_gates.h"
#include "mod_resident.h"
#include "mod_runtime.h"
#include "mod_services.h"
#include "mod_texture_banks.h"
#include "mod_texture_install.h"
#include "platform.h"
#include "debug_frame_rings.h"
#include "debug_gl_host.h"
#include "debug_server.h"
#include "overlay_loader.h"
#include "device_trace.h"
#include "disc_tray.h"
#include "event_ring.h"
#include "gpu_timeline.h"
#include "present_image_ring.h"
#include "latency_ring.h"
#include "parity_trace.h"
#include "dirty_ram_interp.h"
#include "host_mod_setters.h"
#include "host_events.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_window.h"
#include "fntrace.h"
#include "host_rumble.h"
#include "host_savestate.h"
#include "pad_sampling.h"
#include "player_input.h"
#include "psx_bios_module.h"
#include "psx_haptic.h"
#include "psx_openxr.h"
#ifdef VX_XR_TESTDOUBLE_MANIFEST
#include "xr_testdouble.h"
#endif
#include "psx_ports.h"
#include "psx_rewind.h"
#include "psx_selfcheck.h"
#include "render_pass.h"
#include "render_pass_plan.h"
#include "boot_state_capture_jobs.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "runtime_diag.h"
#include "runtime_menu.h"
#include "sdl_virtual_pad.h"
#include "sio.h"
#include "spu.h"
#include "sw_renderer.h"
#include "savestate.h"
#include "savestate_internal.h"
#include "scheduler.h"
#include "session_control.h"
#include "startup.h"
#include "widescreen.h"
#include "child_guard.h"

namespace fs = std::filesystem;

namespace {

#ifdef VX_DEMO_ROM

using FrameHook = std::function<void(int frame)>;

// The callable given to run_session. It is assigned only after the fork, so the parent's copy
// stays empty and one test's hook can't leak into the next. It sits in a global because frame_hook
// is registered as a plain function and has nowhere to carry state.
FrameHook g_on_frame;
// Runs in the child before start-up (devices the session should find).
std::function<void()> g_before_start;
// Runs in the child once start-up has returned (what shutdown left).
std::function<void()> g_after_session;
// Counts the calls of frame_hook in the child, the first being 1. The parent's copy stays 0
// whatever the child does, as the two share no memory after the fork. run_session reads it after
// start-up has returned to tell a full session from one that ended early.
int g_frame = 0;
// The frame at which the session is asked to end. The counter is raised before the comparison, so
// 0 matches no frame and would leave the session running.
int g_stop_at = 0;

// The test's hook runs before the end is requested, so it still sees the last frame of a live
// session. With a stop at 3 the hook gets 1, 2 and 3, and the return to the lobby is asked for
// right after the third call. The equality makes the request once, even if further frames follow
// it.
void frame_hook() {
    ++g_frame;
    if (g_on_frame) g_on_frame(g_frame);
    if (g_frame == g_stop_at) psx_request_return_to_lobby();
}

// Failures of the child's own expectations (the parent's earlier ones came along with the fork).
bool g_child_failed = false;
// Appended to the child's listeners, so it hears results from the hooks as well as from
// g_before_start and g_after_session. The flag is only ever raised, never lowered, so a later
// success can't hide a failure. A GTEST_SKIP inside a hook is not a failure and leaves the flag
// alone.
struct ChildFailures : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult &result) override { g_child_failed |= result.failed(); }
};

// What the parent keeps of a child's session. Both texts are read after the process has ended, so
// they are complete and can be searched for lines printed during shutdown too.
struct SessionRun {
    ChildExit code;  // printed, how the session's process ended
    std::string out, err;
};

// A file that can't be opened gives an empty string and no error. A caller therefore notices a
// missing file through its next check: a missing header, for example, yields no member names and
// fails the comparison with the slot count.
std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The session's folder, where the program stands in its child (it keeps
// its binds, settings and mods beside itself), removed when the test ends.
fs::path session_root(const char *name) { return vx_test_fresh_dir("vx_wiring_", name); }

// A game description of the demo, so savestates and rewind are configured.
fs::path write_demo_game(const fs::path &root) {
    // The temporary stream closes at the end of its statement, so the file is complete when the
    // path is returned. Several tests append to it afterwards. The text ends inside the
    // [recompiler] table, so whatever is appended must open with a table header of its own or its
    // keys would land there.
    const fs::path path = root / "game.toml";
    std::ofstream(path) << "[game]\nname = \"Demo\"\nid = \"VXDEMO01\"\nexe = \"DEMO.EXE\"\nload_address = \"0x80010000\"\ntext_size = \"0x10000\"\nentry_pc = \"0x80010000\"\n"
                        << "discs = [\"" << VX_DEMO_DISC << "\"]\n[recompiler]\nseeds = \"seeds.toml\"\n";
    return path;
}

// main's start-up on the demo in a child process. The hook's expectations
// count in the child: its exit code says whether any failed.
SessionRun run_session(const fs::path &root, const std::vector<std::string> &args,
                       const std::vector<std::pair<std::string, std::string>> &env, int frames, FrameHook hook) {
    // Text still waiting in the stdio buffers would be copied by the fork and written twice, once
    // by each process. Flushing first leaves both sides with empty buffers.
    std::fflush(nullptr);
    ChildProcess child(fork_tied_to_parent());
    if (child.pid() == 0) {
        // The listener list takes ownership of the object. Appending it after the fork keeps the
        // parent's list unchanged, so the next session starts without a leftover listener.
        testing::UnitTest::GetInstance()->listeners().Append(new ChildFailures);
        g_on_frame = std::move(hook);
        g_stop_at = frames;
        // The callback registers frame_hook first and then runs g_before_start, so a plug-in or
        // frame hook set up by the test comes after it.
        // WhatAPlugInSetsAtActivationHoldsAtTheFirstFrame depends on that order when it expects a
        // plug-in's hook to have run once by the second frame.
        const int rc = demo_child_session::boot_demo_in_child(root, env, args, [] {
            mod_register_frame_hook(frame_hook);
            if (g_before_start) g_before_start();
        });
        // Runs before the exit code is chosen, so an expectation that fails here still turns a
        // session with no other failure into exit code 1.
        if (g_after_session) g_after_session();
        std::fflush(nullptr);
        // Start-up's own result is moved above 100 to keep it apart from the codes below: a result
        // of 2 ends as 102, an early end as 99, a failed expectation as 1. _exit skips the exit
        // handlers and static destructors that came along with the fork, and it doesn't flush
        // stdio either, hence the flush just before.
        if (rc != 0) ::_exit(100 + rc);
        // Most hooks return at once unless the frame is the one they check. A session that ended
        // before that frame would have checked nothing and still looked successful, so falling
        // short of the requested count is a failure of its own.
        if (g_frame < frames) {
            std::fprintf(stderr, "session ended after %d of %d frames\n", g_frame, frames);
            ::_exit(99);
        }
        ::_exit(g_child_failed ? 1 : 0);
    }
    // Only the parent gets here, since each path of the child ends in _exit.
    SessionRun run;
    // Waiting comes before reading, so the two output files are no longer growing when they are
    // loaded. They lie in the session's folder, which is why the tests remove that folder only
    // after this function has returned.
    run.code = child.wait_exit(240);
    run.out = read_text(root / "stdout.txt");
    run.err = read_text(root / "stderr.txt");
    return run;
}

// Looks at the variable alone and opens no connection; an empty value counts as no display. The
// tests ask before they fork, so the skip is reported by the parent and no session is started.
bool has_display() {
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

// The session's machine as the savestate container holds it.
std::vector<u8> machine_image(CPUState *cpu) {
    // The capture hands back a buffer that is released with free here, after its bytes were copied
    // into the vector. When the capture fails the vector stays empty. Callers assert that their
    // first image is not empty, because two failed captures would otherwise compare as equal
    // machines. free accepts the null pointer of a capture that allocated nothing.
    u8 *buffer = nullptr;
    size_t capacity = 0, length = 0;
    std::vector<u8> out;
    if (boot_state_capture_raw(cpu, 0, 0x80010000u, &buffer, &capacity, &length)) out.assign(buffer, buffer + length);
    std::free(buffer);
    return out;
}

// Three bytes per pixel, rows from top to bottom without padding. An empty rgb means that no
// picture was loaded, and the two measures below treat it so.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// A file that is missing or can't be decoded gives a Picture of 0 by 0 with no bytes, which the
// tests catch with ASSERT_FALSE on rgb.empty().
Picture load_png(const fs::path &path) {
    Picture p;
    int n = 0;
    // The last argument asks for three channels whatever the file holds, so a picture with alpha
    // is reduced to RGB and the byte count below stays right. n receives the file's own channel
    // count and isn't used.
    stbi_uc *data = stbi_load(path.string().c_str(), &p.width, &p.height, &n, 3);
    if (!data) return {};
    // The cast comes first so that the whole product is computed as size_t and not as int.
    // stb_image owns the data, so it is copied out before being freed.
    p.rgb.assign(data, data + size_t(p.width) * p.height * 3);
    stbi_image_free(data);
    return p;
}

// Share of pixels whose channels differ by more than 24.
double differing_share(const Picture &a, const Picture &b) {
    // Pictures that can't be compared count as wholly different, which makes an expectation of a
    // small share fail. Only the first one needs a test for emptiness: a picture that failed to
    // load is 0 by 0, so its size differs from that of a loaded one.
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        bool off = false;
        // A pixel counts once however many of its channels are off. A channel of 100 against 124
        // differs by exactly 24 and still passes; 100 against 125 is counted.
        for (int c = 0; c < 3; ++c) off |= std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 24;
        differing += off;
    }
    // Both sides become double before the division, so the share isn't cut down to 0 by integer
    // arithmetic. Size divided by 3 is the number of pixels.
    return double(differing) / double(a.rgb.size() / 3);
}

// The share of pixels that are not nearly black. No picture gives 0, so an expectation of a lit
// scene fails for a screenshot that was never written.
double lit_share(const Picture &p) {
    if (p.rgb.empty()) return 0.0;
    size_t lit = 0;
    // The three channels are summed before the comparison, and its result, 0 or 1, is added. A
    // pixel of 16, 16, 16 sums to 48 and counts as dark; 17, 16, 16 counts as lit.
    for (size_t i = 0; i < p.rgb.size(); i += 3) lit += p.rgb[i] + p.rgb[i + 1] + p.rgb[i + 2] > 48;
    return double(lit) / double(p.rgb.size() / 3);
}

// Streamed into the parent's expectations. The child's own failure messages go to its standard
// output, so without this text the parent would show nothing but an exit code.
std::string report(const SessionRun &run) { return "stdout:\n" + run.out + "\nstderr:\n" + run.err; }

// Queues a press and its release together. Nothing happens until the program next drains SDL's
// event queue, so a key pushed from a frame hook or just before a pause loop takes effect in the
// drain that follows.
void push_key(SDL_Keycode key, SDL_Scancode scancode) {
    for (bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.key = key;
        e.key.scancode = scancode;
        e.key.down = down;
        SDL_PushEvent(&e);
    }
}

#endif

// ---- every table the host fills, walked after a full session start ----

// Entries whose subsystem is not built yet; each issue that builds one
// removes its lines.
const std::set<std::string> kNotBuiltYet = {
};

// A service table without its type: where it lies, how many pointers it holds and where its struct
// is declared. It borrows the table, so the slots read through it are the values held at the time
// of reading.
struct TableView {
    const char *name;
    const char *header;  // below the source folder
    const void *table;
    size_t slots;
};

// Needs the table itself as its argument. Given a pointer to a table it would deduce the pointer
// type and report a single slot.
template <typename Table>
TableView view(const char *name, const char *header, const Table &table) {
    // The size alone doesn't prove that the members are pointers: with 64-bit pointers, two 32-bit
    // numbers fill one slot. The test's comparison of names with slots catches that case, as it
    // finds two names for one slot.
    static_assert(sizeof(Table) % sizeof(void *) == 0, "a service table holds pointers only");
    return {name, header, &table, sizeof(Table) / sizeof(void *)};
}

// The member names of `struct name { ... };` in declaration order: a
// function pointer's name after "(*", else the last word before ';'.
std::vector<std::string> member_names(const std::string &header_text, const std::string &name) {
    // The match is textual, down to the single spaces and the brace on the same line. A struct
    // that is declared in another form or is missing gives an empty list.
    const std::string open = "struct " + name + " {";
    const size_t start = header_text.find(open);
    if (start == std::string::npos) return {};
    // The body ends at the first closing brace that starts a line and is followed by a semicolon,
    // so the brace of the struct itself must stand in the first column.
    const size_t end = header_text.find("\n};", start);
    std::string body = header_text.substr(start + open.size(), end - start - open.size());
    std::string code;
    for (size_t i = 0; i < body.size(); ++i) {
        // Comments are dropped up to the end of their line, because a semicolon inside one would
        // end a member too early. Only comments that start with two slashes are handled.
        if (body.compare(i, 2, "//") == 0) {
            while (i < body.size() && body[i] != '\n') ++i;
        }
        // The skipping above may have reached the end of the body, when the last line is a
        // comment; this test keeps the copy from reading past it. Otherwise the line break itself
        // is copied and still separates the words around the comment.
        if (i < body.size()) code += body[i];
    }
    std::vector<std::string> names;
    int depth = 0;
    std::string member;
    for (char c : code) {
        // Counts open parentheses, so a member ends at a semicolon only when its parameter list is
        // closed again.
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c != ';' || depth != 0) {
            member += c;
            continue;
        }
        // The first "(*" belongs to the member and later ones to its parameters: for "void
        // (*first)(int a, u32 (*cb)(int))" the search yields first and not cb. In "const char
        // *(*fourth)()" the star of the return type stands before the parenthesis and doesn't
        // match.
        const size_t fn = member.find("(*");
        std::string word;
        if (fn != std::string::npos) {
            word = member.substr(fn + 2, member.find(')', fn) - fn - 2);
        } else {
            // A data member: starting at the last character that isn't white space, the scan goes
            // back over letters, digits and underscores. "const s32 *second" stops at the star and
            // gives second.
            size_t last = member.find_last_not_of(" \t\n");
            size_t first = last;
            while (first > 0 && (std::isalnum(u8(member[first - 1])) || member[first - 1] == '_')) --first;
            word = member.substr(first, last - first + 1);
        }
        // A name is stored at its semicolon, so white space left after the last member adds none.
        names.push_back(word);
        member.clear();
    }
    return names;
}

#ifdef VX_DEMO_ROM
// The tables as the running session holds them, walked slot by slot so that
// a new entry is seen without this list changing.
std::vector<TableView> host_tables() {
    // Each name must be the struct's own name and each path its header below the source folder,
    // since the declaration is looked up by both. The function has to be called in the child's
    // hook: that is where start-up has filled the tables.
    return {
        view("HostServices", "runtime/host/host_services.h", host_services()),
        view("GpuServices", "runtime/gpu/gpu_services.h", g_gpu_services),
        view("GlServices", "runtime/gl/gpu_gl_renderer.h", gl_services()),
        view("VkServices", "runtime/vk/gpu_vk_renderer.h", vk_services()),
        view("CdromServices", "runtime/disc/cdrom.h", cdrom_services()),
        view("PadHostHooks", "runtime/devices/pad_sampling.h", pad_host_hooks()),
        view("RuntimeDiagSources", "runtime/host/runtime_diag.h", runtime_diag_sources()),
        view("HostFrameDiagSources", "runtime/host/host_frame_diag.h", host_frame_diag_sources()),
        view("HostDynresSources", "runtime/host/host_dynres.h", host_dynres_sources()),
        view("HostFrameSources", "runtime/host/host_frame_services.h", host_frame_sources()),
        view("IsoHooks", "runtime/disc/iso.h", iso_hooks()),
        view("PsxDiscTrayServices", "runtime/disc/disc_tray.h", psx_disc_tray_services()),
        view("PsxRewindFrontend", "runtime/state/psx_rewind.h", psx_rewind_frontend()),
        view("SavestateFrontend", "runtime/state/savestate.h", savestate_frontend()),
        view("SelfCheckFrontend", "runtime/state/psx_selfcheck.h", psx_selfcheck_frontend()),
        view("ModHostServices", "runtime/mods/mod_host_services.h", mod_host_services()),
        view("DebugGlHost", "runtime/debug/debug_gl_host.h", debug_gl_host()),
        view("PsxDevicePorts", "runtime/include/psx_ports.h", g_psx_ports),
        view("SioDebugHooks", "runtime/devices/sio.h", sio_debug_hooks()),
        view("SpuDiagHooks", "runtime/devices/spu.h", spu_diag_hooks()),
        view("PsxBiosModuleDebugSlots", "runtime/include/psx_bios_module.h", psx_bios_module_debug_slots()),
    };
}

TEST(SessionWiring, EveryTableEntryIsFilledOrNotBuiltYet) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("tables");
    const fs::path game = write_demo_game(root);
    // The table walk happens at the third frame, inside the child. The game description is passed
    // so that the parts depending on a configured game are set up as well.
    const SessionRun run = run_session(root, {"--game", game.string(), "--renderer", "opengl"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        const std::set<std::string> &listed = kNotBuiltYet;
        for (const TableView &table : host_tables()) {
            // The declaration is read from the source folder while the test runs, so the names
            // follow the header without a second list being kept here.
            const std::vector<std::string> names = member_names(read_text(fs::path(VX_SOURCE_DIR) / table.header),
                                                                table.name);
            // An assertion rather than an expectation: it leaves the hook at once, and the loop
            // below would index past the end of the names if the counts differed.
            ASSERT_EQ(names.size(), table.slots) << table.name << ": its declaration in " << table.header
                                                 << " no longer reads as one pointer per member";
            for (size_t i = 0; i < table.slots; ++i) {
                std::uintptr_t slot = 0;
                // The slots have different function and object pointer types. Copying the bytes
                // into an integer reads them all the same way without casting between those types.
                std::memcpy(&slot, static_cast<const char *>(table.table) + i * sizeof(void *), sizeof slot);
                const std::string entry = std::string(table.name) + "." + names[i];
                // The check works in both directions. An empty slot must be listed, and a listed
                // slot must be empty, so an entry can't stay on the list after its subsystem has
                // filled it.
                if (slot == 0)
                    EXPECT_TRUE(listed.count(entry)) << entry << " is empty after session start";
                else
                    EXPECT_FALSE(listed.count(entry)) << entry << " is filled: take it off the not-built list";
            }
        }
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif


#ifdef VX_DEMO_ROM
// The guest core gets the session-sync question (netplay or the self-check;
// neither runs here) and the drop of the GPU core's deferred present; no
// present waits at its checks offline. The netplay glue reaches the local view.
TEST(SessionWiring, TheSessionSyncAndDeferredPresentHooksReachTheCore) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("session_sync");
    const SessionRun run = run_session(root, {}, {}, 3, [](int frame) {
        if (frame != 3) return;
        // Asserted before the call on the next line, which would jump through a null pointer if
        // the hook were missing.
        ASSERT_NE(g_psx_hooks.session_sync_active, nullptr);
        EXPECT_EQ(g_psx_hooks.session_sync_active(), 0);
        // Comparing addresses shows that the core holds this very function. The flush hook on the
        // next line is the opposite case: null is its expected state offline.
        EXPECT_EQ(g_psx_hooks.gpu_vblank_clear_deferred_present, &gpu_vblank_clear_deferred_present);
        EXPECT_EQ(g_psx_hooks.gpu_vblank_flush_present, nullptr);
        EXPECT_EQ(host_netplay_layer().set_local_viewport, &gpu_ws_set_netplay_local_viewport);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

#ifdef VX_DEMO_ROM
// Session start hands the memory map the render-pass store and read rules: a
// transaction at a host frame of the demo writes guest RAM and scratchpad
// through them, and the restore gives back the session's machine byte for byte.
TEST(SessionWiring, RenderPassRulesReachTheMemoryMapAndRestoreTheSession) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("render_pass");
    const SessionRun run = run_session(root, {}, {}, 3, [](int frame) {
        if (frame != 3) return;
        EXPECT_EQ(g_psx_hooks.render_pass_store_to, &render_pass_store_to);
        EXPECT_EQ(g_psx_hooks.render_pass_mmio_read_allowed, &render_pass_mmio_read_allowed);
        static const RenderPassRenderer renderer = {
            .pass_unavailable = [] { return 0; },
            .stereo_unavailable = [] { return 0; },
            .local_view_unavailable = [] { return 0; },
            .local_pair_unavailable = [] { return 0; },
            .pass_begin = [](int, int, int, int, int, int, int) { return 1; },
            .pass_end = [](int, int) {},
        };
        render_pass_set_renderer(&renderer);
        // A CPU state belonging to the test, not the one the session runs on. It gives the capture
        // and the transaction a defined set of registers, while memory and devices are the
        // session's own.
        static CPUState cpu;
        psx_cpu_reset(&cpu);
        const auto capture = [] { return machine_image(&cpu); };
        // The reference image is taken before the transaction and must not be empty, or the
        // comparison further down would prove nothing. The cycle count is noted separately and
        // checked beside it.
        const std::vector<u8> before = capture();
        ASSERT_FALSE(before.empty());
        const u64 cycle = psx_get_cycle_count();
        const VAVEreRenderPass request{16, 32768, 0, 0, 320, 240};
        // The peeks run while the transaction is still open, so they show that the two stores
        // landed for the drawing code to see. The image taken after the transaction then shows
        // that they were taken back.
        const auto draw = [](CPUState *, void *, int) {
            psx_write_word(0x80180000u, 0xC0FFEE01u);
            psx_write_word(0x1F800020u, 0xC0FFEE02u);
            psx_write_word(0x1F801104u, 0x0008u);  // a root counter: refused
            EXPECT_EQ(psx_peek_word_untraced(0x80180000u), 0xC0FFEE01u);
            EXPECT_EQ(psx_peek_word_untraced(0x1F800020u), 0xC0FFEE02u);
            return 1;
        };
        EXPECT_EQ(render_transaction(&cpu, &request, draw, nullptr, RENDER_PASS_KIND_MONO), 1);
        // Written as a comparison inside EXPECT_TRUE because EXPECT_EQ would print the contents of
        // both images on a failure.
        EXPECT_TRUE(capture() == before) << "the session's machine after the pass differs";
        EXPECT_EQ(psx_get_cycle_count(), cycle);
        RenderPassStats stats{};
        render_pass_get_stats(&stats);
        // One pass, and one store dropped in the timer class: the root counter write was refused
        // and counted, and it is the only one of the three stores that was.
        EXPECT_EQ(stats.passes, 1u);
        EXPECT_EQ(stats.dropped[RENDER_PASS_STORE_TIMER], 1u);
        render_pass_set_renderer(nullptr);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

#ifdef VX_DEMO_ROM
// The OpenGL renderer registers its side of render transactions at attach: a
// local view drawn by a guest fill at a host frame of the demo stays on the
// scaled surface, while CPU VRAM comes back unchanged (the GL tests read the
// VRAM texture back as well).
TEST(SessionWiring, ALocalViewThroughTheOpenGlRendererKeepsOnlyItsPicture) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("local_view");
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        // The status is asked again after each change, so the gates are met one at a time:
        // forbidden without netplay, refused while GPU VRAM is the authority, accepted once the
        // CPU-authoritative mode is on. Changing the order of these steps would change the
        // answers.
        EXPECT_EQ(transaction_status(0), RENDER_PASS_NOT_SET_UP) << "mono passes need frame blending";
        EXPECT_EQ(transaction_status(2), RENDER_PASS_FORBIDDEN) << "local views are netplay's";
        // Just the netplay question is answered here; the members not named in the initialiser are
        // null.
        static const RenderPassHostSources netplay = {.netplay_active = [] { return 1; }};
        render_pass_set_host_sources(&netplay);
        EXPECT_EQ(transaction_status(2), RENDER_PASS_REFUSED) << "GPU VRAM is the authority";
        gl_renderer_set_cpu_auth_dual(1);
        ASSERT_EQ(transaction_status(2), RENDER_PASS_OK);
        // Brings the CPU's copy of VRAM up to date before it is read. The same call comes before
        // the second reading below, so both sides of the comparison are taken at the same stage.
        gl_renderer_sync_cpu();
        const u16 *cpu_vram = gpu_get_vram();
        // A full copy of 1024 by 512 16-bit pixels. Keeping the pointer alone would compare the
        // memory with itself.
        const std::vector<u16> cpu_before(cpu_vram, cpu_vram + 1024 * 512);
        static CPUState cpu;
        psx_cpu_reset(&cpu);
        const VAVEreRenderPass request{16, 0, 0, 0, 320, 240};
        const auto draw = [](CPUState *, void *, int) {
            psx_write_word(0x1F801810u, 0x020000FFu);  // fill, red
            psx_write_word(0x1F801810u, 0x00200020u);  // at 32,32
            psx_write_word(0x1F801810u, 0x00400040u);  // 64 x 64
            return 1;
        };
        EXPECT_EQ(render_transaction(&cpu, &request, draw, nullptr, RENDER_PASS_KIND_LOCAL_VIEW), 1);
        // The renderer's own count confirms that the view was kept as a local one, besides the
        // transaction's return value.
        EXPECT_EQ(gl_renderer_pass_local_commits(), 1u);
        gl_renderer_sync_cpu();
        cpu_vram = gpu_get_vram();
        EXPECT_TRUE(std::equal(cpu_before.begin(), cpu_before.end(), cpu_vram)) << "CPU VRAM differs after the view";
        // Room for 64 by 64 pixels at up to four times the size in both directions, as 4 times 4
        // is 16. The call reports the real size in w and h.
        std::vector<u32> shown(64 * 64 * 16);
        int w = 0, h = 0;
        ASSERT_GT(gl_renderer_read_display_hires(32, 32, 64, 64, shown.data(), int(shown.size()), &w, &h), 0);
        // Samples the middle of the returned picture, at whatever scale it has. Red is 0xF8 and
        // not 0xFF because VRAM keeps five bits per channel: 0xFF becomes 31, and 31 shifted left
        // by three is 0xF8. The mask leaves the top byte out of the comparison.
        EXPECT_EQ(shown[std::size_t(h / 2) * w + w / 2] & 0xFFFFFFu, 0xF80000u) << "the kept picture is not shown";
        RenderPassStats stats{};
        render_pass_get_stats(&stats);
        EXPECT_EQ(stats.local_views, 1u);
        EXPECT_EQ(stats.vram_leaks, 0u);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

#if defined(VX_DEMO_ROM) && defined(VX_XR_TESTDOUBLE_MANIFEST)
// A headset session on the renderer's own context (the scripted runtime
// behind the real loader): the renderer and the host's readiness source see
// it run, and the renderer's shutdown ends it with every handle destroyed.
TEST(SessionWiring, AnOpenXrSessionOnTheRenderersContextIsSeenByTheHostAndEndedAtShutdown) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("openxr");
    // Set before the fork so that the child inherits it. It runs in the child after start-up has
    // returned, where the renderer is already shut down and its handles can be counted.
    g_after_session = [] {
        EXPECT_EQ(xrtd_live_handles(), 0u) << "the renderer's shutdown ends the session";
        EXPECT_EQ(psx_openxr_session_active(), 0);
    };
    const std::vector<std::pair<std::string, std::string>> env = {{"XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST},
                                                                  {"PSX_RENDER_THREAD", "0"}};
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, env, 4, [](int frame) {
        PsxOpenXrStats stats{};
        // The session needs two frames. The first begin returns 0 because the runtime hasn't
        // reported readiness yet; that state is pushed at the end of this block, and the begin in
        // the next frame takes it in and returns 1.
        if (frame == 2) {
            xrtd_reset();
            psx_openxr_enable(1);
            EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
            psx_openxr_stats(&stats);
            EXPECT_STREQ(stats.stage, "waiting_session");
            EXPECT_EQ(xrtd_binding_complete(), 1);
            xrtd_push_state(XR_SESSION_STATE_READY);
        }
        if (frame != 3) return;
        ASSERT_EQ(psx_openxr_begin(512, 240, 1000), 1);
        // The callback answers 1 for the eyes it is asked to draw, so the frame counts as
        // submitted, which the figures below confirm.
        EXPECT_EQ(psx_openxr_end(1, [](int, u32, int, int) { return 1; }), 1);
        // The same session is looked at from three sides: the renderer's service table, the host's
        // diagnostic source and the debug server. Agreement shows that they are connected to one
        // object and not to copies.
        EXPECT_EQ(gl_services().psx_openxr_session_active(), 1);
        RuntimeDiagOpenXrStats seen{};
        ASSERT_NE(runtime_diag_sources().openxr_stats, nullptr);
        runtime_diag_sources().openxr_stats(&seen);
        EXPECT_EQ(seen.active, 1u);
        EXPECT_EQ(seen.running, 1u);
        EXPECT_EQ(seen.submitted, 1u);
        EXPECT_EQ(seen.session_generation, 1u);
        EXPECT_EQ(seen.submitted_session_generation, 1u);
        // A pair asked for now takes the headset frame's period as its budget
        // (its eyes decline: only the budget matters here).
        static CPUState cpu;
        psx_cpu_reset(&cpu);
        const VAVEreRenderPass pass{16, 1, 0, 0, 320, 240};
        psx_mod_render_stereo(&cpu, &pass, [](CPUState *, void *, int) { return 0; }, nullptr);
        RenderStereoStats pairs{};
        render_stereo_get_stats(&pairs);
        EXPECT_EQ(pairs.budget_source, 1) << "the headset frame set the pair budget";
        EXPECT_GT(pairs.budget_ms, 0.0);
        // The debug server reads the same session.
        std::string reply;
        debug_server_run_request(R"({"cmd":"openxr_stats","id":1})", &reply);
        // The comma is part of the text searched for, so a value of 10 can't pass for 1.
        EXPECT_NE(reply.find(R"("running":1,)"), std::string::npos) << reply;
        EXPECT_NE(reply.find(R"("submitted":1,)"), std::string::npos) << reply;
        debug_server_run_request(R"({"cmd":"openxr_views","id":2})", &reply);
        EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 4) << reply;
    });
    // The parent's global would otherwise be inherited by the children of later tests, which know
    // nothing of a headset session.
    g_after_session = nullptr;
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

#if defined(VX_DEMO_ROM) && defined(VX_XR_TESTDOUBLE_MANIFEST)
// The mod OpenXR functions reach the session through the table the host
// lends the renderer, and with the native surface on, the renderer's own
// presents become headset frames at the buffer swap.
TEST(SessionWiring, ModOpenXrFunctionsAndNativeSurfaceFramesRunInASession) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("openxr_native");
    const std::vector<std::pair<std::string, std::string>> env = {{"XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST},
                                                                  {"PSX_RENDER_THREAD", "0"}};
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, env, 40, [](int frame) {
        PsxOpenXrStats stats{};
        // Read at the top of each frame, so the stage and the counters belong to the presents made
        // before this hook call.
        psx_openxr_stats(&stats);
        if (frame == 2) {
            xrtd_reset();
            EXPECT_EQ(psx_mod_openxr_enable(1), 1);
            // A panel 1.6 m wide is asked for. From here on frames come from the renderer's own
            // presents, so the explicit begin on the next line has to return 0.
            EXPECT_EQ(psx_mod_openxr_native_surface(2, 1.6, 1000), 1);
            EXPECT_EQ(psx_mod_openxr_begin(512, 240, 1000), 0) << "the native surface owns the frames";
        }
        // A present's swap brings the session up; the runtime then says READY.
        static bool ready = false;
        // Readiness is announced once, and only after the stage shows that the session exists and
        // waits for it. The frame at which this happens isn't fixed, hence the polling and the
        // flag.
        if (!ready && stats.stage && std::string(stats.stage) == "waiting_session") {
            xrtd_push_state(XR_SESSION_STATE_READY);
            ready = true;
        }
        // Checked one frame before the last, after many presents had the chance to become headset
        // frames. At least one must have been submitted; the exact number depends on when the
        // session came up.
        if (frame == 39) {
            EXPECT_TRUE(ready);
            EXPECT_GE(stats.native_submitted, 1u) << (stats.stage ? stats.stage : "off");
            EXPECT_EQ(stats.submitted_layer, 2u);
            EXPECT_EQ(stats.submitted_source, 2u);
            // 1.6 m multiplied by 3 and divided by 4 is 1.2 m.
            EXPECT_NEAR(stats.quad_height_m, 1.2, 1e-9) << "the 4:3 picture on a 1.6 m panel";
            PsxOpenXrInput input{};
            // The caller states the size of its own struct, here and for the hands below, so the
            // field has to be set before the call.
            input.size = sizeof input;
            EXPECT_EQ(psx_mod_openxr_input(&input), 1);
            PsxOpenXrHands hands{};
            hands.size = sizeof hands;
            EXPECT_EQ(psx_mod_openxr_hands(&hands), 1);
            EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
        }
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

#ifdef VX_DEMO_ROM
// The debug server's renderer commands reach the OpenGL renderer through the
// attach: toggles answer what the renderer reads back, the probes and the
// capture mark run on a real session, and an armed fingerprint reset fires at
// a real savestate load.
namespace debug_gl_wiring {
// Runs a request through the debug server's handler directly and returns its reply, without
// opening a connection to the port.
std::string ask(const std::string &request) {
    std::string reply;
    debug_server_run_request(request.c_str(), &reply);
    return reply;
}
// Looks for a fragment. The expected fragments carry a comma, a bracket or a brace behind their
// last value where it matters, which keeps 1 from matching 16.
bool has(const std::string &reply, const std::string &text) { return reply.find(text) != std::string::npos; }
u64 s_fingerprints_before_load = 0;
}  // namespace debug_gl_wiring

TEST(SessionWiring, DebugRendererCommandsReachTheOpenGlRenderer) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("debug_gl");
    const fs::path game = write_demo_game(root);
    // Derived from the process id, so that test processes running side by side get ports of their
    // own in the range 20000 to 39999. Process 45123, for instance, uses 25123.
    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    const SessionRun run = run_session(
        root, {"--game", game.string(), "--renderer", "opengl", "--debug-port", port}, {{"PSX_DEBUG_SERVER", "1"}}, 60,
        [](int frame) {
            using namespace debug_gl_wiring;
            if (frame == 3) {
                struct Case {
                    const char *request, *expected;
                };
                // The rows run in order against one renderer and build on each other. Dithering
                // mode 3 is out of range and reads back as 0, mode 2 is taken, and a request
                // without a mode reports that 2. An anisotropy of 32 comes back as 16, and a
                // strength of 150 leaves the earlier 30 in place.
                const Case cases[] = {
                    {R"({"cmd":"dithering","id":1,"mode":3})", R"("mode":0})"},
                    {R"({"cmd":"dithering","id":1,"mode":2})", R"("mode":2})"},
                    {R"({"cmd":"dithering","id":1})", R"("mode":2})"},
                    {R"({"cmd":"post_aa","id":2,"mode":7})", R"("mode":0,)"},
                    {R"({"cmd":"post_aa","id":2,"mode":1})", R"("mode":1,)"},
                    {R"({"cmd":"post_aa","id":2})", R"("mode":1,)"},
                    {R"({"cmd":"texture_lod","id":3,"mode":1,"aniso":4})", R"("mode":1,"aniso":4})"},
                    {R"({"cmd":"texture_lod","id":3,"aniso":32})", R"("mode":1,"aniso":16})"},
                    {R"({"cmd":"gl_ws_ablate","id":4,"mode":9})", R"("mode":0})"},
                    {R"({"cmd":"scanline","id":5,"on":1,"pct":30})", R"("scanlines":1,"strength_pct":30})"},
                    {R"({"cmd":"scanline","id":5,"pct":150})", R"("scanlines":1,"strength_pct":30})"},
                    {R"({"cmd":"scanline","id":5,"on":0,"pct":40})", R"("scanlines":0,"strength_pct":40})"},
                    {R"({"cmd":"hd_textures","id":6,"dump":2})", R"("error":"replacements and dump must be 0 or 1")"},
                    {R"({"cmd":"hd_textures","id":6})", R"("backend":"opengl","replacement_backend_supported":true,)"},
                    {R"({"cmd":"dynres_check","id":7})", R"("error":"need seq")"},
                    {R"({"cmd":"dynres_check","id":7,"seq":"2,1"})", R"("error":"runtime scale steps are not available")"},
                    {R"({"cmd":"capture_mark","id":8,"op":"dump"})", R"("error":"op must be status|mark|release")"},
                };
                for (const Case &c : cases) EXPECT_TRUE(has(ask(c.request), c.expected)) << c.request << " -> " << ask(c.request);
                // Asks the renderer directly. The replies alone could come from a value kept by
                // the debug server.
                EXPECT_EQ(gl_renderer_dithering(), 2) << "the toggle set the renderer";
                EXPECT_EQ(gl_renderer_anisotropy(), 16);
                // A width of 0 is answered as a single pixel: the pattern wants 1 by 1 and exactly
                // four hexadecimal digits, which is one 16-bit VRAM value.
                const std::string peek = ask(R"({"cmd":"gl_fbo_peek","id":9,"x":0,"y":0,"w":0})");
                EXPECT_TRUE(std::regex_search(peek, std::regex(R"("w":1,"h":1,.*"hex":"[0-9a-f]{4}"\})"))) << peek;
                EXPECT_TRUE(has(ask(R"({"cmd":"gl_vram_diff","id":10})"), R"("ok":true,"mismatches":)"));
                EXPECT_TRUE(has(ask(R"({"cmd":"gl_interp","id":11})"), R"("source":")"));
                const std::string passes = ask(R"({"cmd":"render_pass_stats","id":17})");
                EXPECT_TRUE(has(passes, R"("image_textures":)") && has(passes, R"("status":1,)")) << passes;
                EXPECT_TRUE(has(passes, R"("last_failure":null,)")) << passes;
                // A path that climbs out of its folder is refused. The request after it, with a
                // plain relative path and a count of 0, is accepted without asking for a dump.
                EXPECT_TRUE(has(ask(R"({"cmd":"render_pass_dump","id":18,"count":2,"path":"../x"})"), R"("error":"dump folder refused)"));
                EXPECT_TRUE(has(ask(R"({"cmd":"render_pass_dump","id":18,"count":0,"path":"dumps/a"})"), R"("ok":true,"count":0})"));
                EXPECT_TRUE(has(ask(R"({"cmd":"render_pass_refuse","id":19,"on":0})"), R"("on":0,)"));
            }
            if (frame == 6) {
                // Either answer is right, because timer queries depend on the driver. What matters
                // is that the command reaches the renderer.
                const std::string perf = ask(R"({"cmd":"frame_perf","id":12})");
                EXPECT_TRUE(has(perf, R"("samples":)") ||
                            has(perf, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"))
                    << perf;
                EXPECT_TRUE(has(ask(R"({"cmd":"gl_present_ring","id":13,"n":4})"), R"("events":[[)"));
                // Two marks take one; a release keeps the last mark's frame and file name.
                EXPECT_TRUE(has(ask(R"({"cmd":"capture_mark","id":14,"op":"mark"})"), R"("frozen":1,)"));
                // One mark has to stop both recorders, so that the pictures and the timeline
                // belong to the same moment. The release further down is checked on the picture
                // ring.
                EXPECT_EQ(present_image_ring_frozen(), 1);
                EXPECT_EQ(gpu_timeline_frozen(), 1);
                const std::string second = ask(R"({"cmd":"capture_mark","id":14,"op":"mark"})");
                EXPECT_TRUE(has(second, R"("frozen":1,"mark_frame":)") && has(second, R"("count":1,)")) << second;
                EXPECT_TRUE(has(second, R"("wide_ok":0,)")) << "no wide surface without the widescreen layer";
                ask(R"({"cmd":"capture_mark","id":14,"op":"release"})");
                const std::string status = ask(R"({"cmd":"capture_mark","id":14})");
                EXPECT_TRUE(has(status, R"("frozen":0,)") && has(status, R"(_wide.png")")) << status;
                EXPECT_EQ(present_image_ring_frozen(), 0);
                EXPECT_FALSE(fs::exists(fs::current_path() / "capture_mark_0_wide.png"));
            }
            // Saving, loading and checking are spread over frames 20, 30 and 50. The functions
            // used only place a request, so the frames between give the session time to carry it
            // out.
            if (frame == 20) EXPECT_EQ(savestate_request_save(1), 1);
            if (frame == 30) {
                EXPECT_TRUE(has(ask(R"({"cmd":"frame_fingerprint","id":15,"reset_on_load":1})"), R"("armed":1})"));
                s_fingerprints_before_load = debug_fingerprint_total();
                EXPECT_GE(s_fingerprints_before_load, 25u) << "the recorder runs while the server does";
                EXPECT_EQ(savestate_request_load(1), 1);
            }
            if (frame == 50) {
                const std::string listed = ask(R"({"cmd":"frame_fingerprint","id":16,"count":2})");
                // By frame 30 the ring held at least 25 entries, and without the reset it could
                // only have grown. About twenty frames pass between the load request and this
                // check, so a total under 25 means that counting began anew.
                EXPECT_LT(debug_fingerprint_total(), 25u) << "the load emptied the ring: " << listed;
                EXPECT_TRUE(has(listed, R"("entries":[{"frame":)")) << listed;
            }
        });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

#ifdef VX_DEMO_ROM
// Both eyes of a stereo pair drawn by guest stores to the GPU port at a host
// frame of the demo, through the OpenGL renderer's table: the pair is
// published with the right eye shifted, and the session's machine is byte for
// byte as before.
// A black screen with a red square at (100 + shift, 100), drawn by guest stores to the GPU port.
void draw_red_square(u32 shift) {
    // The first three words set the drawing area to the whole of VRAM, 0,0 to 1023,511, and the
    // drawing offset to zero. The next three are a black rectangle of 320 by 240 at the origin,
    // the last three the red square of 32 by 32. Position and size words hold y or height in the
    // upper half and x or width in the lower. With a shift of 16 the square covers x from 116 to
    // 147.
    for (u32 word : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0x60000000u, 0u, 240u << 16 | 320u,
                     0x600000FFu, 100u << 16 | (100u + shift), 32u << 16 | 32u})
        psx_write_word(0x1F801810u, word);
}
// A mod's eye: the right eye's square 16 pixels further right.
int mod_eye_draw(CPUState *, void *, int eye) {
    draw_red_square(u32(eye) * 16);
    return 1;
}
// The capture pair passes one user pointer per eye, and the eye number is taken from there, not
// from the third argument, which stays unnamed.
int mod_capture_draw(CPUState *ctx, void *user, int) { return mod_eye_draw(ctx, nullptr, *static_cast<int *>(user)); }

TEST(SessionWiring, AStereoPairThroughTheOpenGlRendererLeavesTheMachineAsBefore) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("stereo_pair");
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        // Nothing below would mean anything on a renderer that can't take stereo passes, so the
        // hook ends here if the status isn't OK.
        ASSERT_EQ(transaction_status(1), RENDER_PASS_OK);
        static CPUState cpu;
        psx_cpu_reset(&cpu);
        const auto capture = [] { return machine_image(&cpu); };
        const std::vector<u8> before = capture();
        ASSERT_FALSE(before.empty());
        const u64 cycle = psx_get_cycle_count();
        // The shift comes through the user pointer, so one function draws both eyes and they
        // differ in that number alone.
        const auto draw = [](CPUState *, void *user, int) {
            draw_red_square(*static_cast<const u32 *>(user));
            return 1;
        };
        const VAVEreRenderPass request{16, 0, 0, 0, 320, 240};
        // The digest covers the DMA snapshot once the first checkpoint made
        // its buffer: the second pair is the one compared by digest.
        u64 hash = 0;
        for (u64 pair = 1; pair <= 2; ++pair) {
            SCOPED_TRACE(pair);
            // Taken before the second pair begins and compared after the loop. The first pair is
            // judged by the full image only.
            if (pair == 2) hash = state_hash(&cpu);
            // Empties the stage before each pair, so the pixels read back below come from this
            // round's two eyes.
            gl_renderer_stereo_stage_reset();
            for (u32 eye = 0; eye < 2; ++eye) {
                u32 shift = eye * 16;
                EXPECT_EQ(render_transaction(&cpu, &request, draw, &shift, int(eye)), 1) << "eye " << eye;
            }
            // Both eyes in one buffer of four bytes per pixel: 320 by 240 for the left, followed
            // by the same for the right. Row 240 is therefore the right eye's first row.
            std::vector<u8> rgba(320 * 480 * 4);
            ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(320, 240, rgba.data()), 1);
            // Returns the x of the first strongly red pixel in a row, or -1 when the row has none,
            // which can't equal an expected position. Green is tested too, so a white or yellow
            // pixel isn't taken for red.
            const auto first_red = [&](int row) {
                for (int x = 0; x < 320; ++x) {
                    const u8 *p = &rgba[(std::size_t(row) * 320 + x) * 4];
                    if (p[0] > 0x80 && p[1] < 0x40) return x;
                }
                return -1;
            };
            // Row 116 passes through the middle of the square, which covers rows 100 to 131. Its
            // left edge is at 100 for the left eye and at 100 + 16 = 116 for the right.
            EXPECT_EQ(first_red(116), 100);
            EXPECT_EQ(first_red(240 + 116), 116);
            const s32 offsets[6] = {};
            EXPECT_EQ(gl_renderer_stereo_publish(pair, cycle, offsets), 1);
            GlStereoDiag diag{};
            gl_renderer_stereo_diag(&diag);
            EXPECT_EQ(diag.pair_id, pair);
            EXPECT_TRUE(capture() == before) << "the session's machine after the pair differs";
            EXPECT_EQ(psx_get_cycle_count(), cycle);
        }
        EXPECT_EQ(state_hash(&cpu), hash);
        RenderPassStats stats{};
        render_pass_get_stats(&stats);
        // Two pairs of two eyes. The count is read before the mod interface below adds passes of
        // its own.
        EXPECT_EQ(stats.passes, 4u);

        // The interface mods call: a pair by the pair driver, then both eyes read back by the capture pair.
        const VAVEreRenderPass pair_request{16, 1, 0, 0, 320, 240};
        ASSERT_EQ(psx_mod_render_stereo_status(), RENDER_PASS_OK);
        ASSERT_EQ(psx_mod_render_stereo(&cpu, &pair_request, mod_eye_draw, nullptr), 1);
        RenderStereoStats stereo{};
        render_stereo_get_stats(&stereo);
        // The two pairs above called the transaction directly and not the pair driver, so the
        // driver's statistics know of this one alone.
        EXPECT_EQ(stereo.attempts, 1u) << "session start cleared the pair statistics";
        EXPECT_EQ(stereo.pairs, 1u);
        GlStereoDiag diag{};
        gl_renderer_stereo_diag(&diag);
        EXPECT_EQ(diag.pair_id, stereo.last_pair_id);
        EXPECT_EQ(diag.guest_cycle, cycle);
        EXPECT_TRUE(capture() == before) << "the machine after the mod's pair differs";
        int eyes[2] = {0, 1};
        // Two eyes of 320 by 240 with four bytes per pixel, hence the factor 8.
        std::vector<u8> rgba(320 * 240 * 8);
        ASSERT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &pair_request, mod_capture_draw, &eyes[0], &eyes[1],
                                                   rgba.data(), u32(rgba.size())),
                  1);
        const auto red_at = [&](int x, int row) { return rgba[(std::size_t(row) * 320 + x) * 4] > 0x80; };
        // A red pixel next to one that isn't fixes the left edge exactly: 99 and 100 for the left
        // eye, 115 and 116 for the right. Looking at the red channel is enough because the rest of
        // the screen is black.
        EXPECT_TRUE(red_at(100, 116) && !red_at(99, 116));
        EXPECT_TRUE(red_at(116, 240 + 116) && !red_at(115, 240 + 116));
        EXPECT_TRUE(capture() == before) << "the machine after the capture pair differs";
        EXPECT_EQ(psx_get_cycle_count(), cycle);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

#ifdef VX_DEMO_ROM
// ---- the features each attach reaches ----

// With OpenGL, a host pause shows the last game frame again, not black.
TEST(SessionWiring, PauseLoopShowsTheLastFrameOnOpenGl) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("pause");
    static fs::path shots;
    // Assigned apart from the declaration: a static's initialiser runs only once per process. The
    // value is set before the fork, so the child sees this run's folder.
    shots = root;
    static int passes = 0;
    static void (*real_tick)(u32) = nullptr;
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, {}, 70, [](int frame) {
        if (frame != 60) return;
        present_shot_set_folder(shots);
        ASSERT_TRUE(present_shot_request("game.png"));
        // The pause loop calls this tick on its passes, so wrapping it gives the test a foothold
        // while the frame hook itself isn't being called. The original is still called first, and
        // may be null.
        real_tick = host_services().rewind_present_tick;
        host_services().rewind_present_tick = [](u32 now) {
            if (real_tick) real_tick(now);
            ++passes;
            // The second pass requests the picture and the fourth ends the pause, which leaves
            // passes between for the picture to be written. Without the pop the loop would have no
            // reason to end. The equalities keep both steps from being repeated when the tick is
            // called again later.
            if (passes == 2) present_shot_request("paused.png");
            if (passes == 4) psx_host_pause_pop();
        };
        ASSERT_EQ(psx_host_pause_push("test"), 1);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    const Picture game = load_png(root / "game.png");
    const Picture paused = load_png(root / "paused.png");
    ASSERT_FALSE(game.rgb.empty()) << report(run);
    ASSERT_FALSE(paused.rgb.empty()) << report(run);
    // Checked before the comparison, because two black pictures would agree perfectly.
    EXPECT_GT(lit_share(game), 0.05) << "the game frame shows the scene";
    EXPECT_LT(differing_share(game, paused), 0.02) << "the paused window shows the last frame";
    fs::remove_all(root);
}

// Start-up initialises the mods beside the executable and session start
// commits them before boot, then hands the savestate scope over.
TEST(SessionWiring, ModsAreCommittedBeforeBootAndScopeSavestates) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("mods");
    const fs::path game = write_demo_game(root);
    const fs::path mods = root / "mods";
    const SessionRun run = run_session(root, {"--game", game.string()}, {}, 2, [mods](int frame) {
        if (frame != 2) return;
        const VexilCastV4::RuntimeMods &mods_state = VexilCastV4::state();
        EXPECT_TRUE(mods_state.initialized);
        EXPECT_TRUE(mods_state.plan_installed);
        EXPECT_EQ(mods_state.game_id, "VXDEMO01");
        // A SHA-256 digest written in hexadecimal has 64 characters. An empty string would mean
        // that the disc wasn't hashed.
        EXPECT_EQ(mods_state.measured_disc_sha256.size(), 64u) << "the session's disc was measured";
        EXPECT_EQ(VexilCastV4::mod_runtime_root(), mods);
        EXPECT_EQ(savestate_content_scope_valid(), 1);
        // A feature whose pack folder is not chosen: the real check answers.
        VexilCastV4::ModPackage textures;
        // A package put together by hand, with one feature and one texture resource for the demo's
        // id. It isn't in the catalogue; it exists only to be passed to the check.
        textures.id = "absent.textures";
        textures.resources.resize(1);
        textures.resources[0].feature = "main";
        textures.resources[0].id = "pack";
        textures.resources[0].texture_game_id = "VXDEMO01";
        std::string verdict;
        EXPECT_FALSE(VexilCastV4::texture_install_check(textures, "main", verdict, true));
        EXPECT_EQ(verdict, "No texture pack installed") << "the host handed the texture-pack check over";
        // The vector is first made as large as the recorder's slots and then cut to the number of
        // records really written, so the loop below doesn't read blank ones.
        std::vector<VexilCastV4::HostLaunchTimingRecord> records(VexilCastV4::HOST_LAUNCH_TIMING_SLOTS);
        records.resize(VexilCastV4::host_launch_timing_snapshot(records.data(), u32(records.size()), nullptr, nullptr));
        // Only stages that finished successfully are collected, so one that was started and failed
        // shows up as missing.
        std::set<std::string> done;
        for (const auto &record : records)
            if (record.ok) done.insert(VexilCastV4::host_launch_timing_stage_name(record.stage));
        for (const char *stage : {"commit", "disc_hash", "prepare_resources", "resolve", "save_state", "build_disc_index"})
            EXPECT_TRUE(done.count(stage)) << stage;
        // The mods' own answers sit in the host's and the core's tables.
        ASSERT_NE(g_psx_hooks.mod_host_output_scope, nullptr);
        EXPECT_EQ(g_psx_hooks.mod_host_output_scope(), 0) << "no netplay: never a host-output scope";
        ASSERT_NE(host_services().mod_set_option_live, nullptr);
        EXPECT_EQ(host_services().mod_set_option_live("absent.pkg", "main", "level", "1"), 0);
        EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0) << "the texture session's stand-in has no pack";
    });
    // The messages of the start-up and of the commit are outside the hook's reach, so the parent
    // searches the child's output for them after the session.
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_EQ(run.err.find("mods unavailable"), std::string::npos) << report(run);
    EXPECT_EQ(run.err.find("save-state scope"), std::string::npos) << report(run);
    EXPECT_NE(run.err.find("vexilcast: HD textures: No texture-pack session is active.\n"), std::string::npos)
        << report(run);
    // Looked for after the session has ended, so a file written during shutdown would be noticed
    // as well.
    EXPECT_FALSE(fs::exists(mods / "state.toml")) << "the offline commit had nothing to save: no file is written";
    fs::remove_all(root);
}

// Once the disc is mounted the host opens the modded disc to the CD-ROM's
// view and tells mod code which roster disc is in the tray.
TEST(SessionWiring, TheModdedDiscOpensOnceTheDiscIsMounted) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("modded_disc");
    const fs::path game = write_demo_game(root);
    const SessionRun run = run_session(root, {"--game", game.string()}, {}, 2, [](int frame) {
        if (frame != 2) return;
        VexilCastV4::RuntimeMods &mods_state = VexilCastV4::state();
        EXPECT_TRUE(mods_state.disc_patches_enabled) << "the gate is open";
        EXPECT_EQ(psx_mod_mounted_disc(), 1) << "the roster's disc, through the host's resolver";
        char text[256] = {};
        u32 size = 0;
        // The read feeds the starvation watchdog through the host's progress hook.
        static int beats = 0;
        // Replaces the host's hook with a counter. It is static because the replacement is a
        // lambda without captures, as a plain function pointer requires.
        host_services().watchdog_beat = [] { ++beats; };
        // One byte of the buffer is held back. The array starts zeroed, so the text stays
        // terminated even if the file fills the rest, and it can be printed in the message.
        ASSERT_EQ(psx_mod_read_disc_file("\\system.cnf", text, sizeof text - 1, &size), 1);
        // rfind with position 0 tests for a prefix. What follows the boot line in the file isn't
        // examined.
        EXPECT_EQ(std::string(text, size).rfind("BOOT = cdrom:\\DEMO.EXE;1\r\n", 0), 0u) << text;
        EXPECT_GE(beats, 1);
        // The demo disc's tone re-used as an appended CD audio track: the
        // disc view the CD-ROM reads through answers from the mod runtime.
        const VAVEreCddaTrack tone{nullptr, 0, 0, 2};
        u32 first = 0, count = 0;
        // The track is appended with the activating flag raised, as it would be while a plug-in is
        // being activated, and the flag is lowered again straight after.
        mods_state.activating = true;
        EXPECT_EQ(psx_mod_append_cdda_tracks(&tone, 1, &first, &count), 1);
        mods_state.activating = false;
        void *disc = iso_open(VX_DEMO_DISC);
        ASSERT_NE(disc, nullptr);
        // The data track and the appended one. Track 2 starts at 150, and asking for track 0 gives
        // the end of the disc: the start plus the number of sectors that the append reported in
        // count.
        EXPECT_EQ(iso_cdda_track_count(disc), 2);
        EXPECT_EQ(iso_cdda_track_start_lba(disc, 2), 150);
        EXPECT_EQ(iso_cdda_track_start_lba(disc, 0), int(150 + count));
        iso_close(disc);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// The host's netplay start reaches the mod commits, and the session's
// tables answer from the commit they made.
TEST(SessionWiring, NetplayModCommitsAnswerThroughTheHostTables) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("netplay_mods");
    const fs::path game = write_demo_game(root);
    const SessionRun run = run_session(root, {"--game", game.string()}, {}, 1, [](int frame) {
        if (frame != 1) return;
        // The plug-in has to be known by name before the commit, since the package below refers to
        // it. Its activation does nothing.
        VexilCastV4::mod_register_activation_plugin("wiring.view", [] {});
        VexilCastV4::ModPackage view;
        view.id = "wiring.pkg";
        view.version = "1.0.0";
        view.targets = {VexilCastV4::ModTarget{"VXDEMO01", "", ""}};
        view.features.resize(1);
        view.features[0].id = "hud";
        view.features[0].default_enabled = true;
        view.plugins.resize(1);
        view.plugins[0].feature = "hud";
        view.plugins[0].id = "wiring.view";
        // Marks the plug-in as one that affects this player's view only. That is why the view
        // commit may keep it, and the line printed about it is checked after the session.
        view.plugins[0].local_view = true;
        // Placed directly into the catalogue under its id and version, as if it had been found in
        // the mods folder.
        VexilCastV4::state().manager.catalog["wiring.pkg"]["1.0.0"] = view;
        const HostNetplayLayer &layer = host_netplay_layer();
        ASSERT_NE(layer.mod_commit_view, nullptr);
        std::string error;
        EXPECT_TRUE(layer.mod_commit_view(VX_DEMO_DISC, &error)) << error;
        ASSERT_NE(host_services().mod_runtime_netplay_view_active, nullptr);
        EXPECT_TRUE(host_services().mod_runtime_netplay_view_active());
        // Clearing has to switch the view off again. The same table entry answers before and
        // after, which shows that it reads the state and doesn't remember an answer.
        EXPECT_TRUE(VexilCastV4::mod_runtime_clear_for_netplay(&error));
        EXPECT_FALSE(host_services().mod_runtime_netplay_view_active());

        // Static, so that the profile handed over by address stays valid after the hook has
        // returned.
        static VAVEreNetplayProfile profile{};
        profile.simulation_plugin = "wiring.view";
        profile.version = "1.0";
        profile.aspect_modes = 3;
        profile.requires_texture_banks = 1;
        ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
        EXPECT_EQ(layer.mod_has_netplay_profile(), 1);
        // With aspect_modes set to 3, aspect 2 is refused while aspect 1 is accepted by the commit
        // that follows.
        EXPECT_EQ(layer.mod_profile_accepts_aspect(2), 0);
        EXPECT_EQ(layer.lobby_match_aspect(), -1) << "the lobby holds no offer";
        EXPECT_TRUE(layer.mod_commit_netplay(1, VX_DEMO_DISC, &error)) << error;
        EXPECT_EQ(psx_mod_netplay_aspect(), 1);
        ASSERT_NE(host_services().mod_netplay_savestates_supported, nullptr);
        EXPECT_EQ(host_services().mod_netplay_savestates_supported(), 0) << "the profile forbids savestates";
        ASSERT_NE(gl_services().psx_mod_netplay_is_active, nullptr);
        EXPECT_EQ(gl_services().psx_mod_netplay_is_active(), 1);
        EXPECT_EQ(gl_services().psx_mod_netplay_requires_texture_banks(), 1);
        // Ending netplay must undo what the commit set. The two questions asked during the commit
        // are repeated and have to give the opposite answers.
        VexilCastV4::mod_runtime_end_netplay();
        EXPECT_EQ(gl_services().psx_mod_netplay_is_active(), 0);
        EXPECT_EQ(host_services().mod_netplay_savestates_supported(), 1);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.out.find("vexilcast: netplay keeps wiring.pkg/hud for this player's own view only\n"),
              std::string::npos)
        << report(run);
    EXPECT_NE(run.out.find("vexilcast: title netplay profile 1.0 (wiring.view)\n"), std::string::npos) << report(run);
    fs::remove_all(root);
}

// The shipped enhancement packages, enabled in state.toml beside the
// program: their plug-ins set the session up, and a live change of the CRT
// filter reaches the host's look.
TEST(SessionWiring, BundledEnhancementsSetTheSessionUp) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("bundled");
    const fs::path mods = root / "mods";
    fs::create_directories(mods / "bundled");
    // The packages are copied into the session's folder because the program looks for its mods
    // beside itself, and in the child it stands there.
    fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled", mods / "bundled", fs::copy_options::recursive);
    std::ofstream(mods / "state.toml")
        << "format_version = 2\n"
        << "[[feature]]\npackage_id = \"psx.enhancement.cd-speed\"\nid = \"cd-speed\"\nenabled = true\n"
        << "values = { instant = \"true\" }\n"
        << "[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\nid = \"fast-loading\"\nenabled = true\n"
        << "values = { multiplier = \"8\" }\n"
        << "[[feature]]\npackage_id = \"psx.enhancement.crt-filter\"\nid = \"crt-filter\"\nenabled = true\n"
        << "values = { scanline_strength = 30 }\n";
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        // The values come from state.toml by way of the plug-ins: instant reads give a divisor of
        // 0, and the multiplier of 8 arrives as a number.
        EXPECT_EQ(g_mod_disc_speed_divisor, 0);
        EXPECT_EQ(cdrom_get_instant_rate(), 32) << "instant reads with the default budget";
        EXPECT_EQ(g_turbo_loads_enabled, 1);
        EXPECT_EQ(g_turbo_load_wall_multiplier, 8);
        EXPECT_EQ(g_video_scanlines, 1);
        // The package gives its strength in percent and the host keeps a fraction, so 30 arrives
        // as 0.3.
        EXPECT_DOUBLE_EQ(g_video_scanline_strength, 0.3);
        ASSERT_NE(host_services().mod_set_option_live, nullptr);
        // Changes an option while the session runs. The result 1 says that the change was taken,
        // and the next line that it has already acted, with no frame in between.
        EXPECT_EQ(host_services().mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanlines", "off"), 1);
        EXPECT_EQ(g_video_scanlines, 0) << "the host's look follows the live change";
    });
    fs::remove(mods / "state.toml");
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.out.find("vexilcast: mod selected 8x load acceleration (0 release frames)\n"), std::string::npos)
        << report(run);
    EXPECT_NE(run.out.find("vexilcast: host enhancements: CRT Filter\n"), std::string::npos) << report(run);
    fs::remove_all(root);
}

// A title mod's resident pack, prepared from the mounted demo disc during the
// session: its sectors answer the file's LBA, and the events it records carry
// the host's frame.
TEST(SessionWiring, AResidentPackIsPreparedFromTheMountedDisc) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("resident");
    const fs::path game = write_demo_game(root);
    // The cache is put inside the session's folder, so it is removed with it and no pack prepared
    // by an earlier run can be found.
    const std::string cache = (root / "cache").string();
    const SessionRun run = run_session(root, {"--game", game.string()}, {{"PSX_RESIDENT_CACHE", cache}}, 3, [](int frame) {
        if (frame != 3) return;
        // The two files are spelled differently on purpose of coverage: one with a leading
        // backslash and one without. Both forms have to resolve.
        const PSXResidentFileSpec files[] = {{"\\SYSTEM.CNF", 0, nullptr}, {"DEMO.EXE", 0, nullptr}};
        PSXResidentSpec spec{};
        // The struct states its own size, which must be filled in before the call. The remaining
        // fields start at zero.
        spec.size = sizeof spec;
        spec.title = "Demo";
        spec.format = "demo";
        spec.files = files;
        spec.file_count = 2;
        PSXResidentPack *pack = psx_resident_prepare(&spec);
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(psx_resident_modified_files(pack), 2u) << "no digests asked for";
        u32 lba = 0, size = 0;
        ASSERT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", &lba, &size), 1);
        // Starts at a value that is no valid index for two files, so the expected 0 can only have
        // been written by the lookup.
        u32 file = 9;
        const u8 *sectors = psx_resident_find_lba(pack, lba, 2048, &file);
        ASSERT_NE(sectors, nullptr);
        EXPECT_EQ(file, 0u);
        // The extent lookup supplied the file's length, and the string is built with it because
        // the sector data isn't a terminated text.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(sectors), size).rfind("BOOT = cdrom:\\DEMO.EXE;1", 0), 0u);
        EXPECT_EQ(psx_resident_record("serve", 0, lba, 2048, 1), 1u);
        char text[4096];
        ASSERT_EQ(psx_resident_events_json(text, sizeof text, 0, ~0ull, 1), 1);
        const std::string events = text;
        // The very first frame would be number 0. An event recorded at the third frame must carry
        // another number, or the host's frame counter hasn't reached the recorder.
        EXPECT_EQ(events.find("\"frame\":0,"), std::string::npos) << events;
        ASSERT_EQ(psx_resident_status_json(text, sizeof text), 1);
        // Which state is right depends on whether the session has a mod plan. An empty fingerprint
        // means that there is none, and then the pack is prepared without being cached.
        EXPECT_NE(std::string(text).find(VexilCastV4::mod_runtime_fingerprint().empty()
                                             ? "\"state\":\"prepared (uncached: no mod plan)\""
                                             : "\"state\":\"prepared\""),
                  std::string::npos)
            << text;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// A mod's disc request reaches the drive's tray through the host frame once
// the game runs: roster disc 2 of the demo's one-disc roster cannot be
// inserted, which the on-screen display says, once for the request.
int s_request_calls = 0;
// Remembers which plug-in was current while the provider ran, so the test can check that the call
// is made in the name of the plug-in that installed it.
const void *s_request_owner = nullptr;
// Asks for disc 2 at once, on each call. The answer never changes, which is what lets the test see
// whether an unchanged request is acted on again.
int request_second_disc(u32 *insert_now) {
    ++s_request_calls;
    s_request_owner = VexilCastV4::state().current_plugin;
    *insert_now = 1;
    return 2;
}

TEST(SessionWiring, AModsDiscRequestReachesTheTray) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("disc_request");
    const fs::path game = write_demo_game(root);
    // 0 means that the provider isn't installed yet. Afterwards it holds the installing frame, and
    // the later steps are counted from it.
    static int s_installed_at = 0;
    // The demo's entry is reached after about 20 frames.
    const SessionRun run = run_session(root, {"--game", game.string()}, {}, 60, [](int frame) {
        VexilCastV4::RuntimeMods &mods_state = VexilCastV4::state();
        if (s_installed_at == 0 && fntrace_is_game_started()) {
            // The plug-in is added to the list of the committed plan, so the plan must exist. The
            // call count must still be 0, since nothing was installed before.
            ASSERT_TRUE(mods_state.committed.ok);
            ASSERT_EQ(s_request_calls, 0);
            mods_state.committed.plugins.push_back({"disc.request", "pkg", "main"});
            mods_state.activating = true;
            {
                // Makes the new entry the current plug-in for the length of the inner block, so
                // the provider is registered under its name. The block closes before the
                // activating flag is lowered, which ends the call first. The pointer stays good as
                // long as nothing more is pushed into the vector.
                VexilCastV4::ModPluginCall call(&mods_state.committed.plugins.back(), nullptr, false);
                psx_mod_set_disc_request_provider(request_second_disc);
            }
            mods_state.activating = false;
            s_installed_at = frame;
            return;
        }
        if (s_installed_at == 0 || frame < s_installed_at + 1) return;
        if (frame == s_installed_at + 1) {
            // One call by the first frame after the installation, and three by the third, as
            // checked below: the provider is asked once per frame.
            EXPECT_EQ(s_request_calls, 1) << "asked in the frame's disc step";
            EXPECT_EQ(s_request_owner, &mods_state.committed.plugins.back());
            ASSERT_NE(host_osd_message(), nullptr);
            EXPECT_STREQ(host_osd_message(), "Disc unavailable. Open game menu to choose another.");
            EXPECT_EQ(cdrom_disc_selected(), 1) << "the demo disc stays in";
            // Covers the message of the refused disc. If the same request were acted on again, its
            // message would replace the marker before the check two frames later.
            host_osd_push("marker", 60000);
        }
        if (frame == s_installed_at + 3) {
            EXPECT_EQ(s_request_calls, 3);
            ASSERT_NE(host_osd_message(), nullptr);
            EXPECT_STREQ(host_osd_message(), "marker") << "the same request acts once";
            // Removes the provider once the check is done, so it isn't asked during the rest of
            // the session.
            psx_mod_set_disc_request_provider(nullptr);
        }
        if (frame == 60) {
            // The steps above depend on the game having started. If it never did they would be
            // passed over silently, and this line turns that into a failure.
            EXPECT_NE(s_installed_at, 0) << "the game never started";
            EXPECT_GE(frame, s_installed_at + 3);
        }
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// A mod's texture packet in its arena: the GPU core asks the mods which bank
// it names, the OpenGL renderer draws the triangle from the bank's texels,
// and a forgotten bank takes its OpenGL texture with it.
namespace session_tables_banks {

// The target is a corner of VRAM at 640,256. The side of 32 equals the period of the texel
// pattern, so no colour repeats within the square.
constexpr int kX = 640, kY = 256, kSide = 32;
// Two different bytes, because the packet carries the number in two halves: mixed-up halves would
// name bank 0x0201.
constexpr u32 kBank = 0x0102;

// u goes into the lowest five bits, v into the next five, and bit 14 is set in each, so no texel
// is 0, which the GPU would treat as transparent. For u = 3 and v = 2 this gives 0x4043, and with
// a salt of 0x1111 it becomes 0x5152.
u16 texel(int u, int v, u16 salt) { return u16(0x4000 | (u & 31) | (v & 31) << 5) ^ salt; }

std::vector<u16> bank_texels(u16 salt) {
    // A bank of 64 by 64 texels. The pattern repeats after 32 in both directions, since the
    // colours have five bits for each coordinate.
    std::vector<u16> texels(64 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) texels[size_t(v) * 64 + u] = texel(u, v, salt);
    return texels;
}

// One shaded textured triangle over (kX, kY) .. (kX + kSide, kY + kSide)
// with texture coordinates equal to the offsets, from `source` word by word.
void draw_packet(u32 source, u32 bank) {
    const u32 vertex0 = u32(kY) << 16 | kX, vertex1 = u32(kY) << 16 | (kX + kSide),
              vertex2 = u32(kY + kSide) << 16 | kX;
    // Colour, position and texture word for three corners. The low byte of the bank sits in the
    // otherwise unused top byte of the second colour and the high byte in that of the third:
    // 0x0102 is stored as 0x02 and 0x01. The colours are 0x80 per channel, which leaves texels
    // unchanged, and the page bits in the second texture word select direct 15-bit colour.
    const u32 words[9] = {0x34808080u, vertex0, 0x00000000u, (bank & 0xFF) << 24 | 0x808080u, vertex1,
                          0x01000000u | kSide, (bank >> 8) << 24 | 0x808080u, vertex2, u32(kSide) << 8};
    for (u32 i = 0; i < 9; ++i) psx_host_write_word(source + 4 * i, words[i]);
    // No dithering, which the packet's page cannot switch off.
    for (u32 word : {0xE1000100u, 0xE3000000u | u32(kY) << 10 | kX, 0xE4000000u | u32(kY + 63) << 10 | (kX + 63),
                     0xE5000000u, 0xE6000000u})
        gpu_write_gp0(word);
    // Each word is read back from guest memory and sent together with its address. The address is
    // what tells the GPU core that the packet lies in the mods' arena; the same words from another
    // place name no bank.
    for (u32 i = 0; i < 9; ++i) {
        gpu_set_gp0_source(source + 4 * i);
        gpu_write_gp0(psx_read_word(source + 4 * i));
    }
    // Ends the reporting of addresses, so that words written to the GPU afterwards aren't taken
    // for a part of this packet.
    gpu_set_gp0_source(0xFFFFFFFFu);
}

// Pixels of the drawn half whose colour is the bank's texel.
int bank_pixels(u16 salt) {
    std::vector<u16> out(size_t(kSide) * kSide);
    // Reads back the whole square of 32 by 32 but judges the upper left quarter only. The
    // triangle's long side runs where x + y is 32, and within the quarter the sum is at most 30,
    // so each pixel tested lies inside the triangle.
    gr_vram_transfer_out(kX, kY, kSide, kSide, out.data());
    int matching = 0;
    for (int y = 0; y < kSide / 2; ++y)
        for (int x = 0; x < kSide / 2; ++x) matching += (out[size_t(y) * kSide + x] & 0x7FFF) == texel(x, y, salt);
    return matching;
}

}  // namespace session_tables_banks

TEST(SessionWiring, TexturePacketsDrawFromTheirBankThroughOpenGl) {
    if (!has_display()) GTEST_SKIP() << "no display";
    using namespace session_tables_banks;
    const fs::path root = session_root("banks");
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, {}, 21, [](int frame) {
        if (frame != 20) return;
        ASSERT_EQ(gl_renderer_texture_banks_supported(), 1) << "the renderer takes banks";
        const std::vector<u16> first = bank_texels(0);
        ASSERT_EQ(psx_mod_define_texture_bank(kBank, 64, 64, first.data()), 1);
        // The packet's nine words take 36 bytes, which fit into the 40 requested.
        const u32 arena = psx_mod_alloc_texture_packet_memory(40, 4);
        ASSERT_NE(arena, 0u);
        constexpr int kChecked = (kSide / 2) * (kSide / 2);

        // The control: the packet is the same and carries the same bank number, yet it lies
        // outside the arena. Fewer than half of the 256 tested pixels may match.
        draw_packet(0x80100000u, kBank);
        EXPECT_LT(bank_pixels(0), kChecked / 2) << "a packet in plain RAM samples VRAM";
        draw_packet(arena, kBank);
        EXPECT_EQ(bank_pixels(0), kChecked) << "the arena packet's bank texels";

        // Forgotten and defined anew: the renderer's old texture went with it.
        ASSERT_EQ(psx_mod_forget_texture_bank_range(kBank, 1), 1);
        // The salt changes each texel, so a texture left over from the first definition would
        // match none of the new colours.
        const std::vector<u16> second = bank_texels(0x1111);
        ASSERT_EQ(psx_mod_define_texture_bank(kBank, 64, 64, second.data()), 1);
        draw_packet(arena, kBank);
        EXPECT_EQ(bank_pixels(0x1111), kChecked);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// Where the presenter draws no scanlines, turning them on says so, on
// standard output and on screen: by F6 and by the CRT Filter package, on the
// software and on the Vulkan renderer.
TEST(SessionWiring, ScanlinesOnAPresenterThatDrawsNoneSaySo) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        const char *name, *renderer;
        bool package;
    };
    // Both ways of switching the scanlines on, on each of the two renderers that draw none.
    const Case cases[] = {
        {"software_f6", "software", false},
        {"software_crt", "software", true},
        {"vulkan_f6", "vulkan", false},
        {"vulkan_crt", "vulkan", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = session_root(c.name);
        const fs::path mods = root / "mods";
        fs::create_directories(mods / "bundled");
        fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled", mods / "bundled", fs::copy_options::recursive);
        // The key cases have no state.toml, so the package isn't enabled there and the message can
        // only come from F6.
        if (c.package)
            std::ofstream(mods / "state.toml")
                << "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.crt-filter\"\nid = \"crt-filter\"\n"
                << "enabled = true\n";
        static bool press;
        static std::string shown;
        // Set before the fork, since the hook is a lambda without captures and reads the value
        // from the child's copy.
        press = !c.package;
        const SessionRun run = run_session(root, {"--renderer", c.renderer}, {}, 40, [](int frame) {
            if (frame == 5 && press) push_key(SDLK_F6, SDL_SCANCODE_F6);
            if (frame == 20) shown = host_osd_message();
            // Tests the beginning of the message only, because its end names the renderer, which
            // depends on the machine. The printed line is compared in full below.
            if (frame == 20 && shown.rfind("Scanlines on: not shown by the ", 0) != 0) ADD_FAILURE() << shown;
        });
        EXPECT_EQ(run.code, 0) << report(run);
        // Without a Vulkan driver the run presents in software, and says that instead.
        const char *by = std::string(c.renderer) == "vulkan" && run.out.find("presenting in software") == std::string::npos
                             ? "Vulkan"
                             : "software";
        EXPECT_NE(run.out.find(std::string("vexilcast: scanlines are on, but the ") + by +
                               " renderer draws none; only OpenGL shows them\n"),
                  std::string::npos)
            << report(run);
        fs::remove_all(root);
    }
}

// The scanline setting, its variable and F6 all reach the OpenGL presenter.
TEST(SessionWiring, ScanlinesChangeTheOpenGlPicture) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> env;
        bool press_f6;
    };
    // The first row is the control. The second switches scanlines on from the start, the third by
    // a key press during the session.
    const Case cases[] = {
        {"off", {}, false},
        {"variable", {{"PSX_SCANLINES", "1"}}, false},
        {"f6", {}, true},
    };
    std::vector<Picture> pictures;
    for (const Case &c : cases) {
        const fs::path root = session_root(c.name);
        static fs::path shots;
        static bool press;
        // Assigned again in each round, as the statics keep their last value from one case to the
        // next.
        shots = root;
        press = c.press_f6;
        const SessionRun run = run_session(root, {"--renderer", "opengl"}, c.env, 121, [](int frame) {
            if (frame == 5 && press) push_key(SDLK_F6, SDL_SCANCODE_F6);
            if (frame == 20 && press) {
                EXPECT_STREQ(host_osd_message(), "Scanlines on");
            }
            // The screenshot is requested at frame 120 and the session runs to 121, so one more
            // present can serve the request. The same frame in all three cases shows the same
            // scene.
            if (frame != 120) return;
            present_shot_set_folder(shots);
            ASSERT_TRUE(present_shot_request("frame.png"));
        });
        EXPECT_EQ(run.code, 0) << c.name << "\n" << report(run);
        pictures.push_back(load_png(root / "frame.png"));
        ASSERT_FALSE(pictures.back().rgb.empty()) << c.name << "\n" << report(run);
        fs::remove_all(root);
    }
    // The first comparison shows that scanlines change the picture at all. The second shows that
    // the key gives the same picture as the variable, which would be worthless without the first.
    EXPECT_GT(differing_share(pictures[0], pictures[1]), 0.05) << "PSX_SCANLINES darkens lines";
    EXPECT_LT(differing_share(pictures[1], pictures[2]), 0.02) << "F6 turns the same scanlines on";
}

// A rewind load through the strip's pause loop, with the installed post-load
// callback wrapped so the test sees the machine right after it.
struct RewindLoad {
    int frame = 0;             // host frame of the load
    u32 vram_differences = 0;  // GPU VRAM against CPU VRAM after the callback
    bool callback = false;
    bool diffed = false;
};
// Filled in the child by the wrapped callback. A frame of 0 means that no load has happened yet,
// and the hooks of several tests wait on that.
RewindLoad g_rewind;

SessionRun rewind_session(const fs::path &root, std::vector<std::pair<std::string, std::string>> env, int frames,
                          FrameHook after) {
    // A rewind point every five frames gives the strip a history to move through when it is opened
    // at frame 60.
    env.push_back({"PSX_REWIND", "1"});
    env.push_back({"PSX_REWIND_INTERVAL", "5"});
    const fs::path game = write_demo_game(root);
    static FrameHook later;
    // Moved into a static so that the captureless lambda below can reach it. It is replaced on
    // each call and then inherited by the child.
    later = std::move(after);
    return run_session(root, {"--game", game.string(), "--renderer", "opengl"}, env, frames, [](int frame) {
        if (frame == 60) {
            static PsxRewindFrontend installed;
            // A copy of the installed table, taken before it is replaced. The wrapper calls the
            // original callback through it; looking the table up again later would find the
            // wrapper itself.
            installed = psx_rewind_frontend();
            EXPECT_NE(installed.on_savestate_loaded, nullptr) << "rewind's post-load callback";
            static const PsxRewindFrontend wrapped = {installed.osd_push, [] {
                // The original runs first, so the comparison that follows sees the state it left
                // behind, before any later frame could repair it.
                if (installed.on_savestate_loaded) installed.on_savestate_loaded();
                g_rewind.callback = installed.on_savestate_loaded != nullptr;
                g_rewind.frame = g_frame;
                u32 count = 0;
                s32 box[4], points[16];
                u32 values[8];
                // A positive result says that the comparison took place. It is kept apart from the
                // count, as 0 differences would also be reported when nothing was compared.
                g_rewind.diffed = gl_renderer_vram_diff(&count, box, points, values) > 0;
                g_rewind.vram_differences = count;
            }};
            psx_rewind_set_frontend(&wrapped);
            static void (*real_nav)(int, int, int, int, u32) = nullptr;
            static int passes = 0;
            real_nav = host_services().rewind_nav_held;
            host_services().rewind_nav_held = [](int, int, int, int, u32 now) {
                ++passes;
                // Plays the strip's controls by pass number: the first input is held for passes 2
                // and 3, nothing from 4 to 7, and the third input from pass 8 on. The pause
                // between lets the first be released before the other is pressed.
                real_nav(passes >= 2 && passes < 4, 0, passes >= 8, 0, now);
            };
            host_services().rewind_toggle();
        }
        // The test's own hook comes last, so at frame 60 the wrapper is already installed and the
        // strip's opening requested when it runs.
        if (later) later(frame);
    });
}

TEST(SessionWiring, RewindLoadRestagesOpenGlVram) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("rewind");
    const SessionRun run = rewind_session(root, {}, 90, [](int frame) {
        if (frame != 89) return;
        // The two flags give the count its meaning: without them a session that never loaded would
        // pass with 0 differences.
        EXPECT_TRUE(g_rewind.callback);
        EXPECT_TRUE(g_rewind.diffed);
        EXPECT_EQ(g_rewind.vram_differences, 0u) << "the GPU copy holds the loaded VRAM";
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// Projections recorded before a load are forgotten by it.
TEST(SessionWiring, ALoadForgetsTheRecordedProjections) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("projection_load");
    const SessionRun run = rewind_session(root, {}, 90, [](int frame) {
        // Static because it is created at frame 40 and used again at 41 and 89, in separate calls
        // of the hook.
        static ProjectionHistory *history = nullptr;
        VAVEreProjectionStats stats{};
        if (frame == 40) {
            history = psx_projection_create(4096);
            psx_projection_capture_begin(history);
        }
        if (frame == 41) {
            psx_projection_capture_end(history, 1, 1000.0);
            psx_projection_stats(history, &stats);
            // Proves that there was something to forget. Without records before the load the zeros
            // at the end would say nothing.
            EXPECT_GT(stats.records, 0u) << "the demo projects its scene through the GTE";
            psx_projection_capture_begin(history);  // open over the load
        }
        if (frame == 89) {
            EXPECT_TRUE(g_rewind.callback);
            EXPECT_EQ(g_psx_projection_command, nullptr) << "the load unhooked the history";
            psx_projection_stats(history, &stats);
            // The figures are unsigned, so a sum of 0 means that each of the four is 0.
            EXPECT_EQ(stats.records + stats.matched + stats.unmatched + stats.overflow, 0u);
            psx_projection_destroy(history);
        }
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

TEST(SessionWiring, DriveSpeedUpAfterALoadCountsDownOverVblanks) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("boost");
    const SessionRun run = rewind_session(root, {}, 110, [](int frame) {
        // The load's frame isn't fixed, so the check is placed 20 frames after whichever it was.
        // The count starts at 180 and falls by one per VBlank, which leaves 160.
        if (g_rewind.frame == 0 || frame != g_rewind.frame + 20) return;
        EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180 - 20);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// A headless game start: mod audio sync left on from before is off, so the
// session opens its audio with the configured buffer; the audio trace starts
// counting at the output set-up (nothing from before it stays) and counts the
// SPU's output every field.
TEST(SessionWiring, AHeadlessStartSwitchesAudioSyncOffAndCountsTheAudioFromItsStart) {
    // No display is asked for, because the headless frontend opens no window.
    const fs::path root = session_root("headless_audio");
    // Leaves the traces of an earlier session: sync on, a target of 60 and a hundred underruns. A
    // start-up that didn't clear them would show these numbers in the first frame.
    g_before_start = [] {
        psx_audio_sync_set_enabled(1);
        psx_audio_sync_set_target(60);
        for (int i = 0; i < 100; ++i) audio_trace_event(AUDIO_EV_UNDERRUN, 1, 0);
    };
    const SessionRun run = run_session(root, {"--headless"}, {}, 30, [](int frame) {
        static u64 spu_frames_at_10 = 0;
        AudioTraceStats stats{};
        audio_trace_get_stats(&stats);
        if (frame == 1) {
            EXPECT_EQ(psx_audio_sync_enabled(), 0);
            // The argument is the answer when no target is set. 180 therefore means that the old
            // target of 60 is gone.
            EXPECT_EQ(psx_audio_sync_target(180), 180);
            EXPECT_EQ(g_audio_session_target_ms, g_audio_buffer_ms) << "the configured buffer, not the stale target";
            EXPECT_EQ(stats.underruns, 0u) << "counted before the session";
        }
        // Remembered for the comparison at frame 30. A total above 0 alone would not show that
        // counting goes on.
        if (frame == 10) spu_frames_at_10 = stats.frames[0];
        if (frame == 30) {
            EXPECT_GT(stats.frames[0], spu_frames_at_10) << "the SPU's output is counted";
            EXPECT_EQ(stats.frames[2], 0u) << "no device took any";
            EXPECT_EQ(stats.underruns, 0u);
        }
    });
    // Cleared in the parent, so later sessions don't start with this test's stale audio state.
    g_before_start = nullptr;
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.out.find("vexilcast: headless frontend enabled"), std::string::npos) << report(run);
    fs::remove_all(root);
}

// The probe's line is written at the end of each VBlank, saying whether the
// frame reached the screen: fast-forward skips some presents for a while
// after the load. Its interrupt-check figures show the safe points the demo
// reaches with nothing to deliver; its check-in figures stay 0 while no
// native code runs, and count the VBlank's own check-ins through the table
// native libraries call (here with a tool's rate limit letting every fourth
// through, which finds nothing pending).
// The probe's guest words, read while the guest waits in its VBlank: the
// thread block through the process block's pointer and the two words past
// the global pointer; a pointer into device registers reads 0 and leaves the
// device alone. The words are put back before the guest runs again.
void probe_reads_guest_words_from_memory_only() {
    u8 *ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    // Register 28 is the global pointer, and two of the probe's words are found at fixed distances
    // from it.
    const u32 gp = debug_cpu_ptr->gpr[28];
    // Turns a guest address into a pointer into the 2 MB of RAM, dropping the segment bits and
    // rounding down to a whole word: 0x801FF000 becomes the offset 0x1FF000.
    const auto at = [&](u32 address) { return reinterpret_cast<u32 *>(ram + (address & 0x1FFFFCu)); };
    const u32 cells[] = {0x80000108u, 0x801FF000u, gp + 0x9F8u, gp + 0xA48u};
    u32 kept[4];
    // The old words are saved before any is changed and put back at the end. The guest is in the
    // middle of its VBlank and would go on with the test's values otherwise.
    for (int i = 0; i < 4; ++i) kept[i] = *at(cells[i]);
    *at(0x80000108u) = 0x801FF000u;
    *at(0x801FF000u) = 0x801FF0C0u;
    *at(gp + 0x9F8u) = 0x12345678u;
    *at(gp + 0xA48u) = u32(-7);
    PostLoadProbeSample sample{};
    runtime_diag_sources().probe_sample(&sample);
    // The chain has two links: the word at 0x80000108 points to 0x801FF000, and the word there is
    // the thread block's address that the probe reports.
    EXPECT_EQ(sample.tcb, 0x801FF0C0u);
    EXPECT_EQ(sample.gp9f8, 0x12345678);
    EXPECT_EQ(sample.gpa48, -7);
    CdromDebugSnapshot before{}, after{};
    // Reading a CD-ROM register can change the drive's state. Comparing full snapshots from before
    // and after shows that the probe made no such read.
    cdrom_debug_snapshot(&before);
    *at(0x80000108u) = 0x1F801800u;  // the CD-ROM's registers
    sample = {};
    runtime_diag_sources().probe_sample(&sample);
    cdrom_debug_snapshot(&after);
    EXPECT_EQ(sample.tcb, 0u);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the probe read a device register";
    for (int i = 0; i < 4; ++i) *at(cells[i]) = kept[i];
}

TEST(SessionWiring, PostLoadProbePrintsThePresentDisplayAndCheckFigures) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("probe");
    const SessionRun run = rewind_session(root, {{"PSX_POST_LOAD_PROBE", "1"}}, 110, [](int frame) {
        if (frame == 100) {
            EXPECT_NE(host_services().gpu_depth24_on_savestate_loaded, nullptr);
        }
        // Five frames after the load. The eight check-ins made here end up in the probe line of
        // one VBlank, and the list of check-ins below looks for exactly that line.
        if (g_rewind.frame != 0 && frame == g_rewind.frame + 5) {
            std::string reply;
            debug_server_run_request(R"({"cmd":"overlay_irq_ratelimit","id":1,"n":4})", &reply);
            EXPECT_NE(reply.find(R"("ratelimit":4)"), std::string::npos) << reply;
            // With a limit of 4, two of the eight calls go through and six are held back.
            for (int i = 0; i < 8; ++i) overlay_loader_callbacks()->ci(debug_cpu_ptr);
            probe_reads_guest_words_from_memory_only();
        }
        // Fast-forward at 4x from the tenth frame after the load, for ten frames.
        g_fast_forward_preference = 4.0;
        // Recomputed each frame, so fast-forward switches itself off again after its ten frames
        // and the printed lines cover both ways of presenting.
        g_manual_turbo_latched = g_rewind.frame != 0 && frame >= g_rewind.frame + 10 && frame < g_rewind.frame + 20;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.err.find("savestate: post_load_probe armed"), std::string::npos) << report(run);
    // The groups are used by number below: 1 is the line's count, 4 and 5 whether and how often it
    // was presented, 6 and 7 the picture size, 9 to 14 the interrupt check, 15 to 20 the
    // check-ins. A group added in front moves all those after it.
    const std::regex line(
        R"(post_load_probe #(\d+): live=0x([0-9A-F]{8}) .* unit=(\d+) .* reached=(\d) swap=(\d+) .* fb=(\d+)x(\d+)@.* )"
        R"(gp0=(\d+) .* chk\(e=(\d+) fsr=(\d+) fn=(\d+) mid=(\d+) eval=(\d+) irq=(\d+)\) )"
        R"(ci\(unit=(\d+) supp=(\d+) none=(\d+) sr=(\d+) deliv=(\d+) enter=(\d+)\))");
    int lines = 0, swapped = 0, drawn = 0, sized = 0, live = 0, shown = 0, skipped = 0, checked = 0;
    std::vector<std::string> check_ins;
    // A dot doesn't match a line break, so one match can't run across two of the probe's lines.
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        ++lines;
        EXPECT_EQ(m[3], "0") << "no native call unit is open: " << m[0];
        std::string ci;
        for (int k = 15; k <= 20; ++k) ci += m[k].str() + (k < 20 ? " " : "");
        // Most lines have six zeros here. The others are kept with their line number, so the list
        // shows where a check-in was counted as well as what was counted.
        if (ci != "0 0 0 0 0 0") check_ins.push_back(m[1].str() + ": " + ci);
        live += m[2] != "00000000";
        const bool reached = m[4] == "1";
        const u64 swaps = std::stoull(m[5]);
        swapped += swaps > 0;
        shown += reached;
        skipped += !reached;
        if (!reached) EXPECT_EQ(swaps, 0u) << "a frame that did not reach the screen swapped: " << m[0];
        sized += std::stoi(m[6]) > 0 && std::stoi(m[7]) > 0;
        drawn += std::stoull(m[8]) > 0;
        u64 ways = 0;
        // The four ways through the check are added up. They can't exceed the number of entries,
        // but they may fall short of it.
        for (int k = 10; k <= 13; ++k) ways += std::stoull(m[k]);
        const u64 entries = std::stoull(m[9]);
        EXPECT_LE(ways, entries) << "each way through the check is one entry: " << m[0];
        // A line counts when the check was entered and the fast path found nothing pending at
        // least once.
        checked += entries > 0 && std::stoull(m[11]) > 0;
    }
    // The VBlank of the eight check-ins: six held back by the rate limit, two
    // let through and found nothing pending.
    EXPECT_EQ(check_ins, (std::vector<std::string>{"5: 0 6 2 0 0 0"})) << report(run);
    EXPECT_GT(lines, 20) << report(run);
    EXPECT_GT(swapped, lines / 2) << "presents counted";
    // Asked of each line, where other figures need only half: skipped presents don't change the
    // size of the displayed picture, but they do reduce the swaps.
    EXPECT_EQ(sized, lines) << "the displayed picture";
    EXPECT_GT(drawn, lines / 2) << "GP0 words";
    EXPECT_GT(live, 0) << "the CPU's resume cell";
    EXPECT_GT(shown, lines / 2) << "frames that reached the screen";
    EXPECT_GE(skipped, 5) << "fast-forward presents one frame in four";
    EXPECT_EQ(checked, lines) << "every VBlank's safe points found nothing pending on the fast path";
    // The demo polls its VBlank with interrupts masked: each VBlank raises one
    // and the demo acknowledges it; it stores through the interpreter.
    const std::regex machine(
        R"(post_load_probe #(\d+): .* store=0x([0-9A-F]{8}) .* istat=0x([0-9A-F]+) imask=0x([0-9A-F]+) )"
        R"(vb\(r=(\d+) d=(\d+) a=(\d+)\) .* dirty_blks=(\d+) dins=(\d+) dpump=(\d+) stores=(\d+) )");
    int rows = 0, stored = 0, raised = 0, acked = 0, polled = 0, blocks = 0, interpreted = 0;
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), machine); it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        ++rows;
        stored += m[2] != "00000000" && std::stoull(m[11]) > 0;
        polled += m[4] == "0";
        raised += m[5] == "1" && m[6] == "0";
        acked += m[7] == "1";
        blocks += std::stoull(m[8]) > 0;
        interpreted += std::stoull(m[9]) > 0;
    }
    // Both patterns read the same output. Equal counts show that the second one missed no line, so
    // the figures below can be compared with lines.
    EXPECT_EQ(rows, lines) << report(run);
    EXPECT_GT(stored, lines / 2) << "guest stores and the last store's address";
    EXPECT_EQ(polled, lines) << "the demo masks its interrupts";
    EXPECT_EQ(raised, lines) << "one VBlank raised and none delivered per line";
    EXPECT_GT(acked, lines / 2) << "the demo acknowledges its VBlank";
    EXPECT_GT(blocks, lines / 2) << "interpreted blocks";
    EXPECT_EQ(interpreted, lines) << "interpreted instructions";
    fs::remove_all(root);
}

// The save-state menu and the rewind view opened by the same drained keys:
// the frame runs the save-state menu's loop first, then the rewind view's,
// each closed by its own key inside its loop.
TEST(SessionWiring, TheSaveStateMenuLoopRunsBeforeTheRewindViewsLoop) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("loop_order");
    const fs::path game = write_demo_game(root);
    static std::vector<std::string> loops;
    const FrameHook hook = [](int frame) {
        static void (*save_loop)() = nullptr;
        // Both originals are kept, because each replacement hands over to the real loop after
        // noting the order.
        static void (*rewind_loop)() = nullptr;
        HostServices &s = host_services();
        if (frame == 40) {
            save_loop = s.savestate_menu_host_pause_loop;
            rewind_loop = s.rewind_host_pause_loop;
            ASSERT_NE(save_loop, nullptr);
            ASSERT_NE(rewind_loop, nullptr);
            s.savestate_menu_host_pause_loop = [] {
                // Each entry also records whether the other view is open at that moment, so the
                // list shows more than the order of the calls.
                loops.push_back(psx_rewind_is_open() ? "save states, rewind open" : "save states");
                // The closing key is queued before the real loop is entered. The loop doesn't
                // return until its view is closed, so nothing could be pushed after it from here.
                // The rewind loop below follows the same rule.
                push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
                save_loop();
            };
            s.rewind_host_pause_loop = [] {
                loops.push_back(savestate_menu_open ? "rewind, save states open" : "rewind");
                push_key(SDLK_F8, SDL_SCANCODE_F8);
                rewind_loop();
            };
            push_key(SDLK_F7, SDL_SCANCODE_F7);
            push_key(SDLK_F8, SDL_SCANCODE_F8);
        }
        if (frame == 45) {
            // The first loop ran with the rewind view already open, and by the second the
            // save-state menu was closed. The expectations after it make sure that nothing stayed
            // open.
            EXPECT_EQ(loops, (std::vector<std::string>{"save states, rewind open", "rewind"}));
            EXPECT_EQ(savestate_menu_open, 0);
            EXPECT_FALSE(psx_rewind_is_open());
        }
    };
    const SessionRun run = run_session(root, {"--game", game.string(), "--renderer", "software"},
                                       {{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "5"}}, 45, hook);
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// The return to the lobby (offline the in-game menu's frontend loop asks for
// it, and these sessions end by it) leaves nothing of a netplay session
// behind: the vsync netplay turned off goes back to the present cadence, the
// presentation locks and the renderers' CPU-authoritative VRAM go, and the
// request is served.
TEST(SessionWiring, TheReturnToTheLobbyLeavesNoNetplayStateBehind) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("lobby_teardown");
    // Counts calls in the child. g_after_session reads it in the same process, so the number
    // survives the end of the session.
    static int cadence_after_release = 0;
    g_after_session = [] {
        EXPECT_EQ(g_netplay_vsync_forced_off, 0);
        EXPECT_GT(cadence_after_release, 0) << "the cadence was applied again";
        EXPECT_EQ(netplay_sw_gpu_forced(), 0);
        EXPECT_EQ(gl_renderer_cpu_auth_dual(), 0);
        EXPECT_EQ(sw_faithful_authority(), 0);
        EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    };
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, {}, 4, [](int frame) {
        if (frame != 4) return;
        // What a netplay session's start leaves: the dual-raster locks, and vsync off.
        psx_frontend_netplay_force_sw_gpu();
        // Confirms that all the locks are really set. If one had never been on, finding it off
        // after the session would prove nothing.
        ASSERT_EQ(netplay_sw_gpu_forced(), 1);
        ASSERT_EQ(gl_renderer_cpu_auth_dual(), 1);
        ASSERT_EQ(sw_faithful_authority(), 1);
        g_netplay_vsync_forced_off = 1;
        static void (*set_mode)(int) = nullptr;
        set_mode = host_services().latency_ring_set_present_mode;
        host_services().latency_ring_set_present_mode = [](int interval) {
            // Counts a call only if the forced-off flag is already down. Applying the cadence
            // before releasing the flag would leave vsync off, and this order is what the count
            // detects.
            cadence_after_release += g_netplay_vsync_forced_off == 0;
            if (set_mode) set_mode(interval);
        };
    });
    g_after_session = nullptr;
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// The mod table a session hands to the in-game menu's launcher view, with
// the game's hidden-feature switch, and the pause service's edit path.
TEST(SessionWiring, TheModTableReachesTheMenuAndThePauseService) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("mod_table");
    const fs::path game = write_demo_game(root);
    // Appended as a table of its own after the one that ends the demo's description.
    std::ofstream(game, std::ios::app) << "[runtime]\nhide_hidden_mod_features = true\n";
    const SessionRun run = run_session(root, {"--game", game.string(), "--renderer", "software"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        LodrenLauncherCGameInfo info{};
        mh_launcher_game_info(&info);
        // The expectations below read through this pointer, so a wrong or missing provider has to
        // stop the hook here.
        ASSERT_EQ(info.mod_provider, VexilCastV4::mod_runtime_launcher_provider());
        EXPECT_EQ(info.mod_provider->hide_hidden_features, 1);
        EXPECT_NE(info.mod_provider->feature_set_quick, nullptr);
        // The package doesn't exist, so the edit is refused with 0. The refusal must also leave
        // its text with the menu's provider, which shows that both use the same table.
        EXPECT_EQ(host_services().mod_feature_enable("zz.none", "main", 1), 0);
        EXPECT_STRNE(info.mod_provider->error(nullptr), "") << "the refusal is the table's error";
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// The session feeds the recorders: the frame loop opens a latency record per
// frame and marks its pacing, the loader's disc commands reach the device
// event ring, the GPU notes its vblanks, and PSX_DEVTRACE arms the device
// trace at boot.
TEST(SessionWiring, TheSessionFeedsTheEventRecorders) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("recorders");
    const SessionRun run = run_session(root, {"--renderer", "software"}, {{"PSX_DEVTRACE", "1"}}, 30, [](int frame) {
        if (frame != 30) return;
        // One less than the number of frames is enough, here and in the counts below, because the
        // newest frame may not be recorded yet while the hook runs.
        EXPECT_GE(latency_ring_frames(), 29u);
        static char summary[2048];
        latency_ring_summary_json(summary, sizeof summary, 0);
        EXPECT_EQ(std::string(summary).rfind("{\"backend\":\"software\",", 0), 0u) << summary;
        LatencyFrame newest{};
        // The newest record belongs to the frame still in progress and lacks its later time
        // stamps. The one before it is complete.
        ASSERT_EQ(latency_ring_get(latency_ring_frames() - 2, &newest), 1);
        EXPECT_NE(newest.input, 0u);
        EXPECT_NE(newest.paced, 0u);
        EXPECT_NE(newest.swap_end, 0u);
        EXPECT_GE(newest.swap_end, newest.input) << "the swap ends after the (re-stamped) input sample";
        // Static, as 128 KB would be a large block to put on the stack of a running session.
        static char events[1 << 17];
        const std::string ring(events, size_t(event_ring_dump_json(events, sizeof events, 0)));
        EXPECT_GT(event_ring_total(), 0u);
        EXPECT_TRUE(ring.find("\"kind\":\"ENQ\"") != std::string::npos || ring.find("\"kind\":\"DEQ\"") != std::string::npos)
            << ring.substr(0, 400);
        GpuTimelineEvent event{};
        int vblanks = 0;
        // Walks the timeline by sequence number from the start. A number that can no longer be
        // read adds nothing, and of the events that can, those of kind 1 are counted as vblanks.
        for (u64 seq = 0; seq < gpu_timeline_total(); ++seq) vblanks += gpu_timeline_get(seq, &event) && event.kind == 1;
        EXPECT_GE(vblanks, 29);
        EXPECT_EQ(device_trace_is_armed(), 1);
        EXPECT_GE(device_trace_total(), 29u);
        // The control: only the device trace was asked for in the environment, so the parity trace
        // must not be armed.
        EXPECT_EQ(parity_trace_is_armed(), 0);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// A post effect switches the GTE's projection capture on and reads it.
TEST(SessionWiring, PostEffectsReadTheGteProjection) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> env;
        bool captured;
    };
    // Without a post effect the capture has to stay off, so the plain case guards against a
    // capture that is always running.
    const Case cases[] = {{"plain", {}, false}, {"bloom", {{"PSX_BLOOM", "1"}}, true}};
    for (const Case &c : cases) {
        const fs::path root = session_root(c.name);
        static bool captured;
        // Copied into a static before the fork, because the hook can't capture the loop's
        // variable.
        captured = c.captured;
        const SessionRun run = run_session(root, {"--renderer", "opengl"}, c.env, 61, [](int frame) {
            if (frame != 60) return;
            EXPECT_EQ(gte_postfx_projection_control() & 1u, captured ? 1u : 0u);
            s32 projection[3] = {};
            EXPECT_EQ(gte_postfx_projection_read(projection), captured ? 1 : 0);
            if (captured) {
                EXPECT_NE(projection[0], 0) << "H";
            }
        });
        EXPECT_EQ(run.code, 0) << c.name << "\n" << report(run);
        fs::remove_all(root);
    }
}

// The render thread's vsync rule: driver vsync is not trusted on NVIDIA's
// driver with the render thread, unless PSX_TRUST_DRIVER_VSYNC says so.
// Dynamic resolution in a session: the forced level reaches the renderer,
// and the status members report the level controller that holds it.
TEST(SessionWiring, DynamicResolutionForcesTheLevelAndReportsTheController) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("dynres");
    // The forced level 2 lies between the floor of 1 and the ceiling of 3, so it can't be mistaken
    // for either limit.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"PSX_INTERNAL_RESOLUTION", "3x"}, {"PSX_DYNRES", "1"}, {"PSX_DYNRES_MIN", "1x"}, {"PSX_DYNRES_FORCE", "2"}};
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, env, 20, [](int frame) {
        if (frame != 20) return;
        GlDynresStats stats{};
        gl_renderer_dynres_stats(&stats);
        EXPECT_EQ(stats.current, 2);
        char text[2048];
        psx_dynres_status_json(text, sizeof text);
        const std::string status = text;
        // One level is 240 lines, so level 2 gives the 480 internal lines expected here, and the
        // range printed at the start runs from 240 to 720.
        for (const char *member : {"\"enabled\":1,", "\"ceiling\":3,\"floor\":1,\"level\":2,\"internal_lines\":480,",
                                   "\"forced\":2,", "\"last_reason\":\"forced\""})
            EXPECT_NE(status.find(member), std::string::npos) << member << " in " << status;
    });
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.out.find("vexilcast: dynamic resolution on: 1x..3x (240..720 lines)\n"), std::string::npos)
        << report(run);
    fs::remove_all(root);
}

TEST(SessionWiring, RenderThreadOnNvidiaTurnsDriverVsyncOff) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> env;
        int on_nvidia, unreliable;
    };
    // Makes the driver report another vendor name. Not each driver follows the variable, which is
    // why the hook looks at the name before it judges.
    const std::pair<std::string, std::string> nvidia{"force_gl_vendor", "NVIDIA Corporation"};
    const std::pair<std::string, std::string> thread{"PSX_RENDER_THREAD", "1"};
    const Case cases[] = {
        {"nvidia", {nvidia, thread}, 1, 1},
        {"trusted", {nvidia, thread, {"PSX_TRUST_DRIVER_VSYNC", "1"}}, 1, 0},
        {"no_thread", {nvidia}, 0, 0},
        {"mesa", {thread}, 0, 0},
    };
    for (const Case &c : cases) {
        const fs::path root = session_root(c.name);
        static int on_nvidia, unreliable;
        static bool forced;
        on_nvidia = c.on_nvidia;
        unreliable = c.unreliable;
        // Reads the first variable of the case, so the vendor override has to stay at the front of
        // its list.
        forced = c.env.front().first == "force_gl_vendor";
        const SessionRun run = run_session(root, {"--renderer", "opengl"}, c.env, 11, [](int frame) {
            if (frame != 10) return;
            if (forced && !gl_renderer_vendor_is_nvidia()) GTEST_SKIP() << "the driver keeps its vendor name";
            EXPECT_EQ(host_services().gl_render_thread_on_nvidia(), on_nvidia);
            EXPECT_EQ(host_driver_vsync_unreliable(), unreliable);
        });
        EXPECT_EQ(run.code, 0) << c.name << "\n" << report(run);
        // The line must appear exactly when driver vsync is judged unreliable: the trusted case
        // has the same vendor and thread but must stay silent.
        EXPECT_EQ(run.out.find("NVIDIA render thread") != std::string::npos, c.unreliable == 1) << c.name << report(run);
        fs::remove_all(root);
    }
}

// A haptic layer that counts what the session plays and stops on the wheel.
struct HapticCounts {
    int played = 0, stopped = 0;
};
// Filled in the child, where the haptic functions are called. Both ways of stopping, one effect or
// all of them, add to the same counter.
HapticCounts g_haptic;
// An address that is never read through. It only has to be different from null, and the functions
// below ignore it.
SDL_Haptic *const kFakeHaptic = reinterpret_cast<SDL_Haptic *>(0x5A5A);
// The functions are given by position, so their order must follow the members of PsxHapticOps.
// They report a wheel with constant and spring forces whose calls succeed, so the host sees a
// working device without hardware.
const PsxHapticOps kCountingHaptic{
    [] { return true; },
    [](SDL_Joystick *) { return kFakeHaptic; },
    [](SDL_Haptic *) -> u32 { return SDL_HAPTIC_CONSTANT | SDL_HAPTIC_SPRING; },
    [](SDL_Haptic *, const SDL_HapticEffect *) { return 1; },
    [](SDL_Haptic *, int, const SDL_HapticEffect *) { return true; },
    [](SDL_Haptic *, int, u32) {
        ++g_haptic.played;
        return true;
    },
    [](SDL_Haptic *, int) {
        ++g_haptic.stopped;
        return true;
    },
    [](SDL_Haptic *) {
        ++g_haptic.stopped;
        return true;
    },
    [](SDL_Haptic *) {},
};

// The analog toggle of player 1 answers with a message of its own.
bool toggle_answers() {
    // A marker is shown first. If the toggle is refused, the marker stays; if it is accepted, its
    // own message takes the place. The pad's mode really changes in that case.
    host_osd_push("marker", 5000);
    toggle_live_pad_mode(0);
    return std::strcmp(host_osd_message(), "marker") != 0;
}

// Each menu opened by its key freezes the guest in its loop: while it is open
// the analog toggle is refused, and the savestate and rewind loops stop the
// wheel's force feedback on entry.
TEST(SessionWiring, OpenMenusRefuseTheAnalogToggleAndStopTheWheel) {
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Case {
        const char *name;
        SDL_Keycode key;
        SDL_Scancode scancode;
        std::vector<std::pair<std::string, std::string>> env;
        int discs;
        void (*close)();
        bool stops_wheel;
    };
    // The first two menus stop the wheel on entry and the game menu doesn't. The expectation is an
    // equality, so a stop in the wrong menu fails as well.
    const Case cases[] = {
        {"savestate_menu", SDLK_F7, SDL_SCANCODE_F7, {}, 1, savestate_menu_close, true},
        {"rewind", SDLK_F8, SDL_SCANCODE_F8, {{"PSX_REWIND", "1"}}, 1, [] { host_services().rewind_toggle(); }, true},
        {"game_menu", SDLK_F10, SDL_SCANCODE_F10, {}, 2, psx_runtime_menu_close, false},
    };
    for (const Case &c : cases) {
        const fs::path root = session_root(c.name);
        const fs::path game = write_demo_game(root);
        std::ofstream(game, std::ios::app) << "[controller]\np1_device = \"auto\"\n";
        // Lists the same disc twice by replacing its quoted name with two copies. The stream is
        // opened without append and rewrites the whole file, including the controller table added
        // above.
        if (c.discs == 2) {
            std::string text = read_text(game);
            const std::string one = std::string("\"") + VX_DEMO_DISC + "\"";
            text.replace(text.find(one), one.size(), one + ", " + one);
            std::ofstream(game) << text;
        }
        struct Seen {
            bool toggled_before = false;  // the control: no menu open
            int passes = 0;
            bool toggled_inside = false;
            int stops_before = 0, stops_inside = 0;
        };
        static Seen seen;
        static const Case *current;
        static void (*real_tick)(u32);
        // The static outlives the loop's round, so the figures of the previous case are cleared
        // before the fork.
        seen = {};
        current = &c;
        // The counting haptic layer and the gamepad must exist before start-up, so that the
        // session finds them when it sets up its input.
        g_before_start = [] {
            psx_haptic_set_ops(&kCountingHaptic);
            SDL_Init(SDL_INIT_GAMEPAD);
            vx_attach_virtual_gamepad("Probe Pad", 0x0AB2);
        };
        const SessionRun run = run_session(root, {"--game", game.string(), "--renderer", "software"}, c.env, 90,
                                           [](int frame) {
            // Taken well before the menu opens. It proves that the toggle answers at all,
            // otherwise a refusal in the menu would mean nothing.
            if (frame == 20) seen.toggled_before = toggle_answers();
            if (frame != 40) {
                if (frame == 89) {
                    EXPECT_TRUE(seen.toggled_before) << "the toggle works with no menu open";
                    EXPECT_GT(seen.passes, 0) << "the menu's loop ran";
                    EXPECT_FALSE(seen.toggled_inside) << "the toggle is refused in the menu";
                    EXPECT_EQ(seen.stops_inside > seen.stops_before, current->stops_wheel);
                }
                return;
            }
            // Starts an effect so that there is something to stop, and notes the number of stops
            // so far. The comparison later is between this number and the one inside the menu.
            host_jogcon_ffb_drive(0, 1, 15);
            EXPECT_GT(g_haptic.played, 0) << "an effect plays on the wheel";
            seen.stops_before = g_haptic.stopped;
            real_tick = host_services().rewind_present_tick;
            host_services().rewind_present_tick = [](u32 now) {
                if (real_tick) real_tick(now);
                // Only the first pass is examined. The stops are read before the toggle and the
                // closing, so they are those made on entry to the loop.
                if (++seen.passes != 1) return;
                seen.stops_inside = g_haptic.stopped;
                seen.toggled_inside = toggle_answers();
                // Closes the menu from inside its own loop, without which the session would never
                // reach frame 89.
                current->close();
            };
            push_key(current->key, current->scancode);
        });
        g_before_start = nullptr;
        EXPECT_EQ(run.code, 0) << c.name << "\n" << report(run);
        fs::remove_all(root);
    }
}

// GP0 processing marks itself in the execution phase that diagnostics read.
// A BIOS module loaded during the session gets the native runtime table
// (its init refuses anything else), and the core reaches the overlay
// loader's call units.
TEST(SessionWiring, BiosModulesGetTheNativeRuntimeTable) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("bios_table");
    const fs::path source = root / "module.c";
    std::ofstream(source) << bios_fixture::kModuleSource;
    static std::string s_module;
    s_module = (root / "module.so").string();
    // The paths are quoted for the shell, and the marker is quoted a second time so that it
    // reaches the compiler as a string literal. The interface number and the hash are taken from
    // this build, so the module matches the program that loads it.
    const std::string cc = std::string(VX_TEST_CC) + " -shared -fPIC -o '" + s_module + "' '" + source.string() +
                           "' -DMARKER='\"" + (root / "module").string() + "\"' -DABI=" +
                           std::to_string(PSX_BIOS_MODULE_ABI) + "u -DHASH=" +
                           std::to_string(PSX_BIOS_MODULE_CODEGEN_HASH) + "u -DINIT=1 -DDISPATCH_CALL=dc -DNEED_RUNTIME";
    // A module that can't be built ends the test here, with the command as its message, before a
    // session is started.
    ASSERT_EQ(guarded_system(cc), 0) << cc;
    fs::permissions(s_module, fs::perms(0755));
    const SessionRun run = run_session(root, {"--renderer", "software"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        char message[256] = {};
        EXPECT_NE(psx_bios_module_load(s_module.c_str(), message, sizeof message), nullptr) << message;
        // Checked for null before the call below, which goes through the first of the two. The
        // depth of 0 says that no native call unit is open at this moment.
        ASSERT_NE(g_psx_hooks.overlay_loader_call_unit_depth, nullptr);
        ASSERT_NE(g_psx_hooks.overlay_loader_call_unit_reset, nullptr);
        EXPECT_EQ(g_psx_hooks.overlay_loader_call_unit_depth(), 0u);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// The game's native-wide settings reach the layer, and the GPU's table answers from it.
TEST(SessionWiring, NativeWideSettingsReachTheGpuTable) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("native_wide");
    const fs::path game = write_demo_game(root);
    std::ofstream(game, std::ios::app) << "[widescreen]\nnw_hud_corners = true\n"
                                       << "nw_left_hud_packet_lo = \"0x80100000\"\nnw_left_hud_packet_hi = \"0x80100400\"\n"
                                       << "[widescreen.bg2d]\nring_cols = 32\nlayer_count = 2\npacket_cap = 500\n";
    const SessionRun run = run_session(root, {"--game", game.string(), "--renderer", "opengl"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        EXPECT_EQ(ws_nw_hud_corners, 1u);
        // The settings are given as guest addresses, and the layer keeps them without the segment
        // bits: 0x80100400 becomes 0x00100400.
        EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x00100000);
        EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x00100400);
        EXPECT_EQ(g_bg2d_ring_cols, 32u);
        EXPECT_EQ(g_bg2d_layer_count, 2u);
        EXPECT_EQ(g_bg2d_packet_cap, 500u);
        // Sets the layer to 16:9 directly, so the answers don't depend on whether the demo has
        // reached its game entry by the third frame.
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ASSERT_TRUE(g_gpu_services.ws_nw_hud_shift);
        // 53 is half of what a picture 320 wide gains at 16:9: 320 times 4/3 is about 426, and
        // half of the extra 106 is 53. An item near the right edge moves right by it, one near the
        // left edge moves left.
        EXPECT_EQ(g_gpu_services.ws_nw_hud_shift(290, 24), 53) << "corners on from the game's settings";
        EXPECT_EQ(g_gpu_services.ws_nw_hud_shift(10, 24), -53);
        // Puts the layer back to 4:3 before the session goes on.
        gpu_ws_configure(4, 3, 0, 0, 0);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// The game's auto-UI switch reaches the layer, and the DMA controller walks
// every ordering table through the layer's prepass and stale checks.
TEST(SessionWiring, AutoUiSettingsAndTheOrderingTableHooksAreInstalled) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("auto_ui");
    const fs::path game = write_demo_game(root);
    std::ofstream(game, std::ios::app) << "[widescreen]\nauto_ui_squash = true\nauto_ui_anchor = \"in_place\"\n";
    const SessionRun run = run_session(root, {"--game", game.string(), "--renderer", "opengl"}, {}, 3, [](int frame) {
        if (frame != 3) return;
        // Two keys become two flags: the squash itself, and the anchor, whose text "in_place"
        // switches on the second.
        EXPECT_EQ(ws_auto_ui_squash, 1);
        EXPECT_EQ(ws_auto_ui_in_place, 1);
        // The addresses are compared, so each hook must be the function meant for it. Two
        // exchanged hooks of the same type would still be filled but would fail here.
        EXPECT_EQ(g_psx_hooks.gpu_ws_begin_linked_list, &gpu_ws_begin_linked_list);
        EXPECT_EQ(g_psx_hooks.gpu_ws_end_linked_list, &gpu_ws_end_linked_list);
        EXPECT_EQ(g_psx_hooks.gpu_ws_prepass_linked_list, &gpu_ws_prepass_linked_list);
        EXPECT_EQ(g_psx_hooks.gpu_ws_restore_linked_list_rank, &gpu_ws_restore_linked_list_rank);
        EXPECT_EQ(g_psx_hooks.gpu_ws_validate_linked_list_header, &gpu_ws_validate_linked_list_header);
        EXPECT_EQ(g_psx_hooks.gpu_ws_validate_linked_list_node, &gpu_ws_validate_linked_list_node);
        EXPECT_EQ(g_gpu_services.ws_auto_ui_item, &ws_auto_ui_item);
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

// A display aspect a mod fixes while the plug-ins activate, before any
// presenter has a context, is the one both GPU presenters fit the picture to.
TEST(SessionWiring, AModsFixedAspectReachesBothPresenters) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("mod_aspect");
    // The plug-in is registered before start-up and chooses the aspect when the session activates
    // its plug-ins. The expectation inside it runs in the child and counts there.
    g_before_start = [] {
        psx_mod_register_session_reset_plugin(
            "test.aspect", [] { EXPECT_EQ(mod_host_services().psx_mod_set_fixed_display_aspect(16, 9), 1); });
    };
    const SessionRun run = run_session(root, {"--renderer", "opengl"}, {}, 31, [](int frame) {
        if (frame != 31) return;
        int num = 0, den = 0;
        gl_renderer_display_aspect(&num, &den);
        // Packs both numbers into one comparison: 16 and 9 give 1609. An equal ratio written
        // differently, such as 32 and 18, would not pass.
        EXPECT_EQ(num * 100 + den, 1609) << "OpenGL " << num << ":" << den;
        // The Vulkan presenter isn't the one running here. It still has to know the aspect, since
        // the choice was made before either had a context.
        vk_renderer_display_aspect(&num, &den);
        EXPECT_EQ(num * 100 + den, 1609) << "Vulkan " << num << ":" << den;
    });
    g_before_start = nullptr;
    EXPECT_EQ(run.code, 0) << report(run);
    EXPECT_NE(run.out.find("vexilcast: widescreen 16:9 (native-wide, present 1:1; engages at game entry)\n"),
              std::string::npos)
        << report(run);
    fs::remove_all(root);
}

// The host's setters through the plug-ins' table, called while the plug-ins
// activate (and rumble from a frame) as a mod's would be: each choice reaches
// the part of the running session that acts on it.
TEST(SessionWiring, ModSettersReachWhatActsOnThem) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("mod_setters");
    const fs::path game = write_demo_game(root);
    std::ofstream(game, std::ios::app) << "[controller]\np1_device = \"auto\"\n";
    static int activation_hook_frames = 0;
    static int strong_motor = 0;
    g_before_start = [] {
        SDL_Init(SDL_INIT_GAMEPAD);
        vx_attach_virtual_gamepad("Setter Pad", 0x0AB1, false, [](void *, Uint16 low, Uint16) {
            // Keeps the strongest value seen, because the motor is switched off again later and
            // the last value would be 0.
            strong_motor = std::max(strong_motor, int(low));
            return true;
        });
        psx_mod_register_session_reset_plugin("test.setters", [] {
            const ModHostServices &host = mod_host_services();
            EXPECT_EQ(host.psx_mod_set_native_vblank_rate(120), 1);
            EXPECT_EQ(host.psx_mod_set_auto_skip_fmv(1), 1);
            EXPECT_EQ(host.psx_mod_set_adaptive_display_aspect(0, 0), 1);
            EXPECT_EQ(host.psx_mod_allow_direct_shortcut(HOST_PAD_HOTKEY_FAST_FORWARD), 1);
            // The binding is 1000 plus a mask of pad buttons, here button 6. The same bit is
            // expected among the claimed buttons at the end.
            g_hotkey_pad_fast_forward = 1000u + (1u << 6);  // one pad button
            EXPECT_EQ(host.psx_mod_set_widescreen_hud_size(1), 1);
            host.psx_mod_set_texture_filter(2);
            EXPECT_EQ(host.psx_mod_set_rewind_blocked(1), 1);
            EXPECT_EQ(host.psx_mod_set_savestate_blocked(1), 1);
            EXPECT_EQ(host.psx_smooth_60fps_set(1), 1);
            EXPECT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
            // Registered during activation, unlike the test's own hook. The count at the end shows
            // that it was called through the session.
            host.mod_register_frame_hook([] { ++activation_hook_frames; });
        });
    };
    // The software presenter shows the adaptive aspect in its logical size;
    // the software rasteriser filters bilinearly for any filter above 0.
    for (const char *renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        // Both runs start from the same statics. They are reset in the parent, whose values the
        // next child inherits.
        strong_motor = 0;
        activation_hook_frames = 0;
        const SessionRun run = run_session(
            root, {"--game", game.string(), "--renderer", renderer}, {{"PSX_REWIND", "1"}}, 40, [](int frame) {
                const ModHostServices &host = mod_host_services();
                if (frame == 5) {
                    // Rumble and the window size are set from a frame, after the activation, when
                    // the gamepad and the window exist.
                    ASSERT_EQ(host.psx_mod_set_host_rumble(0, 0, 200), 1);
                    psx_debug_window_size(960, 480);
                    // A movie decoding with its XA sound, as the frame's skip sees one.
                    host_frame_sources().mdec_get_decode_count = [] { return u32(s_frame_count); };
                    // Together with the decode count, which follows the frame number and so rises
                    // each frame, this makes the frame loop believe that a movie with sound is
                    // playing.
                    host_frame_sources().cdrom_xa_stream_active = [] { return 1; };
                    // Only the OpenGL presenter takes scanlines; the choice is kept on either.
                    EXPECT_EQ(host.psx_video_set_scanlines(1, 0.25f), gr_backend() == GPU_RENDERER_SOFTWARE ? 0 : 1);
                    host.psx_jogcon_ffb_set_player_enabled(1);
                }
                // The game's native-wide projection, switched off once the widescreen layer engaged.
                if (frame >= 5 && frame < 40 && g_ws_engaged && host.psx_ws_get_native_wide()) {
                    // Checked at the moment of the switch: the mode must be 2 before it and 1 at
                    // the end, so the change is seen from both sides.
                    EXPECT_EQ(ws_mode, 2) << "the 2:1 window is shown native-wide";
                    host.psx_ws_set_native_wide(0);
                }
                if (frame != 40) return;
                float strength = 0;
                EXPECT_EQ(host.psx_video_get_scanlines(&strength), 1);
                EXPECT_FLOAT_EQ(strength, 0.25f);
                if (gr_backend() != GPU_RENDERER_SOFTWARE) {
                    strength = 0;
                    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1) << "the OpenGL presenter draws them";
                    EXPECT_FLOAT_EQ(strength, 0.25f);
                }
                EXPECT_EQ(g_ws_engaged, 1) << "the game entry was reached";
                EXPECT_EQ(host.psx_ws_get_native_wide(), 0);
                EXPECT_EQ(g_ws_projection_mode, 1) << "the layer squeezes instead";
                EXPECT_EQ(ws_mode, 1);
                EXPECT_EQ(host.psx_jogcon_ffb_player_enabled(), 1);
                // 1000 ms divided by 120 is 8.3333 ms.
                EXPECT_NE(present_cadence_line().find("wall-clock pacer (8.3333 ms/frame)"), std::string::npos)
                    << present_cadence_line();
                EXPECT_EQ(present_effective_swap_interval(), 0) << "the mod's pacing turns vsync off";
                EXPECT_EQ(g_movie_skip_active, 1) << "the movie is skipped";
                if (gr_backend() == GPU_RENDERER_SOFTWARE) {
                    EXPECT_EQ(g_logical_w, 960) << "the presenter follows the 2:1 window";
                    EXPECT_EQ(g_logical_h, 480);
                    // The mod asked for filter 2. The software rasteriser knows one kind of
                    // filtering and reports 1 for it, while OpenGL reports the 2 unchanged.
                    EXPECT_EQ(gr_texture_filter(), 1) << "the guest's GPU reset kept the mod's filter";
                } else {
                    EXPECT_EQ(gr_texture_filter(), 2);
                }
                EXPECT_GT(strong_motor, 0) << "the gamepad's motor ran";
                EXPECT_EQ(sio_get_pad_analog(0), 0) << "player 1's pad is digital, as the mod chose";
                EXPECT_EQ(ws_auto_ui_proportional, 1);
                EXPECT_EQ(psx_rewind_toggle(), 0) << "rewind refuses";
                EXPECT_FALSE(psx_rewind_is_open());
                EXPECT_EQ(savestate_request_save(1), 0) << "savestates refuse";
                EXPECT_GE(activation_hook_frames, 30);
                // Bit 6 is the button bound to fast-forward above.
                EXPECT_EQ(g_p1_claimed_buttons, 1u << 6) << "the direct shortcut's button is kept from the game";
                // 60 FPS smoothing mixes the first field of a new picture after a repeat.
                std::vector<u32> a(64, 0xFF000000u), b = a;
                // Changes the first 8 of 64 pixels, which is the top row of the 8 by 8 picture.
                // The rest stays equal to the first field.
                std::fill(b.begin(), b.begin() + 8, 0xFFFEFEFEu);
                // The same picture is presented twice, to make the repeat after which a new one is
                // mixed. Copies are passed because the call changes the pixels in place.
                for (const std::vector<u32> *field : {&a, &a}) {
                    std::vector<u32> shown = *field;
                    smooth_60_present(shown.data(), 8, 8, 1);
                }
                std::vector<u32> shown = b;
                smooth_60_present(shown.data(), 8, 8, 1);
                // Halfway between 0x00 and 0xFE is 0x7F in each colour channel, and the top byte
                // stays 0xFF.
                EXPECT_EQ(shown[0], 0xFF7F7F7Fu);
            });
        EXPECT_EQ(run.code, 0) << report(run);
        EXPECT_NE(run.out.find("vexilcast: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n"),
                  std::string::npos)
            << report(run);
        EXPECT_NE(run.out.find("vexilcast: present cadence: wall-clock pacer (8.3333 ms/frame)"), std::string::npos)
            << report(run);
        EXPECT_NE(run.out.find("vexilcast: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n"),
                  std::string::npos)
            << report(run);
    }
    g_before_start = nullptr;
    fs::remove_all(root);
}

// Every host setter a plug-in reaches, called while the plug-ins activate:
// at the session's first frame each still holds the plug-in's value, after
// the session's own look, renderer and pacing set-up ran (a command line
// that names the software renderer included).
TEST(SessionWiring, WhatAPlugInSetsAtActivationHoldsAtTheFirstFrame) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("setters_at_activation");
    const fs::path game = write_demo_game(root);
    // One choice of a plug-in: set makes it during activation, holds asks for it later. The two
    // run at different times, with the session's whole set-up between them.
    struct Setter {
        const char *name;
        std::function<int(const ModHostServices &)> set;  // 1 taken
        std::function<bool()> holds;                      // at the first frame
    };
    static int hook_frames = 0;
    // Only the path is compared, so no picture has to exist under it.
    static const std::string bezel = (root / "bezel.png").string();
    static const auto policy = [](const ModPresentationQuery *) { return 2u; };
    // Static, so that the plug-in and the hook reach the same list in the child. Each entry is
    // independent; a failure is reported under its name and the loop goes on with the next.
    static const std::vector<Setter> setters = {
        {"native VBlank rate", [](const ModHostServices &h) { return h.psx_mod_set_native_vblank_rate(120); },
         [] { return std::abs(g_guest_frame_period_ms - 1000.0 / 120) < 1e-9 && g_video_vsync == 0; }},
        {"frame interpolation", [](const ModHostServices &h) { return h.psx_mod_set_frame_interpolation(120); },
         [] {
             // Frame interpolation also needs the OpenGL renderer. The command line asks for
             // software, so this entry shows that the plug-in's need prevails.
             return g_frame_interpolation == 1 && g_frame_interpolation_fps == 120 &&
                    gr_backend() == GPU_RENDERER_OPENGL;
         }},
        {"interpolation blend", [](const ModHostServices &h) { return h.psx_mod_set_frame_interpolation_blend(1); },
         [] { return g_frame_interpolation_blend == 1; }},
        {"interpolation source", [](const ModHostServices &h) { return h.psx_mod_set_frame_interpolation_source(1); },
         [] { return g_frame_interpolation_source == 1; }},
        {"FMV skipping", [](const ModHostServices &h) { return h.psx_mod_set_auto_skip_fmv(1); },
         [] { return g_auto_skip_fmv == 1; }},
        {"bezel artwork", [](const ModHostServices &h) { return h.psx_mod_set_bezel_artwork(bezel.c_str()); },
         [] { return g_bezel_path == bezel; }},
        {"load acceleration", [](const ModHostServices &h) { return h.psx_mod_set_load_acceleration(4, 10); },
         [] {
             return g_turbo_loads_enabled == 1 && g_turbo_load_wall_multiplier == 4 &&
                    g_turbo_load_release_frames == 10;
         }},
        {"disc speed", [](const ModHostServices &h) { return h.psx_mod_set_disc_speed(2, 0); },
         [] { return g_mod_disc_speed_divisor == 2; }},
        {"adaptive display aspect",
         [](const ModHostServices &h) { return h.psx_mod_set_adaptive_display_aspect(0, 0); },
         [] { return g_ws_adaptive_view == 1; }},
        {"controller mode", [](const ModHostServices &) { return psx_mod_set_controller_mode_override(0, 2); },
         [] { return g_mod_controller_mode_override[0] == 2 && sio_get_pad_analog(0) == 0; }},
        {"controller presentation",
         [](const ModHostServices &) { return psx_mod_set_controller_presentation_policy(1, policy, 2, 1); },
         [] { return g_mod_controller_policy[1].policy != nullptr && g_mod_controller_policy[1].mode == 2; }},
        {"host rumble", [](const ModHostServices &h) { return h.psx_mod_set_host_rumble(0, 1, 200); },
         [] { return g_mod_rumble[0].valid == 1 && g_mod_rumble[0].large == 200; }},
        {"direct shortcut", [](const ModHostServices &h) { return h.psx_mod_allow_direct_shortcut(2); },
         [] { return (g_direct_shortcut_allowed & (1 << 2)) != 0; }},
        {"widescreen HUD size", [](const ModHostServices &h) { return h.psx_mod_set_widescreen_hud_size(1); },
         [] { return ws_auto_ui_proportional == 1; }},
        {"texture filter",
         [](const ModHostServices &h) {
             // This setter gives no result to compare, so the entry reports 1 itself. The entries
             // for native-wide and force feedback do the same.
             h.psx_mod_set_texture_filter(2);
             return 1;
         },
         [] { return gr_texture_filter() == 2; }},
        {"rewind blocked", [](const ModHostServices &h) { return h.psx_mod_set_rewind_blocked(1); },
         [] { return psx_rewind_title_blocked() == 1; }},
        {"savestates blocked", [](const ModHostServices &h) { return h.psx_mod_set_savestate_blocked(1); },
         [] { return savestate_title_blocked() == 1; }},
        {"60 FPS smoothing", [](const ModHostServices &h) { return h.psx_smooth_60fps_set(1); },
         [] { return g_smooth_60fps == 1; }},
        {"scanlines",
         [](const ModHostServices &h) {
             h.psx_video_set_scanlines(1, 0.25f);  // no presenter yet to take them
             return 1;
         },
         [] {
             // Asks both the host's stored choice and the renderer that is to draw it. 0.25 is
             // exact in binary, so a direct comparison is right.
             float strength = 0, drawn = 0;
             return psx_video_get_scanlines(&strength) == 1 && strength == 0.25f &&
                    gl_renderer_get_scanlines(&drawn) == 1 && drawn == 0.25f;
         }},
        {"native-wide projection",
         [](const ModHostServices &h) {
             h.psx_ws_set_native_wide(0);
             return 1;
         },
         [] { return psx_ws_get_native_wide() == 0; }},
        {"JogCon force feedback",
         [](const ModHostServices &h) {
             h.psx_jogcon_ffb_set_player_enabled(1);
             return 1;
         },
         [] { return psx_jogcon_ffb_player_enabled() == 1; }},
        {"render passes under netplay", [](const ModHostServices &) { return psx_mod_set_render_pass_netplay(1); },
         [] { return render_pass_netplay_enabled() == 1; }},
        {"stereo presentation", [](const ModHostServices &) { return psx_mod_set_stereo_presentation(1); },
         [] {
             GlStereoDiag stereo{};
             gl_renderer_stereo_diag(&stereo);
             return stereo.mode == 1;
         }},
        {"frame hook",
         [](const ModHostServices &h) {
             h.mod_register_frame_hook([] { ++hook_frames; });
             return 1;
         },
         // Ours runs first in each frame: at the second, the plug-in's ran once.
         [] { return true; }},
    };
    g_before_start = [] {
        // The plug-in calls all the setters in one activation, so an entry would also fail if a
        // later setter undid its choice.
        psx_mod_register_session_reset_plugin("test.activation", [] {
            for (const Setter &setter : setters) EXPECT_EQ(setter.set(mod_host_services()), 1) << setter.name;
        });
    };
    const SessionRun run = run_session(root, {"--game", game.string(), "--renderer", "software"}, {}, 2, [](int frame) {
        // The first frame is the earliest point a test can look at, with the set-up done and
        // little guest code run that could have changed a value.
        if (frame == 1)
            for (const Setter &setter : setters) EXPECT_TRUE(setter.holds()) << setter.name;
        // By the second call of the test's hook the plug-in's has run exactly once. A count of 0
        // would mean that it was dropped, 2 that it was registered twice.
        if (frame == 2) EXPECT_EQ(hook_frames, 1) << "the plug-in's frame hook ran in the first frame";
    });
    g_before_start = nullptr;
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}

TEST(SessionWiring, Gp0CommandsRunInTheirOwnExecutionPhase) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = session_root("phase");
    static int inside, other;
    static int (*real_wanted)();
    const SessionRun run = run_session(root, {"--renderer", "software"}, {}, 41, [](int frame) {
        if (frame == 10) {
            // This service is asked while a triangle is being prepared, which makes it a
            // convenient point to look at the current phase. The answer of the original is passed
            // on, or 0 if the slot was empty.
            real_wanted = g_gpu_services.gl_renderer_pgxp_render_wanted;
            g_gpu_services.gl_renderer_pgxp_render_wanted = [] {
                (psx_exec_phase() == 4 ? inside : other) += 1;
                return real_wanted ? real_wanted() : 0;
            };
        }
        if (frame != 40) return;
        // Guards the next expectation: if no triangle had been drawn, the count outside the phase
        // would be 0 as well.
        EXPECT_GT(inside, 0) << "triangles drawn";
        EXPECT_EQ(other, 0) << "every triangle is prepared inside GP0 processing";
        // The hook itself runs outside GP0 processing, so it must see another phase than the one
        // the triangles saw.
        EXPECT_NE(psx_exec_phase(), 4) << "the phase is restored after each GP0 word";
    });
    EXPECT_EQ(run.code, 0) << report(run);
    fs::remove_all(root);
}
#endif

// Tests the parser on a text of its own, so it runs without the demo and without a display.
TEST(SessionWiring, MemberNamesFollowTheDeclarations) {
    // One declaration for each difficulty: a semicolon inside a comment, a parameter that is
    // itself a function pointer, a plain data pointer, a template type among the parameters, and a
    // function returning a pointer.
    const std::string header = "struct T {\n    // a comment; with a semicolon\n    void (*first)(int a, u32 (*cb)(int));\n"
                               "    const s32 *second;\n    std::string (*third)(const std::vector<int> &v);\n"
                               "    const char *(*fourth)();\n};\n";
    EXPECT_EQ(member_names(header, "T"), (std::vector<std::string>{"first", "second", "third", "fourth"}));
    // A struct that isn't found gives an empty list and no error, which the table test then sees
    // as a wrong number of names.
    EXPECT_TRUE(member_names(header, "Missing").empty());
}

}  // namespace
