/*
 * Keeps the one texture-pack session and passes the guest's VRAM traffic (uploads, copies,
 * overwrites) to its two packs: a replacement-folder pack that may be absent and a hash-named pack
 * that every session has. Configuring builds a complete new session on the side and swaps it in
 * once the steps that can be refused are done; a reload takes the same path with the current
 * settings. Uploads that a pack has images for are also kept as rectangles, so tracking can be
 * rebuilt from what VRAM still holds. The residency calls wrap one pack's tracking in a header
 * that ties it to the VRAM contents and the kind of pack. Renderer work goes through a call table
 * that can be exchanged.
 */
#include "hd_textures_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string_view>

#include "hd_textures_session_internal.h"
#include "plat_path.h"

namespace hd_session {

// Null while no pack is configured, which the entry points below test before they touch a pack.
std::unique_ptr<Session> session;
// Borrowed, not freed here: 1024 x 512 words. While it is null, no draw query is built and no
// upload is tracked.
u16 *native_vram = nullptr;
bool dumps_suppressed = false;
u64 composition_serial = 0;
// Raised when a session is swapped in and at each shutdown, so a number kept from before no longer
// compares equal.
u64 generation = 1;

}  // namespace hd_session

namespace {

namespace fs = std::filesystem;
using namespace hd_session;

constexpr u32 kResidencyMagic = 0x52444850;  // "PHDR"
constexpr u32 kResidencyVersion = 2;
// The same header over a hash-named pack's tracking, for a session without a
// replacement-folder pack; its identity word is 0.
constexpr u32 kResidencyHashNamedVersion = 3;
// Four 32-bit words: magic, version, CRC of VRAM, pack identity. The tracking blob follows
// directly.
constexpr std::size_t kResidencyHeader = 16;
// One allowance for both packs together. The summary in preload prints its 512 as a separate
// literal, so the two have to change together.
constexpr u64 kPreloadCap = 512ull << 20;
constexpr unsigned kPreloadThreads = 4;
constexpr std::size_t kMaxRestageRects = 256;
// In VRAM words: 1024 x 512, the area of the whole VRAM once.
constexpr u64 kMaxRestageArea = 524288;

void set_mode_real(int on) { gl_renderer_set_hd_texture_mode(on); }
void clear_cache_real() { gl_renderer_clear_hd_texture_cache(); }
int cached_real(u64 key, u64 gen, int *w, int *h) { return gl_renderer_hd_texture_cached(key, gen, w, h); }
void sync_real(const char *name) { gl_renderer_render_thread_sync(name); }

const HdTexturesGlCalls kRendererCalls{set_mode_real, clear_cache_real, cached_real, sync_real};
// A copy, so a table passed to gpu_hd_textures_set_gl_calls need not outlive that call; passing
// null brings the renderer's own calls back.
HdTexturesGlCalls g_gl_calls = kRendererCalls;

void put_error(char *err, std::size_t cap, std::string_view text) {
    // The view need not end in a zero, so its length goes in as the precision, capped to stay well
    // inside int. Longer text is cut to the buffer and still terminated.
    if (err && cap) std::snprintf(err, cap, "%.*s", int(std::min<std::size_t>(text.size(), 1u << 20)), text.data());
}

// A negative size becomes 0, which put_error takes as no buffer, instead of turning into a huge
// unsigned capacity.
std::size_t error_cap(int size) { return size > 0 ? std::size_t(size) : 0; }

// Going through u8string makes the bytes count as UTF-8 whatever narrow encoding the platform
// uses.
fs::path utf8_path(const std::string &text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string path_text(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Only "replacements" and "dumps" are made, inside a folder that exists, and
// only where the caller allows it: a mistyped path must not grow a tree of
// folders, nor a folder the user picked that is not a checked pack.
bool prepare_hash_named_layout(const std::string &root, bool make_folders, bool dumping, char *err, std::size_t cap) {
    // A trailing separator leaves an empty file name, so the loop strips it before the name is
    // compared: "pack/replacements/" becomes "pack/replacements", then "pack". The relative-path
    // test ends the loop at a bare root, whose parent is itself.
    fs::path base = utf8_path(root);
    while (!base.empty() && !base.has_filename() && base.has_relative_path()) base = base.parent_path();
    if (base.filename() == "replacements") base = base.parent_path();
    std::error_code ec;
    if (!fs::is_directory(base, ec)) {
        put_error(err, cap, fmt::format("{}: Texture-pack folder does not exist.", path_text(base)));
        return false;
    }
    // Without leave to make folders the layout has to suffice as it is: a session that does not
    // dump needs nothing more, one that dumps needs "dumps" to exist already.
    if (!make_folders) {
        if (!dumping || fs::is_directory(base / "dumps", ec)) return true;
        put_error(err, cap,
                  fmt::format("{}: no such folder; texture dumps are made only inside a checked texture pack or the "
                              "default texture-pack folder",
                              path_text(base / "dumps")));
        return false;
    }
    for (const char *name : {"replacements", "dumps"}) {
        const fs::path sub = base / name;
        // Makes one level and reports no error for a folder that already exists; the directory
        // test after it covers a name taken by something else.
        fs::create_directory(sub, ec);
        if (ec || !fs::is_directory(sub)) {
            put_error(err, cap, fmt::format("{}: could not create the folder: {}", path_text(sub),
                                            ec ? ec.message() : std::string("not a folder")));
            return false;
        }
    }
    return true;
}

// The hash-named pack loads first and the replacement-folder pack gets what is left of the cap.
// Nothing here fails the session: errors only change the printed summary.
void preload(Session &s) {
    const auto start = std::chrono::steady_clock::now();
    TexturePreloadStats duck{}, hd{};
    const int duck_result = duck_texture_pack_preload(s.duck_pack, kPreloadCap, kPreloadThreads, &duck);
    // Without a replacement-folder pack this stays 1, so the other pack alone decides between
    // complete and partial.
    int hd_result = 1;
    if (s.hd_pack) {
        // With 200 MiB already pinned, 312 MiB remain. The comparison keeps the unsigned
        // subtraction from wrapping to a huge cap.
        const u64 left = duck.bytes > kPreloadCap ? 0 : kPreloadCap - duck.bytes;
        hd_result = hd_texture_pack_preload(s.hd_pack, left, kPreloadThreads, &hd);
    }
    // Silent when there was nothing to load, unless a pack reported an error.
    if (duck.candidates + hd.candidates <= 0 && duck_result >= 0 && hd_result >= 0) return;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count();
    const char *how = duck_result < 0 || hd_result < 0 ? " (preload error)"
                      : duck_result == 1 && hd_result == 1 ? " (complete)"
                                                           : " (partial)";
    std::printf("vexilcast: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload "
                "cap, %d failed (%d worker errors); the rest decode on demand\n",
                duck.preloaded + hd.preloaded, duck.candidates + hd.candidates,
                double(duck.bytes + hd.bytes) / 1048576.0, ms, how, duck.over_cap + hd.over_cap, 512u,
                duck.failed + hd.failed, duck.worker_errors + hd.worker_errors);
    std::fflush(stdout);
}

// Carries the uploads followed so far over to the reloaded packs.
bool carry_tracking(Session &fresh, Session &old, char *err, std::size_t cap) {
    if (!duck_texture_pack_copy_tracking(fresh.duck_pack, old.duck_pack)) {
        put_error(err, cap, "Could not preserve texture-upload tracking during reload.");
        return false;
    }
    // Without such a pack on both sides there is no tracking of this kind to move, which counts as
    // success.
    if (!old.hd_pack || !fresh.hd_pack) return true;
    u8 *block = nullptr;
    u64 length = 0;
    if (!hd_texture_pack_tracking_state_save(old.hd_pack, &block, &length)) {
        put_error(err, cap, "Could not save replacement-folder texture-upload tracking during reload.");
        return false;
    }
    const int loaded = hd_texture_pack_tracking_state_load(fresh.hd_pack, block, length);
    // The blob is malloc'd by the save and not needed after the load, so it is freed before the
    // result is looked at, covering both outcomes.
    std::free(block);
    if (!loaded) {
        put_error(err, cap, "Could not restore replacement-folder texture-upload tracking during reload.");
        return false;
    }
    return true;
}

void report(Session &s) {
    DuckTexturePackInfo duck{};
    duck_texture_pack_get_info(s.duck_pack, &duck);
    u64 replacements = duck.replacement_count, ambiguous = duck.ambiguous_count;
    if (s.hd_pack) {
        HdTexturePackInfo hd{};
        hd_texture_pack_get_info(s.hd_pack, &hd);
        // Replaces the hash-named counts rather than adding to them; the ignored count below still
        // comes from the hash-named pack.
        replacements = hd.replacements;
        ambiguous = hd.ambiguous;
    }
    std::printf("vexilcast: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", s.root.c_str(),
                std::size_t(replacements), std::size_t(ambiguous), std::size_t(duck.note_count));
    std::fflush(stdout);
    if (duck.diagnostics && *duck.diagnostics) std::fprintf(stderr, "vexilcast: texture pack: %s\n", duck.diagnostics);
}

// Rows wrap at the bottom of VRAM and columns at its right edge.
void copy_rect(const u16 *vram, u32 x, u32 y, u32 w, u32 h, u16 *out) {
    for (u32 r = 0; r < h; ++r) {
        const u16 *row = vram + std::size_t((y + r) & 0x1FF) * 1024;
        // The output is packed, w words to a row. With x = 1000 and w = 64 it takes columns 1000
        // to 1023, then 0 to 39 of the same row.
        for (u32 c = 0; c < w; ++c) out[std::size_t(r) * w + c] = row[(x + c) & 0x3FF];
    }
}

void note_restage_rect(Session &s, u32 x, u32 y, u32 w, u32 h) {
    // Sixteen bits each, x lowest, then y, width and height, so one comparison finds a duplicate.
    // (64, 256, 32 x 16) becomes 0x0010002001000040. gpu_hd_textures_restage unpacks the same
    // layout.
    const u64 word = u64(x) | u64(y) << 16 | u64(w) << 32 | u64(h) << 48;
    // A rectangle seen before keeps its old place in the queue and does not become the newest.
    if (std::find(s.restage_rects.begin(), s.restage_rects.end(), word) == s.restage_rects.end())
        s.restage_rects.push_back(word);
    auto area = [&] {
        u64 sum = 0;
        for (u64 r : s.restage_rects) sum += ((r >> 32) & 0xFFFF) * (r >> 48);
        return sum;
    };
    // Drops the oldest until both limits hold, but leaves the last one however large. A 1024 x 511
    // rectangle (523264 words) followed by a 64 x 64 one (4096) exceeds the area limit, so the
    // first goes.
    while (s.restage_rects.size() > 1 && (s.restage_rects.size() > kMaxRestageRects || area() > kMaxRestageArea))
        s.restage_rects.pop_front();
}

void put_u32(u8 *at, u32 value) {
    // Low byte first on any host, so the header reads the same everywhere; get_u32 is the inverse.
    for (int i = 0; i < 4; ++i) at[i] = u8(value >> (8 * i));
}

u32 get_u32(const u8 *at) { return u32(at[0]) | u32(at[1]) << 8 | u32(at[2]) << 16 | u32(at[3]) << 24; }

}  // namespace

namespace hd_session {

AcquiredImage::~AcquiredImage() {
    // Decoded pixels stay alive until their handle is released, even past the pack, so the end of
    // the holder has to give them back.
    hd_texture_pixels_release(&hd);
    duck_texture_pixels_release(&duck);
}

Session::~Session() {
    // Members are destroyed after this body, which would be after the packs; clearing here drops
    // the compositions while both packs still exist.
    compositions.clear();
    hd_texture_pack_destroy(hd_pack);
    duck_texture_pack_destroy(duck_pack);
}

const HdTexturesGlCalls &gl() { return g_gl_calls; }

// Turns a draw's registers into a pack query; `uv` holds u low, v low, u high, v high, both ends
// included. False, with the query zeroed, when VRAM or `uv` is missing, for mode 3, and for ranges
// reversed or outside 0 to 255.
bool build_query(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window, HdTextureDrawQuery &query) {
    query = {};
    const u32 mode = (texpage >> 7) & 3;
    if (!native_vram || !uv || mode == 3) return false;
    const int u_lo = uv[0], v_lo = uv[1], u_hi = uv[2], v_hi = uv[3];
    if (u_lo < 0 || v_lo < 0 || u_hi > 255 || v_hi > 255 || u_hi < u_lo || v_hi < v_lo) return false;
    // Four 5-bit fields in steps of 8 texels: mask x, mask y, offset x, offset y.
    const u32 mask_x = texture_window & 0x1F, mask_y = (texture_window >> 5) & 0x1F;
    const u32 offset_x = (texture_window >> 10) & 0x1F, offset_y = (texture_window >> 15) & 0x1F;
    // Every coordinate is mapped because the window can fold the range, so its ends need not be
    // the extremes. With mask 1 and offset 0, 4 to 10 maps to 4, 5, 6, 7, 0, 1, 2: the bounds are
    // 0 and 7, though the ends map to 4 and 2.
    auto bounds = [](int lo, int hi, u32 mask, u32 offset, u8 &min, u8 &max) {
        u32 smallest = 255, largest = 0;
        for (int t = lo; t <= hi; ++t) {
            const u32 mapped = (u32(t) & ~(mask * 8)) | ((offset & mask) * 8);
            smallest = std::min(smallest, mapped & 0xFF);
            largest = std::max(largest, mapped & 0xFF);
        }
        min = u8(smallest);
        max = u8(largest);
    };
    bounds(u_lo, u_hi, mask_x, offset_x, query.u_min, query.u_max);
    bounds(v_lo, v_hi, mask_y, offset_y, query.v_min, query.v_max);
    // The page comes in steps of 64 words and 256 rows: texpage 0x115 gives mode 2, x = 5 x 64 =
    // 320 and y = 256.
    query.page_x = u16((texpage & 0xF) * 64);
    query.page_y = u16(((texpage >> 4) & 1) * 256);
    query.mode = u8(mode);
    query.clut_x = clut_x;
    query.clut_y = clut_y;
    query.vram = native_vram;
    query.vram_words = HD_TEXTURE_VRAM_WORDS;
    return true;
}

// After a failed write the dumps wait this long, then try again.
std::chrono::milliseconds s_dump_retry{2000};
// Optional listener; when null the message goes to stderr alone.
void (*s_dump_notice)(const char *text, int failed) = nullptr;

void say_dump(const std::string &text, bool failed) {
    fmt::print(stderr, "vexilcast: {}\n", text);
    if (s_dump_notice) s_dump_notice(text.c_str(), failed ? 1 : 0);
}

// A failure is said once; dumping pauses and tries again later, so it
// resumes when space is back.
void note_dump_failure(Session &s, const char *error) {
    // Two flags with different lives: dump_failed is the current pause and ends at each retry,
    // while dump_failure_said lasts until a file is really written.
    s.dump_failed = true;
    s.last_error = error;
    s.dump_retry_at = std::chrono::steady_clock::now() + s_dump_retry;
    // Further failures in the same outage renew the wait and the stored error but stay silent.
    if (s.dump_failure_said) return;
    s.dump_failure_said = true;
    // Baseline for note_dump_progress: a dump call that returns no error does not end the outage,
    // a higher written count does.
    s.dumps_written_at_failure = duck_texture_pack_dumps_written(s.duck_pack);
    say_dump(std::string(error) + "; texture dumps pause until a write succeeds", true);
}

void note_dump_progress(Session &s) {
    if (!s.dump_failure_said || duck_texture_pack_dumps_written(s.duck_pack) <= s.dumps_written_at_failure) return;
    // Rearms the message, so the next outage is announced again.
    s.dump_failure_said = false;
    s.last_error.clear();
    say_dump(s.root + ": texture dumps are written again", false);
}

void dump_query(Session &s, const HdTextureDrawQuery &query, int semi) {
    if (!s.dump || dumps_suppressed) return;
    if (s.dump_failed) {
        // Draws that arrive during the pause are not dumped. With the default wait, a failure at
        // 10.0 s skips them until 12.0 s; the next one then retries.
        if (std::chrono::steady_clock::now() < s.dump_retry_at) return;
        duck_texture_pack_retry_dumps(s.duck_pack);
        s.dump_failed = false;
    }
    char error[512] = {};
    if (duck_texture_pack_dump_draw(s.duck_pack, &query, semi, error, sizeof error) < 0)
        note_dump_failure(s, error);
    else
        note_dump_progress(s);
}

// Cached textures, compositions and a copy in progress all rest on the tracked uploads, so they go
// together with them. The restage rectangles stay, because gpu_hd_textures_restage reads them
// right after this call.
void reset_tracking(Session &s) {
    gl().clear_hd_texture_cache();
    s.compositions.clear();
    s.composition_bytes = 0;
    s.copy_active = false;
    hd_texture_pack_reset_tracking(s.hd_pack);
    duck_texture_pack_reset_tracking(s.duck_pack);
}

}  // namespace hd_session

void gpu_hd_textures_set_gl_calls(const HdTexturesGlCalls *calls) { g_gl_calls = calls ? *calls : kRendererCalls; }

u64 gpu_hd_textures_generation() { return generation; }

int gpu_hd_textures_configure(const char *root, int replacements, int dump, char *err, int err_size) {
    return gpu_hd_textures_configure_pack(root, replacements, dump, 1, err, err_size);
}

// Returns 1 on success, or 0 with the reason in `err` and the current session still in place. An
// empty root with both switches off means shut down.
int gpu_hd_textures_configure_pack(const char *root, int replacements, int dump, int make_folders, char *err,
                                   int err_size) {
    const std::size_t cap = error_cap(err_size);
    if (err && cap) err[0] = '\0';
    if (!root || !*root) {
        if (replacements || dump) {
            put_error(err, cap, "Select an external texture-pack directory.");
            return 0;
        }
        gpu_hd_textures_shutdown();
        return 1;
    }
    // Used whole or not at all: nothing is made or written at part of a path.
    if (const std::string problem = plat_path_problem(root); !problem.empty()) {
        put_error(err, cap, fmt::format("{}: {}", root, problem));
        return 0;
    }
    try {
        // Owned here until the swap, so each early return or exception also destroys the packs
        // opened so far.
        auto fresh = std::make_unique<Session>();
        fresh->root = root;
        fresh->replacements = replacements != 0;
        fresh->dump = dump != 0;
        fresh->make_folders = make_folders != 0;
        // A folder claimed by the replacement format must open as one, and its error is final. For
        // others the attempt is a trial: its reason goes to a scratch buffer and the folder is
        // then treated as hash-named.
        if (hd_texture_pack_claims_folder(root)) {
            if (!hd_texture_pack_create(root, &fresh->hd_pack, err, cap)) return 0;
        } else {
            // A folder of bare key-named images is a replacement-folder pack too.
            char scratch[256] = {};
            hd_texture_pack_create(root, &fresh->hd_pack, scratch, sizeof scratch);
        }
        if (!fresh->hd_pack && !prepare_hash_named_layout(fresh->root, fresh->make_folders, fresh->dump, err, cap))
            return 0;
        // Created beside a replacement-folder pack too, since texture dumps go through this one
        // for either format.
        if (!duck_texture_pack_create(root, &fresh->duck_pack, err, cap)) return 0;
        if (fresh->replacements) preload(*fresh);
        if (session) {
            gl().clear_hd_texture_cache();
            char flush[256] = {};
            // Dumps still queued belong to the old pack and must be written before it is
            // destroyed. If that fails the change is called off and the old session stays.
            if (duck_texture_pack_flush_dumps(session->duck_pack, flush, sizeof flush) < 0) {
                session->last_error = flush;
                put_error(err, cap, flush);
                return 0;
            }
            // Tracking moves over only for the same root and a session that was in use; otherwise
            // the new one starts with none.
            if ((session->replacements || session->dump) && session->root == fresh->root &&
                !carry_tracking(*fresh, *session, err, cap))
                return 0;
        }
        gl().set_hd_texture_mode(fresh->replacements || fresh->dump ? 1 : 0);
        gl().clear_hd_texture_cache();
        // The new session is in place before the old one is destroyed, so `session` does not point
        // at a dying object.
        std::unique_ptr<Session> old = std::move(session);
        session = std::move(fresh);
        old.reset();
        ++generation;
        report(*session);
        return 1;
    } catch (const std::exception &e) {
        // Allocation and filesystem calls above may throw; the caller sees an ordinary failure.
        put_error(err, cap, e.what());
        return 0;
    }
}

int gpu_hd_textures_reload(char *err, int err_size) {
    if (!session) {
        put_error(err, error_cap(err_size), "No texture-pack session is active.");
        return 0;
    }
    // A copy, because configuring destroys the session that owns the string while the call is
    // still running.
    const std::string root = session->root;
    return gpu_hd_textures_configure_pack(root.c_str(), session->replacements, session->dump, session->make_folders,
                                          err, err_size);
}

void gpu_hd_textures_shutdown() {
    // The renderer stops using the textures before the packs go. With no session the generation
    // still rises.
    gl().set_hd_texture_mode(0);
    gl().clear_hd_texture_cache();
    std::unique_ptr<Session> old = std::move(session);
    old.reset();
    ++generation;
}

void gpu_hd_textures_set_dump_enabled(int enabled) {
    const bool on = enabled != 0;
    if (!session || session->dump == on) return;
    gl().render_thread_sync("hd_set_dump");
    Session &s = *session;
    int mode = 1;
    if (on) {
        // With replacements off too the session was idle, so dumping starts from empty tracking
        // instead of whatever was followed earlier.
        if (!s.replacements) reset_tracking(s);
    } else {
        char error[256] = {};
        // Queued dumps are written before dumping ends. On failure it stays enabled, with the
        // usual pause and retry.
        if (duck_texture_pack_flush_dumps(s.duck_pack, error, sizeof error) < 0) {
            note_dump_failure(s, error);
            return;
        }
        mode = s.replacements ? 1 : 0;
    }
    gl().set_hd_texture_mode(mode);
    s.dump = on;
    s.dump_failed = false;
}

// Kept outside the session, so it survives a reload. Draw queries are still counted while it is
// set.
void gpu_hd_textures_suppress_dumps(int suppressed) { dumps_suppressed = suppressed != 0; }

void gpu_hd_textures_set_dump_notice(void (*notice)(const char *text, int failed)) {
    hd_session::s_dump_notice = notice;
}

void gpu_hd_textures_set_dump_retry_ms(int milliseconds) {
    hd_session::s_dump_retry = std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out) {
    if (!out) return;
    *out = {};
    // Empty strings rather than null, so both texts can be printed even without a session.
    out->root = "";
    out->diagnostic = "";
    if (!session) return;
    gl().render_thread_sync("hd_diag");
    Session &s = *session;
    out->root = s.root.c_str();
    out->replacements = s.replacements;
    out->active = s.replacements || s.dump;
    // Reads 0 during a pause after a failed write, while gpu_hd_textures_dump_enabled still
    // returns 1.
    out->dump = s.dump && !s.dump_failed;
    // 1 for a replacement-folder pack, 2 for a hash-named one; it stays 0 without a session.
    out->format = s.hd_pack ? 1 : 2;
    out->draw_queries = s.draw_queries;
    out->matched_draws = s.matched_draws;
    out->ready_draws = s.ready_draws;
    out->applied_draws = s.applied_draws;
    out->composition_hits = s.composition_hits;
    out->composition_builds = s.composition_builds;
    out->composition_pixels = s.composition_pixels;
    out->gl_uploads = s.gl_uploads;
    out->gl_evictions = s.gl_evictions;
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(s.duck_pack, &info);
    out->dumped_textures = info.dumps_queued;
    out->pending_dump_sources = info.pending_sources;
    out->decoded_images = info.decodes_completed;
    out->decode_evictions = info.decode_evictions;
    out->decoded_bytes = info.decoded_bytes;
    out->replacement_count = info.replacement_count;
    if (s.hd_pack) {
        HdTexturePackInfo hd{};
        hd_texture_pack_get_info(s.hd_pack, &hd);
        out->replacement_count = hd.replacements;
    }
    std::string text = info.diagnostics ? info.diagnostics : "";
    if (!s.last_error.empty()) text += (text.empty() ? "" : "; ") + s.last_error;
    // The caller gets a bare pointer, so the text has to outlive this call. Unchanged text reuses
    // the newest entry; a pointer handed out earlier ends when its entry is dropped from the
    // front.
    if (s.diag_texts.empty() || s.diag_texts.back() != text) {
        s.diag_texts.push_back(std::move(text));
        while (s.diag_texts.size() > kDiagTextsKept) s.diag_texts.pop_front();
    }
    out->diagnostic = s.diag_texts.back().c_str();
}

int gpu_hd_textures_replacements_enabled() { return session && session->replacements ? 1 : 0; }

int gpu_hd_textures_dump_enabled() { return session && session->dump ? 1 : 0; }

int gpu_hd_textures_active() { return session && (session->replacements || session->dump) ? 1 : 0; }

unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char *out, std::size_t cap) {
    if (out && cap) out[0] = '\0';
    if (!session || !session->hd_pack) return 0;
    const int listed = hd_texture_pack_debug_uploads_at(session->hd_pack, unsigned(x), unsigned(y), out, cap);
    return listed > 0 ? unsigned(listed) : 0;
}

void gpu_hd_textures_set_vram(u16 *vram) {
    native_vram = vram;
    if (session) reset_tracking(*session);
}

// Unlike gpu_hd_textures_set_vram this keeps the tracking, so the new memory has to hold the
// contents that tracking describes.
void gpu_hd_textures_bind_vram(u16 *vram) { native_vram = vram; }

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    if (!session || w <= 0 || h <= 0) return;
    Session &s = *session;
    // Larger than VRAM in one direction, so no single rectangle describes it and all tracking
    // goes.
    if (w > 1024 || h > 512) {
        reset_tracking(s);
        return;
    }
    // Coordinates wrap as on the guest: x = -8 becomes 1016.
    const u32 wx = u32(x) & 0x3FF, wy = u32(y) & 0x1FF;
    hd_texture_pack_invalidate(s.hd_pack, wx, wy, u32(w), u32(h));
    duck_texture_pack_invalidate(s.duck_pack, wx, wy, u32(w), u32(h));
}

// Drops what the area showed before; gpu_hd_textures_track_upload follows once the new words are
// in VRAM, since it reads them from there.
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    if (!session || !native_vram) return;
    // A negative size turns into a huge unsigned value and fails the range test below.
    const u32 uw = u32(w), uh = u32(h);
    if (uw < 1 || uw > 1024 || uh < 1 || uh > 512) return;
    Session &s = *session;
    if (uw == 1024 && uh == 512) {
        reset_tracking(s);
        return;
    }
    const u32 wx = u32(x) & 0x3FF, wy = u32(y) & 0x1FF;
    std::unique_ptr<u16[]> words(new (std::nothrow) u16[std::size_t(uw) * uh]);
    // An upload that cannot be followed would leave older entries standing for its area, so
    // everything is forgotten instead.
    if (!words) {
        reset_tracking(s);
        return;
    }
    // The replacement-folder pack hashes the upload as packed rows, with wrapping already
    // resolved; the hash-named pack reads VRAM itself.
    copy_rect(native_vram, wx, wy, uw, uh, words.get());
    u32 crc = 0;
    hd_texture_pack_track_upload(s.hd_pack, int(wx), int(wy), uw, uh, words.get(), u64(uw) * uh, &crc);
    const int tracked = duck_texture_pack_track_upload(s.duck_pack, u16(wx), u16(wy), u16(uw), u16(uh), native_vram,
                                                       HD_TEXTURE_VRAM_WORDS);
    u16 named[4];
    // Remembers uploads worth restaging. A replacement-folder pack decides by the CRC of the whole
    // upload; a hash-named pack reports its own rectangle as x, y, width and height, which is
    // stored in place of the upload's.
    if (s.hd_pack) {
        if (hd_texture_pack_has_texture(s.hd_pack, crc)) note_restage_rect(s, wx, wy, uw, uh);
    } else if (tracked && duck_texture_pack_last_upload_named(s.duck_pack, named)) {
        note_restage_rect(s, named[0], named[1], named[2], named[3]);
    }
}

void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!session || !native_vram) return;
    Session &s = *session;
    s.copy_active = false;
    const u32 uw = u32(w), uh = u32(h);
    if (uw < 1 || uw > 1024 || uh < 1 || uh > 512) {
        reset_tracking(s);
        return;
    }
    const u32 sx = u32(src_x) & 0x3FF, sy = u32(src_y) & 0x1FF, dx = u32(dst_x) & 0x3FF, dy = u32(dst_y) & 0x1FF;
    // Copies are not followed for this pack; the destination just stops matching.
    hd_texture_pack_invalidate(s.hd_pack, dx, dy, uw, uh);
    // Has to run before the words move, with gpu_hd_textures_end_copy after. Only a positive
    // result arms that second half; otherwise the destination is handled as a plain overwrite.
    const int begun = duck_texture_pack_begin_copy(s.duck_pack, u16(sx), u16(sy), u16(dx), u16(dy), u16(uw), u16(uh),
                                                   native_vram, HD_TEXTURE_VRAM_WORDS);
    s.copy_active = begun > 0;
    if (begun <= 0) duck_texture_pack_invalidate(s.duck_pack, dx, dy, uw, uh);
}

void gpu_hd_textures_end_copy() {
    if (!session || !session->copy_active) return;
    // Cleared first, so a second call without a new begin does nothing.
    session->copy_active = false;
    duck_texture_pack_end_copy(session->duck_pack, native_vram, HD_TEXTURE_VRAM_WORDS);
}

void gpu_hd_textures_reset_tracking() {
    if (session) reset_tracking(*session);
}

void gpu_hd_textures_restage() {
    if (!session) return;
    Session &s = *session;
    reset_tracking(s);
    if (!native_vram) return;
    if (!s.hd_pack) {
        // Uploads the hash-named pack replaces, where VRAM still holds them.
        for (u64 rect : s.restage_rects) {
            const u32 x = u32(rect & 0xFFFF), y = u32((rect >> 16) & 0xFFFF), w = u32((rect >> 32) & 0xFFFF),
                      h = u32(rect >> 48);
            const u64 hash = duck_texture_hash_rect(native_vram, HD_TEXTURE_VRAM_WORDS, x, y, w, h);
            // The area may have been overwritten since it was noted, so it is tracked again only
            // if its present hash is still one the pack names.
            if (hash && duck_texture_pack_names_upload(s.duck_pack, hash, u16(w), u16(h)))
                duck_texture_pack_track_upload(s.duck_pack, u16(x), u16(y), u16(w), u16(h), native_vram,
                                               HD_TEXTURE_VRAM_WORDS);
        }
        return;
    }
    std::vector<u16> words;
    // Replayed from the oldest noted rectangle to the newest, each with its present VRAM words.
    // One whose CRC no longer names a texture is skipped but stays in the list.
    for (u64 rect : s.restage_rects) {
        const u32 x = u32(rect & 0xFFFF), y = u32((rect >> 16) & 0xFFFF), w = u32((rect >> 32) & 0xFFFF),
                  h = u32(rect >> 48);
        words.resize(std::size_t(w) * h);
        copy_rect(native_vram, x, y, w, h, words.data());
        const u32 crc = hd_texture_crc32_words_le(words.data(), words.size());
        if (hd_texture_pack_has_texture(s.hd_pack, crc))
            hd_texture_pack_track_upload(s.hd_pack, int(x), int(y), w, h, words.data(), words.size(), nullptr);
    }
}

void gpu_hd_textures_observe_draw(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window, int semi) {
    if (!session || !session->dump) return;
    HdTextureDrawQuery query;
    if (!build_query(texpage, clut_x, clut_y, uv, texture_window, query)) return;
    ++session->draw_queries;
    dump_query(*session, query, semi);
}

void gpu_hd_textures_note_applied() {
    if (session) ++session->applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (!session) return;
    if (evicted)
        ++session->gl_evictions;
    else
        ++session->gl_uploads;
}

// On success *out is a malloc'd block that passes to the caller. Failures return 0 with nothing
// allocated and the non-null outputs cleared.
int gpu_hd_textures_residency_save(void **out, std::size_t *out_len) {
    if (!out) {
        if (out_len) *out_len = 0;
        return 0;
    }
    *out = nullptr;
    if (out_len) *out_len = 0;
    if (!out_len || !session || !session->duck_pack || !native_vram) return 0;
    Session &s = *session;
    u8 *state = nullptr;
    u64 state_len = 0;
    const bool saved = s.hd_pack ? hd_texture_pack_tracking_state_save(s.hd_pack, &state, &state_len)
                                 : duck_texture_pack_tracking_state_save(s.duck_pack, &state, &state_len);
    if (!saved) return 0;
    u8 *block = static_cast<u8 *>(std::malloc(std::size_t(state_len) + kResidencyHeader));
    if (!block) {
        std::free(state);
        return 0;
    }
    put_u32(block, kResidencyMagic);
    put_u32(block + 4, s.hd_pack ? kResidencyVersion : kResidencyHashNamedVersion);
    // Tracking describes these exact VRAM contents, so their CRC is stored for the load to
    // compare.
    put_u32(block + 8, hd_texture_crc32_words_le(native_vram, HD_TEXTURE_VRAM_WORDS));
    put_u32(block + 12, s.hd_pack ? hd_texture_pack_identity(s.hd_pack) : 0);
    if (state_len) std::memcpy(block + kResidencyHeader, state, std::size_t(state_len));
    std::free(state);
    *out = block;
    *out_len = std::size_t(state_len) + kResidencyHeader;
    return 1;
}

int gpu_hd_textures_residency_load(const u8 *data, std::size_t len) {
    if (!data || len < kResidencyHeader) return 0;
    if (!session || !session->duck_pack || !native_vram) return 0;
    Session &s = *session;
    const u32 version = s.hd_pack ? kResidencyVersion : kResidencyHashNamedVersion;
    // The version also tells the kind of pack: a block saved from a hash-named pack is refused in
    // a session with a replacement-folder pack, and the other way round.
    if (get_u32(data) != kResidencyMagic || get_u32(data + 4) != version) return 0;
    if (get_u32(data + 12) != (s.hd_pack ? hd_texture_pack_identity(s.hd_pack) : 0)) return 0;
    // VRAM must already be restored when this is called, or the CRC will differ. It comes after
    // the cheap comparisons because it runs over all 524288 words.
    if (get_u32(data + 8) != hd_texture_crc32_words_le(native_vram, HD_TEXTURE_VRAM_WORDS)) return 0;
    const u8 *state = data + kResidencyHeader;
    const u64 state_len = len - kResidencyHeader;
    if (!s.hd_pack) return duck_texture_pack_tracking_state_load(s.duck_pack, state, state_len);
    if (!hd_texture_pack_tracking_state_check(state, state_len)) return 0;
    return hd_texture_pack_tracking_state_load(s.hd_pack, state, state_len);
}
