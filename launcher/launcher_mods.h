// What the launcher asks of the game's mod table: the commit before the game
// starts, its background job, and the content preparation some tables offer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "lodren_launcher.h"

// Commits the mods for a netplay match on `disc_path`: 1 done, 0 refused
// (the table's error slot says why), -1 when the table (may be null) offers
// no netplay commit.
int launcher_mods_commit_netplay(const LodrenLauncherCModProvider *mods, const char *disc_path);

struct LauncherModel;
// Commits the model's mod selection and re-checks the BIOS before the game
// resumes or starts; false with the reason in `mod_import_status`.
bool mod_commit_launch(LauncherModel *model);
// The mod table's error text, or "The mod operation failed.", as the status.
void mod_note_error(LauncherModel *model);

using LauncherModCommitFn = int32_t (*)(void *user, const char *disc_path);
using LauncherModErrorFn = const char *(*)(void *user);
using LauncherModCommitAsyncFn = int32_t (*)(void *user, const char *disc_path, LodrenLauncherModReportFn report,
                                             void *context);

// One commit of the mod table on its own thread. The worker writes
// `succeeded` and `error_text` before it sets `done` (release); the owner
// reads them only after seeing `done` (acquire) and joining.
struct LauncherModCommitJob {
    std::thread worker;
    std::atomic<bool> done{false};
    std::atomic<bool> canceled{false};
    std::mutex mutex;
    float progress = -1.0f;  // under `mutex`; below 0: unknown
    char progress_text[1024] = {};
    bool active = false, start_requested = false, succeeded = false;
    LauncherModCommitFn commit = nullptr;
    LauncherModCommitAsyncFn commit_async = nullptr;
    LauncherModErrorFn error = nullptr;
    void *user = nullptr;
    std::string disc_path;
    char error_text[1024] = {};
    char notice[1024] = {};
    bool quit_pending = false, launch_after = false;

    // False without a commit or while a job is active.
    bool queue(LauncherModCommitFn commit_fn, LauncherModErrorFn error_fn, void *user_data, const char *path,
               LauncherModCommitAsyncFn async_fn);
    void start();
    // The progress callback of an asynchronous commit: 0 once canceled.
    static int32_t report(void *job, float fraction, const char *text);
    void run();
};

// Content a mod table prepares before launch, observed by content key and
// revision.
struct LauncherModPreparation {
    LauncherModCommitJob job;
    const LodrenLauncherCModProvider *provider = nullptr;
    std::string key;
    uint64_t revision = 0;
    bool observing = false, asynchronous = false, failed = false;
    char error_text[1024] = {};

    bool read_revision(const LodrenLauncherCModProvider *mods, uint64_t *out);
    bool observe(const LodrenLauncherCModProvider *mods, const char *content_key, uint64_t content_revision);
    // 1 ready, 2 a background commit was queued, 3 failed or refused.
    int request(const LodrenLauncherCModProvider *mods, const char *content_key, bool async);
};

// The frame loop's launch commit while it runs (only with a mod table that
// commits in the background); null otherwise.
extern LauncherModPreparation *s_launch_commit;
