// Save and load requests, their refusals, the resume-address choice and the
// poll that carries them out at the guest's safe point.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "func_override.h"
#include "gpu_services.h"
#include "host_time.h"
#include "mod_runtime_gates.h"
#include "mod_snapshot.h"
#include "netplay.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "savestate.h"
#include "savestate_internal.h"
#include "scheduler.h"

// Takes save and load requests, holds at most one of each in file-scope variables, and carries
// them out later from savestate_poll. A request passes the checks in file_request or
// savestate_request_load_blob_protocol, which set a pending slot and g_psx_savestate_pending, the
// flag the core reads through its hook. The poll first waits for host and mod code to be out of
// the way, then runs poll_save and, once that allows it, poll_load. Results come back three ways:
// the frontend callbacks, the one-shot failed and completed flags, and the status counters. This
// state is shared without a lock, so requests, polls and status reads must not overlap.
u32 g_psx_savestate_pending = 0;

namespace {

// Longest time a save waits for a safe resume address, counted from the first poll_save that finds
// none. Loads have no such limit.
constexpr double DEFER_LIMIT_MS = 2000.0;
// 64 MiB, or 67108864 bytes. It bounds both a state handed over in memory and the HD texture
// record read back after a slot load.
constexpr size_t BLOB_MAX = 64u << 20;
constexpr const char *TEXT_SCOPE = "Save states require a verified content plan";
constexpr const char *TEXT_TITLE = "Save states are unavailable in this game mode";
constexpr const char *TEXT_NETPLAY = "Save states are unavailable in this netplay mode";

// Slot waiting to be saved, -1 for none. Slot 0 is a real slot, so tests must use >= 0 and not
// plain truth.
s32 s_save_pending = -1;
s32 s_savestate_requests_load_pending = -1;
// Owned copy made with malloc. Being non-null is also the signal to poll_load that the state comes
// from memory and not from a slot file.
u8 *s_load_blob = nullptr;
u64 s_load_blob_len = 0;
// Slot whose wait for a safe address has begun, -1 when no wait is running. It keeps the deferral
// message to one line for each request and marks s_save_defer_t0 as valid.
s32 s_save_defer_slot = -1;
double s_save_defer_t0 = 0;
u32 s_last_save_pc = 0;
// One-shot results: the matching savestate_take_ function returns the flag and clears it. Filing a
// new request clears the flags of its own kind, so an old outcome is not taken for the new one.
u32 s_save_failed = 0, s_load_failed = 0, s_load_completed = 0;
u32 s_savestate_requests_title_blocked = 0;
// Goes up by one at the end of an attempt, good or bad, so a caller can detect a finished attempt
// by comparing two readings.
u32 s_status_generation = 0;
u32 s_status_last_ok = 0;
u32 s_status_last_load = 0;
s32 s_status_last_slot = -1;
u32 s_status_polls = 0;
// Points at string literals and is never freed. savestate_status_json shows it only while a
// request is pending.
const char *s_status_wait = "";
// Why the last attempt failed, as the screen says it after the slot's name.
char s_failure_cause[48] = {};
// Held by value with its callbacks possibly null, which is why refused, notify and poll_load test
// each callback before the call.
SavestateFrontend s_savestate_requests_frontend{};
CPUState *s_savestate_requests_cpu = nullptr;

double now_ms() { return double(psx_host_mono_ms()); }

void note_request_failure(const char *cause) {
    std::snprintf(s_failure_cause, sizeof s_failure_cause, "%s", cause ? cause : "");
}

double timer_ms() {
    const u64 f = psx_host_perf_frequency();
    return f ? double(psx_host_perf_counter()) * 1000.0 / double(f) : 0.0;
}

void refused(int op, int slot, const char *text) {
    if (s_savestate_requests_frontend.on_refused) s_savestate_requests_frontend.on_refused(op, slot, text);
}

void notify(int op, int slot, int ok) {
    if (s_savestate_requests_frontend.on_notify) s_savestate_requests_frontend.on_notify(op, slot, ok);
}

// Frees and forgets the copy. Calling it with no blob is harmless since free accepts null, and the
// null pointer left behind sends the next load to its slot file.
void drop_blob() {
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// Checks 2-6 of filing a request; 1 when the request may go on.
int common_checks(int op, int slot, bool blob) {
    // The first reason that applies wins, so one request yields one refusal text.
    const char *text = nullptr;
    if (!savestate_content_scope_valid()) text = TEXT_SCOPE;
    else if (s_savestate_requests_title_blocked) text = TEXT_TITLE;
    else if (!psx_mod_netplay_savestates_supported()) text = TEXT_NETPLAY;
    if (text) {
        std::fprintf(stderr, "savestate: %s\n", text);
        refused(op, slot, text);
        return 0;
    }
    if (!savestate_configured()) {
        // A blob load that comes before configuration is reported on stderr alone; a slot request
        // also tells the frontend.
        if (blob) {
            std::fprintf(stderr, "savestate: load_blob — not configured\n");
            return 0;
        }
        std::fprintf(stderr, "savestate: not configured\n");
        refused(op, slot, "Save states are not available yet");
        return 0;
    }
    return 1;
}

// Shared by the four slot requests, with op 0 for a save and 1 for a load. Returning 1 means the
// request was filed, not that it succeeded. A second request of the same kind filed before the
// poll replaces the slot of the first.
int file_request(int op, int slot, bool protocol) {
    // The protocol variants skip this test because they are the way requests are filed while
    // netplay is active.
    if (!protocol && psx_netplay_active()) {
        std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                                   : "savestate: netplay guest cannot save/load (host-only)\n");
        return 0;
    }
    if (!common_checks(op, slot, false)) return 0;
    if (slot < 0 || slot > SAVESTATE_QUICK_SLOT) return 0;
    if (const char *why = savestate_root_refusal(); *why) {
        std::fprintf(stderr, "savestate: slot %d has no file: the savestate folder was refused: %s\n", slot, why);
        refused(op, slot, "Save states have no folder this session");
        return 0;
    }
    // Applies to loads alone, because a load ends in psx_scheduler_resume_at. A save can still be
    // filed without the HLE scheduler.
    if (op == 1 && !psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                             "load states.\n");
        refused(op, slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    if (op == 0) {
        s_save_pending = slot;
        s_save_failed = 0;
        s_last_save_pc = 0;
        // Forgets the wait of an earlier request, so the new one gets its full 2000 ms even when
        // it names the same slot.
        s_save_defer_slot = -1;
        s_status_last_load = 0;
    } else {
        s_savestate_requests_load_pending = slot;
        s_load_failed = 0;
        s_load_completed = 0;
        s_status_last_load = 1;
    }
    s_status_wait = "boundary";
    s_status_polls = 0;
    s_status_last_slot = slot;
    g_psx_savestate_pending = 1;
    return 1;
}

// A save never takes a resume address that a load would refuse.
bool resume_candidate_ok(u32 pc) {
    // Masking the top bit refuses both 0 and 0x80000000. The low two bits must be clear because
    // MIPS instructions are word aligned, so 0x80010002 fails. 0x80000080 and 0xBFC00180 are the
    // exception vectors, which are not places where the game itself can resume.
    return (pc & 0x7FFFFFFFu) != 0 && !(pc & 3u) && pc != 0x80000080u && pc != 0xBFC00180u && psx_is_dispatchable(pc) &&
           psx_resume_address_runnable(pc);
}

// Records the outcome of a written state for the screen, the one-shot flags and the status, then
// tells the frontend. The generation goes up before the notice, so a callback that reads the
// status already sees this attempt.
void finish_save(int slot, u32 pc, const char *path, int ok) {
    note_request_failure(ok ? nullptr : boot_state_last_failure());
    if (ok) {
        s_last_save_pc = pc;
        s_save_failed = 0;
        // A thumbnail that cannot be written does not fail the save.
        savestate_capture_thumb(slot);
        if (savestate_slots_usable()) {
            void *record = nullptr;
            size_t record_len = 0;
            // A service that is absent, fails or returns an empty record leads to the call with
            // null data, which deletes the side file. Otherwise the record of an older save would
            // stay beside the new state.
            const auto save = g_gpu_services.gpu_hd_textures_residency_save;
            if (save && save(&record, &record_len) && record && record_len)
                savestate_write_side_file(slot, "hdres", static_cast<const u8 *>(record), record_len);
            else savestate_write_side_file(slot, "hdres", nullptr, 0);
            std::free(record);
        }
        s_status_last_ok = 1;
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
        s_status_last_ok = 0;
    }
    g_psx_savestate_pending = 0;
    ++s_status_generation;
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
    notify(0, slot, ok);
}

// 1 when the poll may go on to a pending load.
bool poll_save(CPUState *cpu, u32 hint) {
    const int slot = s_save_pending;
    const u32 pc = savestate_resolve_resume_pc(cpu, hint);
    const int safe = psx_irq_resume_context_snapshot_safe_at(pc);
    const int site = psx_irq_resume_context_snapshot_site();
    const u32 cpu_pc = cpu ? cpu->pc : 0;
    // Compares physical addresses by dropping the segment bits: 0x80012340 and 0xA0012340 both
    // become 0x00012340 and count as the same place.
    const int match = cpu_pc != 0 && (cpu_pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu);
    // The address must be usable and safe, and must also be vouched for: either the CPU stands
    // there now, or the caller passed a hint. Without that, an address from the fallback list may
    // not belong to the current registers.
    if (!(pc != 0 && psx_is_dispatchable(pc) && safe && (match || hint != 0))) {
        const u32 ra = cpu ? cpu->gpr[31] : 0;
        const u32 compiled = psx_compiled_irq_resume_pc(), last = psx_last_irq_check_pc();
        const u32 sticky = psx_netplay_rb_sticky_bb_pc();
        // The first miss for a request starts the clock and prints the details; later misses stay
        // silent until the limit is reached.
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = now_ms();
            std::fprintf(stderr,
                         "savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                         "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                         slot, hint, cpu_pc, compiled, last, sticky, ra, safe, site);
        }
        // Returning false keeps the request pending and also holds back a waiting load, so the
        // save still comes first. The limit is looked at only when a poll arrives here, so the
        // failure can come later than 2000 ms.
        if (now_ms() - s_save_defer_t0 < DEFER_LIMIT_MS) return false;
        ++s_status_generation;
        s_save_pending = s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_save_failed = 1;
        g_psx_savestate_pending = 0;
        s_status_last_ok = 0;
        std::fprintf(stderr,
                     "savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X "
                     "last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     slot, hint, cpu_pc, compiled, last, sticky, ra, safe, site);
        note_request_failure("found no safe point to save");
        notify(0, slot, 0);
        return true;
    }
    // The request is consumed before the file is written, so a write that fails is reported once
    // and not tried again at the next poll.
    s_save_pending = s_save_defer_slot = -1;
    g_psx_savestate_pending = s_savestate_requests_load_pending >= 0 ? 1 : 0;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    std::string path;
    if (!savestate_slot_file(slot, "pst", &path)) {
        s_last_save_pc = 0;
        s_save_failed = 1;
        s_status_last_ok = 0;
        g_psx_savestate_pending = 0;
        ++s_status_generation;
        note_request_failure("has too long a path");
        notify(0, slot, 0);
        return true;
    }
    u32 bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    // The chosen address goes into a copy, so the state file resumes there while the running CPU
    // keeps its own pc.
    CPUState copy = *cpu;
    copy.pc = pc;
    finish_save(slot, pc, path.c_str(), boot_state_save(&copy, bios, entry, path.c_str()));
    return true;
}

void load_failed_common(int slot) {
    s_load_failed = 1;
    notify(1, slot, 0);
}

// The resume address a load refused, checked before anything was applied.
bool s_resume_refused = false;
u32 s_refused_pc = 0;

// Callback handed to the checked loads. It leaves the refused address in s_refused_pc, which lets
// poll_load tell this refusal from other failures.
int load_resume_pc_ok(u32 pc) {
    if (savestate_resume_pc_ok(pc)) return 1;
    s_resume_refused = true;
    s_refused_pc = pc;
    return 0;
}

// Takes a full copy of the machine, tries the state from memory or file, and then either puts the
// copy back or brings the timing, interrupt and CD-ROM parts in line with the restored state. The
// request is consumed before the attempt, so a bad state is tried once.
void poll_load(CPUState *cpu, u32 hint) {
    const u32 pc = savestate_resolve_resume_pc(cpu, hint);
    // Leaves the request untouched, so the load is tried again at the next poll.
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
    const int slot = s_savestate_requests_load_pending;
    s_savestate_requests_load_pending = -1;
    g_psx_savestate_pending = s_save_pending >= 0 ? 1 : 0;
    const double t0 = timer_ms();
    u32 bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    u8 *rollback = nullptr;
    size_t rollback_len = 0;
    // Without a way back the load is not attempted at all. The waiting blob is dropped with it, or
    // it would be picked up by a later slot load.
    if (!boot_state_save_buffer_raw(cpu, bios, entry, &rollback, &rollback_len)) {
        drop_blob();
        s_load_failed = 1;
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
        note_request_failure("needs more memory");
        notify(1, slot, 0);
        ++s_status_generation;
        g_psx_savestate_pending = 0;
        s_status_last_ok = 0;
        return;
    }
    const bool blob = s_load_blob != nullptr;
    // Cleared for this attempt, since a refusal left from an earlier load would suppress the
    // rollback below.
    s_resume_refused = false;
    int ok;
    if (blob) {
        ok = boot_state_load_buffer_checked(s_load_blob, size_t(s_load_blob_len), bios, entry, cpu, load_resume_pc_ok);
        note_request_failure(ok ? nullptr : boot_state_last_failure());
        // Read before drop_blob sets the length to 0, as the failure message still needs it.
        const size_t len = size_t(s_load_blob_len);
        drop_blob();
        if (!ok && s_resume_refused)
            std::fprintf(stderr,
                         "savestate: LOAD FAILED blob — resume pc=0x%08X is not code this build can run; the game "
                         "goes on\n",
                         s_refused_pc);
        else if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", len, entry);
    } else {
        std::string path;
        if (!savestate_slot_file(slot, "pst", &path)) {
            ok = 0;
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
            note_request_failure("has too long a path");
        } else {
            ok = boot_state_load_checked(path.c_str(), bios, entry, cpu, load_resume_pc_ok);
            note_request_failure(ok ? nullptr : boot_state_last_failure());
            if (!ok && s_resume_refused)
                std::fprintf(stderr,
                             "savestate: LOAD FAILED slot %d — resume pc=0x%08X is not code this build can run "
                             "(%s); the game goes on\n",
                             slot, s_refused_pc, path.c_str());
            else if (!ok)
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path.c_str());
        }
    }
    if (!ok) {
        load_failed_common(slot);
        // The checked loads leave the machine as it was; put it back all the
        // same, unless the resume address refused the state before anything
        // was applied.
        if (!s_resume_refused) boot_state_load_buffer_quiet(rollback, rollback_len, bios, entry, cpu);
        std::free(rollback);
        ++s_status_generation;
        g_psx_savestate_pending = 0;
        s_status_last_ok = 0;
        return;
    }
    std::free(rollback);
    const double t_boot = timer_ms();
    // These steps need the restored machine in place, so they come after the load succeeded and
    // before the frontend or the scheduler goes on with it.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    ++s_status_generation;
    s_load_completed = 1;
    g_psx_savestate_pending = 0;
    s_status_last_ok = 1;
    if (s_savestate_requests_frontend.on_loaded) s_savestate_requests_frontend.on_loaded();
    // A blob has no slot of its own, its slot number being a mere placeholder, so no side file is
    // looked up for it. A record that cannot be restored is reported and the load still counts as
    // good.
    if (!blob && savestate_slots_usable()) {
        std::vector<u8> record;
        const auto load = g_gpu_services.gpu_hd_textures_residency_load;
        if (savestate_read_side_file(slot, "hdres", BLOB_MAX, &record) &&
            !(load && load(record.data(), record.size())))
            std::fprintf(stderr,
                         "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                         "resume on new uploads\n",
                         slot);
    }
    const double t_end = timer_ms();
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
                 cpu->pc, t_boot - t0, t_end - t_boot, t_end - t0, blob ? " [blob]" : "");
    notify(1, slot, 1);
    // Comes last, after the message and the notice. By now cpu->pc is the address from the loaded
    // state, not the one where the poll began.
    psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

int savestate_request_save(int slot) { return file_request(0, slot, false); }
int savestate_request_load(int slot) { return file_request(1, slot, false); }
int savestate_request_save_protocol(int slot) { return file_request(0, slot, true); }

int savestate_request_load_protocol(int slot) {
    // poll_load prefers a waiting blob to a slot file, so an older blob must go before this slot
    // is filed.
    drop_blob();
    return file_request(1, slot, true);
}

int savestate_request_load_blob_protocol(const u8 *data, size_t len) {
    if (!common_checks(1, -1, true)) return 0;
    if (!data || len < 1 || len > BLOB_MAX) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    // The new copy is made before the old blob is dropped, so running out of memory leaves an
    // earlier request as it was. The caller may release its data once this returns.
    u8 *copy = static_cast<u8 *>(std::malloc(len));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    std::memcpy(copy, data, len);
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = len;
    // A placeholder that marks a load as pending. The non-null blob decides the source, so slot 0
    // is not read, though 0 is the number shown in messages and notices.
    s_savestate_requests_load_pending = 0;
    s_load_failed = 0;
    s_load_completed = 0;
    g_psx_savestate_pending = 1;
    return 1;
}

// Drops what is waiting and sets the failed flag of each kind that was, so a caller polling
// savestate_take_save_failed or savestate_take_load_failed does not wait forever. The frontend
// gets no notice and the generation stays the same.
void savestate_cancel_requests() {
    if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
    if (s_savestate_requests_load_pending >= 0) s_load_failed = 1;
    drop_blob();
    s_save_pending = s_savestate_requests_load_pending = s_save_defer_slot = -1;
    s_last_save_pc = 0;
    g_psx_savestate_pending = 0;
}

void savestate_set_title_blocked(int on) {
    const bool was = s_savestate_requests_title_blocked != 0;
    s_savestate_requests_title_blocked = on ? 1 : 0;
    // Acts on the change from off to on, so repeated calls with the same value do nothing more.
    if (on && !was) savestate_cancel_requests();
}

int savestate_title_blocked() { return int(s_savestate_requests_title_blocked); }

int savestate_pending() { return s_save_pending >= 0 || s_savestate_requests_load_pending >= 0; }

void savestate_get_status(SavestateStatus *status) {
    if (!status) return;
    status->generation = s_status_generation;
    status->pending = g_psx_savestate_pending;
    status->last_ok = s_status_last_ok;
    status->last_op = s_status_last_load;
    status->last_slot = s_status_last_slot;
}

void savestate_status_json(char *buf, size_t size) {
    if (!buf || size == 0) return;
    // Writes the members without surrounding braces, for a caller that builds the object around
    // them. Text longer than the buffer is cut by snprintf.
    std::snprintf(buf, size,
                  "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,\"polls\":%u,"
                  "\"wait\":\"%s\"",
                  s_status_generation, int(g_psx_savestate_pending), int(s_status_last_ok),
                  s_status_last_load ? "load" : "save", s_status_last_slot, s_status_polls,
                  savestate_pending() ? s_status_wait : "");
}

int savestate_take_load_completed() {
    const int v = int(s_load_completed);
    s_load_completed = 0;
    return v;
}

int savestate_take_load_failed() {
    const int v = int(s_load_failed);
    s_load_failed = 0;
    return v;
}

int savestate_take_save_failed() {
    const int v = int(s_save_failed);
    s_save_failed = 0;
    return v;
}

u32 savestate_last_save_pc() { return s_last_save_pc; }

const char *savestate_last_failure_cause() { return s_failure_cause; }

u32 savestate_resolve_resume_pc(const CPUState *cpu, u32 hint) {
    // Best source first, and the first address that passes the checks is returned. If the snapshot
    // site is 0 and the hint is 0x80000080, both are passed over and cpu->pc is tried next. The
    // return address register is the last resort.
    const u32 candidates[] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0,
        hint,
        cpu ? cpu->pc : 0,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(),
        cpu ? cpu->gpr[31] : 0,
    };
    for (u32 pc : candidates)
        if (resume_candidate_ok(pc)) return pc;
    // 0 means that no source was usable; poll_save then treats the moment as unsafe.
    return 0;
}

int savestate_resume_pc_ok(u32 pc) {
    return pc != 0 && !(pc & 3u) && psx_is_dispatchable(pc) && psx_resume_address_runnable(pc) && pc != 0xBFC00180u &&
           pc != 0x80000000u && pc != 0x80000080u;
}

void savestate_poll(CPUState *cpu, u32 hint) {
    if (s_save_pending < 0 && s_savestate_requests_load_pending < 0) return;
    if (!cpu) return;
    // Counts polls that found a request waiting, including those turned away below, so a growing
    // number with a steady wait text shows what is holding it up.
    ++s_status_polls;
    if (psx_mod_function_entry_active()) {
        s_status_wait = "mod_callback";
        return;
    }
    if (!psx_mod_snapshot_ready()) {
        s_status_wait = "mod_snapshot";
        return;
    }
    // Host code is still in the middle of a call here, and its C++ stack is not part of a state,
    // so neither a save nor a load may cut in.
    if (psx_snapshot_host_call_depth() != 0 || func_override_active() || g_psx_guest_time_frozen) {
        s_status_wait = "host_continuation";
        return;
    }
    s_status_wait = "resume_pc";
    if (s_save_pending >= 0 && !poll_save(cpu, hint)) return;
    if (s_savestate_requests_load_pending >= 0) poll_load(cpu, hint);
}

void savestate_attach_core_hooks(CPUState *cpu) {
    // Borrowed, so the CPUState must outlive the hooks. The lambdas capture nothing and read this
    // pointer at each call, so attaching another CPU redirects them.
    s_savestate_requests_cpu = cpu;
    g_psx_hooks.savestate_pending = [] { return int(g_psx_savestate_pending); };
    g_psx_hooks.savestate_poll = [](u32 resume_pc) { savestate_poll(s_savestate_requests_cpu, resume_pc); };
    g_psx_hooks.mod_function_entry_active = psx_mod_function_entry_active;
}

// Copies the callbacks, so the caller's structure need not live on. Null removes them.
void savestate_set_frontend(const SavestateFrontend *frontend) { s_savestate_requests_frontend = frontend ? *frontend : SavestateFrontend{}; }
const SavestateFrontend &savestate_frontend() { return s_savestate_requests_frontend; }

void savestate_reset() {
    // Cancelling sets failed flags for waiting requests, so it has to come before the next line
    // clears them. The frontend and the attached hooks survive a reset.
    savestate_cancel_requests();
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_savestate_requests_title_blocked = 0;
    s_status_generation = s_status_last_ok = s_status_last_load = s_status_polls = 0;
    s_status_last_slot = -1;
    s_status_wait = "";
    note_request_failure(nullptr);
    savestate_reset_slots();
}
