// Savestate slots and requests. Twelve regular slots (0-11) and the quick
// slot (12) are files in a per-BIOS folder, named by the game's entry PC and
// the disc and content scopes, each with a thumbnail beside it. A save or load
// is only filed where it is asked for and carried out by savestate_poll at the
// guest's safe point, where a resume address can be chosen. Main thread only.
#pragma once

#include <cstddef>
#include <string>

#include "cpu_state.h"
#include "psx_types.h"

inline constexpr int SAVESTATE_SLOT_COUNT = 12;
inline constexpr int SAVESTATE_QUICK_SLOT = 12;
inline constexpr int SAVESTATE_THUMB_W = 128;
inline constexpr int SAVESTATE_THUMB_H = 96;
inline constexpr u32 SAVESTATE_THUMB_MAGIC = 0x48545350u;  // "PSTH"
inline constexpr size_t SAVESTATE_THUMB_BYTES = 12 + size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H * 4;

// Configuration and scopes. A root that cannot be used whole (below) is
// refused by name: nothing is made under it and no slot has a path.
void savestate_configure(const char *root, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum);
// Why the slot files cannot be kept under `root` with their whole paths
// ("longer than 4,095 bytes", "its savestates would have paths longer than
// 4,095 bytes", ...); empty when they can.
std::string savestate_root_problem(const char *root);
// The state files in `root` and in every folder directly below it (one per
// BIOS) are files the program keeps, whether or not this run configures
// savestates: no debug output may replace them.
void savestate_claim_kept(const char *root);
void savestate_set_disc_scope(int disc);
int savestate_set_content_scope(const char *text);
const char *savestate_dir();
const char *savestate_root_dir();
const char *savestate_bios_token();
u32 savestate_openbios_wordsum();
void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc);
// Forgets configuration, scopes and requests (session end, tests).
void savestate_reset();

// Creates every folder along the path; existing folders are fine.
void ensure_dir(const char *path);

// Slot queries: 0 when unconfigured, the content scope is invalid or slot > 12.
// A path that does not fit the caller's buffer is no path: 0, buffer empty.
int savestate_slot_path(int slot, char *buf, size_t size);
// The slot's file with the extension ("pst", "thumb", ...), whole; false when there is none.
bool savestate_slot_file(int slot, const char *extension, std::string *path);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, s64 *time);
int savestate_read_slot(int slot, u8 **buf, size_t *len);
int savestate_write_slot(int slot, const u8 *data, size_t len);
int savestate_slot_compatible(int slot, char *reason, size_t size);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, u32 *pixels, int width, int height);

// Requests: 1 when filed, 0 when refused.
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const u8 *data, size_t len);
void savestate_set_title_blocked(int on);
int savestate_title_blocked();

// A request waits; the safe point then polls at every check.
extern u32 g_psx_savestate_pending;

struct SavestateStatus {
    u32 generation;
    u32 pending;
    u32 last_ok;
    u32 last_op;  // 1 load, 0 save
    s32 last_slot;
};
static_assert(sizeof(SavestateStatus) == 20);

int savestate_pending();
void savestate_get_status(SavestateStatus *status);
void savestate_status_json(char *buf, size_t size);
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
u32 savestate_last_save_pc();
// Why the last save or load that finished failed, in a few words that follow
// the slot's name on screen ("is a folder"); empty after a success or when no
// cause is known. Read it at the failure's notification.
const char *savestate_last_failure_cause();

// Resume address: the first usable candidate, 0 when none.
u32 savestate_resolve_resume_pc(const CPUState *cpu, u32 hint);
// 1 for an address a load may resume at: dispatchable, code that can run in
// this build, and none of the exception vectors.
int savestate_resume_pc_ok(u32 pc);

// Carries out pending requests; a successful load restarts the guest at the
// restored PC from the scheduler and does not return.
void savestate_poll(CPUState *cpu, u32 hint);
// Registers the poll with the core's safe point for this CPU context.
void savestate_attach_core_hooks(CPUState *cpu);

// What the user sees of savestates; empty entries show nothing.
struct SavestateFrontend {
    void (*on_refused)(int op, int slot, const char *text);  // op 0 save, 1 load
    void (*on_notify)(int op, int slot, int ok);
    void (*on_loaded)();
};
void savestate_set_frontend(const SavestateFrontend *frontend);
const SavestateFrontend &savestate_frontend();
