// The launcher library's plain-function interface: the records that cross
// between the launcher and the host that embeds it, and the entry that runs
// the launcher window. Field order and widths are the interface; both sides
// are built from this header.
#pragma once

#include <cstddef>
#include <cstdint>

// Capacity of every path field of these records and of the path buffers the
// launcher hands the host: the system's longest path (4,095 bytes) and its
// terminator. A path is copied in whole or refused, never cut.
inline constexpr std::size_t LODREN_LAUNCHER_PATH_BYTES = 4096;

extern "C" {

// Named ahead of their definitions because earlier records and function types refer to them by
// pointer. Repeating such a declaration changes nothing. A record held by value, as the launch
// record is inside the settings, must instead be fully defined first.
struct LodrenLauncherCSettings;
struct LodrenLauncherCModProvider;
struct LodrenLauncherCSettings;

// A setup job's progress: fraction 0..1, or negative when only the text changed.
typedef void (*LodrenLauncherProgressFn)(void *job, float fraction, const char *text);
// A setup job: (disc path, output path buffer, error buffer, progress, job).
typedef int32_t (*LodrenLauncherSetupJobFn)(const char *disc_path, char *output, std::size_t output_size,
                                            char *error, std::size_t error_size, LodrenLauncherProgressFn progress,
                                            void *job);

// The verdict on one disc image, filled in through a pointer by the disc_verify function of the
// game info. The texts sit inside the record, so it can be copied whole and leaves nothing to
// free. A text that fills its array has no room for a terminator, so the usable length is one byte
// less than each size.
struct LodrenLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t identified;
    int32_t verdict;  // 0 none, 1 accepted, 2 accepted with warnings, 3 rejected
    int32_t detail;
    int32_t netplay_ok;
    // An odd length: the field runs from 40 to 105 and the note follows at once, since char arrays
    // need no alignment. After the note ends at 265 the compiler adds 3 bytes to bring the next
    // integer to 268.
    char fingerprint[65];
    char note[160];
    int32_t regional;
    int32_t unread;  // 1: the image could not be read at all, so nothing in it was judged
};
// These checks turn a moved, widened or inserted field into a build error. When a record is
// changed on purpose, its numbers have to be worked out again from the field widths and changed in
// the same edit.
static_assert(offsetof(LodrenLauncherCDiscVerify, identified) == 24);
static_assert(offsetof(LodrenLauncherCDiscVerify, fingerprint) == 40);
static_assert(offsetof(LodrenLauncherCDiscVerify, note) == 105);
static_assert(offsetof(LodrenLauncherCDiscVerify, regional) == 268);
static_assert(offsetof(LodrenLauncherCDiscVerify, unread) == 272);

// Shared by two game info functions, bios_verify and bios_status, so a change of meaning here
// touches both. The sizes 4 + 4 + 160 + 4 + 4 give 176 with no padding.
struct LodrenLauncherCBiosVerify {
    int32_t usable;
    int32_t attention;
    char message[160];
    int32_t needs_build;
    int32_t openbios_in_force;
};
static_assert(sizeof(LodrenLauncherCBiosVerify) == 176);

// One byte per block rather than a bit mask, unlike used_mask in the card state. The fields end at
// 23 and alignment rounds the record up to 24.
struct LodrenLauncherCMemcard {
    int32_t formatted;
    int32_t used_blocks;
    uint8_t block_used[15];
};
static_assert(offsetof(LodrenLauncherCMemcard, block_used) == 8);

// Filled by transfer_pak_inspect for one save or cartridge path. The leading integer is kept for
// its place: without it cart_color would move from 148 to 144 and the checks below would fail.
struct LodrenLauncherCTransferPak {
    int32_t unused;
    char cart_title[96];
    char save_summary[32];
    char save_id[16];
    int32_t cart_color;
};
static_assert(sizeof(LodrenLauncherCTransferPak) == 152);
static_assert(offsetof(LodrenLauncherCTransferPak, cart_color) == 148);

// What a netplay match needs at start, filled by take_launch. The settings block embeds it by
// value, so growing it shifts every setting after it: it occupies 53704 up to 53952 there, which
// is exactly its 248 bytes.
struct LodrenLauncherCNetplayLaunch {
    int32_t active;
    int32_t slot;
    int32_t option_a;
    char bind_address[64];
    char peer_address[64];
    uint32_t session_id;
    int32_t option_b;
    int32_t option_c;
    int32_t max_players;
    int32_t slot_count;
    // Unsigned, like session_id above, while the neighbouring numbers are signed; both are still
    // four bytes wide and leave the offsets alone.
    uint32_t input_mask;
    // Ten integers, 164 to 204, followed directly by the slot map of nine, 204 to 240.
    int32_t flags[10];
    int32_t slot_map[9];
    int32_t relay_kind;
    int32_t reserved;  // the settings block gives the record 248 bytes
};
static_assert(sizeof(LodrenLauncherCNetplayLaunch) == 248);
static_assert(offsetof(LodrenLauncherCNetplayLaunch, session_id) == 140);
static_assert(offsetof(LodrenLauncherCNetplayLaunch, flags) == 164);
static_assert(offsetof(LodrenLauncherCNetplayLaunch, slot_map) == 204);
static_assert(offsetof(LodrenLauncherCNetplayLaunch, relay_kind) == 240);
static_assert(offsetof(LodrenLauncherCNetplayLaunch, reserved) == 244);

// One room of the lobby list, fetched by index through lobby_get. Its id is text and is what
// join_lobby takes, not the index, so a list that is refreshed in between does not change which
// room is meant.
struct LodrenLauncherCNetplayLobby {
    char id[40];  // "lan:" then host:port for a LAN / Direct IP room
    char name[160];
    int32_t players;
    int32_t max_players;
    int32_t locked;
    int32_t latency_ms;  // negative: unknown
    int32_t kind;        // 1: two linked consoles
    // Four bytes, so the integers after it stay aligned with no padding: 220 + 4 = 224.
    char country[4];
    int32_t spectators_allowed;
    int32_t spectator_seats;
    int32_t spectators_present;
    int32_t latency_estimated;
};
static_assert(sizeof(LodrenLauncherCNetplayLobby) == 240);
static_assert(offsetof(LodrenLauncherCNetplayLobby, players) == 200);
static_assert(offsetof(LodrenLauncherCNetplayLobby, country) == 220);
static_assert(offsetof(LodrenLauncherCNetplayLobby, latency_estimated) == 236);

// One entry of the online list, fetched with online_count and online_get. The four texts take 64 +
// 40 + 4 + 64 = 172 bytes, which is where the flags begin.
struct LodrenLauncherCNetplayPlayer {
    char name[64];
    char account_id[40];  // empty for signed-out players
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_local;
};
static_assert(sizeof(LodrenLauncherCNetplayPlayer) == 184);
static_assert(offsetof(LodrenLauncherCNetplayPlayer, in_lobby) == 172);

// An address with the text to show for it, one per index of host_address_get. Keeping the two
// apart lets the label change without touching what is used to connect.
struct LodrenLauncherCNetplayAddress {
    char address[64];
    char label[64];
};
static_assert(sizeof(LodrenLauncherCNetplayAddress) == 128);

// One chat line, used by both the room chat (chat_get) and the server chat (server_chat_get). A
// line carries its own message id because report_message names lines by id instead of by position.
struct LodrenLauncherCNetplayChatLine {
    char author[64];
    char message_id[40];
    char author_id[40];
    char text[256];
    int32_t own;
    int32_t system;
    int32_t sequence;
};
static_assert(sizeof(LodrenLauncherCNetplayChatLine) == 412);
static_assert(offsetof(LodrenLauncherCNetplayChatLine, text) == 144);
static_assert(offsetof(LodrenLauncherCNetplayChatLine, sequence) == 408);

// Only char arrays, so the record has an alignment of one byte and its size is the plain sum 48 +
// 64 + 128 + 52 = 292. The id is the text join_queue takes.
struct LodrenLauncherCNetplayQueue {
    char id[48];
    char label[64];
    char description[128];
    char release[52];
};
static_assert(sizeof(LodrenLauncherCNetplayQueue) == 292);

// The match on offer, read through match_get and accepted or declined through answer_match. The
// four texts take 64 + 64 + 4 + 64 = 196 bytes before the two numbers.
struct LodrenLauncherCNetplayMatch {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    int32_t latency_ms;  // negative: unknown
    int32_t seconds_left;
};
static_assert(sizeof(LodrenLauncherCNetplayMatch) == 204);
static_assert(offsetof(LodrenLauncherCNetplayMatch, latency_ms) == 196);

// One seat of the room. The slot, not the index given to member_get, identifies the seat:
// move_member, kick_member, request_seat and request_swap all take slots. Some groups of fields
// are only meaningful when the "known" flag ahead of them is set, so read that flag first; a zero
// after an unset flag means unknown and not "no".
struct LodrenLauncherCNetplayMember {
    int32_t slot;  // player seats 0..7; spectators from the spectator base slot
    char name[64];  // empty: no member
    char account_id[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;  // negative: unknown
    int32_t is_local;
    int32_t bios_known;  // the next two are valid
    int32_t has_scph_dump;
    int32_t uses_openbios;
    int32_t is_spectator;
    int32_t can_bring_card;
    int32_t has_slot1_card;
    int32_t offers_card;
    char country[4];
    int32_t mod_state_known;  // the next three are valid
    int32_t missing_mods;
    int32_t missing_files;
    // Starts at 168 and closes the record at 168 + 256 = 424. With entries joined by ";" the list
    // is split on that character, and each entry again on "/".
    char files_needed[256];  // "package/feature" entries joined by ";"
};
static_assert(offsetof(LodrenLauncherCNetplayMember, ready) == 108);
static_assert(offsetof(LodrenLauncherCNetplayMember, country) == 152);
static_assert(offsetof(LodrenLauncherCNetplayMember, files_needed) == 168);
static_assert(sizeof(LodrenLauncherCNetplayMember) == 424);
// One entry of the host's mod plan, as `mod_plan_get` fills it.
struct LodrenLauncherCNetplayModPlan {
    // Together with the version this names a package. The download functions use the plan index
    // instead, so an index belongs to the plan as it was when read.
    char package_id[96];
    char version[32];
    char title[64];
    int32_t installed;  // installed on this machine
    char status[96];    // a text holding "image": made for another disc image
    int32_t built_in;
    // Holds its place: removing it would pull host_runs from 300 to 296.
    int32_t reserved;
    char host_runs[192];    // one feature per line
    // Uses a different separator from the field above it, so the two lists cannot go through the
    // same splitting code.
    char feature_ids[192];  // comma-separated
};
static_assert(offsetof(LodrenLauncherCNetplayModPlan, installed) == 192);
static_assert(offsetof(LodrenLauncherCNetplayModPlan, host_runs) == 300);
static_assert(sizeof(LodrenLauncherCNetplayModPlan) == 684);
struct LodrenLauncherCSettings;

// Every slot may be empty; the launcher then skips the call. Slots the
// launcher never calls keep their place as `unused_<position>`.
struct LodrenLauncherCNetplayCallbacks {
    // Handed back as the first argument of every function in this table, which lets the host keep
    // its state without globals. It takes position 0, so the functions start at 1.
    void *user;
    const char *(*lobby_server)(void *user);
    void (*set_lobby_server)(void *user, const char *address);
    void (*connect)(void *user);
    int32_t (*is_connected)(void *user);
    void (*poll)(void *user);
    void (*set_player_name)(void *user, const char *name);
    const char *(*default_name)(void *user);  // nickname used when the settings hold none
    void (*request_lobby_list)(void *user);
    int32_t (*lobby_count)(void *user);
    int32_t (*lobby_get)(void *user, int32_t index, LodrenLauncherCNetplayLobby *out);
    // Fills a buffer of the caller's with its capacity in an int32_t; parse_launch_record and the
    // game info functions count in size_t instead.
    int32_t (*local_address)(void *user, char *out, int32_t size);
    int32_t (*public_address)(void *user, char *out, int32_t size);
    // Takes the settings as a read-only pointer, as start_match does.
    int32_t (*create_lobby)(void *user, const char *name, const char *endpoint, const char *password,
                            const LodrenLauncherCSettings *settings, int32_t lan, int32_t max_players);
    int32_t (*join_lobby)(void *user, const char *lobby_id, const char *password, const char *bind);
    void (*leave_lobby)(void *user, int32_t reason);
    int32_t (*in_lobby)(void *user);
    int32_t (*is_host)(void *user);
    int32_t (*member_count)(void *user);
    int32_t (*member_get)(void *user, int32_t index, LodrenLauncherCNetplayMember *out);
    int32_t (*move_member)(void *user, int32_t from_slot, int32_t to_slot);
    int32_t (*room_size_query)(void *user, int32_t lan);  // above 1: the room size
    // The number counts pointers from the start of the table, so this slot lies at 22 *
    // sizeof(void *), or 176 bytes with 8-byte pointers. Putting a slot to use means renaming it
    // where it stands; adding or removing one would make the launcher call the wrong function for
    // every later entry.
    void (*unused_22)(void *user);
    void (*set_mods_ready)(void *user, int32_t ready);
    int32_t (*start_match)(void *user, const LodrenLauncherCSettings *settings);
    int32_t (*launch_pending)(void *user);
    void (*launch_taken)(void *user);
    int32_t (*take_launch)(void *user, LodrenLauncherCNetplayLaunch *launch);
    int32_t (*host_address_get)(void *user, int32_t index, LodrenLauncherCNetplayAddress *out);
    void (*kick_member)(void *user, int32_t slot);
    const char *(*last_error)(void *user);
    void (*clear_error)(void *user);
    int32_t (*input_delay)(void *user);
    void (*set_input_delay)(void *user, int32_t frames);
    void (*unused_34)(void *user);
    void (*unused_35)(void *user);
    int32_t (*room_capacity)(void *user);
    void (*unused_37)(void *user);
    void (*unused_38)(void *user);
    int32_t (*rollback_enabled)(void *user);
    void (*set_rollback)(void *user, int32_t on);
    int32_t (*input_prediction)(void *user);
    void (*set_input_prediction)(void *user, int32_t frames);
    int32_t (*multitap_analog)(void *user);
    void (*set_multitap_analog)(void *user, int32_t on);
    int32_t (*is_connecting)(void *user);
    // 0 when the record text was accepted; otherwise the reason in `error`.
    int32_t (*parse_launch_record)(void *user, const char *record, char *error, std::size_t error_size);
    void (*unused_47)(void *user);
    void (*unused_48)(void *user);
    void (*unused_49)(void *user);
    void (*cancel_mod_download)(void *user);
    int32_t (*mod_download_progress)(void *user);
    // Text goes into the caller's buffer here, whereas last_error returns a pointer to it.
    int32_t (*mod_transfer_error)(void *user, char *out, int32_t size);
    int32_t (*psx_link_available)(void *user);
    int32_t (*lobby_kind)(void *user);
    void (*set_lobby_kind)(void *user, int32_t kind);
    void (*lobby_mods_changed)(void *user);
    int32_t (*mod_plan_count)(void *user);
    int32_t (*mod_plan_get)(void *user, int32_t index, LodrenLauncherCNetplayModPlan *out);
    int32_t (*missing_mod_count)(void *user);
    int32_t (*download_all_mods)(void *user);
    int32_t (*can_download_mods)(void *user);
    int32_t (*download_mod)(void *user, int32_t index);
    int32_t (*mod_download_state)(void *user, int32_t index);
    int32_t (*request_seat)(void *user, int32_t slot);
    int32_t (*request_swap)(void *user, int32_t slot);
    // Two results come back through pointers, the other player's name and the slot; answer_swap
    // then carries the decision.
    int32_t (*incoming_swap)(void *user, char *name, int32_t size, int32_t *slot);
    void (*answer_swap)(void *user, int32_t accept);
    int32_t (*swap_state)(void *user);
    void (*clear_swap_state)(void *user);
    int32_t (*spectators_allowed)(void *user);
    void (*set_spectators_allowed)(void *user, int32_t on);
    int32_t (*spectators_enabled)(void *user);
    int32_t (*spectator_capacity)(void *user);
    void (*unused_74)(void *user);
    void (*unused_75)(void *user);
    int32_t (*spectator_base_slot)(void *user, int32_t reserved);
    void (*set_memcard_offer)(void *user, int32_t has_card, int32_t offer);
    int32_t (*guest_memcards_allowed)(void *user);
    void (*set_guest_memcards_allowed)(void *user, int32_t allowed);
    int32_t (*chat_send)(void *user, const char *text);
    int32_t (*chat_count)(void *user);
    int32_t (*chat_get)(void *user, int32_t index, LodrenLauncherCNetplayChatLine *out);
    int32_t (*host_may_spectate)(void *user);
    int32_t (*online_count)(void *user);
    int32_t (*online_get)(void *user, int32_t index, LodrenLauncherCNetplayPlayer *out);
    int32_t (*server_chat_send)(void *user, const char *text);
    int32_t (*server_chat_count)(void *user);
    int32_t (*server_chat_get)(void *user, int32_t index, LodrenLauncherCNetplayChatLine *out);
    int32_t (*name_rejected)(void *user, const char *name);
    int32_t (*signin_available)(void *user);
    int32_t (*signin_start)(void *user);  // non-zero when it could not start
    int32_t (*signin_state)(void *user);  // 1 in progress, 2 signed in, 3 failed
    const char *(*signin_name)(void *user);
    const char *(*signin_handle)(void *user);
    const char *(*signin_error)(void *user);
    void (*signout)(void *user);
    int32_t (*set_account_name)(void *user, const char *name);
    // Several chat lines can go in one report: message_ids is an array of count text pointers,
    // each taken from message_id of a chat line.
    int32_t (*report_message)(void *user, const char *const *message_ids, int32_t count, const char *reason,
                              const char *note);
    void (*set_block_list)(void *user, const char *ids);
    void (*set_browse_mode)(void *user, int32_t mode);
    void (*unused_101)(void *user);
    int32_t (*queue_count)(void *user);
    int32_t (*queue_get)(void *user, int32_t index, LodrenLauncherCNetplayQueue *out);
    int32_t (*join_queue)(void *user, const char *queue_id);
    void (*unused_105)(void *user);
    int32_t (*match_state)(void *user);
    void (*unused_107)(void *user);
    void (*unused_108)(void *user);
    int32_t (*match_get)(void *user, LodrenLauncherCNetplayMatch *out);
    void (*answer_match)(void *user, int32_t accept);
    const char *(*matchmaking_note)(void *user);
    int32_t (*connection_type_count)(void *user);
    // Yields two things for one index: the text as the return value and the id through the
    // pointer. set_connection_type takes the id, so an index must be turned into an id first.
    const char *(*connection_type_get)(void *user, int32_t index, int32_t *id);
    int32_t (*connection_type)(void *user);
    void (*set_connection_type)(void *user, int32_t id);
    void (*unused_116)(void *user);
    int32_t (*set_max_players)(void *user, int32_t players);
    void (*unused_118)(void *user);
    void (*unused_119)(void *user);
    void (*on_first_browse_a)(void *user, int32_t on);
    int32_t (*relay_info)(void *user, char *out, int32_t size);
    void (*set_local_ready)(void *user, int32_t ready);
    int32_t (*relay_via_ice)(void *user, int32_t reserved);
    void (*on_first_browse_b)(void *user, int32_t on);
};
// Checks a slot by its position rather than in bytes, so the same line holds for 4-byte and 8-byte
// pointers. It depends on everything in the table being one pointer wide; an int32_t placed among
// the functions would break the count.
#define LODREN_NETPLAY_SLOT(name, position) \
    static_assert(offsetof(LodrenLauncherCNetplayCallbacks, name) == (position) * sizeof(void *))
// Spot checks spread over the table. If an entry is lost between two of them, the first check
// after the gap fails, which narrows down where the table moved.
LODREN_NETPLAY_SLOT(lobby_server, 1);
LODREN_NETPLAY_SLOT(request_lobby_list, 8);
LODREN_NETPLAY_SLOT(move_member, 20);
LODREN_NETPLAY_SLOT(set_mods_ready, 23);
LODREN_NETPLAY_SLOT(launch_taken, 26);
LODREN_NETPLAY_SLOT(last_error, 30);
LODREN_NETPLAY_SLOT(room_capacity, 36);
LODREN_NETPLAY_SLOT(rollback_enabled, 39);
LODREN_NETPLAY_SLOT(is_connecting, 45);
LODREN_NETPLAY_SLOT(cancel_mod_download, 50);
LODREN_NETPLAY_SLOT(psx_link_available, 53);
LODREN_NETPLAY_SLOT(spectator_capacity, 73);
LODREN_NETPLAY_SLOT(spectator_base_slot, 76);
LODREN_NETPLAY_SLOT(chat_send, 80);
LODREN_NETPLAY_SLOT(online_count, 84);
LODREN_NETPLAY_SLOT(name_rejected, 89);
LODREN_NETPLAY_SLOT(signin_available, 90);
LODREN_NETPLAY_SLOT(set_browse_mode, 100);
LODREN_NETPLAY_SLOT(queue_count, 102);
LODREN_NETPLAY_SLOT(match_state, 106);
LODREN_NETPLAY_SLOT(match_get, 109);
LODREN_NETPLAY_SLOT(set_max_players, 117);
LODREN_NETPLAY_SLOT(on_first_browse_a, 120);
LODREN_NETPLAY_SLOT(on_first_browse_b, 124);
#undef LODREN_NETPLAY_SLOT
// The user pointer plus 124 functions. This also catches an entry added at the end, which the
// position checks alone would let through.
static_assert(sizeof(LodrenLauncherCNetplayCallbacks) == 125 * sizeof(void *));

// Card-service requests.
enum LodrenCardOp : int32_t {
    // The values are written out because they cross the interface as plain integers in
    // LodrenCardRequest. A new operation belongs at the end with the next number; inserting one in
    // the middle would change the meaning of those after it.
    LODREN_CARD_OP_OPEN = 0,
    LODREN_CARD_OP_DISCARD = 1,
    LODREN_CARD_OP_COPY = 2,
    LODREN_CARD_OP_DELETE = 3,
    LODREN_CARD_OP_IMPORT = 4,
    LODREN_CARD_OP_EXPORT = 5,
    LODREN_CARD_OP_SAVE = 6,
    LODREN_CARD_OP_SAVE_AS = 7,
    LODREN_CARD_OP_SET_BACKUP_PRIMARY = 8,
    LODREN_CARD_OP_SET_BACKUP_SECONDARY = 9,
};

// One record serves all the operations, so a field that an operation has no use for is still
// there. The four integers fill 16 bytes, which puts the 64-bit fields on their natural boundary
// with no padding.
struct LodrenCardRequest {
    int32_t op;  // LodrenCardOp
    int32_t card;
    int32_t target_card;
    int32_t confirmed;
    uint64_t index;
    // The same width as the revision in LodrenCardState, so a revision read from a view fits here
    // without being cut.
    uint64_t revision;
    const char *path;  // UTF-8, empty when none
};

// One save; every text is present.
struct LodrenCardEntry {
    // The entry points at its texts instead of holding them, so copying an entry does not copy the
    // texts.
    const char *file;
    const char *title;
    const char *region;
    const char *game_id;
    // The other texts can be shown as they are only if they are UTF-8; these bytes are not and
    // need converting before they reach code that expects it.
    const char *raw_title;  // Shift-JIS as stored
    uint64_t size;
    uint32_t block_count;
    uint32_t icon_frames;       // 0 to 3
    // Room for three frames is present whatever icon_frames says, which keeps the entry's size
    // fixed. One frame is 16 * 16 * 4 = 1024 bytes; with red in the lowest byte, a little-endian
    // machine stores a pixel as R, G, B, A.
    uint8_t icons[3][1024];     // 16 x 16 RGBA, red in the lowest byte
};

// A read-only picture of one card, returned by view. The texts and the saves are reached through
// pointers, and saves is an array whose length is save_count.
struct LodrenCardState {
    const char *path;
    const char *message;
    const char *problem;
    int32_t loaded;
    int32_t valid;
    int32_t structure_ok;
    int32_t writable;
    int32_t dirty;
    int32_t free_blocks;
    // Bit 0 stands for block 1, because the mask counts data blocks only. A mask of 0x0005 has
    // bits 0 and 2 set and so marks blocks 1 and 3.
    uint16_t used_mask;  // bit i: data block i + 1
    uint64_t revision;
    uint64_t save_count;
    const LodrenCardEntry *saves;
};

// A table of functions around one opaque object. create makes it, the other functions take it as
// their first argument, and destroy ends it, so create comes first and nothing may use the pointer
// after destroy. Unlike the netplay table there is no user pointer; state belongs to the object.
struct LodrenCardService {
    int32_t version;  // 1
    void *(*create)();
    void (*destroy)(void *service);
    const LodrenCardState *(*view)(void *service, int32_t card);
    // Non-zero on success; otherwise a NUL-terminated reason in `error`.
    int32_t (*request)(void *service, const LodrenCardRequest *request, char *error, size_t error_size);
    // secondary picks between the two backup folders, which the two SET_BACKUP operations set.
    const char *(*backup_folder)(void *service, int32_t secondary);
};

// An element of the disc_roster array in the game info. With no number given, the third entry
// (index 2) counts as disc 3, so reordering such a list renumbers its discs.
struct LodrenLauncherCDiscRosterEntry {
    int32_t disc_number;  // 0 or less: its place in the list plus 1
    const char *label;    // null shows "Disc %d"
    const char *path;
};

// An element of the known_dumps array. The hashes are texts here, while build_rom_sha256 in the
// game info holds raw bytes, so the two cannot be compared directly.
struct LodrenLauncherCKnownDump {
    const char *label;
    const char *sha256;
    const char *sha1;
    const char *crc32;
    int32_t accepted;
    const char *note;
};

// What the host tells the launcher about the game: texts, lists, feature switches and functions,
// passed read-only to the window. Lists come as a pointer and a separate count, and the two must
// be kept in step. No offset is pinned for this record and it mixes pointers with integers, so its
// layout depends on the pointer width; new fields rely on both sides being rebuilt.
struct LodrenLauncherCGameInfo {
    const char *title;
    const char *subtitle;
    uint32_t build_rom_crc32;
    // A separate flag because every 32-bit value, 0 included, is a possible CRC and none could
    // serve as "not known".
    int32_t build_rom_crc32_valid;
    // Points at a run of 32-byte arrays, so build_rom_sha256[1] starts 32 bytes after the first
    // hash. The entries are raw digests without terminators and must not be printed as text.
    const uint8_t (*build_rom_sha256)[32];
    int64_t build_rom_sha256_count;
    // Built differently from the SHA-256 list above: an array of pointers, each to a text.
    const char *const *build_rom_sha1;
    int64_t build_rom_sha1_count;
    int32_t widescreen_offered;
    int32_t player_count;
    int32_t msu1_offered;
    const char *msu1_note;
    const char *msu1_patch_path;
    const char *sram_path;
    const char *system_name;
    const char *system_key;
    const char *config_path;
    const char *keybinds_path;
    int32_t input_source_offered;
    int32_t pad_mode_offered;
    int32_t default_pad_mode;
    int32_t pak_card_offered;
    int32_t aspect_mask;
    int32_t window_size_offered;
    int32_t renderer_offered;
    int32_t supersampling_offered;
    int32_t antialiasing_offered;
    int32_t texture_filter_offered;
    int32_t screen_kind_offered;
    int32_t frame_interpolation_offered;
    int32_t spu_hq_offered;
    int32_t skip_fmv_offered;
    int32_t lobby_option_offered;
    int32_t uses_bios;
    int32_t deadzone_stepped;
    const char *media_noun;
    const char *const *language_names;
    int32_t language_count;
    // Has no user argument, so a host that needs context must reach it some other way. The result
    // goes into the caller's record.
    int32_t (*disc_verify)(const char *path, LodrenLauncherCDiscVerify *verify);
    int32_t (*memcard_inspect)(const char *path, LodrenLauncherCMemcard *card);
    const char *boxart_path;
    const char *const *aspect_labels;
    int32_t aspect_count;
    int32_t aspect_row_hint;
    const char *const *audio_device_names;
    int32_t audio_device_count;
    // renderer_ids has no count of its own and goes by renderer_count too, so a renderer added to
    // one array needs an entry at the same index in the other.
    const char *const *renderer_labels;
    int32_t renderer_count;
    const char *const *renderer_ids;
    const char *renderer_note;
    int32_t transfer_pak_count;
    int32_t (*transfer_pak_inspect)(const char *path, LodrenLauncherCTransferPak *pak);
    int32_t binding_editor_hidden;
    int32_t mouse_source_offered;
    int32_t integer_scale_offered;
    int32_t hd_pack_offered;
    const char *password_text_path;
    const char *password_label;
    const char *password_save_path;
    const char *password_prompt;
    int32_t password_save_size;
    int32_t password_save_offset;
    int32_t zapper_offered;
    int32_t solar_sensor_offered;
    int32_t adaptive_view_offered;
    int32_t netplay_available;
    // The table itself may have empty slots, so having this pointer does not mean that a given
    // function exists; test the slot before calling it.
    const LodrenLauncherCNetplayCallbacks *netplay_callbacks;
    int32_t netplay_open_lobby;
    const char *netplay_lobby_text;
    int32_t setup_required;
    int32_t (*bios_verify)(const char *path, LodrenLauncherCBiosVerify *verify);
    // Two buffers with their own capacities: output for the resulting path and error for the
    // reason of a failure. This function has no progress argument, unlike the setup jobs further
    // down.
    int32_t (*prepare_disc)(const char *source, char *output, std::size_t output_size, char *error,
                            std::size_t error_size);
    const char *setup_action_title;
    const char *setup_action_note;
    const char *rom_sidecar_name;
    // The single-disc form. persist_setup_discs takes an array of paths and a count in place of
    // the one disc path.
    int32_t (*persist_setup)(void *user, const char *disc_path, const char *bios_path);
    void *persist_setup_user;
    const LodrenLauncherCModProvider *mod_provider;
    int32_t gyro_offered;
    int32_t scaling_filter_offered;
    int32_t affine_filter_offered;
    const char *const *display_layout_names;
    int32_t display_layout_count;
    int32_t generate_offered;
    const char *generate_title;
    const char *generate_progress_text;
    const char *generate_done_text;
    // The first of four jobs with the same signature, the others being rebuild, pgo_optimize and
    // fmv_timing_optimize. A job receives a progress function and an opaque job pointer, and has
    // to pass that pointer back as the first argument of each progress call.
    LodrenLauncherSetupJobFn generate;
    LodrenLauncherSetupJobFn rebuild;
    int32_t rebuild_after_generate;
    int32_t rebuild_exits;
    const char *rebuild_progress_text;
    const char *rebuild_exit_text;
    LodrenLauncherSetupJobFn pgo_optimize;
    const char *pgo_progress_text;
    const char *pgo_exit_text;
    LodrenLauncherSetupJobFn fmv_timing_optimize;
    const char *fmv_timing_progress_text;
    const char *fmv_timing_done_text;
    int32_t setup_sources_missing;
    int32_t toolchain_offered;
    int32_t (*toolchain_ready)();
    // Reports progress in the same way as the setup jobs but is not one: it takes a mode and an
    // archive path, and has no output path.
    int32_t (*ensure_toolchain)(int32_t mode, const char *archive, char *error, std::size_t error_size,
                                LodrenLauncherProgressFn progress, void *job);
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t codegen_host_present;
    int32_t (*toolchain_update_check)(char *installed_version, char *latest_version);
    const char *(*toolchain_repair_note)();
    const char *aspect_note;
    const char *aspect_note_alt;
    // A complete settings block, not a list of differences, so each field in it needs a sensible
    // value.
    const LodrenLauncherCSettings *default_settings;
    int32_t assist_controls;
    const char *assist_note;
    const char *credits_text;
    int32_t host_shortcuts_offered;
    const char *const *host_shortcut_labels;
    int32_t host_shortcut_count;
    int32_t identity_offered;
    const char *identity_note;
    int32_t shader_offered;
    int32_t fmv_filter_offered;
    // Goes with host_shortcut_count, as the pad defaults below do. The settings block has eight
    // key and eight pad slots for shortcuts, so a ninth would have nowhere to be stored.
    const int32_t *host_shortcut_key_defaults;
    const int32_t *host_shortcut_pad_defaults;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t rom_patch_offered;
    const char *rom_patch_text;
    const char *rom_patch_cache_dir;
    const char *expected_patched_sha1;
    const LodrenLauncherCDiscRosterEntry *disc_roster;
    int32_t disc_roster_count;
    const char *icon_path;
    // The paths are an array of count texts and share one BIOS path, so the whole set is handed
    // over in one call.
    int32_t (*persist_setup_discs)(void *user, const char *const *disc_paths, int32_t count, const char *bios_path);
    int32_t virtual_stylus_offered;
    int32_t frame_blend_offered;
    int32_t run_ahead_offered;
    int32_t display_aspect_offered;
    int32_t in_game;
    int32_t extra_hotkey_offered;
    int32_t scanlines_offered;
    const int32_t *netplay_room_sizes;
    int32_t netplay_room_size_count;
    const char *const *rom_patterns;
    int32_t rom_pattern_count;
    const char *rom_pattern_label;
    const char *required_bios_name;
    const char *const *bios_patterns;
    int32_t bios_pattern_count;
    const char *bios_pattern_label;
    // Answers in the same record as bios_verify but also sees the media path, so the result can
    // depend on which disc or cartridge is chosen.
    int32_t (*bios_status)(void *user, const char *bios_path, const char *media_path, LodrenLauncherCBiosVerify *verify);
    void *bios_status_user;
    int32_t host_persists_setup;
    // Labels and values are parallel arrays under one count: the label at an index is what is
    // shown, the value at that index is the number behind it. The texture filter lists further
    // down follow the same pattern.
    const char *const *internal_resolution_labels;
    const int32_t *internal_resolution_values;
    int32_t internal_resolution_count;
    const char *internal_resolution_note;
    int32_t render_pipeline_offered;
    void (*netplay_view_changed)(int32_t entering);
    // Shaped like a setup job without the output buffer: it can report progress and an error text,
    // but has no way to return a new path.
    int32_t (*bios_prepare)(const char *bios_path, char *error, std::size_t error_size,
                            LodrenLauncherProgressFn progress, void *job);
    const char *bios_prepare_title;
    const char *bios_prepare_note;
    const char *bios_prepare_button;
    const char *bios_prepare_progress_text;
    const char *bios_prepare_done_text;
    int32_t direct_shortcut;
    const char *const *texture_filter_labels;
    const int32_t *texture_filter_values;
    int32_t texture_filter_count;
    const LodrenLauncherCKnownDump *known_dumps;
    int32_t known_dump_count;
    const char *rom_mismatch_note;
    // Works on bytes already in memory, with their length, not on a path. The name comes back
    // through the last argument.
    int32_t (*rom_identify)(void *user, const uint8_t *bytes, std::size_t size, char *name);
    void *rom_identify_user;
    int32_t fast_forward_divisor;
    int32_t disc_selection_locked;
    const char *regional_artwork;
    int32_t quick_controls;
    int32_t linear_filter_hidden;
    // A table with its own version number as the first field, so the version can be read before
    // relying on the functions behind it.
    const LodrenCardService *card_service;
    int32_t vsync_vrr_offered;
    int32_t frame_generation_hidden;
    // Per host shortcut, 1 plus the hotkey (0..19) whose KeyMap key it is, so
    // both screens edit one binding; 0 (or no table) keeps it in the settings.
    const int32_t *host_shortcut_hotkeys;
    // What PLAY commits, saved while the window is still open (the settings
    // block and the disc to play): 1 when every file took it, else 0 with one
    // line per file it could not write ("<file>: <reason>") in `error`. Null:
    // the host saves after the window closes.
    int32_t (*save_choices)(void *user, const LodrenLauncherCSettings *settings, const char *disc_path, char *error,
                            std::size_t error_size);
    void *save_choices_user;
};

// All of the launcher's choices in one flat block. It holds no pointers, so a plain copy is
// complete, and its offsets do not depend on the pointer width. The window receives it as a
// writable pointer, while save_choices gets it read-only. It is over 68,000 bytes, which matters
// when copies are placed on the stack of a small thread.
struct LodrenLauncherCSettings {
    int32_t output_method;
    int32_t window_scale;
    int32_t fullscreen;
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t widescreen_alt;
    int32_t audio_enabled;
    int32_t audio_rate;
    int32_t volume;
    // Eight entries, like the other arrays here that go by player. Raising the number of players
    // means widening them all together and recomputing the offsets below.
    int32_t input_source[8];
    int32_t deadzone_pct[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    // Ten integers (40), two arrays of eight (64) and two more integers (8) come before it, which
    // gives the 112 checked below. A longer path must be refused instead of shortened, since a cut
    // path may name another file.
    char msu1_dir[LODREN_LAUNCHER_PATH_BYTES];
    int32_t pad_mode[8];
    int32_t display_aspect;
    int32_t window_width;
    int32_t renderer;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interpolation;
    int32_t interp_fps;
    int32_t spu_high_quality;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language;
    char bios_path[LODREN_LAUNCHER_PATH_BYTES];
    char memcard_path[2][LODREN_LAUNCHER_PATH_BYTES];
    int32_t memcard_enabled[2];
    char audio_device[128];
    // Four paths of 4096 bytes, then four more for the saves: 32,768 bytes in all, close to half
    // the block.
    char transfer_pak_rom[4][LODREN_LAUNCHER_PATH_BYTES];
    char transfer_pak_save[4][LODREN_LAUNCHER_PATH_BYTES];
    int32_t transfer_pak_state[4];
    int32_t mouse_source;
    float mouse_sensitivity;  // 0.01..0.5
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_binding[3];
    int32_t integer_scale;
    int32_t hd_pack_enabled;
    char hd_pack_dir[LODREN_LAUNCHER_PATH_BYTES];
    int32_t widescreen_cells;
    int32_t adaptive_view;
    char netplay_name[64];
    // Held by value, so its definition has to come before this one in the header.
    LodrenLauncherCNetplayLaunch netplay_launch;
    char pad_device[8][40];
    float gyro_sensitivity;  // 0.25..4
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_tools_enabled;
    // Eight rows of 24 integers, 768 bytes; the pad table after it has the same shape, so the two
    // can be walked with the same indices.
    int32_t player_key_binds[8][24];
    int32_t player_pad_binds[8][24];
    int32_t fast_forward_speed;
    int32_t shortcut_key_binds[8];
    int32_t shortcut_pad_binds[8];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char player_name[64];
    char shader_path[LODREN_LAUNCHER_PATH_BYTES];
    int32_t fmv_filter;
    int32_t vsync;  // 1 on, 2 off, 3 adaptive, 4 VRR
    int32_t rom_patch_enabled;
    char rom_patch_path[LODREN_LAUNCHER_PATH_BYTES];
    char patched_source_path[LODREN_LAUNCHER_PATH_BYTES];
    // Room for the 40 hexadecimal digits of a SHA-1 and a terminator. The next field likewise fits
    // the 8 digits of a CRC-32 and a terminator. Together they take 50 bytes, which is not a
    // multiple of 4, hence the padding after them.
    char patched_sha1[41];
    char patched_crc[9];
    int32_t rewind_enabled;
    int32_t disc_index;
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer_id[64];
    int32_t player_pad_slot[8];
    int32_t netplay_room_size_index;
    int32_t scanlines;
    int32_t scanline_strength;
    int32_t internal_resolution;
    int32_t zapper_mouse_setting;
    int32_t zapper_crosshair_setting;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
    int32_t host_flag;
};
// The fields' widths add up to 68518 bytes (sixteen paths of 4096 among
// them); natural alignment adds only the 2 bytes after `patched_crc`.
static_assert(LODREN_LAUNCHER_PATH_BYTES == 4096);
// Offsets are checked at points along the block, mostly around the large arrays, so a wrong width
// shows up near where it was made. For example pad_mode is 112 + 4096 = 4208.
static_assert(offsetof(LodrenLauncherCSettings, msu1_dir) == 112);
static_assert(offsetof(LodrenLauncherCSettings, pad_mode) == 4208);
static_assert(offsetof(LodrenLauncherCSettings, bios_path) == 4292);
static_assert(offsetof(LodrenLauncherCSettings, audio_device) == 16588);
static_assert(offsetof(LodrenLauncherCSettings, hd_pack_dir) == 49536);
static_assert(offsetof(LodrenLauncherCSettings, netplay_name) == 53640);
static_assert(offsetof(LodrenLauncherCSettings, netplay_launch) == 53704);
static_assert(offsetof(LodrenLauncherCSettings, pad_device) == 53952);
static_assert(offsetof(LodrenLauncherCSettings, player_key_binds) == 54336);
static_assert(offsetof(LodrenLauncherCSettings, shader_path) == 56012);
static_assert(offsetof(LodrenLauncherCSettings, patched_sha1) == 68312);
static_assert(offsetof(LodrenLauncherCSettings, patched_crc) == 68353);
// The sum is left unfinished to show both parts: 68362 bytes of fields come before it and 2 bytes
// of padding bring the integer to a multiple of 4. The lines below carry the same 2 bytes along.
static_assert(offsetof(LodrenLauncherCSettings, rewind_enabled) == 68362 + 2);
static_assert(offsetof(LodrenLauncherCSettings, renderer_id) == 68382 + 2);
static_assert(offsetof(LodrenLauncherCSettings, host_flag) == 68514 + 2);
// 68520 is a multiple of 4, so nothing is added at the end.
static_assert(sizeof(LodrenLauncherCSettings) == 68518 + 2);

// The game's table of mod functions and the records that cross it. Texts are
// NUL-terminated UTF-8, cut at capacity minus one; the caller zeroes a record
// before each get. Any slot may be null: that feature is absent.
struct LodrenLauncherCModAuthorLink {
    // Packages and features both embed eight of these, so one byte more here adds eight to each of
    // those records.
    char label[64];
    char url[256];
};
static_assert(sizeof(LodrenLauncherCModAuthorLink) == 320);

// One installed package, filled by package_get. The links alone take 8 * 320 = 2560 bytes, so
// link_count lies at 352 + 2560 = 2912. Being over 4 KB, it is better reused across a loop than
// kept in quantity.
struct LodrenLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    LodrenLauncherCModAuthorLink links[8];
    // Says how many of the eight links are filled; it must stay within 0..8, because the array
    // does not grow.
    int32_t link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char notice[256];
    int32_t enabled;
    int32_t option_count;
    int32_t removable;
    // Tells a notice that is present from one that is not, without relying on the text alone.
    int32_t has_notice;
};
static_assert(offsetof(LodrenLauncherCModPackage, link_count) == 2912);
static_assert(offsetof(LodrenLauncherCModPackage, notice) == 3876);
static_assert(sizeof(LodrenLauncherCModPackage) == 4148);

// One feature inside a package. The provider's feature functions take the package id and the
// feature id together, so the id on its own is not enough to address a feature. Package name,
// version and author are repeated here, which lets a feature be shown without fetching its
// package.
struct LodrenLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char title[128];
    char author[96];
    LodrenLauncherCModAuthorLink links[8];
    int32_t link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256];
    int32_t enabled;
    int32_t option_count;
    int32_t has_diagnostic;
    // Keeps hidden at 4404 and the fields after it in their places.
    int32_t reserved;
    int32_t hidden;
    int32_t stability;  // 0 stable, 1 experimental, 2 developer
    int32_t quick_visible;
    int32_t vsync_off;
};
static_assert(offsetof(LodrenLauncherCModFeature, link_count) == 3136);
static_assert(offsetof(LodrenLauncherCModFeature, diagnostic) == 4132);
static_assert(offsetof(LodrenLauncherCModFeature, enabled) == 4388);
static_assert(offsetof(LodrenLauncherCModFeature, vsync_off) == 4416);
static_assert(sizeof(LodrenLauncherCModFeature) == 4420);

// One adjustable value, used for package options and feature options alike. Current and default
// values are texts whatever the kind, and set_option takes a text as well, so numbers are parsed
// when read and formatted when written.
struct LodrenLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t kind;  // 0 boolean, 1 choice, 2 integer, 3 decimal, 4 binding
    // A 64-bit field has to start on a multiple of 8, so 4 bytes of padding follow kind: 1088 + 4
    // = 1092 becomes 1096. Moving another int32_t next to kind would fill that gap but shift the
    // offsets checked below.
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;
    int32_t slider;
    int32_t allow_wheel;
    int64_t display_divisor;
};
static_assert(offsetof(LodrenLauncherCModOption, kind) == 1088);
static_assert(offsetof(LodrenLauncherCModOption, min) == 1096);
static_assert(offsetof(LodrenLauncherCModOption, choice_count) == 1120);
static_assert(offsetof(LodrenLauncherCModOption, display_divisor) == 1136);
static_assert(sizeof(LodrenLauncherCModOption) == 1144);

// One selectable value of an option, fetched by index through choice_get or feature_choice_get.
// The value is stored and the label is shown; both have the capacity of the matching option texts,
// so neither needs cutting when copied there.
struct LodrenLauncherCModChoice {
    char value[128];
    char label[128];
};
static_assert(sizeof(LodrenLauncherCModChoice) == 256);

// One available version of a package. select and remove take the version as text, so this string
// and not the index is passed back to them.
struct LodrenLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t removable;
};
static_assert(sizeof(LodrenLauncherCModVersion) == 40);

// One message about a mod, used both for a single feature (diagnostic_get) and for loading in
// general (load_diagnostic_get). Two package and feature ids are included for a message that
// involves another mod.
struct LodrenLauncherCModDiagnostic {
    int32_t severity;
    char resource[192];
    char message[512];
    char other_package[96];
    char other_feature[96];
};
static_assert(offsetof(LodrenLauncherCModDiagnostic, other_feature) == 804);
static_assert(sizeof(LodrenLauncherCModDiagnostic) == 900);

// A file or folder that a feature asks the user for. Its id goes to feature_resource_set_path or
// import_resource. The texts take 2272 bytes in total, which is where required begins.
struct LodrenLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int32_t required;
    int32_t ready;
    char kind[64];  // "file", "directory" or "folder"
    int32_t import;
};
static_assert(offsetof(LodrenLauncherCModResource, required) == 2272);
static_assert(offsetof(LodrenLauncherCModResource, import) == 2344);
static_assert(sizeof(LodrenLauncherCModResource) == 2348);

// commit_async's report: (context, fraction, text) -> 1 go on, 0 cancelled.
typedef int32_t (*LodrenLauncherModReportFn)(void *context, float fraction, const char *text);
// Takes the same arguments as the report function above but returns nothing, so a caller of this
// one cannot learn from it that the user cancelled.
typedef void (*LodrenLauncherModProgressFn)(void *context, float fraction, const char *text);

// Works on packages by id and on features by package id plus feature id, while the get functions
// take an index. Lists are read with a count function followed by a get for each entry, and
// changes to them can make earlier indices stale. Changes are made with enable, select and set
// functions; commit is a separate step that also takes the disc path.
struct LodrenLauncherCModProvider {
    void *user_data;
    int32_t (*package_count)(void *user);
    int32_t (*package_get)(void *user, int32_t index, LodrenLauncherCModPackage *package);
    int32_t (*option_get)(void *user, const char *package_id, int32_t index, LodrenLauncherCModOption *option);
    int32_t (*choice_get)(void *user, const char *package_id, const char *option_id, int32_t index,
                          LodrenLauncherCModChoice *choice);
    int32_t (*version_count)(void *user, const char *package_id);
    int32_t (*version_get)(void *user, const char *package_id, int32_t index, LodrenLauncherCModVersion *version);
    int32_t (*install)(void *user, const char *archive_path);
    int32_t (*remove)(void *user, const char *package_id, const char *version);
    int32_t (*enable)(void *user, const char *package_id, int32_t on);
    int32_t (*select)(void *user, const char *package_id, const char *version);
    int32_t (*set_option)(void *user, const char *package_id, const char *option_id, const char *value);
    int32_t (*commit)(void *user, const char *disc_path);
    // Has no arguments besides the user pointer, so it cannot be asked about a particular earlier
    // call.
    const char *(*error)(void *user);
    int32_t (*feature_count)(void *user);
    int32_t (*feature_get)(void *user, int32_t index, LodrenLauncherCModFeature *feature);
    int32_t (*feature_option_get)(void *user, const char *package_id, const char *feature_id, int32_t index,
                                  LodrenLauncherCModOption *option);
    int32_t (*feature_choice_get)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                                  int32_t index, LodrenLauncherCModChoice *choice);
    int32_t (*feature_enable)(void *user, const char *package_id, const char *feature_id, int32_t on);
    int32_t (*feature_set_option)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                                  const char *value);
    int32_t (*diagnostic_count)(void *user, const char *package_id, const char *feature_id);
    int32_t (*diagnostic_get)(void *user, const char *package_id, const char *feature_id, int32_t index,
                              LodrenLauncherCModDiagnostic *diagnostic);
    // Two texts in the middle of the function pointers. They are as wide as the functions, so the
    // later slots keep counting in pointers.
    const char *archive_extension;    // null or empty: ".zorbel"
    const char *archive_description;  // null or empty: "VexilCast mod package (.zorbel)"
    int32_t (*commit_netplay)(void *user, const char *disc_path);
    int32_t (*feature_resource_count)(void *user, const char *package_id, const char *feature_id);
    int32_t (*feature_resource_get)(void *user, const char *package_id, const char *feature_id, int32_t index,
                                    LodrenLauncherCModResource *resource);
    int32_t (*feature_resource_set_path)(void *user, const char *package_id, const char *feature_id,
                                         const char *resource_id, const char *path);
    int32_t (*load_diagnostic_count)(void *user);
    int32_t (*load_diagnostic_get)(void *user, int32_t index, LodrenLauncherCModDiagnostic *diagnostic);
    // This and the next integer share the space of one pointer, 240 to 248, so prepare follows
    // with no padding. A third integer here would push the rest of the table along by 8 bytes.
    int32_t hide_hidden_features;
    int32_t background_commit;
    int32_t (*prepare)(void *user, const char *content_key);
    uint64_t (*revision)(void *user);
    int32_t (*feature_set_quick)(void *user, const char *package_id, const char *feature_id, int32_t visible);
    // The provider has to look at what report returns after each call, since a 0 there is the only
    // sign in this signature that the user cancelled. context is passed through unchanged as
    // report's first argument.
    int32_t (*commit_async)(void *user, const char *disc_path, LodrenLauncherModReportFn report, void *context);
    // Copies the error reason to the caller's buffer rather than leaving it to the error function
    // above, and gets the disc path along with the source path.
    int32_t (*import_resource)(void *user, const char *package_id, const char *feature_id, const char *resource_id,
                               const char *source_path, const char *disc_path, LodrenLauncherModProgressFn progress,
                               void *context, char *error, std::size_t error_size);
};
// These are plain byte offsets, so they hold only with 8-byte pointers: error is entry 13 and 13 *
// 8 = 104. A build with 4-byte pointers stops here, although the netplay table's checks would
// pass.
static_assert(offsetof(LodrenLauncherCModProvider, error) == 104);
static_assert(offsetof(LodrenLauncherCModProvider, archive_extension) == 176);
static_assert(offsetof(LodrenLauncherCModProvider, hide_hidden_features) == 240);
static_assert(offsetof(LodrenLauncherCModProvider, background_commit) == 244);
static_assert(offsetof(LodrenLauncherCModProvider, prepare) == 248);
static_assert(offsetof(LodrenLauncherCModProvider, import_resource) == 280);
// The last function starts at 280 and is 8 bytes wide, giving 288, so an entry appended after it
// is caught here.
static_assert(sizeof(LodrenLauncherCModProvider) == 288);

// Runs the launcher window until the user plays (0), quits (1), the window
// cannot run (2), a rebuild asks for a relaunch (3) or a regional disc hands
// the run to another executable (4). For 0 and 3 the chosen disc path is
// written to `out_path`.
int32_t lodren_launcher_run_window(const char *title, LodrenLauncherCSettings *settings,
                                   const LodrenLauncherCGameInfo *info, const char *exe_dir, const char *disc_path,
                                   char *out_path, std::size_t out_size);

// Nonzero: closing the launcher window leaves SDL running for the game.
void lodren_launcher_set_preserve_sdl(int preserve);

// The executable a rebuild produced (after result 3): 1 with it in `buf`,
// 0 when there is none or no buffer.
int lodren_launcher_relaunch_exe(char *buf, std::size_t size);

}  // extern "C"
