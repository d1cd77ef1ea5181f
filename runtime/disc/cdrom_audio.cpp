// CD audio: XA-ADPCM sectors met by a data read and CD-DA play after Play,
// both pushed to the SPU's CD input as 44,100 Hz stereo frames. Everything
// works on the stack of the call; nothing is allocated.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom_internal.h"
#include "cdrom_xa.h"
#include "iso.h"
#include "psx_ports.h"

using namespace cdrom_impl;

namespace {

// XA and CD-DA sound take separate paths that end at the same push. For XA, maybe_deliver_xa_audio
// checks mode, filter and coding, then decodes, resamples and scales one raw sector. For CD-DA,
// process_cdda_stream counts guest cycles down and plays a sector each time the delay runs out,
// crossing tracks until play ends. Both keep their state in g_cd: the XA predictor history must
// survive between sectors of one stream, and the end-of-play interrupt waits there while another
// is unacknowledged.
constexpr s32 kFilterPos[5] = {0, 60, 115, 98, 122};
constexpr s32 kFilterNeg[5] = {0, 0, -52, -55, -60};

s16 clamp16(s32 v) { return s16(std::clamp(v, -32768, 32767)); }

// Units 2n and 2n+1 share byte column n of the 28 rows, the even unit in the low nibble. hist
// holds the last two samples, newest first, and is left ready for the channel's next unit, so
// units must be decoded in stream order.
void decode_unit(const u8 *group, int unit, s32 hist[2], s16 *out, int stride) {
    const u8 param = group[4 + unit];
    const int range = param & 0x0F;
    const int filter = (param >> 4) & 0x03;
    const s32 pos = kFilterPos[filter];
    const s32 neg = kFilterNeg[filter];
    const int shift = range <= 12 ? 12 - range : 0;
    for (int j = 0; j < 28; ++j) {
        const u8 byte = group[16 + unit / 2 + 4 * j];
        const int nibble = (unit & 1) ? byte >> 4 : byte & 0x0F;
        const s32 n = s32(u32(s32(nibble << 28) >> 28) << shift);
        // The predictor works in 64ths, with +32 to round. With filter 2, history 1000 and 500
        // gives (115000 - 26000 + 32) >> 6 = 1391 before the nibble is added. The clamped value
        // feeds the history, so an overflow does not carry on.
        const s32 s = std::clamp(n + ((hist[0] * pos + hist[1] * neg + 32) >> 6), -32768, 32767);
        hist[1] = hist[0];
        hist[0] = s;
        out[j * stride] = s16(s);
    }
}

void trace_silence(s32 lba, const s16 *frames, int count, u32 flag) {
    if (!g_psx_hooks.audio_trace_event) return;
    int start = -1;
    auto report = [&](int end) {
        const int run = end - start;
        // Packs the run length into bits 0-13 and its first frame from bit 14 up. Runs under 64
        // frames are ignored, since ordinary sound also crosses zero.
        if (run >= 64) g_psx_hooks.audio_trace_event(9, u32(lba), u32(std::min(run, 0x3FFF)) | u32(start) << 14 | flag);
    };
    for (int k = 0; k < count; ++k) {
        const bool zero = frames[2 * k] == 0 && frames[2 * k + 1] == 0;
        if (zero && start < 0) start = k;
        if (!zero && start >= 0) {
            report(k);
            start = -1;
        }
    }
    // A run that reaches the end of the block has no sounding frame to close it.
    if (start >= 0) report(count);
}

void push(const s16 *frames, int count) {
    if (g_cd_services.spu_cd_audio_push) g_cd_services.spu_cd_audio_push(frames, u32(count));
}

void cdda_end_of_play() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_delay = 0;
    g_cd.stat_reg &= 0x7F;
    // An unacknowledged interrupt still owns the response FIFO, so INT4 is then left to
    // process_cdda_stream.
    if (g_cd.irq_flag == 0) {
        response_clear();
        response_push(g_cd.stat_reg);
        set_irq(4);
    } else {
        g_cd.cdda_data_end_pending = 1;
    }
}

void cdda_report(const u8 *sector) {
    const s32 absolute = std::max(g_cd.cdda_lba + 150, 0);
    const s32 within = absolute % 75;
    // Reports come at frames 0, 10 up to 70 of each second, eight a second.
    if (within % 10 != 0) return;
    const s32 start = iso_cdda_track_start_lba(g_cd.iso_handle, g_cd.cdda_track);
    s32 peak = 0;
    for (int k = 0; k < CDDA_SECTOR_FRAMES; ++k) {
        const s16 left = s16(sector[4 * k] | sector[4 * k + 1] << 8);
        peak = std::max(peak, std::abs(s32(left)));
    }
    // The magnitude of -32768 is 32768, one more than 15 bits hold.
    peak = std::min(peak, 0x7FFF);
    response_clear();
    response_push(g_cd.stat_reg);
    response_push(bcd(g_cd.cdda_track));
    response_push(g_cd.cdda_lba >= start ? 1 : 0);
    // Even tens report disc time, odd tens the distance from the track start, marked by 0x80 in
    // the seconds. Absolute sector 16970 is frame 20, so it reports 03:46:20.
    if ((within / 10) % 2 == 0) {
        response_push(bcd(absolute / 4500));
        response_push(bcd((absolute / 75) % 60));
        response_push(bcd(within));
    } else {
        const s32 distance = std::abs(g_cd.cdda_lba - start);
        response_push(bcd(distance / 4500));
        response_push(u8(bcd((distance / 75) % 60) | 0x80));
        response_push(bcd(distance % 75));
    }
    response_push(u8(peak & 0xFF));
    response_push(u8(peak >> 8));
    set_irq(1);
}

// False when play stopped at the end of the track.
bool cdda_next_sector() {
    void *iso = g_cd.iso_handle;
    u8 sector[2352];
    // An unreadable sector plays as silence, so play keeps its pace.
    if (!iso || !iso_read_cdda_sector(iso, g_cd.cdda_lba, sector, 2352)) std::memset(sector, 0, sizeof sector);
    // A report that finds an interrupt pending is dropped, not queued. It sees the sector before
    // muting and volume.
    if ((g_cd.mode_reg & 0x04) && g_cd.irq_flag == 0) cdda_report(sector);
    s16 frames[CDDA_SECTOR_FRAMES * 2];
    for (int k = 0; k < CDDA_SECTOR_FRAMES * 2; ++k)
        frames[k] = g_cd.cd_muted ? s16(0) : s16(sector[2 * k] | sector[2 * k + 1] << 8);
    cd_apply_volume(frames, CDDA_SECTOR_FRAMES, g_cd.cd_decode_vol);
    push(frames, CDDA_SECTOR_FRAMES);
    ++g_cd.cdda_sectors_played;
    trace('d', 0, u32(g_cd.cdda_lba), u32(g_cd.cdda_track) & 0xFF);
    // Adding to the delay instead of setting it carries lateness over, so the average rate stays
    // exact.
    g_cd.cdda_delay += CDDA_SECTOR_CYCLES;
    ++g_cd.cdda_lba;

    const int tracks = iso ? iso_cdda_track_count(iso) : 0;
    // A track ends where the next one's pregap begins; the last runs to the end of the disc.
    const s32 end = g_cd.cdda_track < tracks ? iso_cdda_track_pregap_lba(iso, g_cd.cdda_track + 1)
                                             : (iso ? iso_cdda_sector_count(iso) : 0);
    if (g_cd.cdda_lba < end) return true;
    const bool next_audio = g_cd.cdda_track < tracks && iso_cdda_track_is_audio(iso, g_cd.cdda_track + 1);
    // Mode bit 0x02 stops play at every track end; without it, play runs on unless the next track
    // is data or absent.
    if ((g_cd.mode_reg & 0x02) || !next_audio) {
        cdda_end_of_play();
        return false;
    }
    ++g_cd.cdda_track;
    return true;
}

}  // namespace

int xa_decode_sector(const u8 *raw_sector, bool stereo, s32 hist_l[2], s32 hist_r[2], s16 *frames) {
    // Skips 12 sync, 4 header and 8 subheader bytes. The 18 groups yield 2016 stereo or 4032 mono
    // frames.
    const u8 *data = raw_sector + 24;
    int produced = 0;
    for (int g = 0; g < 18; ++g) {
        const u8 *group = data + g * 128;
        if (stereo) {
            for (int pair = 0; pair < 4; ++pair) {
                s16 *out = frames + size_t(produced) * 2;
                decode_unit(group, 2 * pair, hist_l, out, 2);
                decode_unit(group, 2 * pair + 1, hist_r, out + 1, 2);
                produced += 28;
            }
        } else {
            for (int unit = 0; unit < 8; ++unit) {
                s16 *out = frames + size_t(produced) * 2;
                decode_unit(group, unit, hist_l, out, 2);
                for (int j = 0; j < 28; ++j) out[2 * j + 1] = out[2 * j];
                produced += 28;
            }
        }
    }
    if (!stereo) {
        hist_r[0] = hist_l[0];
        hist_r[1] = hist_l[1];
    }
    return produced;
}

int xa_resample(const s16 *source, int count, int rate, s16 *out) {
    int produced = 0;
    int j = 0;
    // phase counts 44100ths of a source frame. At 37800 Hz, 2016 frames become exactly 2352, so
    // restarting at phase 0 in each sector loses no time.
    s32 phase = 0;
    while (j < count && produced < XA_MAX_OUTPUT_FRAMES) {
        const int next = j + 1 < count ? j + 1 : j;
        for (int c = 0; c < 2; ++c) {
            const s32 cur = source[2 * j + c];
            const s32 nxt = source[2 * next + c];
            out[2 * produced + c] = s16(cur + (nxt - cur) * phase / 44100);
        }
        ++produced;
        phase += rate;
        if (phase >= 44100) {
            ++j;
            phase -= 44100;
        }
    }
    return produced;
}

void cd_apply_volume(s16 *frames, int count, const u8 matrix[4]) {
    if (matrix[0] == 0x80 && matrix[1] == 0 && matrix[2] == 0 && matrix[3] == 0x80) return;
    for (int k = 0; k < count; ++k) {
        const s32 l = frames[2 * k];
        const s32 r = frames[2 * k + 1];
        // Entries 0 and 1 send left to left and right, entries 2 and 3 do the same for right; 0x80
        // is unity. Two inputs of 20000 at unity sum to 40000 and clamp to 32767.
        frames[2 * k] = clamp16(((l * s32(matrix[0])) >> 7) + ((r * s32(matrix[2])) >> 7));
        frames[2 * k + 1] = clamp16(((l * s32(matrix[1])) >> 7) + ((r * s32(matrix[3])) >> 7));
    }
}

int maybe_deliver_xa_audio(const u8 *raw_sector, s32 lba, XaSectorHeader *header) {
    if (!raw_sector || !header) return 0;
    // Submode needs both the real-time bit 0x40 and the audio bit 0x04.
    if (!(g_cd.mode_reg & 0x40) || g_cd.cd_muted || header->mode != 2 || (header->submode & 0x44) != 0x44) return 0;
    if ((g_cd.mode_reg & 0x08) && (header->file != g_cd.filter_file || header->channel != g_cd.filter_channel)) {
        trace('a', 0, u32(header->file) << 16 | u32(header->channel) << 8 | header->coding);
        return 0;
    }
    const int rate_bits = (header->coding >> 2) & 3;
    // Only 37800 and 18900 Hz at 4 bits a sample are decoded.
    if (rate_bits > 1 || (header->coding & 0x30) != 0) {
        trace('X', 0, u32(header->file) << 16 | u32(header->channel) << 8 | header->coding);
        return 0;
    }
    const int rate = rate_bits == 0 ? 37800 : 18900;
    const bool stereo = (header->coding & 1) != 0;
    // History from another stream would distort the first samples, so a change of file, channel or
    // coding clears it.
    if (!g_cd.xa_stream_active || header->file != g_cd.xa_stream_file || header->channel != g_cd.xa_stream_channel ||
        header->coding != g_cd.xa_stream_coding) {
        g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
        g_cd.xa_stream_active = 1;
        g_cd.xa_stream_file = header->file;
        g_cd.xa_stream_channel = header->channel;
        g_cd.xa_stream_coding = header->coding;
    }
    s16 source[XA_MAX_SOURCE_FRAMES * 2];
    s16 out[XA_MAX_OUTPUT_FRAMES * 2];
    const int count = xa_decode_sector(raw_sector, stereo, g_cd.xa_hist_l, g_cd.xa_hist_r, source);
    trace_silence(lba, source, count, 0);
    const int produced = xa_resample(source, count, rate, out);
    trace_silence(lba, out, produced, 0x10000000u);
    cd_apply_volume(out, produced, g_cd.cd_decode_vol);
    push(out, produced);
    trace('A', 0,
          u32(header->file) << 24 | u32(header->channel) << 16 | u32(header->coding) << 8 | (u32(produced / 32) & 0xFF));
    return 1;
}

void process_cdda_stream(u32 elapsed) {
    if (g_cd.cdda_playing) {
        g_cd.cdda_delay -= s32(std::min<u32>(elapsed, 0x7FFFFFFF));
        // At most 16 sectors are caught up in a call; line by line, any debt left after that is
        // dropped by resetting the delay to one sector.
        for (int n = 0; n < 16 && g_cd.cdda_playing && g_cd.cdda_delay <= 0; ++n)
            if (!cdda_next_sector()) break;
        if (g_cd.cdda_playing && g_cd.cdda_delay <= 0) g_cd.cdda_delay = CDDA_SECTOR_CYCLES;
    }
    if (g_cd.cdda_data_end_pending && g_cd.irq_flag == 0) {
        g_cd.cdda_data_end_pending = 0;
        response_clear();
        response_push(g_cd.stat_reg);
        set_irq(4);
    }
}

u64 cdrom_cdda_sectors_played() { return g_cd.cdda_sectors_played; }
