// Plugin services: thin forwards to the owning subsystem behind the netplay
// rules of the mod runtime, plus the counter table and the command registry.
#include "mod_services.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "config_paths.h"
#include "dirty_ram.h"
#include "fntrace.h"
#include "gpu.h"
#include "gpu_hd_textures.h"
#include "mod_guest_hooks.h"
#include "mod_host_services.h"
#include "mod_memory.h"
#include "mod_runtime.h"
#include "mod_texture_install.h"
#include "plat_path.h"
#include "psx_memory.h"
#include "widescreen.h"

namespace VexilCastV4 {

namespace {

using Plugin = ModResolution::Plugin;

// Strips the segment bits of a MIPS address, so the cached and uncached views of one word meet in
// a single physical address: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr u32 kServicePhysicalMask = 0x1FFFFFFFu;
constexpr std::size_t kPackPathBytes = PLAT_PATH_MAX_BYTES + 1;
// Room for a message that names a path whole.
constexpr int kHdErrorBytes = int(2 * (PLAT_PATH_MAX_BYTES + 1));

// Shared guest state stays untouched: peeks in place of reads.
bool peeking() { return psx_mod_host_output_scope() != 0; }

// Own-view netplay is the one case that loses writes: either a host-output scope is open or the
// running plugin is itself marked host_output. Without own view the result is false even inside a
// scope, and with no plugin running the scope alone decides.
bool writes_dropped() {
    const RuntimeMods &runtime = state();
    if (!runtime.netplay_own_view) return false;
    return peeking() || (runtime.current_plugin != nullptr && runtime.current_plugin->host_output);
}

// The current plugin's resources in the committed plan, or null.
const Plugin *resource_owner() {
    // One null stands for three cases: the runtime did not start, the committed plan is not ok, or
    // no plugin is running right now. The answer follows current_plugin, so it holds only for the
    // call in progress.
    const RuntimeMods &runtime = state();
    if (!runtime.initialized || !runtime.committed.ok) return nullptr;
    return runtime.current_plugin;
}

// The current plugin's first resource of this id, or null.
const ModResolution::Resource *current_resource(const char *resource_id) {
    const Plugin *owner = resource_owner();
    if (owner == nullptr || resource_id == nullptr) return nullptr;
    // Matching package and feature as well as id keeps a plugin from picking up a resource of
    // another one that uses the same id.
    for (const ModResolution::Resource &resource : state().committed.resources)
        if (resource.package == owner->package && resource.feature == owner->feature && resource.id == resource_id)
            return &resource;
    return nullptr;
}

// last_vblank holds g_mod_vblanks as it was at the latest add, which tells a counter that is still
// moving from one that has stopped.
struct ModCounter {
    std::string name;  // our own copy: callers may pass a buffer that changes or goes away
    u64 value = 0;
    u64 last_vblank = 0;
};

// Slots fill from the front and are not removed or moved afterwards; the name pointers handed out
// by psx_mod_counters_snapshot depend on that.
struct ModCounters {
    ModCounter entries[kModCounterCapacity];
    int count = 0;
    u64 overflow = 0;
};

// A function-local static is built on first use, so counting works even from another file's static
// initialiser.
ModCounters &counters() {
    static ModCounters table;
    return table;
}

struct ModCommand {
    char name[kModCommandNameBytes];
    ModCommandHandler handler;
};

// Registering and running a command both take the lock before they touch entries or count. It is
// not recursive, so it must not be held while a handler runs.
struct ModCommandRegistry {
    std::mutex lock;
    ModCommand entries[kModCommandCapacity];
    int count = 0;
};

ModCommandRegistry &mod_command_registry() {
    static ModCommandRegistry registry;
    return registry;
}

}  // namespace

}  // namespace VexilCastV4

using namespace VexilCastV4;

// Rounds down to a word boundary: 0x80010006 peeks the word at 0x80010004. The half and byte peeks
// below go through here and so also give 0 when the peek fails.
u32 mod_peek_word(u32 address) {
    u32 word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}

// Lanes are little-endian: with 0x44332211 in the aligned word, offset 0 gives 0x2211 and offset 2
// gives 0x4433. Bit 0 of the address is ignored, so offset 3 gives 0x4433 as well.
u32 mod_peek_half(u32 address) { return (mod_peek_word(address) >> (address & 2u ? 16u : 0u)) & 0xFFFFu; }

// In that same word offset 1 shifts by 8 and gives 0x22, and offset 3 shifts by 24 and gives 0x44.
u32 mod_peek_byte(u32 address) { return (mod_peek_word(address) >> ((address & 3u) * 8u)) & 0xFFu; }

// The scope is tested on each call, so the same plugin code peeks inside a host-output scope and
// does an ordinary read outside it.
u32 psx_mod_read_byte(u32 address) { return peeking() ? mod_peek_byte(address) : psx_read_byte(address); }

u32 psx_mod_read_half(u32 address) { return peeking() ? mod_peek_half(address) : psx_read_half(address); }

u32 psx_mod_read_word(u32 address) { return peeking() ? mod_peek_word(address) : psx_read_word(address); }

// A dropped write is silent; the caller has no result that would tell it apart from one that was
// made.
void psx_mod_write_byte(u32 address, u32 value) {
    if (!writes_dropped()) psx_host_write_byte(address, value);
}

void psx_mod_write_half(u32 address, u32 value) {
    if (!writes_dropped()) psx_host_write_half(address, value);
}

void psx_mod_write_word(u32 address, u32 value) {
    if (!writes_dropped()) psx_host_write_word(address, value);
}

// The store and the executable mark go together: when the write is dropped, the range is not
// marked either. The mark takes a physical address and covers just the 4 bytes written.
void psx_mod_write_code_word(u32 address, u32 word) {
    if (writes_dropped()) return;
    psx_host_write_word(address, word);
    dirty_ram_mark_executable_range(address & kServicePhysicalMask, 4);
}

// Handing out guest memory changes shared state, so inside a host-output scope the request is
// refused with the same 0 that reports a failed allocation.
u32 psx_mod_alloc_guest_memory(u32 size, u32 alignment) {
    return peeking() ? 0 : psx_mod_memory_alloc(size, alignment);
}

u32 psx_mod_alloc_gpu_dma_memory(u32 size, u32 alignment) {
    return peeking() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

// The output is emptied before the other checks, so each failure leaves an empty string in a
// usable buffer.
int psx_mod_current_resource_path(const char *resource_id, char *out, std::size_t size) {
    if (out != nullptr && size != 0) out[0] = '\0';
    if (resource_id == nullptr || *resource_id == '\0' || out == nullptr || size == 0) return 0;
    const ModResolution::Resource *resource = current_resource(resource_id);
    if (resource == nullptr) return 0;
    const std::string text = path_to_utf8(resource->path);
    if (text.empty()) return 0;
    // Whole or not at all: a path that does not fit counts as absent, said by name.
    if (const std::string problem = plat_path_problem(text, size); !problem.empty()) {
        fmt::print(stderr, "vexilcast: {}: not used as {}/{} resource {}: {}\n", text, resource->package,
                   resource->feature, resource_id, problem);
        return 0;
    }
    // Copies the NUL too, and relies on plat_path_problem having refused text that does not fit in
    // size.
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// The host pointer travels as a u64 number. An empty resource that is held in memory still returns
// 1 with length 0, so callers must test the result and not the length.
int psx_mod_current_resource_bytes(const char *resource_id, u64 *address, u64 *length) {
    if (address) *address = 0;
    if (length) *length = 0;
    if (resource_id == nullptr || *resource_id == '\0' || address == nullptr || length == nullptr) return 0;
    const Plugin *owner = resource_owner();
    if (owner == nullptr) return 0;
    // Unlike current_resource, this search passes over a match without bytes and goes on, so a
    // later entry with the same id can still answer.
    for (const ModResolution::Resource &resource : state().committed.resources) {
        if (resource.package != owner->package || resource.feature != owner->feature || resource.id != resource_id ||
            !resource.bytes)
            continue;
        *address = u64(reinterpret_cast<std::uintptr_t>(resource.bytes->data()));
        *length = resource.bytes->size();
        return 1;
    }
    return 0;
}

int psx_mod_set_hd_texture_pack(const char *resource_id, int replacements, int dumping) {
    char path[kPackPathBytes];
    const ModResolution::Resource *resource =
        resource_id == nullptr || *resource_id == '\0' ? nullptr : current_resource(resource_id);
    if (resource == nullptr || resource->path.empty()) {
        std::fputs("vexilcast: HD textures require a selected pack folder\n", stderr);
        return 0;
    }
    // A folder that cannot be used whole is said by name by the lookup.
    if (!psx_mod_current_resource_path(resource_id, path, sizeof path)) return 0;
    // This text is what gets printed when the host has no configure service; a service that fails
    // can replace it with its own reason.
    char error[kHdErrorBytes] = "HD textures are not available";
    // Not null here: current_resource found a resource above, which needs an owner.
    const Plugin *owner = resource_owner();
    const int make_folders =
        texture_pack_folder_may_grow(state().manager, owner->package, owner->feature, resource_id, path) ? 1 : 0;
    const auto configure = mod_host_services().gpu_hd_textures_configure;
    if (configure == nullptr || !configure(path, replacements, dumping, make_folders, error, int(sizeof error))) {
        // The service filled the buffer, so the last byte is forced to NUL before the text is
        // printed as a C string.
        error[sizeof error - 1] = '\0';
        fmt::print(stderr, "vexilcast: HD textures: {}\n", error);
        return 0;
    }
    fmt::print("vexilcast: HD textures: {} (replacements {}, dumping {})\n", path, replacements ? "on" : "off",
               dumping ? "on" : "off");
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_hd_texture_dump(int on) {
    const ModHostServices &host = mod_host_services();
    if (host.gpu_hd_textures_get_diag == nullptr || host.gpu_hd_textures_set_dump_enabled == nullptr) return 0;
    // Zeroed first, so a diag call that fills in nothing leaves root null and counts as no pack.
    GpuHdTexturesDiag diag{};
    host.gpu_hd_textures_get_diag(&diag);
    if (diag.root == nullptr || *diag.root == '\0') return 0;
    host.gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_reload_hd_texture_pack() {
    char error[kHdErrorBytes] = "No texture-pack session is active.";
    const auto reload = mod_host_services().gpu_hd_textures_reload;
    // A nonzero result is passed on unchanged. A missing service and a failed reload both fall
    // through to the message below.
    if (reload != nullptr)
        if (const int result = reload(error, int(sizeof error))) return result;
    error[sizeof error - 1] = '\0';
    fmt::print(stderr, "vexilcast: HD textures: {}\n", error);
    return 0;
}

int psx_mod_display_width() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

int psx_mod_display_height() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}

int psx_mod_game_started() { return fntrace_is_game_started(); }

void psx_mod_counter_add(const char *name, u32 amount) {
    if (name == nullptr || *name == '\0') return;
    ModCounters &table = counters();
    // The search comes before the capacity test, so names already in the table keep counting after
    // it is full.
    for (int i = 0; i < table.count; ++i) {
        ModCounter &entry = table.entries[i];
        if (entry.name != name) continue;
        entry.value += amount;
        entry.last_vblank = g_mod_vblanks;
        return;
    }
    // Overflow sums amounts, not calls: with 128 names in use, adding 5 to a new name raises it by
    // 5, and the name itself is lost.
    if (table.count == kModCounterCapacity) {
        table.overflow += amount;
        return;
    }
    table.entries[table.count++] = {name, amount, g_mod_vblanks};
}

int psx_mod_counters_snapshot(const char **names, u64 *values, u64 *last_vblanks, int capacity, u64 *overflow) {
    const ModCounters &table = counters();
    // A capacity of zero or less copies nothing but still returns the count, so a caller can ask
    // for the size first. Each output array may be null on its own.
    const int copied = capacity > 0 ? std::min(capacity, table.count) : 0;
    for (int i = 0; i < copied; ++i) {
        if (names) names[i] = table.entries[i].name.c_str();
        if (values) values[i] = table.entries[i].value;
        if (last_vblanks) last_vblanks[i] = table.entries[i].last_vblank;
    }
    if (overflow) *overflow = table.overflow;
    return table.count;
}

int psx_mod_register_command(const char *name, ModCommandHandler handler) {
    if (name == nullptr || *name == '\0' || handler == nullptr) return 0;
    // strnlen stops at 64 bytes, so a longer or unterminated name is refused without reading
    // further. The longest accepted name has 63 characters, which leaves room for its NUL.
    const std::size_t length = strnlen(name, kModCommandNameBytes);
    if (length >= std::size_t(kModCommandNameBytes)) return 0;
    ModCommandRegistry &registry = mod_command_registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Replacing a handler is tried before the capacity test, so a known name can be registered
    // again even when all 16 slots are taken.
    for (int i = 0; i < registry.count; ++i) {
        if (std::strcmp(registry.entries[i].name, name) != 0) continue;
        registry.entries[i].handler = handler;
        return 1;
    }
    if (registry.count == kModCommandCapacity) return 0;
    ModCommand &entry = registry.entries[registry.count++];
    std::memcpy(entry.name, name, length + 1);
    entry.handler = handler;
    return 1;
}

int psx_mod_run_command(const char *name, const char *arguments, char *reply, int reply_size) {
    if (reply == nullptr || reply_size <= 0) return -1;
    // The handler is copied out under the lock and called after it is released; calling it with
    // the lock held would deadlock as soon as it registered a command.
    ModCommandHandler handler = nullptr;
    if (name != nullptr) {
        ModCommandRegistry &registry = mod_command_registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        for (int i = 0; i < registry.count; ++i)
            if (std::strcmp(registry.entries[i].name, name) == 0) handler = registry.entries[i].handler;
    }
    // An unknown command leaves an empty reply next to its -1. A handler may return -1 too, so the
    // number alone does not prove that the name was unknown.
    reply[0] = '\0';
    if (handler == nullptr) return -1;
    // Unlocked: a handler may register commands.
    const int result = handler(arguments ? arguments : "", reply, reply_size);
    reply[reply_size - 1] = '\0';
    return result;
}

s32 psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }
s32 psx_mod_widescreen_view_x_margin() { return gpu_ws_configured_x_reveal(); }
void psx_mod_set_widescreen_view_anchor(int on, s32 anchor) { gpu_ws_set_manual_view_anchor(on, anchor); }
void psx_mod_tag_hud_primitive(u32 packet, int value) { gpu_ws_tag_hud_primitive(packet, value); }
// Goes to gpu_ws_tag_hud_prim, while the function above goes to gpu_ws_tag_hud_primitive. Both
// calls pass a u32 and an int, so a mix-up of the two names would be easy to miss.
void psx_mod_anchor_hud_primitive(u32 packet, int anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_anchor_hud_primitive_projected(u32 packet, int anchor) { gpu_ws_tag_hud_prim_projected(packet, anchor); }
int psx_mod_set_gte_sxy_tracking(int on) { return gpu_ws_set_gte_sxy_tracking(on); }
int psx_mod_gte_sxy_recent(s32 sx, s32 sy) { return gpu_ws_gte_sxy_recent(sx, sy); }
void psx_mod_tag_screen_mask_quad(u32 packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_reveal_edge_quad(u32 packet, int side) { gpu_ws_tag_reveal_edge_quad(packet, side); }
void psx_mod_tag_radial_screen_mask_quad(u32 packet, float radius) { gpu_ws_tag_radial_screen_mask_quad(packet, radius); }
void psx_mod_tag_world_primitive(u32 packet, int world) { gpu_ws_tag_world_primitive(packet, world); }
void psx_mod_tag_feedback_rect(u32 packet) { gpu_ws_tag_feedback_rect(packet); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }
