/*
 * Replaces the frames of a playing movie with pictures from disk, found by comparing a small
 * brightness grid of the guest's picture with the grids stored in each movie's index. The first
 * lookup loads the indexes and starts the decoder threads. Each lookup then finds the source
 * frame, turns the guest time since it appeared into a finer frame number, queues that frame and
 * the following ones in a ring, and hands out a copy of the best one ready. Threads and lookup
 * meet only in the ring, under s_mutex. The tracking state has no lock, so lookup, reset and
 * shutdown must not overlap.
 */
#include "gpu_fmv_hd.h"

#include <pthread.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "plat_path.h"
#include "plat_thread.h"
#include "platform.h"
#include "texture_stb.h"

namespace {

constexpr int kMaxMovies = 16;
// Four more than kPrefetch, which leaves some room for the earlier frames that ready_slot falls
// back on.
constexpr int kRingSlots = 32;
constexpr int kWorkers = 6;
constexpr int kPrefetch = 28;
constexpr std::size_t kMaxPath = 1023;
constexpr u64 kMaxFileBytes = 64ull << 20;
constexpr u64 kIndexBudget = 64ull << 20;
// A 1920x1080 frame takes 8294400 bytes, so a full ring of 32 needs 265420800 and just fits.
constexpr u64 kDecodeBudget = 256ull << 20;
constexpr double kGuestHz = 33868800.0;
// A picture of 8192x8192 takes exactly kDecodeBudget, so a larger side limit would admit square
// pictures that could never be reserved.
constexpr int kMaxSide = 8192;
// 64 x 64, the largest grid load_movie accepts.
constexpr int kMaxCells = 4096;
// Vertical offsets (reference units) the full pass tries around the last one.
constexpr int kDys[] = {0, -8, 8, -16, 16, -4, 4};
// Average differences per cell, on a scale of 0 to 255. Tracking may be looser than the full pass
// because it compares only a few frames of one movie.
constexpr int kTrackingThreshold = 14;
constexpr int kFullThreshold = 9;
constexpr int kAbandonAbove = 27;
constexpr int kCloseEnough = 4;

// The box is given in units of the reference size. A reference side of 0 stands for the frame's
// own side, and a box position of -1 for centred.
struct MovieHeader {
    u32 frame_count, grid_w, grid_h, frames_per_source, rate_num, rate_den;
    u32 box_w, box_h, ref_w, ref_h;
    s32 box_x, box_y, lba_first, lba_last;
};

struct FmvMovie {
    std::string folder;
    MovieHeader header{};
    std::vector<u8> fingerprints;  // frame_count x grid cells, row-major
    std::vector<u32> lba;          // first sector of each source frame
    int dy = 0;                    // offset of the last match, kept until shutdown
    bool has_lba = false;
};

struct StbFree {
    void operator()(u8 *pixels) const { texture_stb_free(pixels); }
};
using FramePixels = std::unique_ptr<u8, StbFree>;

// prefetch moves a slot to QUEUED, a worker to DECODING and then to READY or FAILED. Only slots
// that are neither queued nor decoding may be given to another frame.
enum : int { SLOT_FREE = 0, SLOT_QUEUED = 1, SLOT_READY = 2, SLOT_FAILED = 3, SLOT_DECODING = 4 };

struct FmvRingSlot {
    int movie = -1, frame = -1;
    int state = SLOT_FREE;
    FramePixels pixels;
    int width = 0, height = 0;
    u64 stamp = 0;  // least recently used first
    u64 bytes = 0;  // decoded bytes the slot holds
};

// Filled before the workers start and cleared after they are joined, which is why they read it
// without the lock.
FmvMovie s_movies[kMaxMovies];
int s_nmovies = 0;
u64 s_index_bytes = 0;

// s_mutex guards the ring, s_stopping and s_decoded_bytes.
std::mutex s_mutex;
std::condition_variable s_cond;
FmvRingSlot s_ring[kRingSlots];
std::thread s_workers[kWorkers];
bool s_stopping = false;
u64 s_decoded_bytes = 0;
// Advances with each stamp given, so a larger stamp means a later use; it changes only under
// s_mutex.
u64 s_clock = 0;

// Stays set when the first use fails, so a missing folder is not searched for again at every
// lookup.
bool s_init = false;
bool s_enabled = false;

// A copy of the frame last handed out, so its ring slot can be reused while the caller still holds
// the pointer. The pointer holds until a larger frame replaces the buffer or shutdown frees it.
std::unique_ptr<u8[]> s_shown;
std::size_t s_shown_cap = 0;
int s_shown_w = 0, s_shown_h = 0;
// Goes up with each copy into s_shown, so an equal serial means unchanged pixels until shutdown
// sets it back to 0.
u64 s_shown_serial = 0;
int s_shown_movie = -1, s_shown_frame = -1;

// The source frame being tracked; s_cur_since is the guest cycle at which it was first matched.
int s_cur_movie = -1, s_cur_src = -1;
u64 s_cur_since = 0;
bool s_have_timeline = false;
GlMoviePosition s_last_timeline{};

// Totals that shutdown does not clear.
u64 s_queries = 0, s_hd_frames = 0, s_misses = 0;
int s_dbg_src_w = 0, s_dbg_src_h = 0;
int s_dbg_best = -1, s_dbg_frame = -1;

// Built byte by byte, so neither the host's byte order nor alignment matters: 40 01 00 00 in hex
// gives 320.
u32 le32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The whole file, 1 byte to 64 MiB.
bool read_file(const std::string &path, std::vector<u8> &bytes) {
    bytes.clear();
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    // A failed ftell gives -1 and is refused by the lower bound before the cast to unsigned.
    ok = ok && size >= 1 && u64(size) <= kMaxFileBytes && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            bytes.resize(std::size_t(size));
            // A file that shrank after it was measured gives a short read and counts as a failure.
            ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    std::fclose(file);
    if (!ok) bytes.clear();
    return ok;
}

bool legacy_index_allowed() {
    const char *legacy = std::getenv("PSX_FMV_HD_LEGACY");
    return legacy && std::strcmp(legacy, "1") == 0;
}

// Checks every rule of the index and takes its fingerprints and sector table.
bool load_movie(const std::string &folder, FmvMovie &movie) {
    std::vector<u8> file;
    // 56 bytes is the shorter of the two headers, so the magic and the fields up to box_y can be
    // read before the version is known.
    if (!read_file(folder + "/index.bin", file) || file.size() < 56) return false;
    const u8 *b = file.data();
    const u64 size = file.size();
    u64 header_size = 0;
    if (std::memcmp(b, "FMVHD003", 8) == 0) {
        if (size < 64) return false;
        header_size = 64;
    } else if (std::memcmp(b, "FMVHD002", 8) == 0 && legacy_index_allowed()) {
        header_size = 56;
    } else {
        return false;
    }
    const bool v3 = header_size == 64;
    MovieHeader h{};
    h.frame_count = le32(b + 8);
    h.grid_w = le32(b + 12);
    h.grid_h = le32(b + 16);
    h.frames_per_source = le32(b + 20);
    h.rate_num = le32(b + 24);
    h.rate_den = le32(b + 28);
    h.box_w = le32(b + 32);
    h.box_h = le32(b + 36);
    h.ref_w = le32(b + 40);
    h.ref_h = le32(b + 44);
    h.box_x = s32(le32(b + 48));
    h.box_y = s32(le32(b + 52));
    if (v3) {
        h.lba_first = s32(le32(b + 56));
        h.lba_last = s32(le32(b + 60));
    }
    if (h.frame_count == 0 || h.grid_w < 1 || h.grid_w > 64 || h.grid_h < 1 || h.grid_h > 64) return false;
    if (h.frames_per_source < 1 || h.frames_per_source > 0x3FFFFFFF) return false;
    // The ring keeps frame numbers as int. This limit is 32 below the largest int, so every number
    // up to the product fits.
    if (u64(h.frame_count) * h.frames_per_source > 0x7FFFFFDF) return false;
    if (h.box_w > kMaxSide || h.box_h > kMaxSide || h.ref_w > kMaxSide || h.ref_h > kMaxSide) return false;
    // -1 passes because place() takes a negative position as centred.
    if (h.box_x < -1 || h.box_x > kMaxSide || h.box_y < -1 || h.box_y > kMaxSide) return false;
    if (v3 && (h.lba_first < 0 || h.lba_last < h.lba_first)) return false;
    // One byte per cell and frame. With 1000 frames on a 16 x 12 grid that is 192000 bytes; the
    // sector table adds 4000 and the header 64, so the file needs at least 196064. Extra bytes at
    // the end are accepted.
    const u64 n = u64(h.frame_count) * h.grid_w * h.grid_h;
    if (n > kMaxFileBytes - header_size) return false;
    const u64 table = v3 ? u64(h.frame_count) * 4 : 0;
    // Each part is compared with what remains of the limit before the parts are added up.
    if (table > kMaxFileBytes - header_size - n || size < header_size + n + table) return false;
    // The budget is shared by all movies; one that would exceed it is skipped and a smaller one
    // later in the list can still load.
    if (s_index_bytes + n + table > kIndexBudget) return false;
    const u8 *sectors = b + header_size + n;
    // The sectors must rise strictly because search() does a binary search over them. The upper
    // limit also keeps them within a signed 32-bit value.
    for (u64 j = 0; j < table / 4; ++j) {
        const u32 lba = le32(sectors + 4 * j);
        if (lba > 0x40000000 || (j > 0 && lba <= le32(sectors + 4 * (j - 1)))) return false;
    }
    try {
        movie.fingerprints.assign(b + header_size, b + header_size + n);
        movie.lba.resize(std::size_t(table / 4));
        for (std::size_t j = 0; j < movie.lba.size(); ++j) movie.lba[j] = le32(sectors + 4 * j);
        movie.folder = folder;
    } catch (const std::bad_alloc &) {
        // Clears whatever was already assigned, since load_movies offers the same entry to the
        // next name.
        movie = FmvMovie{};
        return false;
    }
    movie.header = h;
    movie.dy = 0;
    movie.has_lba = v3;
    s_index_bytes += n + table;
    return true;
}

// PSX_FMV_HD_DIR, "0" for off; else "fmv_hd" beside the executable.
bool resolve_root(std::string &root) {
    const char *chosen = std::getenv("PSX_FMV_HD_DIR");
    // A variable that is set but empty counts as not set.
    if (chosen && *chosen) {
        if (std::strcmp(chosen, "0") == 0) return false;
        root = chosen;
    } else {
        root = plat_exe_dir();
        if (!root.empty() && root.back() != '/') root += '/';
        root += "fmv_hd";
    }
    if (const std::string problem = plat_path_problem(root, kMaxPath + 1); !problem.empty()) {
        std::fprintf(stderr, "vexilcast: %s: no HD movies: %s\n", root.c_str(), problem.c_str());
        return false;
    }
    return true;
}

// Names only: anything that could reach outside the root is skipped.
bool usable_movie_name(const std::string &name) {
    // Blank lines and lines that begin with # are passed over, so the list may hold remarks.
    if (name.empty() || name[0] == '#' || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

void load_movies(const std::string &root) {
    std::vector<u8> list;
    if (!read_file(root + "/liste.txt", list)) return;
    std::size_t start = 0;
    while (start < list.size() && s_nmovies < kMaxMovies) {
        std::size_t end = start;
        while (end < list.size() && list[end] != '\r' && list[end] != '\n') ++end;
        const std::string name(list.begin() + std::ptrdiff_t(start), list.begin() + std::ptrdiff_t(end));
        // Steps over one line-end character. After a carriage return and line feed pair the next
        // name is therefore empty, and usable_movie_name drops it.
        start = end + 1;
        if (!usable_movie_name(name)) continue;
        const std::string folder = root + "/" + name;
        if (const std::string problem = plat_path_problem(folder, kMaxPath + 1); !problem.empty()) {
            std::fprintf(stderr, "vexilcast: %s: HD movie skipped: %s\n", folder.c_str(), problem.c_str());
            continue;
        }
        // The count moves on only after success, so loaded movies sit without gaps and in list
        // order, which also decides ties in search().
        if (load_movie(folder, s_movies[s_nmovies])) ++s_nmovies;
    }
}

std::string frame_path(const std::string &folder, int frame, const char *extension) {
    char name[32];
    // Frame 7 gives /frames/000007.jpg. Larger numbers than six digits simply grow, and ten digits
    // still fit the buffer.
    std::snprintf(name, sizeof name, "/frames/%06d.%s", frame, extension);
    return folder + name;
}

// Takes one queued slot at a time and gives up the lock for reading and decoding. The budget is
// reserved between those two steps, when the size is known but the pixels are not yet allocated.
void worker() {
    pthread_setname_np(pthread_self(), "psx-fmv-hd");
    std::unique_lock<std::mutex> lock(s_mutex);
    for (;;) {
        int index = -1;
        // The condition also picks the slot. It runs under the lock, so the slot found is still
        // queued when the wait returns.
        s_cond.wait(lock, [&] {
            if (s_stopping) return true;
            for (int i = 0; i < kRingSlots && index < 0; ++i)
                if (s_ring[i].state == SLOT_QUEUED) index = i;
            return index >= 0;
        });
        if (s_stopping) return;
        FmvRingSlot &slot = s_ring[index];
        const int movie = slot.movie, frame = slot.frame;
        // Keeps other workers from taking the slot and reusable_slot from giving it away while the
        // lock is released.
        slot.state = SLOT_DECODING;
        // The movie table does not change while workers run.
        const std::string &folder = s_movies[movie].folder;
        lock.unlock();

        std::vector<u8> file;
        int width = 0, height = 0;
        // The png is tried only when the jpg cannot be read; a jpg that reads but has no usable
        // header fails the frame.
        const bool readable =
            (read_file(frame_path(folder, frame, "jpg"), file) || read_file(frame_path(folder, frame, "png"), file)) &&
            texture_stb_info(file.data(), file.size(), &width, &height);
        const bool sized = readable && width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
        const u64 need = sized ? u64(width) * u64(height) * 4 : 0;
        u64 reserved = 0;
        lock.lock();
        // Reserving under the lock, before decoding, keeps several workers from passing the budget
        // together. Without room, reserved stays 0, nothing is decoded and the slot fails.
        if (sized && !s_stopping && s_decoded_bytes + need <= kDecodeBudget) {
            s_decoded_bytes += need;
            reserved = need;
        }
        lock.unlock();
        FramePixels pixels;
        int decoded_w = 0, decoded_h = 0;
        if (reserved) pixels.reset(texture_stb_load_rgba(file.data(), file.size(), &decoded_w, &decoded_h));

        lock.lock();
        // The lock was released during the decode, so the slot is checked again before it is
        // filled.
        const bool current = !s_stopping && slot.movie == movie && slot.frame == frame && slot.state == SLOT_DECODING;
        // The decoded size must equal the one from the header, because the reservation was
        // computed from that.
        if (current && pixels && decoded_w == width && decoded_h == height) {
            slot.pixels = std::move(pixels);
            slot.width = width;
            slot.height = height;
            // The reservation now belongs to the slot; prefetch gives it back when the slot is
            // reused.
            slot.bytes = reserved;
            slot.state = SLOT_READY;
            continue;
        }
        // Nothing was stored, so the reservation is returned; it is 0 if none was made.
        s_decoded_bytes -= reserved;
        if (current) {
            slot.pixels.reset();
            slot.bytes = 0;
            slot.width = readable ? width : 0;
            slot.height = readable ? height : 0;
            // The slot keeps its movie and frame. prefetch therefore finds it and does not queue
            // the same frame again until the slot has gone to another one.
            slot.state = SLOT_FAILED;
        }
    }
}

// Forgets the tracked frame and which frame s_shown holds, but keeps the buffer and its serial.
// The next frame is thus copied again under a new serial.
void clear_tracking() {
    s_shown_frame = s_shown_movie = s_cur_src = s_cur_movie = -1;
    s_cur_since = 0;
}

// Must not be called with s_mutex held, as the workers need it to see s_stopping. Threads that
// never started or are already joined are skipped, so a second call does no harm.
void stop_workers() {
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_stopping = true;
    }
    s_cond.notify_all();
    for (std::thread &thread : s_workers)
        if (thread.joinable()) thread.join();
}

// Workers still running at exit are stopped before the state they use goes.
struct WorkerGuard {
    // Objects of one file are destroyed in reverse order of their definition, so this has to stay
    // below the ring, the movies and the threads. Destroying a thread that is still joinable would
    // terminate the process.
    ~WorkerGuard() { stop_workers(); }
} s_worker_guard;

void first_use() {
    s_init = true;
    std::string root;
    if (!resolve_root(root)) return;
    load_movies(root);
    if (s_nmovies == 0) return;
    for (FmvRingSlot &slot : s_ring) slot = FmvRingSlot{};
    s_stopping = false;
    try {
        for (std::thread &thread : s_workers) thread = std::thread(worker);
    } catch (const std::exception &failure) {
        plat_thread_say_not_started("the HD movie decoders", plat_thread_start_failure(failure),
                                    "movies play at their own resolution; the game goes on");
        // Some threads may already be running when a later one fails; this joins them and unloads
        // the movies. It also clears s_init, hence the next line.
        gpu_fmv_hd_shutdown();
        s_init = true;  // no retry before the next shutdown
        return;
    }
    s_enabled = true;
}

struct Placement {
    int x0, y0, width, height;
};

// Where the movie picture sits for a vertical offset `dy`; false when it does
// not fit the frame.
bool place(const MovieHeader &h, int frame_w, int frame_h, int dy, Placement &at) {
    const s64 W = frame_w, H = frame_h;
    const s64 ref_w = h.ref_w ? s64(h.ref_w) : W, ref_h = h.ref_h ? s64(h.ref_h) : H;
    s64 movie_w = W * h.box_w / ref_w;
    // A size that is zero or larger than the frame falls back to the whole side.
    if (movie_w <= 0 || movie_w > W) movie_w = W;
    s64 movie_h = H * h.box_h / ref_h;
    if (movie_h <= 0 || movie_h > H) movie_h = H;
    s64 x0 = h.box_x >= 0 ? W * h.box_x / ref_w : (W - movie_w) / 2;
    if (x0 + movie_w > W) x0 = W - movie_w;
    const s64 y_ref = h.box_y >= 0 ? s64(h.box_y) : (ref_h - s64(h.box_h)) / 2;
    const s64 y0 = H * (y_ref + dy) / ref_h;
    if (y0 < 0 || y0 + movie_h > H) return false;
    at = {int(x0), int(y0), int(movie_w), int(movie_h)};
    return true;
}

// Average luminance per cell of the grid laid over the placed picture.
void fingerprint(const u32 *pixels, int row_length, const Placement &at, int grid_w, int grid_h, u8 *cells) {
    for (int r = 0; r < grid_h; ++r) {
        const int y_a = at.y0 + r * at.height / grid_h, y_b = at.y0 + (r + 1) * at.height / grid_h;
        for (int c = 0; c < grid_w; ++c) {
            const int x_a = at.x0 + c * at.width / grid_w, x_b = at.x0 + (c + 1) * at.width / grid_w;
            u64 sum = 0;
            for (int y = y_a; y < y_b; ++y) {
                const u32 *row = pixels + std::size_t(y) * std::size_t(row_length);
                for (int x = x_a; x < x_b; ++x) {
                    const u32 p = row[x];
                    // The weights add up to 256, so the shift brings the result back to 0 to 255
                    // and white stays 255.
                    sum += (77 * ((p >> 16) & 0xFF) + 150 * ((p >> 8) & 0xFF) + 29 * (p & 0xFF)) >> 8;
                }
            }
            // A grid finer than the picture has cells without pixels; they become 0 and no
            // division by zero happens.
            const u64 count = u64(y_b - y_a) * u64(x_b - x_a);
            cells[r * grid_w + c] = count ? u8(sum / count) : 0;
        }
    }
}

// Mean absolute difference; stops early once it cannot come below `beat`.
int distance(const u8 *a, const u8 *b, int cell_count, int beat) {
    // Comparing sums avoids a division per step. With beat 5 and 192 cells the limit is 960: a sum
    // of 959 gives 4, while 960 returns beat itself, which the caller takes as no better.
    const u64 limit = beat == INT_MAX ? ~0ull : u64(beat) * u64(cell_count);
    u64 sum = 0;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= cell_count; i += 16) {
        const __m128i sad = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
        // The instruction leaves two sums of eight cells each, one at the bottom and one in the
        // fifth 16-bit word. Each is at most 2040, so 16 bits hold it.
        sum += u64(_mm_cvtsi128_si32(sad)) + u64(_mm_extract_epi16(sad, 4));
        // The limit is tested once every 64 cells. The sum can only grow, so stopping early gives
        // the same answer as going on.
        if ((i & 63) == 48 && sum >= limit) return beat;
    }
#endif
    for (; i < cell_count; ++i) sum += u64(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return sum >= limit ? beat : int(sum / u64(cell_count));
}

// Fingerprints of this call by placement and grid: movies of one game share
// their geometry, and the full pass would otherwise grid the same picture
// once per movie and offset.
struct CachedPrint {
    Placement placed;
    int grid_w, grid_h;
    u8 cells[kMaxCells];
};
// Entries stay allocated between lookups; only s_print_count goes back to 0, so later calls reuse
// the storage.
std::vector<CachedPrint> s_prints;
std::size_t s_print_count = 0;

// The pixels are not part of the key, so the entries hold for a single lookup. The returned
// pointer lasts until the next call, since adding an entry can move the whole vector; search() is
// done with it before it asks again.
const u8 *cached_fingerprint(const u32 *pixels, int row_length, const Placement &placed, int grid_w, int grid_h) {
    for (std::size_t i = 0; i < s_print_count; ++i) {
        const CachedPrint &print = s_prints[i];
        if (print.grid_w == grid_w && print.grid_h == grid_h && print.placed.x0 == placed.x0 &&
            print.placed.y0 == placed.y0 && print.placed.width == placed.width && print.placed.height == placed.height)
            return print.cells;
    }
    if (s_print_count == s_prints.size()) s_prints.emplace_back();
    CachedPrint &print = s_prints[s_print_count++];
    print.placed = placed;
    print.grid_w = grid_w;
    print.grid_h = grid_h;
    fingerprint(pixels, row_length, placed, grid_w, grid_h, print.cells);
    return print.cells;
}

struct Match {
    int movie = -1, frame = -1, dist = INT_MAX;
};

// One pass over the movies: the tracking pass looks near the tracked frame
// at the last offset only, the full pass everywhere.
Match search(bool tracking, const u32 *pixels, int row_length, int frame_w, int frame_h, const GlMoviePosition &at) {
    Match accepted;
    const int threshold = tracking ? kTrackingThreshold : kFullThreshold;
    const int first = tracking ? s_cur_movie : 0, last = tracking ? s_cur_movie : s_nmovies - 1;
    const s32 stream_lba = s32(at.stream_start_lba), delivered = s32(at.delivered_lba);
    for (int m = first; m <= last; ++m) {
        FmvMovie &movie = s_movies[m];
        const MovieHeader &h = movie.header;
        if (movie.has_lba && (stream_lba < h.lba_first || stream_lba > h.lba_last)) continue;
        const int grid_w = int(h.grid_w), grid_h = int(h.grid_h), cell_count = grid_w * grid_h;
        if (cell_count > kMaxCells) continue;
        s64 lo = 0, hi = s64(h.frame_count) - 1;
        if (tracking) {
            // With frame 100 tracked, frames 97 to 116 are tried, cut off at either end of the
            // movie.
            lo = std::max<s64>(0, s64(s_cur_src) - 3);
            hi = std::min<s64>(hi, s64(s_cur_src) + 16);
        }
        if (movie.has_lba) {
            // Sectors increase strictly: only the frame whose range holds the
            // delivered sector can be showing.
            if (delivered < 0 || u32(delivered) < movie.lba[0]) continue;
            // upper_bound finds the first frame that starts after the sector, so the one before it
            // is showing. With starts 100, 110 and 120, sector 115 gives frame 1.
            const s64 j = std::upper_bound(movie.lba.begin(), movie.lba.end(), u32(delivered)) - movie.lba.begin() - 1;
            // While tracking, a frame outside the window ends the pass without a match, and the
            // lookup goes on to the full pass.
            if (j < lo || j > hi) continue;
            lo = hi = j;
        }
        const int offsets = tracking ? 1 : int(std::size(kDys));
        int best = INT_MAX, best_frame = -1, best_dy = 0, tried = 0;
        bool abandoned = false;
        for (int k = 0; k < offsets; ++k) {
            // The full pass counts from the last accepted offset: with dy 8 it tries 8, 0, 16, -8,
            // 24, 4 and 12.
            const int dy = tracking ? movie.dy : movie.dy + kDys[k];
            Placement placed{};
            if (!place(h, frame_w, frame_h, dy, placed)) continue;
            const u8 *cells = cached_fingerprint(pixels, row_length, placed, grid_w, grid_h);
            for (s64 j = lo; j <= hi; ++j) {
                const int dist =
                    distance(cells, movie.fingerprints.data() + std::size_t(j) * cell_count, cell_count, best);
                if (dist >= best) continue;
                best = dist, best_frame = int(j), best_dy = dy;
                // For the debug output: the smallest distance of the whole lookup, even if no
                // threshold accepts it.
                if (s_dbg_best < 0 || dist < s_dbg_best) s_dbg_best = dist, s_dbg_frame = int(j);
            }
            // Only the first offset that fits the frame can rule the movie out. If no frame comes
            // within 27 there, the remaining offsets are not worth their cost.
            if (++tried == 1 && best > kAbandonAbove) {
                abandoned = true;
                break;
            }
            if (best <= kCloseEnough) break;
        }
        if (abandoned || best_frame < 0 || best > threshold) continue;
        // Strictly less, so the movie earlier in the list wins a tie.
        if (accepted.movie < 0 || best < accepted.dist) {
            accepted = {m, best_frame, best};
            movie.dy = best_dy;
        }
    }
    return accepted;
}

// The slot a frame can be queued into: neither queued nor decoding, least
// recently stamped, lowest index on ties.
int reusable_slot() {
    int chosen = -1;
    for (int i = 0; i < kRingSlots; ++i) {
        const FmvRingSlot &slot = s_ring[i];
        if (slot.state == SLOT_QUEUED || slot.state == SLOT_DECODING) continue;
        if (chosen < 0 || slot.stamp < s_ring[chosen].stamp) chosen = i;
    }
    return chosen;
}

// Finds a slot in whatever state, so callers must check for READY themselves.
int find_slot(int movie, int frame) {
    for (int i = 0; i < kRingSlots; ++i)
        if (s_ring[i].movie == movie && s_ring[i].frame == frame) return i;
    return -1;
}

// Called with s_mutex held. end is the movie's frame total and is not itself queued.
void prefetch(int movie, s64 first, s64 end) {
    bool queued = false;
    for (s64 frame = first; frame < end && frame < first + kPrefetch; ++frame) {
        const int held = find_slot(movie, int(frame));
        if (held >= 0) {
            // A fresh stamp keeps a frame that is still wanted from being the next one reused.
            s_ring[held].stamp = ++s_clock;
            continue;
        }
        const int reuse = reusable_slot();
        // Goes on rather than stopping, since later frames may already be in the ring and need
        // their stamps renewed.
        if (reuse < 0) continue;
        FmvRingSlot &slot = s_ring[reuse];
        slot.pixels.reset();
        s_decoded_bytes -= slot.bytes;
        slot.bytes = 0;
        slot.movie = movie;
        slot.frame = int(frame);
        slot.state = SLOT_QUEUED;
        slot.stamp = ++s_clock;
        queued = true;
    }
    if (queued) s_cond.notify_all();
}

// The ready slot of `frame`, else the nearest earlier ready one within
// two source frames' worth.
int ready_slot(int movie, s64 frame, s64 per_source) {
    const int exact = find_slot(movie, int(frame));
    if (exact >= 0 && s_ring[exact].state == SLOT_READY) return exact;
    // The earlier frames the ring holds, nearest first (the first slot of a
    // frame held twice): a file's frame rates can make the reach far longer
    // than the ring, so it is not walked frame by frame.
    const s64 lo = std::max<s64>(0, frame - 2 * per_source);
    int held[kRingSlots];
    int count = 0;
    for (int i = 0; i < kRingSlots; ++i)
        if (s_ring[i].movie == movie && s_ring[i].frame >= lo && s_ring[i].frame < frame) held[count++] = i;
    std::sort(held, held + count, [](int a, int b) {
        return s_ring[a].frame != s_ring[b].frame ? s_ring[a].frame > s_ring[b].frame : a < b;
    });
    for (int k = 0; k < count; ++k) {
        if (k > 0 && s_ring[held[k]].frame == s_ring[held[k - 1]].frame) continue;
        // Frames passed over are stamped too, so those still being decoded are not soon given away
        // once ready.
        s_ring[held[k]].stamp = ++s_clock;
        if (s_ring[held[k]].state == SLOT_READY) return held[k];
    }
    return -1;
}

}  // namespace

int gpu_fmv_hd_lookup(const u32 *pixels, int row_length, int height, int visible_width, const GlMoviePosition &at,
                      GlHdMovieFrame *frame) {
    if (!s_init) first_use();
    if (!s_enabled || !pixels || !frame || row_length < 1 || row_length > 16384 || height < 1 || height > 16384)
        return 0;
    // If guest time runs backwards, or the epoch or stream changes, the cycles counted from
    // s_cur_since mean nothing, so tracking starts afresh.
    const bool continuous = !s_have_timeline || (at.timeline_epoch == s_last_timeline.timeline_epoch &&
                                                 at.stream_generation == s_last_timeline.stream_generation &&
                                                 at.guest_cycles >= s_last_timeline.guest_cycles &&
                                                 at.frame_stamp >= s_last_timeline.frame_stamp);
    if (!continuous) clear_tracking();
    // A new decode restarts the time within the source frame even when the same frame matches
    // again. Both comparisons must come before s_last_timeline is overwritten.
    const bool restart = !s_have_timeline || at.mdec_decodes != s_last_timeline.mdec_decodes;
    s_last_timeline = at;
    s_have_timeline = true;
    ++s_queries;
    s_dbg_src_w = row_length;
    s_dbg_src_h = height;
    s_dbg_best = -1;

    // A visible width of zero or less, or one not below the row length, means the whole row.
    const int frame_w = visible_width <= 0 || visible_width >= row_length ? row_length : visible_width;
    s_print_count = 0;
    Match match;
    if (s_cur_movie >= 0 && s_cur_src >= 0) match = search(true, pixels, row_length, frame_w, height, at);
    // Also reached when tracking finds nothing, so a jump within the movie or to another one is
    // caught in the same call.
    if (match.movie < 0) match = search(false, pixels, row_length, frame_w, height, at);
    if (match.movie < 0) {
        ++s_misses;
        clear_tracking();
        return 0;
    }
    // While the same source frame stays up, s_cur_since is left alone, so the time within it keeps
    // running.
    if (match.movie != s_cur_movie || match.frame != s_cur_src || restart) {
        s_cur_movie = match.movie;
        s_cur_src = match.frame;
        s_cur_since = at.guest_cycles;
        s_shown_movie = s_shown_frame = -1;
    }

    const MovieHeader &h = s_movies[s_cur_movie].header;
    const s64 per_source = h.frames_per_source;
    s64 sub = 0;
    if (per_source > 1 && h.rate_num != 0) {
        // One division at the end keeps whole multiples of a frame exact.
        const double elapsed = double(at.guest_cycles - s_cur_since);
        // At rate 15/1 with 4 frames per source, 1128960 cycles give exactly 2. For source frame
        // 10 the wanted frame is then 42.
        const double v = elapsed * h.rate_num * double(per_source) / (kGuestHz * (h.rate_den ? h.rate_den : 1));
        // A source frame held longer than its time stays on its last finer frame and does not run
        // into the next one.
        sub = v >= double(per_source) ? per_source - 1 : v > 0 ? s64(v) : 0;
    }
    const s64 wanted = s64(s_cur_src) * per_source + sub;

    std::unique_lock<std::mutex> lock(s_mutex);
    prefetch(s_cur_movie, wanted, per_source * s64(h.frame_count));
    const int chosen = ready_slot(s_cur_movie, wanted, per_source);
    // Nothing is decoded yet. Tracking is kept and no miss is counted, so a later call can pick up
    // the queued frames.
    if (chosen < 0 || !s_ring[chosen].pixels) return 0;
    const FmvRingSlot &slot = s_ring[chosen];
    // The same frame again needs no copy and keeps its serial.
    if (!(s_shown && slot.movie == s_shown_movie && slot.frame == s_shown_frame)) {
        const std::size_t bytes = std::size_t(slot.width) * std::size_t(slot.height) * 4;
        if (bytes > s_shown_cap) {
            std::unique_ptr<u8[]> grown(new (std::nothrow) u8[bytes]);
            // The old buffer and its capacity are untouched when the larger one cannot be
            // allocated.
            if (!grown) return 0;
            s_shown = std::move(grown);
            s_shown_cap = bytes;
        }
        std::memcpy(s_shown.get(), slot.pixels.get(), bytes);
        s_shown_w = slot.width;
        s_shown_h = slot.height;
        s_shown_movie = slot.movie;
        s_shown_frame = slot.frame;
        ++s_shown_serial;
    }
    lock.unlock();
    *frame = GlHdMovieFrame{s_shown.get(), s_shown_w, s_shown_h, s_shown_serial};
    ++s_hd_frames;
    return 1;
}

// Keeps the loaded movies, the ring and the last timeline, so frames already decoded remain
// usable.
void gpu_fmv_hd_reset_tracking() {
    s_cur_movie = s_cur_src = s_shown_movie = s_shown_frame = -1;
    s_cur_since = 0;
}

// The workers are joined first because they use the ring and the movies without expecting them to
// vanish. s_init is cleared, so the next lookup loads everything again.
void gpu_fmv_hd_shutdown() {
    s_enabled = false;
    stop_workers();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        for (FmvRingSlot &slot : s_ring) slot = FmvRingSlot{};
        s_decoded_bytes = 0;
        // Must be false again before new workers start, or they would return at once.
        s_stopping = false;
        s_clock = 0;
    }
    for (FmvMovie &movie : s_movies) movie = FmvMovie{};
    s_nmovies = 0;
    s_index_bytes = 0;
    s_shown.reset();
    s_shown_cap = 0;
    s_shown_w = s_shown_h = 0;
    s_shown_serial = 0;
    s_init = false;
    clear_tracking();
    s_have_timeline = false;
    s_last_timeline = GlMoviePosition{};
    s_dbg_src_w = s_dbg_src_h = 0;
    s_dbg_best = s_dbg_frame = -1;
    s_prints = {};
    s_print_count = 0;
}

void gpu_fmv_hd_stats(u64 *hd_frames, u64 *queries, u64 *misses) {
    if (hd_frames) *hd_frames = s_hd_frames;
    if (queries) *queries = s_queries;
    if (misses) *misses = s_misses;
}

// Writes members without enclosing braces, for the caller to place in an object. The result is the
// full length needed, so a null buffer measures it and a result of size or more means the text was
// cut.
int gpu_fmv_hd_debug_json(char *buffer, std::size_t size) {
    const int dy = s_cur_movie >= 0 ? s_movies[s_cur_movie].dy : 0;
    // The best distance is -1 when nothing was compared: signed.
    return std::snprintf(buffer, buffer ? size : 0,
                         "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,"
                         "\"misses\":%llu,\"last_src\":[%d,%d],\"last_best_dist\":%d,\"last_best_frame\":%d,"
                         "\"cur_src\":%d,\"dy\":%d,\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,"
                         "\"stream_lba\":%d,\"delivered_lba\":%d,\"decode_serial\":%u",
                         s_init ? 1 : 0, s_enabled ? 1 : 0, s_nmovies, (unsigned long long)s_queries,
                         (unsigned long long)s_hd_frames, (unsigned long long)s_misses, s_dbg_src_w, s_dbg_src_h,
                         s_dbg_best, s_dbg_frame, s_cur_src, dy, (unsigned long long)s_last_timeline.guest_cycles,
                         (unsigned long long)s_last_timeline.timeline_epoch,
                         (unsigned long long)s_last_timeline.stream_generation, s32(s_last_timeline.stream_start_lba),
                         s32(s_last_timeline.delivered_lba), s_last_timeline.mdec_decodes);
}
