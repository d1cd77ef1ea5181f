// input.ini: which host gamepad inputs press which pad controls, as one
// default map and optional maps per device (keyed by the lower-case SDL
// joystick GUID), plus the gamepad deadzone. Rebuilt by every
// load_input_config; read-only between loads.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "psx_types.h"

inline constexpr s32 PSX_SOURCE_BUTTON = 1;
inline constexpr s32 PSX_SOURCE_AXIS_POSITIVE = 2;
inline constexpr s32 PSX_SOURCE_AXIS_NEGATIVE = 3;

struct PsxInputSource {
    s32 kind;  // PSX_SOURCE_*
    s32 code;  // SDL gamepad button or axis number
    bool operator==(const PsxInputSource &) const = default;
};

// One pad control and the host sources that press it (any of them).
struct PsxButtonMap {
    u16 psx_bits;  // pad-word bits pressed (0 = pressed in the word); 0 for stick directions
    const char *name;
    std::vector<PsxInputSource> sources;
    u16 digital_bits;  // also pressed when the pad reports as digital (D-pad for the left stick)
};

inline constexpr int PSX_BUTTON_MAP_COUNT = 24;
using PsxControllerMap = std::array<PsxButtonMap, PSX_BUTTON_MAP_COUNT>;

extern PsxControllerMap controller_map;
extern std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;
extern s32 controller_deadzone;  // 0..32767

// Rebuilds the maps from input.ini in the executable's folder (created with
// its default content when missing), then loads the keyboard binds. What is
// wrong with the file (each wrong line, the first eight and then a count) is
// said on standard error once: a later read says only what is new.
void load_input_config(const char *argv0);
// The sources of a comma-separated list; `unknown`, when given, receives the
// first piece (lower-cased) that names no source.
std::vector<PsxInputSource> parse_source_list(std::string_view text, std::string *unknown = nullptr);
// Replaces the sources of the default map's control of that name.
void apply_sources_to_map(const char *name, const char *text);
