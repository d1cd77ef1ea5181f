// What the session's source files share: the session record and the draw
// query both the dump writer and the lookup start from.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "duck_texture_pack.h"
#include "hd_texture_pack.h"
#include "hd_textures_session.h"

namespace hd_session {

// One composed image, shared by the cache and every image that leases it.
struct Composition {
    std::vector<u64> signature;
    std::vector<u8> pixels;
    s32 width = 0;
    s32 height = 0;
    u64 key = 0;
    u64 last_use = 0;
    u64 mask = 0;  // bit i: part i had pixels at build time
};

// What one acquired image holds on to until it is released.
struct AcquiredImage {
    HdTexturePixels hd{};
    DuckTexturePixels duck{};
    std::shared_ptr<Composition> composition;
    ~AcquiredImage();
};

struct Session {
    std::string root;
    HdTexturePack *hd_pack = nullptr;
    DuckTexturePack *duck_pack = nullptr;
    bool replacements = false;
    bool dump = false;
    bool make_folders = true;        // "replacements" and "dumps" may be made in `root`
    bool dump_failed = false;        // writing failed; dumps wait for the retry time
    bool dump_failure_said = false;  // said once, until a later write succeeds
    u64 dumps_written_at_failure = 0;
    std::chrono::steady_clock::time_point dump_retry_at{};
    bool copy_active = false;
    std::vector<std::shared_ptr<Composition>> compositions;
    u64 composition_bytes = 0;
    u64 use_clock = 0;
    std::string last_error;
    // Handed-out diagnostic texts; a pointer lives while its text is kept.
    std::deque<std::string> diag_texts;
    // Recent uploads that the pack serving replacements names, x | y << 16 |
    // w << 32 | h << 48, oldest first: tracked again from VRAM after a load.
    std::deque<u64> restage_rects;
    u64 draw_queries = 0;
    u64 matched_draws = 0;
    u64 ready_draws = 0;
    u64 applied_draws = 0;
    u64 composition_hits = 0;
    u64 composition_builds = 0;
    u64 composition_pixels = 0;
    u64 gl_uploads = 0;
    u64 gl_evictions = 0;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session();
};

constexpr std::size_t kDiagTextsKept = 64;
constexpr std::size_t kMaxCompositions = 256;
constexpr u64 kCompositionBudget = 64ull << 20;
constexpr s32 kMaxCompositionSide = 8192;

extern std::unique_ptr<Session> session;
extern u16 *native_vram;
extern bool dumps_suppressed;
extern u64 composition_serial;
extern u64 generation;

const HdTexturesGlCalls &gl();
// The draw as the packs see it; false when it cannot be described.
bool build_query(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window,
                 HdTextureDrawQuery &query);
void dump_query(Session &s, const HdTextureDrawQuery &query, int semi);
// Cache, compositions, copy state and both packs' tracking; not the restage list.
void reset_tracking(Session &s);

}  // namespace hd_session
