// Diagnostic probes of the game's routines and the render-pass machinery,
// and the faults that exercise a pass's watchdog and roll-back. Off unless
// their options are on; with them off the hooks only count.
#include <cstdio>

#include "brv_vr_aim.h"
#include "cpu_state.h"
#include "mod_services.h"
#include "psx_cycles.h"
#include "psx_vr_stereo_internal.h"

namespace {

constexpr int kTrxReg = 5, kTryReg = 6, kTrzReg = 7, kOfxReg = 24, kOfyReg = 25, kHReg = 26;

long gte_ctrl(const CPUState *ctx, int reg) { return long(s32(ctx->cop2_ctrl[reg])); }

void count_geometry(CPUState *ctx, u32 address) {
    const u32 n = ++g_vr.geo_calls;
    if (!g_vr.opt.probe) return;
    if (n % 40 == 0)
        std::printf("vr-gte: n=%u T=(%ld,%ld,%ld) OF=(%ld,%ld) H=%ld\n", n, gte_ctrl(ctx, kTrxReg),
                    gte_ctrl(ctx, kTryReg), gte_ctrl(ctx, kTrzReg), gte_ctrl(ctx, kOfxReg), gte_ctrl(ctx, kOfyReg),
                    long(ctx->cop2_ctrl[kHReg] & 0xFFFFu));
    if (n <= 40)
        std::printf("vr-geo: call=%u at=%08X a0=%08X a1=%08X a2=%08X a3=%08X ra=%08X\n", n, address, ctx->gpr[4],
                    ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[31]);
    std::fflush(stdout);
}

// Open addressing from the home slot with wrap-around; null when full.
template <typename Entry>
Entry *find_or_add(Entry (&table)[256], u32 entity, bool &added) {
    added = false;
    for (u32 i = 0; i < 256; ++i) {
        Entry &e = table[((entity >> 4) + i) & 0xFFu];
        if (e.used && e.entity == entity) return &e;
        if (!e.used) {
            e = Entry{};
            e.used = 1;
            e.entity = entity;
            added = true;
            return &e;
        }
    }
    return nullptr;
}

void dump_words(u32 entity, u32 first, u32 last) {
    std::printf("vr-probe:   %s +%03X:", "ent", first);
    for (u32 at = first; at <= last; at += 4) std::printf(" %08X", psx_mod_read_word(entity + at));
    std::printf("\n");
}

void probe_entity(u32 a0) {
    const VrStereoOptions &o = g_vr.opt;
    const u32 n = ++g_vr.entity_calls;
    // The options hold for the whole run: without the offset or the probe
    // neither table is ever read, so a stereo frame pays only the count.
    if (o.offset == 0 && !o.probe) return;
    bool added = false;
    if (VrPatchEntry *p = o.offset != 0 ? find_or_add(g_vr.patch_table, a0, added) : nullptr) {
        if (p->patched) {
            psx_mod_write_half(a0 + 0x98u, u16(p->x));
            psx_mod_write_half(a0 + 0x9Au, u16(p->y));
            psx_mod_write_half(a0 + 0x9Cu, u16(p->z));
            p->patched = 0;
        }
        p->x = s16(psx_mod_read_half(a0 + 0x98u));
        p->y = s16(psx_mod_read_half(a0 + 0x9Au));
        p->z = s16(psx_mod_read_half(a0 + 0x9Cu));
        if (o.target == 0 || o.target == a0) {
            const u32 at = a0 + 0x98u + 2u * u32(o.axis);
            const s16 old = s16(psx_mod_read_half(at));
            const s16 patched = s16(old + o.offset);
            psx_mod_write_half(at, u16(patched));
            p->patched = 1;
            if (n <= 4) std::printf("vr-probe: PATCH ent=%08X axis=%d %d -> %d\n", a0, o.axis, old, patched);
        }
    }
    if (!o.probe) {
        std::fflush(stdout);
        return;
    }
    if (find_or_add(g_vr.seen_table, a0, added) && added) {
        std::printf("vr-probe: NEW ENTITY %08X\n", a0);
        dump_words(a0, 0x000, 0x01C);
        dump_words(a0, 0x080, 0x0BC);
        dump_words(a0, 0x380, 0x3BC);
    }
    if (n % 20 == 0) {
        const s16 x = s16(psx_mod_read_half(a0 + 0x98u)), y = s16(psx_mod_read_half(a0 + 0x9Au)),
                  z = s16(psx_mod_read_half(a0 + 0x9Cu));
        std::printf("vr-probe: call=%u ent=%08X pos=(%d,%d,%d)\n", n, a0, x, y, z);
    }
    std::fflush(stdout);
}

// Sites in a guest hook: the second stereo fault and the second watchdog mode.
void hook_fault_site(CPUState *ctx) {
    const VrStereoOptions &o = g_vr.opt;
    if (!g_vr.in_pass) return;
    if (o.stereo_fault == 2 && g_vr.current_eye == 1 && g_vr.stereo_successes >= 1 && !g_vr.stereo_fault_injected) {
        g_vr.stereo_fault_injected = 1;
        vr_watchdog_inject(ctx);
    }
    if (o.pass_watchdog == 2 && o.pass_draw != 0 && !g_vr.watchdog_fired) vr_watchdog_inject(ctx);
}

}  // namespace

void vr_geo_entry(CPUState *ctx, u32 address) { count_geometry(ctx, address); }

void vr_render_entry(CPUState *ctx) {
    if (!g_vr.opt.probe) return;
    const u32 calls = ++g_vr.render_calls;
    const u32 a0 = ctx->gpr[4];
    VrRenderEntry *slot = nullptr;
    for (u32 i = 0; i < g_vr.render_distinct; ++i)
        if (g_vr.render_table[i].a0 == a0) {
            slot = &g_vr.render_table[i];
            break;
        }
    if (slot) {
        ++slot->hits;
    } else if (g_vr.render_distinct < 512) {
        g_vr.render_table[g_vr.render_distinct] = VrRenderEntry{a0, 1};
        ++g_vr.render_distinct;
        std::printf("vr-render: NEW a0=%08X (distinct=%u) at call %u\n", a0, g_vr.render_distinct, calls);
    }
    if (calls % 200 == 0) std::printf("vr-render: calls=%u distinct=%u\n", calls, g_vr.render_distinct);
    std::fflush(stdout);
}

void vr_vsync_entry(CPUState *ctx) {
    const VrStereoOptions &o = g_vr.opt;
    if (g_vr.in_pass || o.pass_probe || o.stereo) return;
    const u32 calls = ++g_vr.vsync_calls;
    if (o.probe && calls <= 24)
        std::printf("vr-vsync: a0=%08X ra=%08X sp=%08X\n", ctx->gpr[4], ctx->gpr[31], ctx->gpr[29]);
    if (ctx->gpr[4] != 0) {
        std::fflush(stdout);
        return;
    }
    const u32 h = ++g_vr.vsync_hits;
    if (o.probe && (h <= 3 || h % 60 == 0)) {
        s32 phases[8] = {};
        const int planned = psx_mod_render_pass_plan(2, 1, phases, 8);
        std::printf("vr-pass: mode0 VSync hits=%u status=%u plan=%u\n", h, u32(psx_mod_render_pass_status()),
                    u32(planned > 0 ? planned : 0));
        for (int i = 0; i < planned; ++i) {
            const u32 y = u32(o.rect[1]) + (o.rect_alt && (h & 1u) ? 240u : 0u);
            const VAVEreRenderPass request{16, phases[i], u16(o.rect[0]), u16(y), u16(o.rect[2]), u16(o.rect[3])};
            g_vr.in_pass = 1;
            const int result = psx_mod_render_pass(ctx, &request, vr_pass_fn, nullptr);
            g_vr.in_pass = 0;
            std::printf("vr-pass-call: alpha=%u rect=%ux%u+%u+%u ret=%d status_after=%u runs=%u\n", u32(phases[i]),
                        u32(o.rect[2]), u32(o.rect[3]), u32(o.rect[0]), y, result, u32(psx_mod_render_pass_status()),
                        g_vr.probe_runs);
        }
    }
    std::fflush(stdout);
}

int vr_pass_fn(CPUState *ctx, void *user, int phase) {
    const VrStereoOptions &o = g_vr.opt;
    const u32 run = ++g_vr.probe_runs;
    if (o.pass_watchdog == 1 && o.pass_probe && !g_vr.watchdog_fired) {
        vr_watchdog_inject(ctx);
        return 0;
    }
    if (o.pass_draw == 0) {
        if (o.probe && run <= 4) {
            std::printf("vr-pass-run: run=%u alpha=%u\n", run, u32(phase));
            std::fflush(stdout);
        }
        return 1;
    }
    if (!user) return 0;
    const auto *request = static_cast<const VAVEreRenderPass *>(user);
    return g_vr.mp_scene ? vr_draw_mp_control(ctx, request) : vr_draw_scene(ctx, request);
}

void vr_watchdog_inject(CPUState *ctx) {
    g_vr.watchdog_fired = 1;
    ctx->gpr[4] ^= 0x13579BDFu;
    ctx->cop2_ctrl[kTrxReg] ^= 0x2468ACE0u;
    psx_mod_write_word(0x800A0100u, 0x12345678u);
    psx_mod_write_word(0x1F8003F0u, 0x89ABCDEFu);
    // Charged in slices so every device deadline on the way is serviced.
    for (int i = 0; i < 256; ++i) psx_advance_cycles(65536u);
}

s32 vr_probe_vertices_filter(CPUState *ctx, u32 address) {
    const u32 a0 = ctx->gpr[4];
    if (vr_guest_ram(a0)) probe_entity(a0);
    const s32 result = vr_weapon_vertices_filter(ctx, address);
    if (g_vr.opt.stereo_fault == 3 && g_vr.current_eye == 1 && g_vr.stereo_successes >= 1 &&
        !g_vr.stereo_fault_injected) {
        g_vr.stereo_fault_injected = 1;
        vr_watchdog_inject(ctx);
        return 1;
    }
    return result;
}

s32 vr_probe_geometry_filter(CPUState *ctx, u32 address) {
    // Only the outermost call counts: the routine the filter runs may come back here.
    if (g_vr.geometry_depth == 0) count_geometry(ctx, address);
    // A pass's abort unwinds through here.
    struct Depth {
        Depth() { ++g_vr.geometry_depth; }
        ~Depth() { --g_vr.geometry_depth; }
    } depth;
    return vr_weapon_geometry_filter(ctx, address);
}

s32 vr_probe_frustum_filter(CPUState *ctx, u32 address) {
    const VrStereoOptions &o = g_vr.opt;
    if (o.probe && !g_vr.cull_logged) {
        g_vr.cull_logged = 1;
        std::printf("vr-lvtx: TR=(%ld,%ld,%ld) H=%ld (offset=%d)\n", gte_ctrl(ctx, kTrxReg), gte_ctrl(ctx, kTryReg),
                    gte_ctrl(ctx, kTrzReg), long(ctx->cop2_ctrl[kHReg] & 0xFFFFu), o.offset);
        std::fflush(stdout);
    }
    if (o.offset != 0 && o.axis == 0) ctx->cop2_ctrl[kTrxReg] += u32(o.offset);
    hook_fault_site(ctx);
    return vr_head_frustum_filter(ctx, address);
}

void vr_probe_mp_level_entry(CPUState *ctx, u32) {
    hook_fault_site(ctx);
    vr_mp_level_entry(ctx);
}
