// Making the game ready on this machine: one preparation job at a time on a
// detached worker, polled by the frame loop; the gates that say when setup
// may finish; the remembered-path files; and what follows a BIOS change.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "bounded_file.h"
#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_text_util.h"
#include "plat_path.h"
#include "plat_thread.h"
#include "platform.h"

namespace {

using launcher_util::disc_media;
using launcher_util::empty;
using launcher_util::has_disc_operation;
using launcher_util::media_measured;

// A cut that never ends inside a UTF-8 sequence: the host's sentences may
// carry any text, and the views draw what is kept.
void copy_utf8(char *buffer, std::size_t capacity, const char *text) {
    // A null or zero-sized buffer has no room even for the terminator, so nothing is written.
    if (!buffer || capacity == 0) return;
    std::size_t n = 0;
    // Null text leaves n at 0, and the buffer ends up as an empty string.
    if (text)
        while (n + 1 < capacity && text[n]) ++n;
    // A byte left at n means the text was cut. Continuation bytes have the form 10xxxxxx, so
    // walking back over them finds the start of the split character, which is dropped whole. With
    // capacity 4 and "ab€" (61 62 E2 82 AC), n stops at 3 on 82, steps back to E2 at 2, and "ab"
    // is kept. A cut between characters moves nothing.
    if (text && text[n]) {
        std::size_t lead = n;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        n = lead;
    }
    // memmove rather than memcpy, so the source may overlap the destination.
    if (n) std::memmove(buffer, text, n);
    buffer[n] = '\0';
}

// Takes the capacity from the array's type, so a call on a fixed-size field can't pass the wrong
// size.
template <std::size_t N>
void copy_utf8(char (&buffer)[N], const char *text) {
    copy_utf8(buffer, N, text);
}

const char *text_or(const char *text, const char *fallback) { return empty(text) ? fallback : text; }

// With a disc count of 0 or 1 there is no set to complete, so the answer is false without
// counting.
bool set_incomplete(const LauncherModel *m) {
    return m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count;
}

// The kind selects the callback in prep_thread_main and the outcome branch in
// launcher_model_poll_prepare_disc, so a new kind needs a case in both. busy_text covers the kinds
// whose waiting text the host can override.
enum JobKind { kPrepare = 0, kRebuild = 1, kToolchain = 2, kPgo = 3, kFmvTiming = 4, kBiosPrepare = 5, kImport = 6 };

// The record shared by the frame loop and the worker. A non-null model means it is claimed. The
// worker fills the result fields and then sets done under the lock; the poll reads them after
// seeing done and releases the record by clearing model.
struct PrepJob {
    LauncherModel *model;
    // Paths whole (the host's buffers are path-sized), and errors that may
    // name one.
    char input[LODREN_LAUNCHER_PATH_BYTES];
    // Path produced by the job. For the prepare, rebuild, PGO and FMV timing kinds an empty output
    // counts as failure even when the callback reported success.
    char output[LODREN_LAUNCHER_PATH_BYTES];
    char error[LAUNCHER_NOTICE_BYTES];
    // Progress text waits here until the poll copies it to the model, so the worker does not write
    // to the model's fields.
    char progress_text[256];
    char toolchain_zip[LODREN_LAUNCHER_PATH_BYTES];
    // Package, feature and resource id in that order, each up to 95 bytes plus the terminator.
    char import_ids[3][96];
    std::string import_files;
    // A negative value means no fraction is known; the poll then leaves the shown progress as it
    // is.
    float progress;
    int32_t kind;
    // 0 installs from the chosen zip, 1 downloads a first install, 2 downloads an update.
    int32_t toolchain_mode;
    int32_t result;
    // Set while an import is filled in but its worker has not been started;
    // launcher_model_start_pending_mod_import clears it.
    int32_t import_pending;
    int32_t done;
    int32_t progress_updated;
    // The host operations, copied when the job starts so that the worker
    // reads only the record.
    LodrenLauncherSetupJobFn generate, rebuild, pgo, fmv_timing;
    // This operation takes no progress callback, so a job that runs it shows the busy text until
    // it ends.
    int32_t (*prepare_disc)(const char *, char *, std::size_t, char *, std::size_t);
    int32_t (*ensure_toolchain)(int32_t, const char *, char *, std::size_t, LodrenLauncherProgressFn, void *);
    int32_t (*bios_prepare)(const char *, char *, std::size_t, LodrenLauncherProgressFn, void *);
    // Just the pointer is copied, so the provider must stay alive and unchanged while an import
    // runs.
    const LodrenLauncherCModProvider *mods;
};

// There is one record for the whole process, which is what limits preparation to one job at a
// time, even across models.
PrepJob g_prep_job;
bool g_prep_lock_ready = false;
// When set, it replaces plat_thread_create and gets the same entry and argument; null selects the
// platform thread.
bool (*g_thread_starter)(void (*entry)(void *), void *arg) = nullptr;

// A function-local static is built on first use, so the mutex does not depend on the
// initialisation order of other globals.
std::mutex &g_prep_lock() {
    static std::mutex lock;
    g_prep_lock_ready = true;
    return lock;
}

// Handed to the host operations with the job record as its user pointer. It stores the report
// under the lock and leaves the model to the poll on the frame loop.
void prep_progress_cb(void *job, float fraction, const char *text) {
    if (!job) return;
    auto *record = static_cast<PrepJob *>(job);
    std::lock_guard<std::mutex> hold(g_prep_lock());
    record->progress = fraction;
    // An empty text keeps the previous one, so a host can report a new fraction alone.
    if (!empty(text)) copy_utf8(record->progress_text, text);
    record->progress_updated = 1;
}

// The worker's body: runs the one callback that fits the kind, then publishes its outcome. A
// missing callback becomes an ordinary failed job with its own message, so the poll needs no
// separate path for it.
void prep_thread_main(void *arg) {
    auto *job = static_cast<PrepJob *>(arg);
    job->output[0] = job->error[0] = '\0';
    job->result = 0;
    int32_t ok = 0;
    char error[LAUNCHER_NOTICE_BYTES] = {};
    const char *missing = nullptr;
    switch (job->kind) {
    case kPrepare:
        // generate wins when the host supplies both operations; prepare_disc is the fallback.
        if (job->generate)
            ok = job->generate(job->input, job->output, sizeof job->output, error, sizeof error, prep_progress_cb, job);
        else if (job->prepare_disc)
            ok = job->prepare_disc(job->input, job->output, sizeof job->output, error, sizeof error);
        else
            missing = "No prepare callback.";
        break;
    case kRebuild:
    case kPgo:
    case kFmvTiming: {
        // These three kinds share one callback signature and differ just in which pointer is used
        // and what is said when it is null.
        const LodrenLauncherSetupJobFn fn =
            job->kind == kRebuild ? job->rebuild : job->kind == kPgo ? job->pgo : job->fmv_timing;
        if (fn) ok = fn(job->input, job->output, sizeof job->output, error, sizeof error, prep_progress_cb, job);
        else
            missing = job->kind == kRebuild ? "No rebuild callback."
                      : job->kind == kPgo   ? "No PGO optimize callback."
                                            : "No FMV timing optimize callback.";
        break;
    }
    case kToolchain:
        if (job->ensure_toolchain) {
            // An empty zip path is passed as null, so the host can tell "no zip chosen" from a
            // path.
            ok = job->ensure_toolchain(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                                       error, sizeof error, prep_progress_cb, job);
            // This operation returns no path. The poll does not ask for output from a toolchain
            // job, so the text is merely a marker.
            if (ok) std::snprintf(job->output, sizeof job->output, "ok");
        } else {
            missing = "No toolchain ensure callback.";
        }
        break;
    case kBiosPrepare:
        if (job->bios_prepare) ok = job->bios_prepare(job->input, error, sizeof error, prep_progress_cb, job);
        else missing = "No BIOS prepare callback.";
        break;
    case kImport:
        // No message is set when the provider is absent: the result stays 0 with an empty error,
        // and the poll supplies its general import text.
        if (job->mods && job->mods->import_resource)
            ok = job->mods->import_resource(job->mods->user_data, job->import_ids[0], job->import_ids[1],
                                            job->import_ids[2], job->import_files.c_str(), job->input, prep_progress_cb, job,
                                            error, sizeof error);
        break;
    default:
        break;
    }
    // The host wrote this buffer through a plain pointer and size, so termination is enforced
    // before it is read as a string.
    error[sizeof error - 1] = '\0';
    // The missing-callback text comes first, since no operation ran that could have filled error.
    copy_utf8(job->error, missing ? missing : error);
    job->output[sizeof job->output - 1] = '\0';
    // Any nonzero answer from a host counts as success and is stored as 1.
    job->result = ok ? 1 : 0;
    // done must be set last and under the lock. The poll takes output, error and result as soon as
    // it sees done, so setting it earlier would let it read a half-written outcome.
    std::lock_guard<std::mutex> hold(g_prep_lock());
    job->done = 1;
}

bool start_worker() {
    if (g_thread_starter) return g_thread_starter(prep_thread_main, &g_prep_job);
    std::string reason;
    PlatThread *thread = plat_thread_create(prep_thread_main, &g_prep_job, &reason);
    if (!thread) {
        plat_thread_say_not_started("the launcher's preparation job", reason,
                                    "the job is not done; the launcher goes on");
        return false;
    }
    // Nobody joins the worker; the done flag is the one sign that it has finished.
    plat_thread_detach(thread);
    return true;
}

// Takes back what fill_job claimed. Without this the model would keep job_running set and wait for
// a done that no worker will ever set.
void record_start_failure(LauncherModel *m) {
    {
        std::lock_guard<std::mutex> hold(g_prep_lock());
        g_prep_job.model = nullptr;
    }
    m->job_running = 0;
    m->setup_status_text[0] = '\0';
    copy_utf8(m->setup_error_text, "Failed to start prepare thread.");
}

// Fills the record for a kind; false when another model's job still runs.
bool fill_job(LauncherModel *m, int kind, const char *input, const char *title, const char *busy) {
    {
        // The check and the claim happen under one lock, so the record cannot change hands between
        // them.
        std::lock_guard<std::mutex> hold(g_prep_lock());
        if (g_prep_job.model && !g_prep_job.done) return false;
        // A blank record drops everything from the previous job, such as done, import_pending or a
        // toolchain zip, that would otherwise be taken for this one's.
        g_prep_job = PrepJob{};
        g_prep_job.model = m;
    }
    // The remaining fields are filled without the lock: the record is already claimed and its
    // worker starts only after this function has returned.
    PrepJob &job = g_prep_job;
    job.progress = -1.0f;
    job.kind = kind;
    plat_path_copy(job.input, input);
    job.generate = m->generate;
    job.prepare_disc = m->prepare_disc;
    job.rebuild = m->rebuild;
    job.pgo = m->pgo_optimize;
    job.fmv_timing = m->fmv_timing_optimize;
    job.ensure_toolchain = m->ensure_toolchain;
    job.bios_prepare = m->bios_prepare;
    job.mods = m->mod_provider;
    // From here the starters refuse further work on this model until the poll or
    // record_start_failure clears the flag.
    m->job_running = 1;
    m->job_anim_phase = 0.0f;
    m->job_progress = -1.0f;
    m->setup_error_text[0] = '\0';
    copy_utf8(m->job_title, title ? title : "");
    copy_utf8(m->setup_status_text, busy ? busy : "");
    return true;
}

// The common way to launch a job: claim and fill the record, let the caller add its own fields,
// then start the worker. It returns silently when this model is busy or another model's job still
// runs.
void start_job(LauncherModel *m, int kind, const char *input, const char *title, const char *busy,
               void (*extra)(PrepJob &, void *) = nullptr, void *extra_user = nullptr) {
    if (m->job_running) return;
    if (!fill_job(m, kind, input, title, busy)) return;
    // The hook has to run here: before fill_job its values would be wiped with the old record, and
    // after start_worker the worker might read them too early.
    if (extra) extra(g_prep_job, extra_user);
    if (!start_worker()) record_start_failure(m);
}

// The host's own wording wins over the built-in text. Toolchain and import jobs get their texts
// where they are started, so they fall to the default.
const char *busy_text(const LauncherModel *m, int kind) {
    switch (kind) {
        case kPrepare: return text_or(m->generate_progress_text, "Preparing disc image…");
        case kRebuild: return text_or(m->rebuild_progress_text, "Building game…");
        case kPgo: return text_or(m->pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…");
        case kFmvTiming: return text_or(m->fmv_timing_progress_text, "Regenerating sources and rebuilding…");
        case kBiosPrepare: return text_or(m->bios_prepare_progress_text, "Compiling your BIOS for this build…");
        default: return "";
    }
}

// Does not check the callback or the media path; the callers do that, or have just set a new
// image. The job's input is whatever media_path holds now.
void start_rebuild_locked(LauncherModel *m, int kind) {
    const char *title = kind == kPgo ? "Optimize FMV Playback" : kind == kFmvTiming ? "Apply FMV Timing Opt" : "";
    start_job(m, kind, m->media_path, title, busy_text(m, kind));
}

// Ends a BIOS trial by keeping the new choice: settings.bios_path stays, the memory of the
// previous one goes, and the result is written to the sidecars.
void settle_trial(LauncherModel *m) {
    m->bios_pending_path[0] = '\0';
    m->bios_trial = 0;
    m->bios_previous_path[0] = '\0';
    lm_persist_setup_sidecars(m);
}

// Ends a BIOS trial by going back to the previous choice; without an open trial it does nothing.
// The old path is restored first because the status refresh and the sidecar write that follow must
// see it, not the rejected one.
void undo_trial(LauncherModel *m) {
    if (!m->bios_trial) return;
    plat_path_copy(m->settings.bios_path, m->bios_previous_path);
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = '\0';
    m->bios_trial = 0;
    m->bios_previous_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Step 0 is the toolchain, step 1 the BIOS and disc.
void reopen_wizard_at(LauncherModel *m, int step) {
    m->wizard_open = 1;
    m->wizard_step = step;
}

// A positive answer is remembered in toolchain_usable, so the host's check is not repeated; a
// negative one is asked again at the next call.
bool toolchain_ready_now(LauncherModel *m) {
    if (m->toolchain_usable) return true;
    if (m->toolchain_ready && m->toolchain_ready()) m->toolchain_usable = 1;
    return m->toolchain_usable;
}

// Rebuild-like outcomes share everything but their texts.
void build_succeeded(LauncherModel *m, const char *output, const char *done_text, const char *restarting) {
    // Set before the sidecars are persisted, because the folder of the build output is one of the
    // places they are written to.
    plat_path_copy(m->built_output_path, output);
    m->bios_pending_path[0] = '\0';
    m->bios_trial = 0;
    m->bios_previous_path[0] = '\0';
    m->return_to_wizard = 0;
    lm_persist_setup_sidecars(m);
    // Satisfies the gate in launcher_model_can_finish_setup that otherwise holds while the sources
    // are missing.
    m->setup_generated = 1;
    copy_utf8(m->setup_status_text, done_text);
    m->setup_error_text[0] = '\0';
    // When the host has to restart after a build, the restart text replaces the done text and the
    // exit is requested through exit_request.
    if (m->rebuild_exits) {
        copy_utf8(m->setup_status_text, restarting);
        m->exit_request = 3;
    }
}

// The sidecar folders, in order: working folder (no prefix), executable, build output.
std::string sidecar_path(const std::string &dir, const char *name) {
    // An empty folder gives the bare name, which resolves against the working folder.
    if (dir.empty()) return name;
    const char last = dir.back();
    // A separator is added just when the folder lacks one: "/opt/game" and "/opt/game/" both give
    // "/opt/game/rom.cfg".
    return dir + (last == '/' || last == '\\' ? "" : "/") + name;
}

// Writes (or, for an empty value, removes) one remembered-path file unless it
// already says that; the reason when that failed, else empty.
std::string write_sidecar_in_dir(const std::string &dir, const char *name, const std::string *value,
                                 std::string *written_path) {
    if (empty(name)) return {};
    const std::string path = sidecar_path(dir, name);
    *written_path = path;
    // A file the path cannot name whole is not written, and that is said.
    if (std::string problem = launcher_path_problem(path.c_str()); !problem.empty()) return problem;
    std::string error;
    if (!value || value->empty()) {
        // No path: the file goes, as a user would delete it. A read-only file
        // or anything but a regular file is left alone, and a link stays a
        // link: its target is emptied, which reads as no path.
        struct stat st {};
        // lstat looks at the entry itself, so a link is seen as a link and not as its target. An
        // entry that does not exist is already the wanted state and counts as success.
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? std::string() : psx::publish_reason({psx::PublishStep::look, errno});
        if (S_ISLNK(st.st_mode)) {
            // A link whose target can't be looked up, or is already an empty file, needs no write.
            if (::stat(path.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0)) return {};
            if (psx::atomic_write_file(path, "", &error)) return {};
            return error;
        }
        if (!S_ISREG(st.st_mode))
            return psx::publish_reason({S_ISDIR(st.st_mode) ? psx::PublishStep::folder : psx::PublishStep::not_regular});
        // Checked explicitly because unlink depends on the folder's permissions, not the file's: a
        // file with no write bit (mode 0444, say) would otherwise be deleted.
        if ((st.st_mode & 0222) == 0)
            return psx::publish_reason({psx::PublishStep::read_only, 0, unsigned(st.st_mode & 07777)});
        // A file that vanished between the look and the removal is also a success.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::string("cannot be removed: ") + std::strerror(errno);
        return {};
    }
    const std::string text = *value + "\n";
    std::string held;
    // An identical file is not rewritten. A file that is missing, unreadable, different or over 64
    // KiB falls through to the write.
    if (psx::read_bounded_file(path, 1 << 16, held) == psx::FileRead::ok && held == text) return {};
    if (psx::atomic_write_file(path, text, &error)) return {};
    // Logged here because the caller collects reasons from the executable's folder alone; a failed
    // write elsewhere shows up just in this line.
    std::fprintf(stderr, "[launcher] %s: could not be written (%s)\n", path.c_str(), error.c_str());
    return error;
}

}  // namespace

void launcher_model_set_thread_starter(bool (*starter)(void (*entry)(void *), void *arg)) {
    g_thread_starter = starter;
}

// Start-up: whether the wizard opens and on which step.
void launcher_model_decide_setup_wizard(LauncherModel *m) {
    if (!m) return;
    // Opens when no medium is selected, its size still shows "--", a needed BIOS is unusable, or
    // setup is required. A BIOS that merely needs a build does not open the wizard on this ground.
    m->wizard_open = !m->media_selected || std::strcmp(m->media_size_text, "--") == 0 ||
                     (m->uses_bios && !m->bios_usable && !m->bios_needs_build) || m->setup_required;
    // Stays true when no toolchain is offered, so the wizard then skips step 0.
    bool ready = true;
    if (m->toolchain_offered) {
        ready = m->toolchain_ready && m->toolchain_ready();
        m->toolchain_usable = ready ? 1 : 0;
        m->toolchain_update_available = 0;
        m->toolchain_installed_version[0] = m->toolchain_latest_version[0] = '\0';
        // The update check is made just for a toolchain that works; the flag and both version
        // texts were cleared above, so nothing old remains if it is skipped.
        if (ready && m->toolchain_update_check)
            m->toolchain_update_available =
                m->toolchain_update_check(m->toolchain_installed_version, m->toolchain_latest_version) ? 1 : 0;
        // The host filled both version buffers through bare pointers, so the last byte is forced
        // to a terminator.
        m->toolchain_installed_version[sizeof m->toolchain_installed_version - 1] = '\0';
        m->toolchain_latest_version[sizeof m->toolchain_latest_version - 1] = '\0';
        if (!ready && m->toolchain_repair_note) {
            const char *note = m->toolchain_repair_note();
            if (!empty(note)) copy_utf8(m->setup_error_text, note);
        }
    } else {
        m->toolchain_usable = 1;
    }
    // With the wizard open, working tools and an update on offer it starts at 0; without the
    // update it starts at 1.
    m->wizard_step = m->wizard_open && (!ready || m->toolchain_update_available) ? 0 : 1;
}

void launcher_model_record_rom_choice(LauncherModel *m) {
    // Applies to a single cartridge image without a regeneration host; discs and sets are
    // remembered through lm_persist_setup_sidecars.
    if (!m || m->codegen_host_present || disc_media(m) || m->disc_count > 1) return;
    lm_persist_cart_rom(m);
}

// ---- Job starters ----

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
    if (!m || m->job_running || !has_disc_operation(m) || empty(path)) return;
    if (!launcher_path_accept(m, path)) return;
    // The image is selected again only if it differs from the current one.
    if (!m->media_selected || std::strcmp(path, m->media_path) != 0) {
        const std::string chosen = path;
        launcher_model_set_rom(m, chosen.c_str());
    }
    // Written before the job starts, so the choice is already stored however the job ends.
    lm_persist_setup_sidecars(m);
    const std::string input = path;
    start_job(m, kPrepare, input.c_str(), "", busy_text(m, kPrepare));
}

// Also the second half of a disc preparation: the poll calls it once the prepared image is
// selected. It skips the checks that launcher_model_start_rebuild makes for a rebuild started
// directly.
void launcher_model_begin_rebuild_locked(LauncherModel *m) {
    if (m) start_rebuild_locked(m, kRebuild);
}

void launcher_model_start_rebuild(LauncherModel *m) {
    if (!m || m->job_running || !m->rebuild) return;
    if (!m->media_path[0]) {
        copy_utf8(m->setup_error_text, "Select a ROM before rebuilding.");
        return;
    }
    start_rebuild_locked(m, kRebuild);
}

void launcher_model_begin_bios_prepare(LauncherModel *m) {
    if (!m || m->job_running || !m->bios_prepare || !m->settings.bios_path[0]) return;
    char title[128];
    copy_utf8(title, text_or(m->bios_prepare_title, "Prepare this BIOS"));
    start_job(m, kBiosPrepare, m->settings.bios_path, title, busy_text(m, kBiosPrepare));
}

// Optimizing takes two steps: this opens the confirmation, and launcher_model_pgo_confirm_accept
// starts the job.
void launcher_model_request_pgo_optimize(LauncherModel *m) {
    if (m && m->pgo_optimize && !m->job_running) m->pgo_confirm_open = 1;
}
void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
    if (m) m->pgo_confirm_open = 0;
}
// The dialog closes before the image is checked, so the missing-image message is not left behind
// an open question.
void launcher_model_pgo_confirm_accept(LauncherModel *m) {
    if (!m || !m->pgo_optimize) return;
    m->pgo_confirm_open = 0;
    if (!m->media_path[0]) {
        copy_utf8(m->setup_error_text, "Select a disc image before optimizing FMV.");
        return;
    }
    start_rebuild_locked(m, kPgo);
}

// Follows the same request, cancel and accept steps as the PGO pair, with its own flag and job
// kind.
void launcher_model_request_fmv_timing_optimize(LauncherModel *m) {
    if (m && m->fmv_timing_optimize && !m->job_running) m->fmv_timing_confirm_open = 1;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
    if (m) m->fmv_timing_confirm_open = 0;
}
void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
    if (!m || !m->fmv_timing_optimize) return;
    m->fmv_timing_confirm_open = 0;
    if (!m->media_path[0]) {
        copy_utf8(m->setup_error_text, "Select a disc image before applying FMV timing.");
        return;
    }
    start_rebuild_locked(m, kFmvTiming);
}

// Fills the record and marks the model busy but starts no worker. The import begins when
// launcher_model_start_pending_mod_import is called, so that call must follow.
void launcher_model_import_mod_resource(LauncherModel *m, const char *package_id, const char *feature_id,
                                        const char *resource_id, const char *files) {
    if (!m || m->job_running || !m->mod_provider || !m->mod_provider->import_resource) return;
    // A patched image, when there is one, is what the content is prepared against.
    const char *disc = m->patched_rom_path[0] ? m->patched_rom_path : m->media_path;
    if (!disc[0]) {
        copy_utf8(m->mod_import_status, "Select your game image before importing content.");
        return;
    }
    const char *ids[3] = {package_id, feature_id, resource_id};
    bool valid = files && *files;
    // The record holds 96 bytes per id. An id of 96 characters would be cut to 95 and could name a
    // different resource, so it is refused instead.
    for (const char *id : ids) valid = valid && id && std::strlen(id) <= 95;
    if (!valid) {
        copy_utf8(m->mod_import_status, "The selected resource is invalid.");
        return;
    }
    // The source is used whole or the import is refused by its reason.
    if (!launcher_path_accept(m, files)) {
        copy_utf8(m->mod_import_status, ("Not imported: the path is " + launcher_path_problem(files) + ".").c_str());
        return;
    }
    const std::string disc_path = disc;
    if (!fill_job(m, kImport, disc_path.c_str(), "Importing game content",
                  "Checking your files and preparing content..."))
        return;
    // These come after fill_job because it replaces the whole record.
    for (int i = 0; i < 3; ++i) copy_utf8(g_prep_job.import_ids[i], ids[i]);
    g_prep_job.import_files = files;
    g_prep_job.import_pending = 1;
}

void launcher_model_start_pending_mod_import(LauncherModel *m) {
    // Can be called repeatedly: without an import waiting for this very model it returns, and the
    // flag is cleared before the start so a second call cannot launch a second worker.
    if (!m || !m->job_running || g_prep_job.model != m || !g_prep_job.import_pending) return;
    g_prep_job.import_pending = 0;
    if (!start_worker()) {
        record_start_failure(m);
        // The import has its own status text, so the failure is shown there as well as in the
        // setup error.
        copy_utf8(m->mod_import_status, "Failed to start prepare thread.");
    }
}

// ---- Toolchain step ----

void launcher_model_start_ensure_toolchain(LauncherModel *m) {
    if (!m || m->job_running) return;
    if (!m->toolchain_offered) {
        m->toolchain_usable = 1;
        m->wizard_step = 1;
        return;
    }
    // An update that was not skipped leads to an install even though the present tools work.
    const bool update = m->toolchain_update_available && !m->toolchain_update_skipped;
    if (!update && toolchain_ready_now(m)) {
        m->toolchain_usable = 1;
        m->wizard_step = 1;
        m->setup_error_text[0] = '\0';
        copy_utf8(m->setup_status_text, "Using existing portable toolchain.");
        return;
    }
    if (!m->ensure_toolchain) {
        copy_utf8(m->setup_error_text, "Toolchain install is not available in this build.");
        return;
    }
    const char *title = update ? "Updating build tools…" : "Installing build tools…";
    // Carries the choice to the hook below, which is a plain function pointer and so cannot
    // capture. start_job calls the hook before it returns, so a local object lives long enough.
    struct Mode {
        int mode;
        const char *zip;
    };
    Mode mode{};
    const char *busy;
    if (m->toolchain_auto_download) {
        mode.mode = update ? 2 : 1;
        busy = update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…";
    } else {
        if (!m->toolchain_zip_path[0]) {
            copy_utf8(m->setup_error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
            return;
        }
        mode.mode = 0;
        mode.zip = m->toolchain_zip_path;
        busy = "Installing toolchain from zip…";
    }
    start_job(m, kToolchain, "", title, busy,
              [](PrepJob &job, void *user) {
                  const Mode *chosen = static_cast<const Mode *>(user);
                  job.toolchain_mode = chosen->mode;
                  plat_path_copy(job.toolchain_zip, chosen->zip);
              },
              &mode);
}

void launcher_model_skip_toolchain_update(LauncherModel *m) {
    // Skipping needs a working toolchain to fall back on; without one the update cannot be passed
    // over.
    if (!m || !m->toolchain_offered || !toolchain_ready_now(m) || !m->toolchain_update_available) return;
    m->toolchain_update_skipped = 1;
    m->wizard_step = 1;
    m->setup_error_text[0] = '\0';
    copy_utf8(m->setup_status_text, "Keeping current toolchain — continue with BIOS and disc.");
}

bool launcher_model_can_advance_toolchain(const LauncherModel *m) {
    if (!m) return false;
    if (!m->toolchain_offered) return true;
    if (m->job_running) return false;
    // Working tools are enough unless an update is still undecided.
    if (m->toolchain_usable && !(m->toolchain_update_available && !m->toolchain_update_skipped)) return true;
    // Also true when an install could be started now, by download or from a chosen zip, so true
    // does not mean that the tools are ready.
    return m->toolchain_auto_download || m->toolchain_zip_path[0];
}

// ---- Poll ----

void launcher_model_poll_prepare_disc(LauncherModel *m) {
    if (!m) return;
    // Advances once per poll, with or without a job, and wraps after about fifty calls.
    m->job_anim_phase += 0.02f;
    if (m->job_anim_phase > 1.0f) m->job_anim_phase = 0.0f;

    int kind = 0, result = 0;
    char output[LODREN_LAUNCHER_PATH_BYTES], error[LAUNCHER_NOTICE_BYTES];
    {
        // The outcome is copied out under the lock and handled after its release. The handling may
        // start the next job, and fill_job takes the same non-recursive mutex, so holding it
        // further would deadlock.
        std::unique_lock<std::mutex> hold(g_prep_lock());
        // No job, or one that belongs to another model.
        if (g_prep_job.model != m) return;
        if (g_prep_job.progress_updated) {
            if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
            if (g_prep_job.progress_text[0]) copy_utf8(m->setup_status_text, g_prep_job.progress_text);
            g_prep_job.progress_updated = 0;
        }
        // Checked after the progress above, so a last report is still taken over in the poll that
        // ends the job.
        if (!g_prep_job.done) return;
        kind = g_prep_job.kind;
        result = g_prep_job.result;
        // The host's path whole, or none: a cut one is no result.
        plat_path_copy(output, g_prep_job.output);
        copy_utf8(error, g_prep_job.error);
        // Frees the record before the outcome is handled, so a follow-up job can claim it.
        g_prep_job.model = nullptr;
    }
    // Cleared before the switch because start_job refuses while it is set, and the rebuild chained
    // to a disc preparation would not start.
    m->job_running = 0;
    m->job_progress = -1.0f;

    const bool needs_output = kind == kPrepare || kind == kRebuild || kind == kPgo || kind == kFmvTiming;
    // A rebuild that reports 1 but leaves output empty is a failure and shows the host's error or
    // "Rebuild failed."
    const bool ok = result && (!needs_output || output[0]);
    // Setting this sends the outcome through the shared failure handling after the switch.
    // Toolchain and import failures write their own texts instead, so they do not undo a BIOS
    // trial.
    const char *failure = nullptr;
    switch (kind) {
    case kPrepare:
        if (!ok) {
            failure = "Disc prepare failed.";
            break;
        }
        // The prepared image becomes the selected one, and a chained rebuild takes its input from
        // there.
        launcher_model_set_rom(m, output);
        m->setup_error_text[0] = '\0';
        // A BIOS trial is left open while the rebuild runs: build_succeeded keeps the new BIOS,
        // and a failed build restores the old one.
        if (m->rebuild_after_generate && m->rebuild) {
            copy_utf8(m->setup_status_text, text_or(m->generate_done_text, "Sources ready — starting build…"));
            launcher_model_begin_rebuild_locked(m);
        } else {
            // No build follows, so the trial is settled at this point.
            settle_trial(m);
            m->return_to_wizard = 0;
            m->setup_generated = 1;
            copy_utf8(m->setup_status_text, text_or(m->generate_done_text, "Disc ready."));
        }
        break;
    case kRebuild:
        if (ok)
            build_succeeded(m, output, text_or(m->rebuild_exit_text, "Build complete."),
                            "Build complete — restarting…");
        else failure = "Rebuild failed.";
        break;
    case kPgo:
        if (ok)
            build_succeeded(m, output, text_or(m->pgo_exit_text, "FMV optimize complete."),
                            "FMV optimize complete — restarting…");
        else failure = "FMV optimize failed.";
        break;
    case kFmvTiming:
        if (ok)
            build_succeeded(m, output, text_or(m->fmv_timing_done_text, "FMV timing applied."),
                            "FMV timing applied — restarting…");
        else failure = "FMV timing apply failed.";
        break;
    case kToolchain:
        m->job_title[0] = '\0';
        if (ok) {
            m->toolchain_usable = 1;
            // Both flags go together, so a later update is offered afresh and not treated as
            // already skipped.
            m->toolchain_update_available = m->toolchain_update_skipped = 0;
            m->wizard_step = 1;
            m->setup_error_text[0] = '\0';
            copy_utf8(m->setup_status_text, "Build tools ready — continue with BIOS and disc.");
        } else {
            m->setup_status_text[0] = '\0';
            copy_utf8(m->setup_error_text, text_or(error, "Toolchain install failed."));
        }
        break;
    case kBiosPrepare:
        m->job_title[0] = '\0';
        if (ok) {
            settle_trial(m);
            launcher_model_refresh_bios_status(m);
            m->setup_error_text[0] = '\0';
            copy_utf8(m->setup_status_text, text_or(m->bios_prepare_done_text, "BIOS ready."));
        } else {
            failure = "BIOS prepare failed.";
        }
        break;
    case kImport:
        m->job_title[0] = m->setup_status_text[0] = '\0';
        copy_utf8(m->mod_import_status, ok ? "Content imported. Changes apply on PLAY."
                                           : text_or(error, "Content import failed; previous selection retained."));
        break;
    default:
        break;
    }
    if (failure) {
        // The trial is undone before the error text is written, so the message set below is the
        // one that remains.
        undo_trial(m);
        m->setup_status_text[0] = '\0';
        copy_utf8(m->setup_error_text, text_or(error, failure));
    }
    // A BIOS preparation returns to the wizard on success as well as on failure. Other successful
    // jobs do not reopen it, and a chained rebuild keeps return_to_wizard for its own end.
    if (kind == kBiosPrepare || failure) {
        if (m->return_to_wizard || m->setup_sources_missing) reopen_wizard_at(m, 1);
        m->return_to_wizard = 0;
    }
}

// ---- BIOS follow-up ----

void lm_bios_follow_up(LauncherModel *m) {
    if (!m || m->job_running) return;
    // The BIOS is prepared on its own, with or without the regeneration host.
    const bool prepare = m->bios_prepare && m->settings.bios_path[0];
    // Nothing on this machine can build the chosen BIOS in, so a trial goes back to the previous
    // one.
    if (!m->codegen_host_present && !prepare) {
        undo_trial(m);
        m->return_to_wizard = 0;
        return;
    }
    m->wizard_open = 0;
    m->bios_confirm_open = 0;
    m->bios_play_prompt_open = 0;
    // This route needs neither toolchain nor disc, so it is taken before either is checked.
    if (prepare) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->toolchain_offered) {
        if (m->toolchain_ready && m->toolchain_ready()) m->toolchain_usable = 1;
        if (!m->toolchain_usable) {
            // Returning to the toolchain step leaves a trial open, so it can go on once the tools
            // are installed; with no wizard to return to it is undone below.
            if (m->return_to_wizard || m->setup_sources_missing) {
                reopen_wizard_at(m, 0);
                m->return_to_wizard = 0;
            } else if (!m->wizard_open) {
                undo_trial(m);
            }
            return;
        }
    }
    if (m->media_selected && m->media_path[0] && has_disc_operation(m)) {
        lm_persist_setup_sidecars(m);
        const std::string input = m->media_path;
        start_job(m, kPrepare, input.c_str(), "", busy_text(m, kPrepare));
        return;
    }
    // Regeneration needs an image and an operation to run on it. Without them the BIOS choice is
    // taken back and the wizard opens on the step where a disc is picked.
    undo_trial(m);
    reopen_wizard_at(m, 1);
    m->return_to_wizard = 0;
}

void launcher_model_bios_play_generate(LauncherModel *m) { lm_bios_follow_up(m); }

// An empty BIOS path stands for OpenBIOS, which needs no regeneration.
bool launcher_model_setup_needs_bios_regen(const LauncherModel *m) {
    return m && m->codegen_host_present && m->uses_bios && m->settings.bios_path[0] && m->bios_needs_build;
}

// Null means either that no regeneration is needed or that nothing stands in its way;
// launcher_model_can_start_bios_regen asks both questions to tell them apart.
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m) {
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // A BIOS prepared on its own needs no disc, so the disc conditions below do not apply.
    if (m->bios_prepare) return nullptr;
    if (!has_disc_operation(m)) return "Generate is unavailable (project/SDK not found)";
    if (!media_measured(m)) return "Select a disc image first";
    if (set_incomplete(m)) return "Locate every disc of the set first";
    if (disc_media(m) && (m->disc_verdict == 0 || m->disc_verdict == 3)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel *m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel *m) {
    if (!launcher_model_can_start_bios_regen(m)) return;
    // Noted before lm_bios_follow_up closes the wizard, so the poll knows to reopen it when the
    // job ends.
    if (m->wizard_open) m->return_to_wizard = 1;
    lm_bios_follow_up(m);
}

bool launcher_model_setup_media_confirm_only(const LauncherModel *m) {
    return m && m->codegen_host_present && !m->setup_sources_missing && has_disc_operation(m);
}

bool launcher_model_bios_prepare_available(const LauncherModel *m) { return m && m->bios_prepare; }
// This and the two texts below accept a null model and then give the built-in wording.
const char *launcher_model_bios_prepare_title(const LauncherModel *m) {
    return text_or(m ? m->bios_prepare_title : nullptr, "Prepare this BIOS");
}
const char *launcher_model_bios_prepare_note(const LauncherModel *m) {
    return text_or(m ? m->bios_prepare_note : nullptr,
                   "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                   "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}
const char *launcher_model_bios_prepare_button(const LauncherModel *m) {
    return text_or(m ? m->bios_prepare_button : nullptr, "Prepare BIOS");
}

// ---- Setup gates ----

bool launcher_model_can_finish_setup(const LauncherModel *m) {
    // While a job runs the selection and BIOS may still change, so setup cannot finish.
    if (!m || m->job_running || !m->media_selected || !m->media_path[0]) return false;
    if (m->uses_bios && !m->bios_usable) return false;
    if (set_incomplete(m)) return false;
    // Missing sources must have been generated successfully first; the flag is set by a completed
    // preparation or build.
    if (m->setup_sources_missing && !m->setup_generated) return false;
    if (disc_media(m)) {
        if (m->disc_verdict == 0 || m->disc_verdict == 3) return false;
        // Where netplay is offered, a disc that does not suit it also holds setup back.
        if (m->netplay_available && !m->disc_netplay_ok) return false;
    }
    return true;
}

void launcher_model_finish_setup(LauncherModel *m) {
    if (!launcher_model_can_finish_setup(m)) return;
    std::vector<LauncherSidecarFailure> failures = lm_persist_setup_sidecars(m);
    // What the BIOS card already says is not said again.
    std::erase_if(failures, [m](const LauncherSidecarFailure &failure) {
        return failure.name == "bios.cfg" &&
               launcher_file_notice_says(m, LAUNCHER_FILE_BIOS, failure.path, failure.reason);
    });
    // The notice as it stood before this attempt, kept to compare with the new one. If rom.cfg
    // cannot be written, the first try changes the notice and the wizard stays; a second try gives
    // the same notice and the wizard closes.
    const std::string shown = launcher_file_notice(m, LAUNCHER_FILE_SETUP);
    if (failures.empty()) {
        launcher_file_notice_note(m, LAUNCHER_FILE_SETUP, "", "");
    } else {
        // One failure is shown at a time, the first in the list.
        launcher_file_notice_note(m, LAUNCHER_FILE_SETUP, failures[0].path, failures[0].reason);
        // The wizard stays to say so once; finishing again goes on with the choice unsaved.
        if (shown != launcher_file_notice(m, LAUNCHER_FILE_SETUP)) return;
    }
    m->wizard_open = 0;
    m->setup_status_text[0] = m->setup_error_text[0] = '\0';
}

// ---- Remembered paths ----

std::vector<LauncherSidecarFailure> lm_persist_setup_sidecars(LauncherModel *m) {
    std::vector<LauncherSidecarFailure> failures;
    if (!m) return failures;
    const std::string media = m->media_path;
    // A game that uses no BIOS gives an empty value here, which removes any bios.cfg.
    const std::string bios = m->uses_bios ? std::string(m->settings.bios_path) : std::string();
    std::string disc = media;
    const bool disc_set = m->disc_count >= 2;
    // For a set, disc.cfg lists the paths in disc order, one per line: "/g/1.cue" and "/g/2.cue"
    // become "/g/1.cue\n/g/2.cue". With no disc ready it holds the current medium.
    if (disc_set && launcher_model_discs_ready_count(m) >= 1) {
        std::string joined;
        for (int i = 0; i < m->disc_count; ++i) {
            if (i) joined += '\n';
            joined += launcher_model_disc_path(m, i);
        }
        disc = joined;
    }
    // A host that keeps these paths itself gets no files, but the callbacks below still run.
    if (!m->host_persists_setup) {
        // The executable's folder first: what it cannot take is not written beside it elsewhere either.
        const std::string exe_dir = plat_exe_dir();
        std::vector<std::string> dirs = {exe_dir, std::string()};
        if (m->built_output_path[0]) {
            const std::string folder = std::filesystem::path(m->built_output_path).parent_path().string();
            // A bare file name has no parent folder, so the current folder is named explicitly.
            dirs.push_back(folder.empty() ? std::string(".") : folder);
        }
        for (const std::string &dir : dirs) {
            const std::pair<const char *, const std::string *> files[] = {
                {"rom.cfg", &media}, {"disc.cfg", &disc}, {"bios.cfg", &bios}};
            for (const auto &file : files) {
                const char *name = file.first;
                const std::string *value = file.second;
                // No disc in view is no choice (a disc is never cleared, only
                // replaced): the one remembered stays. An empty BIOS is OpenBIOS chosen.
                if (value->empty() && std::strcmp(name, "bios.cfg") != 0) continue;
                // Matched by file name, so one refused file does not hold back the others: if
                // rom.cfg fails beside the executable, its copies are skipped while disc.cfg is
                // still written everywhere.
                const bool failed_there = std::any_of(failures.begin(), failures.end(),
                                                      [&](const LauncherSidecarFailure &f) { return f.name == name; });
                if (failed_there) continue;
                std::string path;
                std::string reason = write_sidecar_in_dir(dir, name, value, &path);
                // Only the executable's folder is read by the next start; the others are copies.
                if (!reason.empty() && dir == exe_dir) failures.push_back({name, path, std::move(reason)});
            }
        }
    }
    if (disc_set && m->persist_setup_discs) {
        // The strings must outlive the callback, because paths holds pointers into them.
        std::string slots[8];
        const char *paths[8];
        // The arrays have room for eight discs; any beyond that are not passed on.
        const int count = m->disc_count < 8 ? m->disc_count : 8;
        for (int i = 0; i < count; ++i) {
            slots[i] = launcher_model_disc_path(m, i);
            paths[i] = slots[i].c_str();
        }
        m->persist_setup_discs(m->persist_setup_user, paths, count, bios.c_str());
    } else if (m->persist_setup) {
        m->persist_setup(m->persist_setup_user, media.c_str(), bios.c_str());
    }
    return failures;
}

void lm_persist_cart_rom(LauncherModel *m) {
    if (!m || !m->media_path[0]) return;
    // Opened without a size limit just to see that the file can be read; an image that cannot be
    // opened is not remembered.
    std::FILE *probe = psx::open_bounded_file(m->media_path, SIZE_MAX);
    if (!probe) return;
    std::fclose(probe);
    // If the build knows any checksum or known dump, the image must have been recognised (verdict
    // 1) to be remembered; without such data any readable image will do.
    const bool fingerprint = m->build_rom_crc32_valid || m->build_rom_sha256_count > 0 ||
                             m->build_rom_sha1_count > 0 || m->known_dump_count > 0;
    if (fingerprint && m->media_verdict != 1) return;
    std::error_code ec;
    // Made absolute so that the remembered path still works when the launcher starts from another
    // folder. The error_code form reports failure without throwing.
    std::string absolute = std::filesystem::absolute(m->media_path, ec).string();
    // As given when its absolute form could not be used whole.
    if (ec || !launcher_path_problem(absolute.c_str()).empty()) absolute = m->media_path;
    const char *name = text_or(m->rom_sidecar_name, "rom.cfg");
    // A name with a separator or colon is already a location and is written once, as given. A
    // plain "rom.cfg" goes to the working folder and beside the executable.
    const bool as_given = std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':');
    std::string path;
    write_sidecar_in_dir(std::string(), name, &absolute, &path);
    if (!as_given) write_sidecar_in_dir(plat_exe_dir(), name, &absolute, &path);
}
