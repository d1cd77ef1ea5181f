// The state around the machine as a tool drives and reads it: savestate
// requests and their status, whether a snapshot may be taken now, the
// runtime disc menu, the persistent game options, the commands and counters
// mods register, the resident asset packs, the text translation's reports
// and the guest card manager's trace ring.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "disc_tray.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "runtime_menu.h"

namespace {

// Answers the tool's state commands by calling the hooks a host has registered and turning their
// results into one JSON reply. debug_server_set_state_host installs the hooks; where a hook is
// absent, its command answers with a refusal or with zero, null or empty contents instead of
// calling it. debug_reply_head leaves the reply object open, so the commands using it append their
// members and the closing brace. The snapshot and menu commands ask the runtime directly. The card
// manager trace is kept here: the record function fills a ring that one command pages through and
// another clears.
constexpr int SAVESTATE_LAST_SLOT = 11;
// Sizes the three arrays in debug_cmd_mod_counters and caps the count the hook returns, so the two
// must change together.
constexpr int MOD_COUNTERS_MAX = 128;
// Counts the characters kept by plain_name, not those read; dropped quotes and control bytes do
// not use it up.
constexpr std::size_t MOD_NAME_CHARS = 94;
// Entries held before the oldest is overwritten. An entry's slot is its sequence number modulo
// this, so number 65536 lands in slot 0 over number 0.
constexpr u64 CARD_MGR_RING = 65536;
// A full entry takes up to about 800 characters.
constexpr std::size_t CARD_MGR_ENTRY_BYTES = 1024;
// Longest options text accepted; the buffer has one byte more for the terminator, 3072 in all.
constexpr std::size_t GAME_OPTIONS_CHARS = 3071;
constexpr int XLATE_BUFFER_BYTES = 1 << 20;

// A copy of the host's hooks, all null until one is set. Each command must test its hook before
// the call.
DebugStateHost s_state{};

// Recorded by nothing yet; allocated by the first record.
std::vector<DebugCardMgrEntry> s_card_mgr_trace;
// Number of the next entry and at once the count recorded since the last clear. It never wraps
// with the ring: the newest entry is this minus one.
u64 s_card_mgr_trace_seq = 0;

// Name i labels ram[i] of an entry, so the order here must follow the order in which the recorder
// fills that array. A name left out would be a null pointer handed to a %s.
const char *const kCardMgrRamNames[DEBUG_CARD_MGR_RAM_WORDS] = {
    "s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c", "s7264", "s74bc", "s7500", "s7504",
    "s7508", "s750c", "s7510", "s7514", "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};


// Quote and backslash escaped, a line feed as \n, other control bytes dropped.
std::string escape_mod_reply(const char *text) {
    // The size test runs before each input byte, so an escape pair is never split and the result
    // can reach 2046 characters. That is just enough for the 1024-byte reply buffer of
    // debug_cmd_mod_cmd: 1023 quotes become 2046 characters, the last one still passing the test
    // at 2044.
    std::string out;
    for (const char *c = text; *c && out.size() < 2045; ++c) {
        // As a signed char, a byte from 0x80 up would be negative and fall to the control byte
        // test below; unsigned, UTF-8 text passes through.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte >= 0x20) {
            out += *c;
        }
    }
    return out;
}

// Reduces a counter's name to text that needs no escaping inside quotes: quotes, backslashes and
// control bytes are left out. A null name gives an empty string.
std::string plain_name(const char *name) {
    std::string out;
    for (const char *c = name ? name : ""; *c && out.size() < MOD_NAME_CHARS; ++c)
        if (*c != '"' && *c != '\\' && static_cast<unsigned char>(*c) >= 0x20) out += *c;
    return out;
}

// Asks writer with a growing buffer (quadrupled after each refusal); the text,
// or empty after the last refusal.
template <typename Writer>
bool grow_until_fitted(std::size_t first, int attempts, std::vector<char> *buffer, Writer writer) {
    // Sizes run first, 4 x first, 16 x first and so on. 4096 with 6 attempts ends at 4 MiB; 65536
    // with 5 ends at 16 MiB.
    std::size_t size = first;
    for (int attempt = 0; attempt < attempts; ++attempt, size *= 4) {
        // Every attempt starts from a zeroed buffer, so nothing of a refused, shorter attempt
        // stays behind the new text. After the last refusal the buffer still holds that attempt's
        // bytes; callers must go by the return value.
        buffer->assign(size, '\0');
        if (writer(buffer->data(), size)) return true;
    }
    return false;
}

// Appends one entry as a JSON object without a separating comma, which the caller adds.
void send_card_mgr_entry(std::string *out, const DebugCardMgrEntry &e) {
    char text[CARD_MGR_ENTRY_BYTES];
    // snprintf returns the length the text needs, not what it stored, and at is used as the next
    // write position. CARD_MGR_ENTRY_BYTES must therefore stay above the longest possible entry.
    // Each RAM word adds 21 characters: comma, quoted five-letter name, colon and quoted address.
    // Longer names or more words need that sum done again.
    int at = std::snprintf(text, sizeof text,
                           "{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                           "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                           "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                           static_cast<unsigned long long>(e.seq), e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0,
                           e.a1, e.a2, e.a3, e.v0, e.t0, e.t1);
    for (int i = 0; i < DEBUG_CARD_MGR_RAM_WORDS; ++i)
        at += std::snprintf(text + at, sizeof text - at, ",\"%s\":\"0x%08X\"", kCardMgrRamNames[i], e.ram[i]);
    *out += text;
    *out += '}';
}

}  // namespace

// Copies the table, so the caller's struct may go away afterwards, but the functions it points to
// must stay valid. Null puts every hook back to absent.
void debug_server_set_state_host(const DebugStateHost *host) { s_state = host ? *host : DebugStateHost{}; }

// The reference stays the same object for the whole run; a later debug_server_set_state_host
// changes what is seen through it.
const DebugStateHost &debug_state_host() { return s_state; }

// Takes the caller's entry but not its number: seq is overwritten after the copy, because the
// trace command finds and checks entries by the number given here.
void debug_card_mgr_trace_record(const DebugCardMgrEntry &entry) {
    // The whole ring is allocated at once, so a run that records nothing spends no memory on it
    // and later records never move it.
    if (s_card_mgr_trace.empty()) s_card_mgr_trace.resize(CARD_MGR_RING);
    DebugCardMgrEntry &slot = s_card_mgr_trace[s_card_mgr_trace_seq % CARD_MGR_RING];
    slot = entry;
    slot.seq = s_card_mgr_trace_seq++;
}

void debug_cmd_savestate(int id, const char *request) {
    // The default of -1 makes an absent slot and a negative one the same error.
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0) return debug_reply_error(id, "missing slot");
    if (slot > SAVESTATE_LAST_SLOT) {
        char text[64];
        std::snprintf(text, sizeof text, "slot %d out of range (0..%d)", slot, SAVESTATE_LAST_SLOT);
        return debug_reply_error(id, text);
    }
    char op[16];
    if (!json_get_str(request, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
    const bool load = std::strcmp(op, "load") == 0;
    if (!load && std::strcmp(op, "save") != 0) return debug_reply_error(id, "op must be save|load");
    // The host's answer has three cases: negative for a refusal as netplay guest, 0 for any other
    // refusal, positive for a request taken. No hook counts as 0.
    const int filed = s_state.savestate_request ? s_state.savestate_request(load ? 1 : 0, slot) : 0;
    if (filed < 0) return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
    if (filed == 0)
        return debug_reply_error(
            id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
    // ok says that the host took the request, not that the state has been written or loaded. op
    // can be echoed unescaped because it is exactly save or load by now.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void debug_cmd_savestate_status(int id, const char *) {
    char status[256] = "";
    // The hook writes bare JSON members, without braces or a leading comma. The comma is added
    // below only if it wrote something, so an empty status still gives a well-formed object.
    if (s_state.savestate_status_json) s_state.savestate_status_json(status, sizeof status);
    debug_server_send_line((debug_reply_head(id) + (status[0] ? "," : "") + status + "}").c_str());
}

void debug_cmd_mod_cmd(int id, const char *request) {
    char name[64];
    if (!json_get_str(request, "name", name, sizeof name) || !name[0]) return debug_reply_error(id, "name required");
    // args is optional: the getter's result is not tested, and the zeroed buffer stands for an
    // empty argument string.
    std::vector<char> args(1024, '\0');
    json_get_str(request, "args", args.data(), args.size());
    char reply[1024] = "";
    // -1 is reserved for a name nobody knows, and an absent hook answers the same. Any other
    // result, negative ones included, goes back to the tool as the command's own.
    const int result = s_state.mod_run_command ? s_state.mod_run_command(name, args.data(), reply, sizeof reply) : -1;
    if (result == -1) return debug_reply_error(id, "unknown mod command");
    debug_server_send_line((debug_reply_head(id) + ",\"result\":" + std::to_string(result) + ",\"reply\":\"" +
                            escape_mod_reply(reply) + "\"}\n")
                               .c_str());
}

void debug_cmd_mod_counters(int id, const char *) {
    const char *names[MOD_COUNTERS_MAX] = {};
    u64 values[MOD_COUNTERS_MAX] = {}, last[MOD_COUNTERS_MAX] = {}, overflow = 0;
    // The returned count is not taken at its word: 200 is cut to 128 and a negative one becomes 0,
    // so the loop below stays inside the arrays. overflow is passed on as the hook set it.
    const int count = s_state.mod_counters
                          ? std::clamp(s_state.mod_counters(names, values, last, MOD_COUNTERS_MAX, &overflow), 0,
                                       MOD_COUNTERS_MAX)
                          : 0;
    std::string reply = debug_reply_head(id) + ",\"frame\":" + std::to_string(debug_server_frame()) + ",\"counters\":[";
    for (int i = 0; i < count; ++i)
        reply += std::string(i ? "," : "") + "{\"name\":\"" + plain_name(names[i]) +
                 "\",\"count\":" + std::to_string(values[i]) + ",\"last_frame\":" + std::to_string(last[i]) + "}";
    debug_server_send_line((reply + "],\"overflow\":" + std::to_string(overflow) + "}").c_str());
}

void debug_cmd_resident_status(int id, const char *) {
    std::vector<char> text;
    // The hook writes one complete JSON value and returns nonzero once it fitted; zero asks for a
    // larger buffer. Without a hook the reply carries an empty array.
    const bool fitted =
        s_state.resident_status_json
            ? grow_until_fitted(4096, 6, &text, [](char *b, std::size_t n) { return s_state.resident_status_json(b, n) != 0; })
            : (text.assign({'[', ']', '\0'}), true);
    if (!fitted) return debug_reply_error(id, "resident status too large");
    debug_server_send_line((debug_reply_head(id) + ",\"packs\":" + text.data() + "}").c_str());
}

void debug_cmd_resident_events(int id, const char *request) {
    const int count = json_get_int(request, "count", 4096);
    if (count <= 0) return debug_reply_error(id, "count must be positive");
    // A negative lower frame is raised to 0 before the cast, which would otherwise turn it into a
    // huge frame number.
    const u64 lo = static_cast<u64>(std::max(json_get_int(request, "frame_lo", 0), 0));
    const int hi_field = json_get_int(request, "frame_hi", -1);
    // An absent or negative frame_hi means no upper limit, expressed as the largest 64-bit value.
    const u64 hi = hi_field < 0 ? ~0ull : static_cast<u64>(hi_field);
    std::vector<char> text;
    const bool fitted =
        s_state.resident_events_json
            ? grow_until_fitted(65536, 5, &text,
                                [&](char *b, std::size_t n) {
                                    // Frame range and count are applied by the hook itself; here
                                    // only the size of its text matters.
                                    return s_state.resident_events_json(b, n, lo, hi, static_cast<u32>(count)) != 0;
                                })
            : (text.assign({'{', '}', '\0'}), true);
    if (!fitted) return debug_reply_error(id, "resident events too large");
    // The event object's members continue the reply.
    const char *members = text[0] == '{' ? text.data() + 1 : text.data();
    // The hook's opening brace has been skipped, and its closing brace ends the whole reply, so
    // none is added here. {"events":[]} continues as ,"events":[]} while an empty {} leaves just
    // the brace and gets no comma.
    debug_server_send_line((debug_reply_head(id) + (members[0] && members[0] != '}' ? "," : "") + members).c_str());
}

void debug_cmd_card_mgr_trace(int id, const char *request) {
    // Any count is accepted and pulled into 1..65536, as no more than one ring of entries can
    // exist.
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 256), 1, int(CARD_MGR_RING)));
    const bool newest_first = json_get_int(request, "newest", 0) != 0;
    const int before = json_get_int(request, "before", -1);
    const u64 total = s_card_mgr_trace_seq;
    // Smallest number still held. With 70000 recorded it is 4464; numbers below that have been
    // overwritten.
    const u64 oldest = total > CARD_MGR_RING ? total - CARD_MGR_RING : 0;
    u64 end = total;
    // before is exclusive: it ends the window just below that number, so a tool pages back by
    // passing the smallest seq it has received. A value below the oldest entry gives an empty
    // window, and one at or past the total is ignored.
    if (before >= 0 && static_cast<u64>(before) < total) end = std::max(static_cast<u64>(before), oldest);
    // The subtraction is limited to what is held, which keeps it from wrapping. With 70000
    // recorded, before 5000 and count 1000, end is 5000, only 536 entries remain, and start is
    // 4464.
    const u64 start = end - std::min(count, end - oldest);
    std::string reply = debug_reply_head(id) + ",\"total\":" + std::to_string(total) + ",\"oldest\":" + std::to_string(oldest) +
                        ",\"entries\":[";
    bool first = true;
    // newest turns round the order within the window, not the choice of entries. With nothing
    // recorded the window is empty and the unallocated vector is never indexed.
    for (u64 k = 0; k < end - start; ++k) {
        const u64 seq = newest_first ? end - 1 - k : start + k;
        const DebugCardMgrEntry &e = s_card_mgr_trace[seq % CARD_MGR_RING];
        // An entry is reported only under the number it was stored with; a slot holding another is
        // skipped, which is why commas follow first and not k.
        if (e.seq != seq) continue;
        if (!first) reply += ',';
        first = false;
        send_card_mgr_entry(&reply, e);
    }
    debug_server_send_line((reply + "]}").c_str());
}

void debug_cmd_card_mgr_clear(int id, const char *) {
    // Keeps the allocation and resets the contents. Numbering restarts at 0, so a before value
    // from an earlier page no longer refers to the same entry.
    std::fill(s_card_mgr_trace.begin(), s_card_mgr_trace.end(), DebugCardMgrEntry{});
    s_card_mgr_trace_seq = 0;
    debug_server_send_line((debug_reply_head(id) + "}").c_str());
}

void debug_cmd_rewind_status(int id, const char *) {
    // Zeros are the answer when no rewind hook is set.
    int enabled = 0, open = 0, blocked = 0, snaps = 0;
    if (s_state.rewind_status) s_state.rewind_status(&enabled, &open, &blocked, &snaps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%d}\n", id,
                          enabled ? "true" : "false", open ? "true" : "false", blocked ? "true" : "false", snaps);
}

void debug_cmd_netplay_status(int id, const char *) {
    DebugNetplayStatus n{};
    if (s_state.netplay_status) s_state.netplay_status(&n);
    // Whatever the hook left in these fixed arrays, they end in a zero byte before the escaping
    // below reads them as strings.
    n.architecture[sizeof n.architecture - 1] = n.stall[sizeof n.stall - 1] = '\0';
    char architecture[80], stall[160], line[768];
    json_escape_string(architecture, sizeof architecture, n.architecture);
    json_escape_string(stall, sizeof stall, n.stall);
    std::snprintf(line, sizeof line,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                  "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                  "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%llu,\"remote_hash\":%llu}",
                  id, n.active, n.host, n.rollback, architecture, n.max_players, n.players, n.tick, n.resolved_through,
                  stall, n.remote_lead, n.desync, n.desync_tick, static_cast<unsigned long long>(n.local_hash),
                  static_cast<unsigned long long>(n.remote_hash));
    debug_server_send_line(line);
}

void debug_cmd_snapshot_status(int id, const char *) {
    // Read into a local so that the hook tested is the hook called.
    const auto entry_active = g_psx_hooks.mod_function_entry_active;
    const int callback = entry_active ? entry_active() : 0;
    // The resume address is fetched once and used for both the pc member and the question whether
    // a snapshot may be taken there, so the two agree.
    const u32 pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%d,\"site\":%d,"
                          "\"pc\":\"0x%08X\",\"safe\":%s}",
                          id, callback ? "true" : "false", psx_snapshot_host_call_depth(),
                          psx_irq_resume_context_snapshot_site(), pc,
                          psx_irq_resume_context_snapshot_safe_at(pc) ? "true" : "false");
}

void debug_cmd_runtime_menu(int id, const char *request) {
    // An absent op leaves this empty, which acts like status: nothing is changed and the state is
    // reported.
    char op[32] = "";
    json_get_str(request, "op", op, sizeof op);
    const std::string action = op;
    bool ok = true;
    if (action == "open") {
        ok = psx_runtime_menu_open() != 0;
    } else if (action == "close") {
        psx_runtime_menu_close();
    } else if (action == "select") {
        ok = psx_runtime_menu_select_disc(json_get_int(request, "n", 0)) != 0;
    } else if (action == "insert") {
        ok = psx_runtime_menu_insert() != 0;
    } else if (action == "input") {
        // Neither input nor close reports a result, so ok stays true for them.
        psx_runtime_menu_input(json_get_int(request, "button", -1), 0);
    } else if (!action.empty() && action != "status") {
        // An unknown op is not answered with an error reply: ok turns false and the state members
        // still follow.
        ok = false;
    }
    const PsxDiscTrayLogEntry *ring = nullptr;
    // Read after the action, so the reply already shows what it caused. events counts all entries
    // ever logged while the ring holds the last few, hence the modulo; with no event yet
    // last_result is 0.
    const u64 events = psx_disc_tray_log(&ring);
    const int last_result = events && ring ? ring[(events - 1) % PSX_DISC_TRAY_LOG_ENTRIES].result : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                          "\"last_result\":%d}",
                          id, ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false",
                          psx_runtime_menu_selected_disc(), psx_disc_tray_mounted_disc(),
                          static_cast<unsigned long long>(events), last_result);
}

// A table cut to fit would be broken JSON: refused instead.
void debug_cmd_game_options(int id, const char *) {
    // Starts as null, which remains the answer when no hook is set; an empty text from the hook is
    // turned into null as well. The hook returns the length its table needs, and more than 3071 is
    // refused.
    char text[GAME_OPTIONS_CHARS + 1] = "null";
    if (s_state.game_options_json &&
        static_cast<std::size_t>(std::max(s_state.game_options_json(text, sizeof text), 0)) > GAME_OPTIONS_CHARS)
        return debug_reply_error(id, "game options too large");
    if (!text[0]) std::snprintf(text, sizeof text, "null");
    debug_server_send_line((debug_reply_head(id) + ",\"go\":" + text + "}").c_str());
}

void debug_cmd_xlate(int id, const char *request) {
    // One megabyte, allocated on the first call and kept. It is shared by all calls and not
    // cleared between them, so the returned length alone marks where the current report ends.
    static std::vector<char> s_text(XLATE_BUFFER_BYTES);
    char sub[32];
    if (!json_get_str(request, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "stats");
    // Zero or a negative length counts as no report, as does an absent hook. The length is also
    // capped at 1048575, so a larger one cannot make the copy below read past the buffer.
    const int length = s_state.xlate_json ? s_state.xlate_json(sub, s_text.data(), XLATE_BUFFER_BYTES) : -1;
    // No report is null, so the reply stays JSON.
    const std::string report =
        length <= 0 ? std::string("null") : std::string(s_text.data(), std::min(length, XLATE_BUFFER_BYTES - 1));
    debug_server_send_line((debug_reply_head(id) + ",\"xlate\":" + report + "}").c_str());
}
