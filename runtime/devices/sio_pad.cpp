/*
 * Answers the controller side of the serial port for two ports, one byte at a time.
 * pad_process_byte moves a single shared exchange from idle through the command byte to the
 * response bytes: 0x01 picks the port, the command builds a response of up to eight bytes, and the
 * bytes after it are taken as parameters while that response goes out. Host setters change the
 * per-port record s_port directly, but a requested type change waits there until the next exchange
 * starts. Polls and configuration commands read the same record, and a snapshot copies it whole
 * together with the exchange.
 */
#include "sio_pad.h"

#include <cmath>
#include <cstring>

#include "psx_ports.h"
#include "sio.h"
#include "sio_state.h"

namespace {

// Idle waits for 0x01, command for the byte after it, and response lasts until the prepared bytes
// are sent. end_exchange leads back to idle.
enum PadExchange : u8 { PAD_IDLE = 0, PAD_COMMAND = 1, PAD_RESPONSE = 2 };

// Both ports' lasting pad state. It goes into snapshots as one block, while the exchange variables
// below are copied separately.
SioPadPort s_port{};
// When set, configuration commands are answered without entering configuration mode first. It is
// not part of the snapshot.
int g_pad_legacy_cfg = 0;

// The exchange in progress (one for both ports).
u8 s_pad_state = PAD_IDLE;
// The port is fixed when 0x01 is accepted, so a later change of the selected slot does not
// redirect a running exchange.
u32 s_pad_active_logical = 0;
u8 s_pad_current_cmd = 0;
u8 s_pad_response[8] = {};
u32 s_pad_response_len = 0;
// Index of the next byte to send. Byte 0 answers the command itself, so a response continues from
// 1.
u32 s_pad_response_idx = 0;

bool port_ok(int port) { return port == 0 || port == 1; }
// Shifts by the port number, so port_ok has to hold before the call.
bool connected(int port) { return (s_port.pad_connected >> port) & 1u; }

// The parameter type admits nothing but eight-byte arrays; how many of the bytes are sent is
// decided by s_pad_response_len.
void set_response(const u8 (&bytes)[8]) { std::memcpy(s_pad_response, bytes, 8); }

void end_exchange() {
    s_pad_state = PAD_IDLE;
    s_pad_current_cmd = 0;
    s_pad_response_len = 0;
    s_pad_response_idx = 0;
}

void history_restart(int port) {
    SioPadInputHistory &h = s_port.pad_input_history[port];
    // The generation skips 0 when it wraps, going from 0xFFFFFFFF to 1.
    h.generation = h.generation == 0xFFFFFFFFu ? 1u : h.generation + 1u;
    // Buttons are active low, so 0xFFFE becomes the mask 0x0001. Seeding it with what is held
    // keeps a held button from counting as a new press.
    h.pressed_mask = u16(~s_port.pad_buttons[port]);
    std::memset(h.press_count, 0, sizeof h.press_count);
}

void clear_jogcon(int port) {
    s_port.pad_jogcon_last_steering[port] = 0;
    s_port.pad_jogcon_motor_command[port] = 0;
    s_port.pad_jogcon_motor_strength[port] = 0;
}

void clear_rumble(int port) {
    s_port.pad_rumble_small[port] = 0;
    s_port.pad_rumble_large[port] = 0;
}

void set_sticks(int port, u8 s0, u8 s1, u8 s2, u8 s3) {
    u8 *stick = s_port.pad_stick[port];
    stick[0] = s0;
    stick[1] = s1;
    stick[2] = s2;
    stick[3] = s3;
}

// The order of the tests matters: a NeGcon keeps its ID even if the configuration flag is set, and
// for the others configuration mode hides the type. The low digit gives the 16-bit words after
// 0x5A: 0x41 means four bytes in all, 0x73 eight.
u8 pad_id(int port) {
    const u8 type = s_port.pad_analog[port];
    if (type == PAD_TYPE_NEGCON) return 0x23;
    if (s_port.pad_in_config[port]) return 0xF3;
    if (type == PAD_TYPE_JOGCON) return 0xE3;
    if (type == PAD_TYPE_ANALOG) return 0x73;
    return 0x41;
}

// Requests wait for the start of an exchange so a type never changes inside one.
void apply_type_requests() {
    for (int port = 0; port < 2; ++port) {
        const u8 req = s_port.pad_type_req[port];
        if (req == PAD_TYPE_REQ_TOGGLE) {
            // XOR with 1 swaps digital and analog, the two types sio_toggle_pad_mode lets through.
            // With the mode locked the toggle is discarded, not kept for later.
            if (!s_port.analog_mode_locked[port]) pad_commit_type(port, s_port.pad_analog[port] ^ 1);
            s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
        } else if (req <= PAD_TYPE_NEGCON) {
            // The request stays pending and is tried again at the next start of an exchange, once
            // the game has left configuration mode.
            if (s_port.pad_in_config[port]) continue;
            // A lock holds back a change unless it leads into or out of the NeGcon type. On a
            // locked analog pad a digital request waits, while a NeGcon request goes through.
            if (s_port.analog_mode_locked[port] &&
                (req == PAD_TYPE_NEGCON) == (s_port.pad_analog[port] == PAD_TYPE_NEGCON))
                continue;
            pad_commit_type(port, req);
            s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
        }
    }
}

// The poll's response: ID, 0x5A, buttons, then the type's extra bytes. Returns the length.
u32 build_poll(int port, u8 id) {
    const u16 buttons = s_port.pad_buttons[port];
    const u8 *stick = s_port.pad_stick[port];
    u8 r[8] = {id, 0x5A, u8(buttons), u8(buttons >> 8), 0, 0, 0, 0};
    const u8 type = s_port.pad_analog[port];
    if (type == PAD_TYPE_JOGCON) {
        // Centre is 0x80. Stick 0x90 gives 16, sent as 0x10 0x00; stick 0x70 gives -16, sent as
        // 0xF0 0xFF.
        const s16 steering = s16(int(stick[0]) - 0x80);
        const s8 last = s_port.pad_jogcon_last_steering[port];
        u8 motor = u8(s_port.pad_jogcon_motor_command[port] << 4);
        // The low bits tell how the wheel moved since the last poll: 1 up, 2 down, 0 unchanged.
        // The high digit returns the last motor command.
        if (steering > last) motor |= 1;
        else if (steering < last) motor |= 2;
        r[4] = u8(steering);
        r[5] = u8(u16(steering) >> 8);
        r[6] = motor;
        r[7] = 0;
        // Each poll sets the base for the next comparison, so a poll is not a pure read. The range
        // -128 to 127 just fits.
        s_port.pad_jogcon_last_steering[port] = s8(steering);
    } else if (type == PAD_TYPE_ANALOG || s_port.pad_in_config[port]) {
        // The second stick pair goes out before the first. A digital pad in configuration mode
        // sends the sticks as well.
        r[4] = stick[2];
        r[5] = stick[3];
        r[6] = stick[0];
        r[7] = stick[1];
    }
    set_response(r);
    return (type == PAD_TYPE_DIGITAL && !s_port.pad_in_config[port]) ? 4u : 8u;
}

constexpr u8 CONFIG_ZEROS[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
constexpr u8 ROW_46[8] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
constexpr u8 ROW_47[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
constexpr u8 ROW_4C[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
constexpr u8 JOGCON_45[8] = {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
constexpr u8 JOGCON_47[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};

void build_status(int port) {
    u8 r[8] = {0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00};
    r[2] = s_port.pad_analog[port] == PAD_TYPE_DIGITAL ? 0 : 1;
    set_response(r);
}

// Fills the response for a command other than the poll; false when refused.
bool build_config_command(int port, u8 cmd) {
    // Chooses the complete reply before any parameter arrives; take_parameter may still patch the
    // later bytes for a JogCon.
    const bool jogcon = s_port.pad_analog[port] == PAD_TYPE_JOGCON;
    if (g_pad_legacy_cfg) {
        switch (cmd) {
            case 0x43: set_response(CONFIG_ZEROS); return true;
            case 0x45: build_status(port); return true;
            case 0x46: set_response(ROW_46); return true;
            case 0x47: set_response(ROW_47); return true;
            case 0x4C: set_response(ROW_4C); return true;
            case 0x4D: set_response(CONFIG_ZEROS); return true;
            default: return false;
        }
    }
    // Outside configuration mode these commands are refused, and process_command then answers 0xFF
    // without acknowledge.
    if (!s_port.pad_in_config[port]) return false;
    switch (cmd) {
        case 0x43: case 0x44: case 0x4F: set_response(CONFIG_ZEROS); return true;
        case 0x45:
            if (jogcon) set_response(JOGCON_45);
            else build_status(port);
            return true;
        case 0x46: set_response(jogcon ? CONFIG_ZEROS : ROW_46); return true;
        case 0x47: set_response(jogcon ? JOGCON_47 : ROW_47); return true;
        case 0x4C: set_response(jogcon ? CONFIG_ZEROS : ROW_4C); return true;
        case 0x4D: {
            u8 r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
            // Copied now, before take_parameter overwrites the map byte by byte, so the game
            // receives the old mapping while it sends the new one.
            std::memcpy(r + 2, s_port.pad_rumble_map[port], 6);
            set_response(r);
            return true;
        }
        default: return false;
    }
}

void process_command(u8 cmd) {
    s_pad_current_cmd = cmd;
    // Byte 0 of the response leaves with the reply to this command.
    s_pad_response_idx = 1;
    const int port = int(s_pad_active_logical);
    // The pad can be unplugged between 0x01 and the command, and a restored snapshot can carry a
    // port that is neither 0 nor 1. Both end the exchange without acknowledge.
    if (!port_ok(port) || !connected(port)) {
        sio_device_reply(0xFF, 0);
        end_exchange();
        return;
    }
    if (s_port.pad_analog[port] == PAD_TYPE_NEGCON) {
        const u16 buttons = s_port.pad_buttons[port];
        const u8 *negcon = s_port.pad_negcon_analog[port];
        const u8 r[8] = {0x23, 0x5A, u8(buttons), u8(buttons >> 8), s_port.pad_stick[port][0],
                         negcon[0], negcon[1], negcon[2]};
        set_response(r);
        // A NeGcon knows the poll and nothing else: any other command gets its ID without
        // acknowledge, and the exchange ends.
        if (cmd != 0x42) {
            sio_device_reply(0x23, 0);
            end_exchange();
            return;
        }
        s_pad_response_len = 8;
        s_pad_state = PAD_RESPONSE;
        sio_device_reply(0x23, 1);
        return;
    }
    const u8 id = pad_id(port);
    u32 len = 8;
    if (cmd == 0x42) {
        len = build_poll(port, id);
    } else if (!s_port.pad_supports_config[port]) {
        // A pad without configuration support answers only polls. For other commands a digital pad
        // still shows its ID, and the other types send 0xFF.
        sio_device_reply(s_port.pad_analog[port] == PAD_TYPE_DIGITAL ? id : 0xFF, 0);
        end_exchange();
        return;
    } else if (cmd == 0x43 && !g_pad_legacy_cfg && !s_port.pad_in_config[port]) {
        // Outside configuration mode 0x43 is answered like a poll. The mode itself changes in
        // take_parameter, after the ID and length are fixed, so the new ID shows from the next
        // exchange on.
        len = build_poll(port, id);
    } else if (!build_config_command(port, cmd)) {
        sio_device_reply(0xFF, 0);
        end_exchange();
        return;
    }
    s_pad_response_len = len;
    s_pad_state = PAD_RESPONSE;
    sio_device_reply(s_pad_response[0], 1);
}

// What a received parameter byte does before the reply to it is chosen.
void take_parameter(int port, u32 number, u8 byte) {
    const u8 cmd = s_pad_current_cmd;
    const bool jogcon = s_port.pad_analog[port] == PAD_TYPE_JOGCON;
    // The number is the byte's place in the exchange, with 0x01 as 0 and the command as 1, so
    // places 3 to 8 match map entries 0 to 5. With a map of 00 01 FF FF FF FF, byte 3 sets the
    // small motor, byte 4 the large one, and the rest are ignored.
    if (cmd == 0x42 && s_port.pad_analog[port] != PAD_TYPE_NEGCON && number >= 3 && number <= 8) {
        const u8 entry = s_port.pad_rumble_map[port][number - 3];
        if (entry == 1) {
            s_port.pad_rumble_large[port] = byte;
        } else if (entry == 0) {
            if (jogcon) {
                // The JogCon splits the byte: 0x35 is command 3 with strength 5.
                s_port.pad_jogcon_motor_command[port] = byte >> 4;
                s_port.pad_jogcon_motor_strength[port] = byte & 0x0F;
            } else {
                s_port.pad_rumble_small[port] = byte;
            }
        }
    }
    if (cmd == 0x4D && number >= 3 && number <= 8) s_port.pad_rumble_map[port][number - 3] = byte;
    // Place 3 is handled while response byte 2 is about to leave, so bytes 4 to 7 can still be
    // changed to fit the parameter.
    if (jogcon && number == 3) {
        static constexpr u8 MODE0[4] = {0x01, 0x02, 0x00, 0x0A};
        static constexpr u8 MODE1[4] = {0x01, 0x01, 0x01, 0x14};
        if (cmd == 0x46 && byte == 0x00) std::memcpy(s_pad_response + 4, MODE0, 4);
        if (cmd == 0x46 && byte == 0x01) std::memcpy(s_pad_response + 4, MODE1, 4);
        if (cmd == 0x47 && byte != 0x00) std::memset(s_pad_response + 4, 0, 4);
        if (cmd == 0x4C && byte == 0x00) s_pad_response[5] = 0x04;
        if (cmd == 0x4C && byte == 0x01) s_pad_response[4] = 0x03;
    }
    // In legacy mode the game can neither enter configuration mode nor switch or lock the type.
    if (g_pad_legacy_cfg) return;
    // Any value other than 0x01 leaves configuration mode. The rest of this exchange keeps the
    // response already built.
    if (cmd == 0x43 && number == 3) s_port.pad_in_config[port] = byte == 0x01 ? 1 : 0;
    if (cmd == 0x44 && number == 3) {
        // The game's own switch: no change handling, unlike a host request.
        s_port.pad_analog[port] = byte == 0x01 ? s_port.pad_analog_device[port] : PAD_TYPE_DIGITAL;
        // Drops a pending host request, which would otherwise undo the game's choice at the next
        // exchange.
        s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
    }
    if (cmd == 0x44 && number == 4) {
        // 0x03 locks and 0x02 unlocks; other values leave the lock as it is.
        if (byte == 0x03) s_port.analog_mode_locked[port] = 1;
        else if (byte == 0x02) s_port.analog_mode_locked[port] = 0;
    }
}

void process_response_byte(u8 byte) {
    int port = int(s_pad_active_logical);
    // After a snapshot with no valid port the active port is -1, and the selected slot stands in
    // for it.
    if (!port_ok(port)) port = sio_selected_slot();
    if (port_ok(port)) take_parameter(port, s_pad_response_idx + 1, byte);
    // A normal exchange ends together with its last byte, so this is for a restored index at or
    // beyond the length; it keeps the read below inside the response.
    if (s_pad_response_idx >= s_pad_response_len) {
        sio_device_reply(0xFF, 0);
        return;
    }
    const u8 reply = s_pad_response[s_pad_response_idx++];
    // The last byte goes out without acknowledge. A digital poll of length 4 has its ID sent with
    // the command and then three more replies, the third ending the exchange.
    if (s_pad_response_idx == s_pad_response_len) {
        sio_device_reply(reply, 0);
        end_exchange();
        return;
    }
    sio_device_reply(reply, 1);
}

// Starts with the pad unplugged, no button held and the sticks centred. The 0xFF map entries mean
// that polls move no motor until the game sends a mapping with 0x4D.
void port_power_on(int port) {
    s_port.pad_connected &= u8(~(1u << port));
    s_port.pad_analog[port] = PAD_TYPE_DIGITAL;
    s_port.pad_analog_device[port] = PAD_TYPE_ANALOG;
    s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
    s_port.pad_supports_config[port] = 1;
    s_port.pad_in_config[port] = 0;
    s_port.analog_mode_locked[port] = 0;
    s_port.pad_buttons[port] = 0xFFFF;
    set_sticks(port, 0x80, 0x80, 0x80, 0x80);
    std::memset(s_port.pad_rumble_map[port], 0xFF, 6);
    clear_rumble(port);
    clear_jogcon(port);
    std::memset(s_port.pad_negcon_analog[port], 0, 3);
    s_port.pad_input_history[port] = SioPadInputHistory{};
}

}  // namespace

void pad_process_byte(u8 byte) {
    switch (s_pad_state) {
        case PAD_COMMAND: process_command(byte); return;
        case PAD_RESPONSE: process_response_byte(byte); return;
        default: break;
    }
    // Reached only when idle, so the type cannot change between a command and its response. It
    // covers both ports, whichever is selected.
    apply_type_requests();
    const int slot = sio_selected_slot();
    if (byte == 0x01 && port_ok(slot) && connected(slot)) {
        s_pad_active_logical = u32(slot);
        s_pad_state = PAD_COMMAND;
        sio_device_reply(0xFF, 1);
        return;
    }
    sio_device_reply(0xFF, 0);
}

void sio_pad_power_on() {
    port_power_on(0);
    port_power_on(1);
    sio_pad_exchange_idle();
}

// Goes further than end_exchange: the active port and the old response bytes are cleared too.
void sio_pad_exchange_idle() {
    end_exchange();
    s_pad_active_logical = 0;
    std::memset(s_pad_response, 0, sizeof s_pad_response);
}

u8 sio_pad_exchange_state() { return s_pad_state; }

// Applies a type at once, without looking at the lock or configuration mode; apply_type_requests
// makes those checks for deferred changes.
void pad_commit_type(int port, int type) {
    if (!port_ok(port)) return;
    const u8 old = s_port.pad_analog[port];
    if (type != old) {
        history_restart(port);
        clear_jogcon(port);
        // Going to or from NeGcon counts as a different device, so configuration mode, lock and
        // motor mapping do not carry over. Between the other types they stay.
        if ((type == PAD_TYPE_NEGCON) != (old == PAD_TYPE_NEGCON)) {
            s_port.pad_in_config[port] = 0;
            s_port.analog_mode_locked[port] = 0;
            std::memset(s_port.pad_rumble_map[port], 0xFF, 6);
            clear_rumble(port);
        }
    }
    // Remembers which analog type the pad has, so that command 0x44 can return to it after a
    // digital spell.
    if (type == PAD_TYPE_ANALOG || type == PAD_TYPE_JOGCON) s_port.pad_analog_device[port] = u8(type);
    s_port.pad_analog[port] = u8(type);
}

void sio_connect_pad(int port) { sio_set_pad_connected(port, 1); }

void sio_set_pad_connected(int port, int on) {
    if (!port_ok(port)) return;
    const bool now = on != 0;
    // Repeating the present state must not restart the history, or the press counts would be lost.
    if (now == connected(port)) return;
    history_restart(port);
    if (now) {
        s_port.pad_connected |= u8(1u << port);
        return;
    }
    s_port.pad_connected &= u8(~(1u << port));
    // Unplugging stops the motors but keeps type, lock and mapping for when the pad is connected
    // again.
    clear_rumble(port);
    clear_jogcon(port);
}

void sio_set_pad_config_capable(int port, int capable) {
    if (!port_ok(port)) return;
    s_port.pad_supports_config[port] = capable ? 1 : 0;
    if (capable) return;
    // Such a pad refuses configuration commands, so it could not be told to leave the mode.
    s_port.pad_in_config[port] = 0;
    clear_rumble(port);
}

void sio_set_pad_state(u16 buttons) { sio_set_pad_state_slot(0, buttons); }

void sio_set_pad_state_slot(int port, u16 buttons) {
    if (!port_ok(port)) return;
    SioPadInputHistory &h = s_port.pad_input_history[port];
    const u32 pressed = u16(~buttons);
    // Newly pressed bits only. Going from 0xFFFF to 0xFFF6 gives edges 0x0009, which raises counts
    // 0 and 3; sending 0xFFF6 again raises none.
    u32 edges = pressed & ~h.pressed_mask;
    while (edges) {
        ++h.press_count[__builtin_ctz(edges)];
        // Clears the lowest set bit. The loop stops at zero, for which __builtin_ctz has no
        // defined result.
        edges &= edges - 1;
    }
    h.pressed_mask = pressed;
    s_port.pad_buttons[port] = buttons;
}

// Takes effect immediately, even within an exchange, and cancels a waiting request. Types out of
// range become digital, and a JogCon also gains configuration support.
void sio_set_pad_type(int port, int type, u8 s0, u8 s1, u8 s2, u8 s3) {
    if (!port_ok(port)) return;
    const int t = (type < 0 || type > PAD_TYPE_NEGCON) ? PAD_TYPE_DIGITAL : type;
    if (t == PAD_TYPE_JOGCON) s_port.pad_supports_config[port] = 1;
    s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
    set_sticks(port, s0, s1, s2, s3);
    if (t != s_port.pad_analog[port]) pad_commit_type(port, t);
}

void sio_set_pad_analog(int port, int analog, u8 s0, u8 s1, u8 s2, u8 s3) {
    if (!port_ok(port)) return;
    const int t = analog ? PAD_TYPE_ANALOG : PAD_TYPE_DIGITAL;
    if (t != s_port.pad_analog[port]) pad_commit_type(port, t);
    if (analog) s_port.pad_analog_device[port] = PAD_TYPE_ANALOG;
    s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
    set_sticks(port, s0, s1, s2, s3);
}

void sio_reset_dualshock(int port) {
    if (!port_ok(port)) return;
    s_port.pad_analog_device[port] = PAD_TYPE_ANALOG;
    s_port.pad_in_config[port] = 0;
    s_port.analog_mode_locked[port] = 0;
    clear_rumble(port);
    std::memset(s_port.pad_rumble_map[port], 0xFF, 6);
    std::memset(s_port.pad_negcon_analog[port], 0, 3);
    clear_jogcon(port);
    // Set before the type is committed, because a type change restarts the history from these
    // buttons; released buttons leave its mask empty.
    s_port.pad_buttons[port] = 0xFFFF;
    s_port.pad_supports_config[port] = 1;
    pad_commit_type(port, PAD_TYPE_DIGITAL);
    s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
    set_sticks(port, 0x80, 0x80, 0x80, 0x80);
}

void sio_set_pad_sticks(int port, u8 s0, u8 s1, u8 s2, u8 s3) {
    if (port_ok(port)) set_sticks(port, s0, s1, s2, s3);
}

void sio_set_pad_negcon(int port, u8 value0, u8 value1, u8 value2) {
    if (!port_ok(port)) return;
    u8 *v = s_port.pad_negcon_analog[port];
    v[0] = value0;
    v[1] = value1;
    v[2] = value2;
}

void sio_request_pad_type(int port, int type) {
    if (!port_ok(port)) return;
    const int t = (type < 0 || type > PAD_TYPE_NEGCON) ? PAD_TYPE_DIGITAL : type;
    if (t == PAD_TYPE_JOGCON) s_port.pad_supports_config[port] = 1;
    // Asking for the type already in use cancels a waiting request. Anything else is stored for
    // apply_type_requests.
    s_port.pad_type_req[port] = t == s_port.pad_analog[port] ? PAD_TYPE_REQ_NONE : u8(t);
}

int sio_toggle_pad_mode(int port) {
    if (!port_ok(port) || !connected(port) || !s_port.pad_supports_config[port] ||
        s_port.analog_mode_locked[port] || s_port.pad_analog_device[port] != PAD_TYPE_ANALOG ||
        s_port.pad_analog[port] > PAD_TYPE_ANALOG)
        return 0;
    u8 &req = s_port.pad_type_req[port];
    // A second toggle before the next exchange cancels the first.
    req = req == PAD_TYPE_REQ_TOGGLE ? PAD_TYPE_REQ_NONE : PAD_TYPE_REQ_TOGGLE;
    return 1;
}

void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on ? 1 : 0;
    // Legacy mode ignores the parameter that leaves configuration mode, so a pad switched over
    // while inside would be stuck there.
    s_port.pad_in_config[0] = 0;
    s_port.pad_in_config[1] = 0;
}

// Brings both ports to the same fixed start: connected, digital, unlocked, no buttons held and
// sticks centred. The exchange is idled first, so no half-sent response survives the change.
void sio_netplay_canonicalize_session_pads() {
    sio_pad_exchange_idle();
    sio_pad_bus_release();
    for (int port = 0; port < 2; ++port) {
        s_port.pad_connected |= u8(1u << port);
        pad_commit_type(port, PAD_TYPE_DIGITAL);
        s_port.analog_mode_locked[port] = 0;
        s_port.pad_buttons[port] = 0xFFFF;
        s_port.pad_analog_device[port] = PAD_TYPE_ANALOG;
        // Matches the released buttons set above, so the first press is seen as an edge.
        s_port.pad_input_history[port].pressed_mask = 0;
        set_sticks(port, 0x80, 0x80, 0x80, 0x80);
        std::memset(s_port.pad_rumble_map[port], 0xFF, 6);
        clear_rumble(port);
        s_port.pad_type_req[port] = PAD_TYPE_REQ_NONE;
        s_port.pad_supports_config[port] = 1;
        s_port.pad_in_config[port] = 0;
    }
}

u16 sio_get_pad_buttons() { return s_port.pad_buttons[0]; }

// A port out of range gives -1, which no 16-bit button value can equal.
int sio_get_pad_buttons_slot(int port) { return port_ok(port) ? int(s_port.pad_buttons[port]) : -1; }

int sio_get_pad_connected(int port) { return port_ok(port) && connected(port) ? 1 : 0; }

int sio_get_pad_analog(int port) { return port_ok(port) ? int(s_port.pad_analog[port]) : 0; }

void sio_get_pad_sticks(int port, u8 out[4]) {
    if (!out) return;
    if (!port_ok(port)) {
        std::memset(out, 0x80, 4);
        return;
    }
    std::memcpy(out, s_port.pad_stick[port], 4);
}

// Motor values are hidden as 0 while the pad is unplugged. Either pointer may be null; the return
// value is the large motor.
int sio_get_pad_rumble(int port, u8 *small_motor, u8 *large_motor) {
    const bool live = port_ok(port) && connected(port);
    const u8 small_value = live ? s_port.pad_rumble_small[port] : 0;
    const u8 large_value = live ? s_port.pad_rumble_large[port] : 0;
    if (small_motor) *small_motor = small_value;
    if (large_motor) *large_motor = large_value;
    return large_value;
}

int sio_get_pad_jogcon_motor(int port, u8 *command, u8 *strength) {
    const bool live = port_ok(port) && connected(port) && s_port.pad_analog[port] == PAD_TYPE_JOGCON;
    const u8 command_value = live ? s_port.pad_jogcon_motor_command[port] : 0;
    const u8 strength_value = live ? s_port.pad_jogcon_motor_strength[port] : 0;
    if (command) *command = command_value;
    if (strength) *strength = strength_value;
    return strength_value;
}

void sio_get_pad_negcon(int port, u8 values[3]) {
    if (!values) return;
    if (!port_ok(port)) {
        std::memset(values, 0, 3);
        return;
    }
    std::memcpy(values, s_port.pad_negcon_analog[port], 3);
}

int sio_get_pad_mode_locked(int port) { return port_ok(port) ? s_port.analog_mode_locked[port] : 0; }

int sio_get_pad_config_mode(int port) { return port_ok(port) ? s_port.pad_in_config[port] : 0; }

int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }

// Goes by the committed type, so a pad with a waiting request still counts as what it is now.
int sio_get_resolved_digital_pad(int port, SioPadInputHistory *history) {
    if (!port_ok(port) || !connected(port) || s_port.pad_analog[port] != PAD_TYPE_DIGITAL) return 0;
    if (history) *history = s_port.pad_input_history[port];
    return 1;
}

void psx_pad_update_input(int port, const PsxNetPad *frame) {
    if (!frame || !port_ok(port)) return;
    sio_set_pad_state_slot(port, frame->buttons);
    const u8 *axis = frame->axis;
    // Goes by the type in the frame, not the port's current one. The poll then sends the NeGcon
    // bytes as axis 0, 2, 3, 1.
    if (frame->type == PAD_TYPE_NEGCON) {
        set_sticks(port, axis[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(port, axis[2], axis[3], axis[1]);
        return;
    }
    set_sticks(port, axis[0], axis[1], axis[2], axis[3]);
    sio_set_pad_negcon(port, 0, 0, 0);
}

void psx_pad_apply_to_sio(int port, const PsxNetPad *frame) {
    if (!frame || !port_ok(port)) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    psx_pad_update_input(port, frame);
    // Buttons and sticks are already in place, while the type waits for the next exchange.
    sio_request_pad_type(port, frame->type > PAD_TYPE_NEGCON ? PAD_TYPE_DIGITAL : frame->type);
}

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8 *out_x, u8 *out_y) {
    const double ax = double(s16(x));
    const double ay = double(s16(y));
    u8 rx = 0x80;
    u8 ry = 0x80;
    // Larger dead zones leave the stick at the centre 0x80. The limit also keeps the divisor 32767
    // - dz at 1 or more.
    if (deadzone <= 32766) {
        const double dz = deadzone < 0 ? 0.0 : double(deadzone);
        const double m = std::sqrt(ax * ax + ay * ay);
        // The length exceeds a dead zone of at least 0, so the division by m below cannot be by
        // zero.
        if (dz < m) {
            const double adz = anti_deadzone < 0 ? 0.0 : (anti_deadzone > 32767 ? 32767.0 : double(anti_deadzone));
            // Position between dead zone and full deflection, from 0 to 1. Diagonals can be longer
            // than 32767 and are cut: x = y = 32767 has length 46340 and gives 1.
            double t = ((m < 32767.0 ? m : 32767.0) - dz) / (32767.0 - dz);
            t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
            // One factor for both axes keeps the direction. Output starts at the anti dead zone
            // and grows to 32767; the diagonal above gives k = 0.7071, each axis 23170, and the
            // byte 0xDA.
            const double k = (adz + (32767.0 - adz) * t) / m;
            auto to_byte = [k](double axis) {
                double v = std::round(axis * k);  // halves away from zero
                v = v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v);
                return u8((int(v) + 0x8000) >> 8);
            };
            rx = to_byte(ax);
            ry = to_byte(ay);
        }
    }
    if (out_x) *out_x = rx;
    if (out_y) *out_y = ry;
}

// The active port is not stored here; sio_pad_snap_put receives it as a separate argument.
void sio_pad_snap_get(SioPadSnap *out) {
    out->port = s_port;
    out->state = s_pad_state;
    std::memcpy(out->response, s_pad_response, 8);
    out->response_len = u8(s_pad_response_len);
    out->response_idx = u8(s_pad_response_idx);
    out->current_cmd = s_pad_current_cmd;
}

void sio_pad_snap_put(const SioPadSnap *in, s32 selected_slot) {
    s_port = in->port;
    if (!g_psx_render_pass_active) {
        // Restored press counts are dropped and the held buttons become the new base, except
        // during a render pass, which keeps the history as saved.
        history_restart(0);
        history_restart(1);
    }
    // Any other slot becomes -1, which port_ok rejects, so a pending command byte is refused
    // instead of indexing s_port.
    s_pad_active_logical = selected_slot == 0 || selected_slot == 1 ? u32(selected_slot) : u32(-1);
    s_pad_state = u8(in->state);
    std::memcpy(s_pad_response, in->response, 8);
    s_pad_response_len = in->response_len;
    s_pad_response_idx = in->response_idx;
    s_pad_current_cmd = in->current_cmd;
    // A broken exchange is reset rather than used.
    if (s_pad_response_len > 8) {
        // s_pad_response has eight bytes, and a greater length would let process_response_byte
        // read past them.
        s_pad_response_len = 0;
        s_pad_state = 0;
        s_pad_response_idx = 0;
        s_pad_current_cmd = 0;
    }
}
