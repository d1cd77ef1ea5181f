// What an activation plugin may do to the disc beyond appending: replace a
// whole file (its new contents become an extent behind the disc and its
// directory record is rewritten to point there), and install the provider
// the host asks once per vblank which roster disc the mod wants.
#include <cstring>
#include <exception>

#include "cd_sector.h"
#include "config_paths.h"
#include "fntrace.h"
#include "iso_reader.h"
#include "mod_content.h"
#include "mod_host_services.h"
#include "mod_runtime.h"

namespace VexilCastV4 {

namespace {

// Prepares a replacement completely before touching the runtime: find the directory record, choose
// a start LBA, build sealed sectors, and only then publish the extent and the record rewrite.
// Later lookups through find_effective_file follow the new record. The disc request provider is
// separate: it is accepted during activation, kept with its owning plugin, and consulted by
// mod_runtime_disc_request.
constexpr std::uint32_t kReplaceUserBytes = 2048;
constexpr std::uint32_t kReplaceBodyBytes = 2336;
constexpr std::uint32_t kMaxFileBytes = 737280000;
// Checked with the lead-in added: an extent starting at 300000 may hold at most 149850 sectors.
constexpr std::uint64_t kReplaceDiscEndLba = 450000;
constexpr std::uint64_t kLeadIn = 150;
// Directory record bytes 2 to 17: extent LBA and data length, both-endian.
constexpr std::uint64_t kRecordExtentAt = 2;
// Two fields of 8 bytes each, the LBA and then the length. Starting at byte 2 of a record at least
// 34 bytes long, they stay inside the record and so inside one sector.
constexpr std::size_t kRecordRewriteBytes = 16;

PsxModDiscRequestProvider g_disc_request_provider = nullptr;
// Points at a plugin entry and does not own it, so it must be forgotten before that plan is
// replaced, as install_plan does.
const ModResolution::Plugin *g_disc_request_owner = nullptr;

// A host without this service counts as not being in netplay.
int disc_request_netplay_active() {
    const auto active = mod_host_services().psx_netplay_active;
    return active ? active() : 0;
}

// Writes 8 bytes, little-endian first: 0x00012345 becomes 45 23 01 00 00 01 23 45.
void both_endian32(std::uint8_t *out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = std::uint8_t(value >> (8 * i));
        out[4 + i] = std::uint8_t(value >> (8 * (3 - i)));
    }
}

// Mode 2 Form 1 bodies of data sectors (file 0, channel 0, submode 0x08),
// the last one padded with zeros, each with its EDC and parity.
std::vector<std::uint8_t> replacement_bodies(const std::uint8_t *data, std::uint32_t size, std::uint32_t sectors) {
    std::vector<std::uint8_t> bodies(std::size_t(sectors) * kReplaceBodyBytes, 0);
    static const std::uint8_t kSubheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    for (std::uint32_t i = 0; i < sectors; ++i) {
        std::uint8_t *body = &bodies[std::size_t(i) * kReplaceBodyBytes];
        std::memcpy(body, kSubheader, sizeof kSubheader);
        const std::uint32_t offset = i * kReplaceUserBytes;
        // For 5000 bytes in 3 sectors the last copy starts at 4096 and takes 904 bytes; the other
        // 1144 keep the zeros the vector began with.
        std::memcpy(body + 8, data + offset, std::min(kReplaceUserBytes, size - offset));
        // Sealing comes last because the checksum and parity depend on the bytes copied above.
        cd_sector_seal_mode2_form1_body(body);
    }
    return bodies;
}

}  // namespace

void forget_disc_request_provider() {
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
}

}  // namespace VexilCastV4

using VexilCastV4::RuntimeMods;
using VexilCastV4::state;

extern "C" {

// Works only while a plugin is being activated, and only for a file that already exists. `data` is
// copied, so the caller may release it afterwards.
int psx_mod_replace_disc_file(const char *path, const void *data, std::uint32_t size, std::uint32_t *first_lba) {
    if (first_lba != nullptr) *first_lba = 0;
    RuntimeMods &runtime = state();
    if (!runtime.activating || runtime.current_plugin == nullptr || path == nullptr || *path == '\0' || size < 1 ||
        size > VexilCastV4::kMaxFileBytes || data == nullptr || first_lba == nullptr)
        return 0;
    try {
        PS1::ISOReader reader;
        if (!VexilCastV4::open_played_image(runtime, reader)) return 0;
        // Seen through extents, patches and earlier rewrites: a second
        // replacement starts from the first.
        std::uint32_t old_lba = 0, old_size = 0;
        bool is_dir = false;
        std::uint64_t record = 0;
        if (!VexilCastV4::find_effective_file(reader, path, old_lba, old_size, is_dir, &record) || is_dir) return 0;
        std::uint32_t base = 0, start = 0;
        // `base` is stored only after everything else has succeeded, so a refusal leaves the
        // runtime's extent base as it was.
        if (!VexilCastV4::next_extent_lbas(runtime, 0, base, start)) return 0;
        const std::uint32_t sectors = (size + VexilCastV4::kReplaceUserBytes - 1) / VexilCastV4::kReplaceUserBytes;
        if (std::uint64_t(start) + sectors + VexilCastV4::kLeadIn > VexilCastV4::kReplaceDiscEndLba) return 0;

        const std::uint64_t from = record + VexilCastV4::kRecordExtentAt;
        const std::uint64_t to = from + VexilCastV4::kRecordRewriteBytes;
        RuntimeMods::DiscFileWrite *replaced = nullptr;
        for (RuntimeMods::DiscFileWrite &write : runtime.disc_file_writes) {
            // Both ranges are half-open, so a write that merely touches this one does not
            // conflict. For a record at 45152 the range is 45154 up to 45170.
            if (write.user_offset >= to || write.user_offset + write.bytes.size() <= from) continue;
            // An overlap is accepted only if it covers exactly these 16 bytes, as an earlier
            // replacement does; that entry is then updated instead of adding a second.
            if (write.user_offset != from || write.bytes.size() != VexilCastV4::kRecordRewriteBytes) return 0;
            replaced = &write;
        }

        std::vector<std::uint8_t> bodies =
            VexilCastV4::replacement_bodies(static_cast<const std::uint8_t *>(data), size, sectors);
        std::vector<std::uint8_t> rewrite(VexilCastV4::kRecordRewriteBytes);
        VexilCastV4::both_endian32(rewrite.data(), start);
        VexilCastV4::both_endian32(rewrite.data() + 8, size);

        // Room first, so that no step below can fail half-way.
        runtime.replacement_sectors.reserve(runtime.replacement_sectors.size() + 1);
        runtime.disc_extents.reserve(runtime.disc_extents.size() + 1);
        // Skipped when an entry is reused, since growing the vector would invalidate `replaced`.
        if (replaced == nullptr) runtime.disc_file_writes.reserve(runtime.disc_file_writes.size() + 1);
        runtime.replacement_sectors.push_back(std::move(bodies));
        // The extent points into the stored body. Growing replacement_sectors moves the inner
        // vectors but keeps their buffers, so earlier extent pointers remain valid too.
        runtime.disc_extents.push_back({start, sectors, runtime.replacement_sectors.back().data()});
        if (replaced != nullptr)
            replaced->bytes = std::move(rewrite);
        else
            runtime.disc_file_writes.push_back({from, std::move(rewrite)});
        runtime.extent_base_lba = base;
        *first_lba = start;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

// Null clears the provider at any time. Setting one needs a committed plan and a running
// activation outside netplay; otherwise the call is ignored and an earlier provider stays.
void psx_mod_set_disc_request_provider(PsxModDiscRequestProvider provider) {
    if (provider == nullptr) {
        VexilCastV4::forget_disc_request_provider();
        return;
    }
    const RuntimeMods &runtime = state();
    if (!runtime.initialized || !runtime.committed.ok || !runtime.activating || runtime.current_plugin == nullptr ||
        runtime.netplay_own_view || VexilCastV4::disc_request_netplay_active())
        return;
    VexilCastV4::g_disc_request_provider = provider;
    VexilCastV4::g_disc_request_owner = runtime.current_plugin;
}

// Returns the provider's own result, or 0 with *insert_now cleared when it may not be asked.
// Netplay is tested again because it can begin after the provider was set.
int mod_runtime_disc_request(std::uint32_t *insert_now) {
    if (insert_now == nullptr) return 0;
    *insert_now = 0;
    const RuntimeMods &runtime = state();
    if (VexilCastV4::g_disc_request_provider == nullptr || !runtime.initialized || !runtime.committed.ok ||
        runtime.netplay_own_view || VexilCastV4::disc_request_netplay_active() || !fntrace_is_game_started())
        return 0;
    // Names the owner recorded at registration, as current_plugin need not be that plugin now, and
    // stays in scope until the provider returns.
    VexilCastV4::ModPluginCall call(VexilCastV4::g_disc_request_owner, nullptr, false);
    return VexilCastV4::g_disc_request_provider(insert_now);
}

}  // extern "C"
