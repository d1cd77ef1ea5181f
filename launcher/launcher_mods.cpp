// The launch commit of the mod selection, in place or on a worker thread.
#include "launcher_mods.h"

#include <cstdio>
#include <exception>

#include "launcher_model.h"
#include "plat_thread.h"

namespace {

// Fallback wording, so a failure that comes with no text of its own still shows a message.
const char kFailed[] = "The mod operation failed.";

// Null text clears the buffer, and text longer than size - 1 bytes is cut but still terminated.
void put(char *out, std::size_t size, const char *text) { std::snprintf(out, size, "%s", text ? text : ""); }

const char *or_failed(const char *text) { return text && *text ? text : kFailed; }

}  // namespace

LauncherModPreparation *s_launch_commit = nullptr;

// The result has three values: -1 when there is no netplay commit callback, 1 when it succeeds and
// 0 when it refuses.
int launcher_mods_commit_netplay(const LodrenLauncherCModProvider *mods, const char *disc_path) {
    if (!mods || !mods->commit_netplay) return -1;
    return mods->commit_netplay(mods->user_data, disc_path) ? 1 : 0;
}

void mod_note_error(LauncherModel *model) {
    if (!model) return;
    const LodrenLauncherCModProvider *mods = model->mod_provider;
    const char *text = mods && mods->error ? mods->error(mods->user_data) : nullptr;
    put(model->mod_import_status, sizeof model->mod_import_status, or_failed(text));
}

// True lets the launch go on, also for a null model. The mods commit first, against the patched
// ROM path if one is set and the chosen media otherwise; the BIOS is judged only after that.
// Either refusal leaves its reason in mod_import_status.
bool mod_commit_launch(LauncherModel *model) {
    if (!model) return true;
    const LodrenLauncherCModProvider *mods = model->mod_provider;
    if (mods && mods->commit && !mods->commit(mods->user_data, launcher_model_effective_rom_path(model))) {
        mod_note_error(model);
        return false;
    }
    // Without a verify or status callback, bios_usable is not consulted and the launch is not held
    // back.
    if (!model->uses_bios || (!model->bios_verify && !model->bios_status)) return true;
    launcher_model_refresh_bios_status(model);
    if (model->bios_usable) return true;
    put(model->mod_import_status, sizeof model->mod_import_status, model->bios_status_text);
    return false;
}

// Only records the request: start() has to be called afterwards to run it. A null commit function
// or a job still active is refused before any field changes.
bool LauncherModCommitJob::queue(LauncherModCommitFn commit_fn, LauncherModErrorFn error_fn, void *user_data,
                                 const char *path, LauncherModCommitAsyncFn async_fn) {
    if (!commit_fn || active) return false;
    try {
        // The job keeps its own copy because the worker may outlive the caller's string. Copying
        // can throw, so it comes before the job is marked active.
        disc_path = path ? path : "";
    } catch (const std::exception &e) {
        put(error_text, sizeof error_text, or_failed(e.what()));
        return false;
    }
    commit = commit_fn;
    error = error_fn;
    user = user_data;
    commit_async = async_fn;
    canceled.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        progress = -1.0f;
        progress_text[0] = '\0';
    }
    error_text[0] = '\0';
    succeeded = false;
    done.store(false);
    active = start_requested = true;
    return true;
}

// If no thread can be created, the job runs on the calling thread, so done is already set when
// this returns.
void LauncherModCommitJob::start() {
    start_requested = false;
    try {
        worker = std::thread([this] { run(); });
    } catch (const std::exception &failure) {
        plat_thread_say_not_started("the launcher's mod job", plat_thread_start_failure(failure),
                                    "it runs here, and the launcher waits for it");
        run();
    }
}

// Exceptions are caught here because one that escapes a thread function ends the process.
void LauncherModCommitJob::run() {
    try {
        const int32_t result = commit_async ? commit_async(user, disc_path.c_str(), &LauncherModCommitJob::report, this)
                                            : commit(user, disc_path.c_str());
        succeeded = result != 0;
        if (!succeeded) put(error_text, sizeof error_text, or_failed(error ? error(user) : nullptr));
    } catch (const std::exception &e) {
        succeeded = false;
        put(error_text, sizeof error_text, or_failed(e.what()));
    } catch (...) {
        succeeded = false;
        put(error_text, sizeof error_text, "The mod operation raised an exception.");
    }
    // Stored last, with release order: a reader that sees done through an acquire load also sees
    // the plain fields succeeded and error_text.
    done.store(true, std::memory_order_release);
}

// Called back by the commit as it advances; returning 0 tells it that the job was canceled.
int32_t LauncherModCommitJob::report(void *context, float fraction, const char *text) {
    auto *job = static_cast<LauncherModCommitJob *>(context);
    if (!job || job->canceled.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(job->mutex);
    // 0.25 is kept, while 1.5 or NaN becomes -1, the same value queue() sets before any report.
    job->progress = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;
    put(job->progress_text, sizeof job->progress_text, text);
    // Read again because a cancel may arrive while this waits for the lock.
    return job->canceled.load(std::memory_order_acquire) ? 0 : 1;
}

// A provider without a revision callback counts as revision 0, not as a failure. On an exception,
// failed is set and the caller's value is left as it was.
bool LauncherModPreparation::read_revision(const LodrenLauncherCModProvider *mods, uint64_t *out) {
    try {
        *out = mods && mods->revision ? mods->revision(mods->user_data) : 0;
        return true;
    } catch (const std::exception &e) {
        put(error_text, sizeof error_text, or_failed(e.what()));
    } catch (...) {
        put(error_text, sizeof error_text, "The mod preparation callback raised an exception.");
    }
    failed = true;
    return false;
}

bool LauncherModPreparation::observe(const LodrenLauncherCModProvider *mods, const char *content_key,
                                     uint64_t content_revision) {
    try {
        // Copied first, so if it throws, the provider, revision and flags keep their earlier
        // values.
        key = content_key ? content_key : "";
    } catch (const std::exception &e) {
        put(error_text, sizeof error_text, or_failed(e.what()));
        return false;
    }
    provider = mods;
    revision = content_revision;
    observing = true;
    failed = false;
    return true;
}

// Returns 1 when prepare answers 1, 2 when it answers 0 and a commit job was queued, and 3
// otherwise. A queued job still needs start(), and content_key becomes its disc path.
int LauncherModPreparation::request(const LodrenLauncherCModProvider *mods, const char *content_key, bool async) {
    error_text[0] = '\0';
    if (!mods || !mods->prepare) return 3;
    try {
        const int32_t result = mods->prepare(mods->user_data, content_key ? content_key : "");
        if (result == 1) return 1;
        if (result != 0) {
            put(error_text, sizeof error_text, or_failed(mods->error ? mods->error(mods->user_data) : nullptr));
            return 3;
        }
        asynchronous = async;
        if (!job.active && mods->commit &&
            job.queue(mods->commit, mods->error, mods->user_data, content_key, mods->commit_async))
            return 2;
        return 3;
    } catch (const std::exception &e) {
        put(error_text, sizeof error_text, or_failed(e.what()));
    } catch (...) {
        put(error_text, sizeof error_text, "The mod preparation callback raised an exception.");
    }
    // Reached only after an exception; an error code from prepare returns 3 without setting
    // failed.
    failed = true;
    return 3;
}
