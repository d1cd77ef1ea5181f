// The sound processor and the host audio path as a tool sees them: voices,
// registers, sound RAM and the SPU event ring, the audio trace's taps and
// events, the host output figures and the turbo audio sink. Errors of this
// family answer with "err".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_trace.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "spu.h"

namespace {

// Starts out empty, so a command has to test a callback before calling it and needs an answer
// ready for when no host is registered.
DebugAudioHost s_audio{};

// The text is put into the JSON string unescaped, so pass plain literals without quotes or
// backslashes.
void reply_err(int id, const char *text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text); }

// The position in the table is the mapping, so its order must follow the event kind numbers: 1
// gives KEYON, 5 gives IRQ. The bound of 5 is the last index and has to grow with the table; a
// larger kind yields "?" instead of reading past the end.
const char *spu_kind_name(u32 kind) {
    static const char *const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind <= 5 ? names[kind] : "?";
}

// Works by position like spu_kind_name: 10 gives SINK_DROP and 11 falls back to "?". A new kind
// needs a name at its own index and a higher bound.
const char *audio_kind_name(u32 kind) {
    static const char *const names[] = {"?",    "REG",    "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    return kind <= 10 ? names[kind] : "?";
}

}  // namespace

// Copies the struct, so the caller's object may go away afterwards, but the functions it points to
// must stay callable. Null puts the empty table back, and the commands return to their default
// figures.
void debug_server_set_audio_host(const DebugAudioHost *host) { s_audio = host ? *host : DebugAudioHost{}; }

void debug_cmd_turbo_audio_sink(int id, const char *request) {
    const int n = json_get_int(request, "n", -1);
    int active = 0;
    u64 frames = 0;
    // Just 0 and 1 are passed on as they stand; a missing n or a value such as 7 reaches the
    // callback as -1. With no callback, enabled, active and the frame count are reported as 0.
    const int enabled = s_audio.turbo_audio_sink ? s_audio.turbo_audio_sink(n == 0 || n == 1 ? n : -1, &active, &frames) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          enabled, active, debug_ull(frames));
}

// Joins two separate reads of the sound processor. The arguments up to cd_underflow_frames come
// from the debug info, those from pmon onwards from the global state, and their order must match
// the format string. The masks print as six hex digits, enough for one bit for each of the 24
// voices.
void debug_cmd_spu_status(int id, const char *) {
    SpuDebugInfo d{};
    SpuGlobalInfo g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%u,\"peak\":%u,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl, d.active_mask, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count, debug_ull(d.render_frames),
        debug_ull(d.nonzero_frames), d.last_peak, d.peak, d.cd_frames, debug_ull(d.cd_push_frames), debug_ull(d.cd_overflow_frames),
        debug_ull(d.cd_underflow_frames), g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_addr, g.reverb_on, g.reverb_mbase,
        g.reverb_cur, g.capture_pos, g.noise_lfsr, g.sweep_l_mask, g.sweep_r_mask, g.sweep_main);
}

void debug_cmd_spu_voices(int id, const char *) {
    SpuGlobalInfo g{};
    spu_get_global_state(&g);
    // One buffer holds the header and the 24 voices. A voice entry takes about 300 characters, so
    // the list needs roughly 7,200 of the 16,384 bytes. Check this sum again when fields are
    // added.
    std::vector<char> reply(16384);
    int at = std::snprintf(reply.data(), reply.size(),
                           "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                           "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                           "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                           id, g.ctrl, g.main_l, g.main_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx, g.active_mask);
    for (int v = 0; v < 24; ++v) {
        SpuVoiceInfo s{};
        spu_get_voice_state(v, &s);
        // snprintf returns the length it wanted to write, not what fitted, so the running offset
        // is right only while nothing is cut. It must stay below the buffer size, because the
        // remaining space is an unsigned difference.
        at += std::snprintf(reply.data() + at, reply.size() - at,
                            "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                            "\"start\":\"0x%04X\",\"loop\":\"0x%04X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                            "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,"
                            "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%u,\"vol_cur_r\":%u}",
                            v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, s.start, s.loop, s.adsr_lo,
                            s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags, s.sample_idx, s.phase, s.env, s.env_phase,
                            s.vol_cur_l, s.vol_cur_r);
    }
    std::snprintf(reply.data() + at, reply.size() - at, "]}");
    debug_server_send_line(reply.data());
}

void debug_cmd_spu_ram(int id, const char *request) {
    const u32 addr = static_cast<u32>(json_get_int(request, "addr", 0));
    // The upper clamp equals the size of the local buffer, so the two must change together. A len
    // of 9000 becomes 4096, and 0 or a negative one becomes 1.
    const u32 len = static_cast<u32>(std::clamp(json_get_int(request, "len", 16), 1, 4096));
    u8 bytes[4096];
    // The returned count, not the requested length, governs the loop and the reply, since bytes
    // past it were never filled in.
    const u32 copied = spu_ram_peek(addr, bytes, len);
    std::string hex;
    // Two hex digits and the terminating null.
    char pair[3];
    for (u32 i = 0; i < copied; ++i) std::snprintf(pair, sizeof pair, "%02X", bytes[i]), hex += pair;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, copied,
                          hex.c_str());
}

void debug_cmd_spu_events(int id, const char *request) {
    // Clamped before it sizes the vector, so a request can't ask for an empty or an enormous
    // allocation.
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 256), 1, 4096));
    std::vector<SpuEvent> events(count);
    const u32 copied = spu_event_get(events.data(), count);
    // The total comes from the event counter and the count from this copy, so a tool can tell from
    // the two that it holds just part of what was recorded.
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(spu_event_total()) +
                        ",\"count\":" + std::to_string(copied) + ",\"events\":[";
    // Has to hold the longest entry, 64-bit seq included. A cut entry would lose its closing brace
    // and spoil the whole JSON line.
    char entry[256];
    for (u32 i = 0; i < copied; ++i) {
        const SpuEvent &e = events[i];
        std::snprintf(entry, sizeof entry,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                      "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                      i ? "," : "", debug_ull(e.seq), e.frame, spu_kind_name(e.kind), e.v, e.pitch, e.addr, e.adsr_lo,
                      e.adsr_hi, e.vol_l, e.vol_r);
        reply += entry;
    }
    debug_server_send_line((reply + "]}").c_str());
}

void debug_cmd_spu_events_reset(int id, const char *) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Puts the trace's own counters next to the live figures of the host output. The name "underruns"
// therefore appears twice: the outer one comes from the trace, the one inside "out" from the host
// callback.
void debug_cmd_audio_stats(int id, const char *) {
    AudioTraceStats t{};
    audio_trace_get_stats(&t);
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"taps\":[";
    // The index serves as the tap number for the trace's arrays and for audio_trace_tap_rate, so
    // the order of the names must match the trace's numbering.
    static const char *const names[3] = {"spu_out", "cd_in", "host"};
    char text[512];
    for (int tap = 0; tap < 3; ++tap) {
        std::snprintf(text, sizeof text, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%d}",
                      tap ? "," : "", names[tap], debug_ull(t.frames[tap]), debug_ull(t.nonzero[tap]), debug_ull(t.audible[tap]),
                      t.peak[tap], audio_trace_tap_rate(tap));
        reply += text;
    }
    // These values are what the reply shows when no host callback is set: active 0, mode
    // "legacy-push", a rate of 44100 and zeros elsewhere.
    double fill = 0, target = 0, correction = 0;
    u64 underruns = 0, drops = 0;
    int legacy = 1, host_rate = 44100;
    const int active = s_audio.audio_out_stats
                           ? s_audio.audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &host_rate)
                           : 0;
    // Starts by closing the taps array, so it must follow the loop directly. The buffer can be
    // reused because each tap's text is already in the reply.
    std::snprintf(text, sizeof text,
                  "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
                  "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\","
                  "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
                  "\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
                  debug_ull(t.pump_calls), debug_ull(t.pump_skips), debug_ull(t.underruns), t.queue_hiwater, t.queue_lowater,
                  debug_ull(t.mutes), debug_ull(t.unmutes), debug_ull(t.events_total), active, legacy ? "legacy-push" : "bridge-pull",
                  host_rate, fill, target, debug_ull(underruns), debug_ull(drops), correction, spu_output_available(),
                  debug_ull(spu_output_overflow_drops()));
    debug_server_send_line((reply + text).c_str());
}

void debug_cmd_audio_events(int id, const char *request) {
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 256), 1, 8192));
    std::vector<AudioTraceEvent> events(count);
    const u32 copied = audio_trace_events_get(events.data(), count);
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" +
                        std::to_string(audio_trace_events_total()) + ",\"count\":" + std::to_string(copied) +
                        ",\"events\":[";
    char entry[224];
    for (u32 i = 0; i < copied; ++i) {
        const AudioTraceEvent &e = events[i];
        // The value prints as signed decimal under "a" and the argument as hex under "b"; what
        // they mean depends on the kind.
        std::snprintf(entry, sizeof entry, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":%d,\"b\":\"0x%X\"}",
                      i ? "," : "", debug_ull(e.seq), debug_ull(e.smp), e.frame, audio_kind_name(e.type), e.value, e.arg);
        reply += entry;
    }
    debug_server_send_line((reply + "]}").c_str());
}

// The trace keeps no samples, so every dump fails and no file is written.
void debug_cmd_audio_wav(int id, const char *request) {
    std::string path;
    // A request without a path is refused here, before a tap is read or the trace is called.
    if (!json_get_text(request, "path", &path)) return reply_err(id, "missing path");
    const int tap = json_get_int(request, "tap", 0);
    const int frames = audio_trace_dump_wav(tap);
    if (frames < 0) return reply_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%d,\"rate\":%d,\"tap_total\":%llu}", id, tap,
                          frames, audio_trace_tap_rate(tap), debug_ull(audio_trace_tap_total(tap)));
}
