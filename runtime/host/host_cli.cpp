/*
 * Walks the command line once from left to right and records what it finds in the start-up
 * options, the netplay record and the front-end mode globals. One chain of tests decides each
 * argument: options whose value is present come first, then flags, bare arguments, and last the
 * messages for what is left over. Branches that use a value also step past it, so it is not
 * examined as an argument itself. Nothing here stops start-up; a bad argument costs a line on
 * standard error at most.
 */
#include "host_cli.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_state.h"
#include "runtime_paths.h"

namespace {

// Keeps at most 63 characters and cuts longer text without a message. strncpy writes no terminator
// when the text fills the space, so the last byte is set by hand.
void copy_address(char (&field)[64], const char *text) {
    std::strncpy(field, text, sizeof field - 1);
    field[sizeof field - 1] = '\0';
}

int renderer_from_name(const char *name) {
    if (std::strcmp(name, "software") == 0) return 0;
    if (std::strcmp(name, "opengl") == 0) return 1;
    if (std::strcmp(name, "vulkan") == 0) return 2;
    return -1;
}

// Read before the command line is parsed (the plug-in audit, the setup
// self-check, the regional launch probes), so they are known here too.
bool consumed_before_parse(const char *arg) {
    static const char *const kNames[] = {"--audit-mod-plugins",   "--setup-selfcheck",
                                         "--regional-probe",      "--regional-select-only",
                                         "--regional-exec-probe", "--regional-ui-route-probe"};
    for (const char *name : kNames)
        if (std::strcmp(arg, name) == 0) return true;
    return false;
}

// Consulted after the value branches have failed, so a match means that the option came last with
// nothing behind it. An option missing from this list would be reported as unknown instead.
bool takes_value(const char *arg) {
    static const char *const kNames[] = {
        "--bios",         "--game",       "--disc",          "--memcard-dir",   "--renderer",
        "--window-title", "--debug-port", "--netplay-query", "--net-slot",      "--net-input-player",
        "--net-bind",     "--net-peer",   "--net-delay",     "--net-session-id"};
    for (const char *name : kNames)
        if (std::strcmp(arg, name) == 0) return true;
    return false;
}

}  // namespace

// Without a netplay record the options go into a scratch one, so their values are still consumed
// rather than read as a BIOS path.
void host_cli_parse(int argc, char **argv, HostStartupOptions *options, PsxNetplayConfig *netplay) {
    HostStartupOptions &o = *options;
    PsxNetplayConfig scratch{};
    PsxNetplayConfig &net = netplay ? *netplay : scratch;
    std::vector<std::string> storage;
    const auto is = [&](int i, const char *name) { return std::strcmp(argv[i], name) == 0; };

    for (int i = 1; i < argc; ++i) {
        // Tests for a following argument, not for its form: a value may begin with a dash.
        const bool has_value = i + 1 < argc;
        if (has_value && (is(i, "--bios") || is(i, "--game") || is(i, "--disc") || is(i, "--memcard-dir"))) {
            // The third character tells the four apart: b, g, d or m.
            const char option = argv[i][2];
            const bool memcard = option == 'm';
            const std::string value = take_path_argument(argc, argv, i, storage);
            if (option == 'b') {
                o.bios_path = value;
                o.bios_given = o.bios_named = true;
            } else if (option == 'g') {
                o.game_path = value;
            } else if (option == 'd') {
                o.disc_path = value;
            } else if (memcard) {
                o.memcard_dir = value;
            }
        } else if (has_value && is(i, "--renderer")) {
            const int renderer = renderer_from_name(argv[++i]);
            if (renderer >= 0)
                o.renderer = renderer;
            else
                fmt::print(stderr, "vexilcast: --renderer {} is not a renderer (software, opengl, vulkan); ignored\n",
                           argv[i]);
        } else if (has_value && is(i, "--window-title")) {
            o.window_title = argv[++i];
            o.has_window_title = true;
        } else if (has_value && is(i, "--debug-port")) {
            // Cut to 16 bits, a bad port would silently serve another one.
            o.debug_port_text = argv[++i];
            char *end = nullptr;
            const long port = std::strtol(o.debug_port_text.c_str(), &end, 10);
            // Empty text needs its own test, because strtol then stops on the terminator just as
            // it does after a valid number. "80x" fails on the x, and "70000" on the range.
            o.debug_port_invalid = o.debug_port_text.empty() || *end || port < 0 || port > 65535;
            o.debug_port = o.debug_port_invalid ? -1 : static_cast<int>(port);
        } else if (is(i, "--launcher")) {
            o.force_launcher = true;
            ::setenv("LODREN_LAUNCHER_PREGAME", "1", 1);
        } else if (has_value && is(i, "--netplay-query")) {
            // The value is stepped over unused; left in place, it would reach the bare-argument
            // branch and become the BIOS path.
            ++i;
            o.force_launcher = true;
        } else if (is(i, "--no-launcher")) {
            o.no_launcher = true;
        } else if (is(i, "--launcher-disc-check")) {
            o.disc_check = true;
        } else if (is(i, "--game-mode")) {
            o.game_mode = 1;
        } else if (is(i, "--no-game-mode")) {
            o.game_mode = 0;
        } else if (is(i, "--headless")) {
            g_headless = 1;
            o.no_launcher = true;
        } else if (is(i, "--headless-opengl")) {
            g_headless = 1;
            g_headless_opengl = 1;
            o.no_launcher = true;
        } else if (is(i, "--hidden-window")) {
            g_hidden_window = 1;
            o.no_launcher = true;
        } else if (is(i, "--netplay")) {
            net.enabled = 1;
        } else if (has_value && is(i, "--net-slot")) {
            // Giving a netplay value switches netplay on by itself, without --netplay.
            net.enabled = 1;
            net.slot = std::atoi(argv[++i]);
        } else if (has_value && is(i, "--net-input-player")) {
            net.enabled = 1;
            net.input_player = std::atoi(argv[++i]);
        } else if (has_value && is(i, "--net-bind")) {
            net.enabled = 1;
            copy_address(net.bind, argv[++i]);
        } else if (has_value && is(i, "--net-peer")) {
            net.enabled = 1;
            copy_address(net.peer, argv[++i]);
        } else if (has_value && is(i, "--net-delay")) {
            net.enabled = 1;
            net.delay = std::atoi(argv[++i]);
        } else if (has_value && is(i, "--net-session-id")) {
            net.enabled = 1;
            net.session_id = static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
        } else if (argv[i][0] != '-') {
            // A bare argument counts as the BIOS while none has been chosen. A later --bios still
            // replaces it, but a second bare argument is logged and dropped.
            if (!o.bios_given) {
                o.bios_path = argv[i];
                o.bios_given = o.bios_named = true;
            } else {
                fmt::print(stderr, "vexilcast: ignoring unexpected positional argument after BIOS selection: {}\n",
                           argv[i]);
            }
        } else if (takes_value(argv[i])) {
            fmt::print(stderr, "vexilcast: option {} needs a value; ignored\n", argv[i]);
        } else if (!consumed_before_parse(argv[i])) {
            fmt::print(stderr, "vexilcast: unknown option {} (ignored)\n", argv[i]);
        }
    }
}
