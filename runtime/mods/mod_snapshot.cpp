// The mod snapshot blob: registries of providers, guards and loaded
// observers, the "MSNP" format they write into, its parser (a blob read back
// from a savestate is outside input), capture and the layout cookie that the
// savestate header carries.
#include "mod_snapshot.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mod_packages.h"
#include "mod_runtime.h"

namespace {

// Providers write the records of a new blob. Guards write none: they can hold back a capture
// through ready, and those with a version can also check a record of their name found in a blob.
enum SnapshotEntryKind : u32 { kSnapshotProvider = 0, kSnapshotGuard = 1 };

// Which callbacks are set depends on the kind: a guard has no size, write or read, and a guard of
// version 0 has no validate either. Check kind or version before calling through them.
struct SnapshotEntry {
    char name[kModSnapshotNameMax + 1];
    u32 name_length;
    u32 version;
    u32 (*size)();
    int (*write)(u8 *, u32);
    int (*validate)(const u8 *, u32);
    void (*read)(const u8 *, u32);
    int (*ready)();
    u32 kind;
};

struct SnapshotObserver {
    char name[kModSnapshotNameMax + 1];
    void (*callback)(const u8 *, size_t);
};

// Kept sorted by name, which fixes the order of records and of the cookie's hash. An insertion
// moves later entries, so an index or pointer into the array holds only until the next
// registration.
SnapshotEntry s_registry[kModSnapshotMaxEntries];
int s_registry_count = 0;
// Counts the guards with a nonzero version; each of them owns one bit of the cookie mask.
int s_legacy_guards = 0;
// Kept in the order of registration, which is also the order of the calls.
SnapshotObserver s_observers[kModSnapshotMaxEntries];
int s_observer_count = 0;

// Reads little-endian bytes one at a time, so the pointer needs no alignment. The casts come
// before the shifts because a byte of 0x80 or more, shifted by 24 as an int, would reach the sign
// bit.
u32 snap_get32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void snap_put32(u8 *p, u32 value) {
    for (int i = 0; i < 4; ++i) p[i] = u8(value >> (8 * i));
}

bool valid_snapshot_name(const char *name) { return name != nullptr && VexilCastV4::valid_id(name); }

// The entry's name doubles as the package id that the runtime is asked about, so an entry counts
// only while that package is active.
bool snapshot_active(const SnapshotEntry &entry) {
    return VexilCastV4::mod_runtime_snapshot_package_active(entry.name) != 0;
}

bool snapshot_active_provider(const SnapshotEntry &entry) {
    return entry.kind == kSnapshotProvider && snapshot_active(entry);
}

// Compares by length, because a name taken from a blob has no NUL behind it.
int find_snapshot_entry(std::string_view name) {
    for (int i = 0; i < s_registry_count; ++i)
        if (name == std::string_view(s_registry[i].name, s_registry[i].name_length)) return i;
    return -1;
}

// Room at the sorted place of the name: later entries move up by one.
SnapshotEntry *insert_snapshot_entry(const char *name) {
    const std::string_view key(name);
    int at = 0;
    while (at < s_registry_count && std::string_view(s_registry[at].name, s_registry[at].name_length) < key) ++at;
    // Moves from the end down so that no entry is overwritten before it is copied: inserting b
    // into a, c, d moves d, then c, and frees slot 1.
    for (int i = s_registry_count; i > at; --i) s_registry[i] = s_registry[i - 1];
    ++s_registry_count;
    SnapshotEntry &entry = s_registry[at];
    // The slot still holds its old entry after the move. Clearing it drops stale callbacks and
    // leaves zeros behind the new name, which is later read as a C string.
    entry = SnapshotEntry{};
    entry.name_length = u32(key.size());
    std::memcpy(entry.name, name, key.size());
    return &entry;
}

// Providers and guards share one capacity and one set of names. insert_snapshot_entry checks
// neither, so this test has to come first.
bool snapshot_registrable(const char *name) {
    return valid_snapshot_name(name) && s_registry_count < kModSnapshotMaxEntries && find_snapshot_entry(name) < 0;
}

struct SnapshotRecord {
    int entry;
    const u8 *payload;
    u32 length;
};

// Payloads point into the parsed blob and are not copied, so the blob must outlive this struct.
struct ParsedSnapshot {
    SnapshotRecord records[kModSnapshotMaxRecords];
    u32 count = 0;
};

int snapshot_provider_count() {
    int n = 0;
    for (int i = 0; i < s_registry_count; ++i) n += snapshot_active_provider(s_registry[i]);
    return n;
}

// Checks structure only and calls no validate. Names must rise strictly, each provider record must
// belong to an active package and their number must equal expected, so success means exactly one
// record for each active provider.
bool parse_snapshot(const u8 *blob, size_t size, ParsedSnapshot &out) {
    const int expected = snapshot_provider_count();
    if (blob == nullptr || size < kModSnapshotHeaderBytes || size > kModSnapshotMaxBytes) return false;
    const u32 count = snap_get32(blob + 8);
    // A count above expected is allowed, since records of versioned guards may sit among those of
    // the providers. Too few records can be refused at once.
    if (snap_get32(blob) != kModSnapshotMagic || snap_get32(blob + 4) != kModSnapshotVersion ||
        snap_get32(blob + 12) != 0 || count < 1 || count > u32(kModSnapshotMaxRecords) || count < u32(expected))
        return false;
    size_t at = kModSnapshotHeaderBytes;
    int providers = 0;
    std::string_view previous;
    for (u32 r = 0; r < count; ++r) {
        // Lengths are compared with the bytes left, not added to at, so a huge value cannot wrap:
        // with size 100 and at 40, a length of 0xFFFFFFFF is tested against 60 and refused.
        if (size - at < kModSnapshotRecordHeadBytes) return false;
        const u32 version = snap_get32(blob + at);
        const u32 name_length = snap_get32(blob + at + 4);
        const u32 payload_length = snap_get32(blob + at + 8);
        at += kModSnapshotRecordHeadBytes;
        if (name_length < 1 || name_length > kModSnapshotNameMax || name_length > size - at) return false;
        const std::string_view name(reinterpret_cast<const char *>(blob + at), name_length);
        at += name_length;
        const int index = find_snapshot_entry(name);
        if (index < 0) return false;
        const SnapshotEntry &entry = s_registry[index];
        // Version 0 marks a guard that only gates, and such a guard has no validate to check a
        // payload with.
        if (entry.version == 0 || entry.version != version) return false;
        // Strict order also rules out duplicates, which would otherwise let one provider be
        // counted twice.
        if (r > 0 && !(previous < name)) return false;
        previous = name;
        if (entry.kind == kSnapshotProvider) {
            if (!snapshot_active(entry)) return false;
            ++providers;
        }
        if (payload_length > size - at) return false;
        out.records[out.count++] = {index, blob + at, payload_length};
        at += payload_length;
    }
    // The early count test is not enough: with two active providers, a blob of one guard record
    // and one provider record passes it but ends here with 1 against 2. Bytes left after the last
    // record are refused too.
    return providers == expected && at == size;
}

bool snapshot_gates_open() {
    for (int i = 0; i < s_registry_count; ++i) {
        const SnapshotEntry &entry = s_registry[i];
        // A missing ready callback never blocks, and neither does an entry whose package is not
        // active.
        if (entry.ready != nullptr && snapshot_active(entry) && entry.ready() == 0) return false;
    }
    return true;
}

// FNV-1a over each included entry's name, a zero byte and its version.
u32 snapshot_cookie_for_mask(u32 mask) {
    u32 hash = 2166136261u;
    bool included = false;
    const auto add = [&hash](u8 byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    int guard = 0;
    for (int i = 0; i < s_registry_count; ++i) {
        const SnapshotEntry &entry = s_registry[i];
        bool include = false;
        if (entry.kind == kSnapshotProvider) {
            include = snapshot_active(entry);
        } else if (entry.version != 0) {
            // Bit n stands for the n-th versioned guard in name order, so mask 2 adds the second
            // one only. The number advances for guards left out as well, or the bits would shift.
            include = (mask >> guard) & 1u;
            ++guard;
        }
        if (!include) continue;
        included = true;
        for (u32 c = 0; c < entry.name_length; ++c) add(u8(entry.name[c]));
        add(0);
        for (int b = 0; b < 4; ++b) add(u8(entry.version >> (8 * b)));
    }
    // 0 is kept for a layout with nothing in it, so a hash that happens to be 0 is reported as 1.
    if (!included) return 0;
    return hash != 0 ? hash : 1;
}

struct CollectedProviders {
    int entries[kModSnapshotMaxEntries];
    u32 sizes[kModSnapshotMaxEntries];
    int count = 0;
};

void collect_snapshot_providers(CollectedProviders &out) {
    out.count = 0;
    for (int i = 0; i < s_registry_count; ++i)
        if (snapshot_active_provider(s_registry[i])) out.entries[out.count++] = i;
}

// Everything the blob was built from still holds.
bool snapshot_unchanged_since(const CollectedProviders &built) {
    CollectedProviders again;
    // The callbacks run during a capture are foreign code and may change state, so the active set,
    // the gates and the sizes are all asked for again.
    collect_snapshot_providers(again);
    if (again.count != built.count) return false;
    for (int i = 0; i < built.count; ++i)
        if (again.entries[i] != built.entries[i]) return false;
    if (!snapshot_gates_open()) return false;
    for (int i = 0; i < built.count; ++i)
        if (s_registry[built.entries[i]].size() != built.sizes[i]) return false;
    return true;
}

}  // namespace

// ready is the one optional callback. The fields are copied, so the caller's struct need not
// outlive the call.
int psx_mod_register_snapshot_provider(const char *name, const PsxModSnapshotProvider *provider) {
    if (!snapshot_registrable(name) || provider == nullptr || provider->version == 0 || provider->size == nullptr ||
        provider->write == nullptr || provider->validate == nullptr || provider->read == nullptr)
        return 0;
    SnapshotEntry *entry = insert_snapshot_entry(name);
    entry->version = provider->version;
    entry->size = provider->size;
    entry->write = provider->write;
    entry->validate = provider->validate;
    entry->read = provider->read;
    entry->ready = provider->ready;
    entry->kind = kSnapshotProvider;
    return 1;
}

int psx_mod_register_snapshot_guard(const char *name, int (*ready)(), u32 version,
                                    int (*validate)(const u8 *payload, u32 size)) {
    // Version and validate come as a pair: both given for a guard that accepts records, neither
    // for one that only gates. One without the other is refused.
    if (!snapshot_registrable(name) || (version == 0) != (validate == nullptr)) return 0;
    // The cookie match tries each subset of these guards, so this separate limit bounds both its
    // shift and its work.
    if (version != 0 && s_legacy_guards >= kModSnapshotMaxVersionedGuards) return 0;
    SnapshotEntry *entry = insert_snapshot_entry(name);
    entry->version = version;
    entry->validate = validate;
    entry->ready = ready;
    entry->kind = kSnapshotGuard;
    if (version != 0) ++s_legacy_guards;
    return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char *name, void (*callback)(const u8 *blob, size_t size)) {
    if (!valid_snapshot_name(name) || callback == nullptr || s_observer_count >= kModSnapshotMaxEntries) return 0;
    // Names must be unique among observers only; the same name may also be in the registry as a
    // provider or guard.
    for (int i = 0; i < s_observer_count; ++i)
        if (std::strcmp(s_observers[i].name, name) == 0) return 0;
    SnapshotObserver &observer = s_observers[s_observer_count++];
    observer = SnapshotObserver{};
    std::memcpy(observer.name, name, std::strlen(name));
    observer.callback = callback;
    return 1;
}

int psx_mod_snapshot_ready() { return snapshot_gates_open() ? 1 : 0; }

// Returns 1 with a null blob when there is nothing to save, and 0 when a capture is not possible
// now. A returned blob comes from malloc and belongs to the caller, who releases it with free.
int psx_mod_snapshot_capture(u8 **blob, size_t *size) {
    if (blob == nullptr || size == nullptr) return 0;
    *blob = nullptr;
    *size = 0;
    if (s_registry_count == 0) return 1;
    if (!snapshot_gates_open()) return 0;
    CollectedProviders built;
    collect_snapshot_providers(built);
    if (built.count == 0) return 1;
    size_t total = kModSnapshotHeaderBytes;
    for (int i = 0; i < built.count; ++i) {
        const SnapshotEntry &entry = s_registry[built.entries[i]];
        built.sizes[i] = entry.size();
        total += kModSnapshotRecordHeadBytes + entry.name_length + size_t(built.sizes[i]);
        // Tested after each addition, so the sum is stopped soon after it passes the limit, before
        // memory is asked for.
        if (total > kModSnapshotMaxBytes) return 0;
    }
    u8 *out = static_cast<u8 *>(std::malloc(total));
    if (out == nullptr) return 0;
    snap_put32(out, kModSnapshotMagic);
    snap_put32(out + 4, kModSnapshotVersion);
    snap_put32(out + 8, u32(built.count));
    snap_put32(out + 12, 0);
    size_t at = kModSnapshotHeaderBytes;
    bool ok = true;
    for (int i = 0; i < built.count && ok; ++i) {
        const SnapshotEntry &entry = s_registry[built.entries[i]];
        const u32 payload = entry.size();
        // A payload that grew since it was measured must not run past the buffer.
        if (payload != built.sizes[i]) {
            ok = false;
            break;
        }
        snap_put32(out + at, entry.version);
        snap_put32(out + at + 4, entry.name_length);
        snap_put32(out + at + 8, payload);
        at += kModSnapshotRecordHeadBytes;
        std::memcpy(out + at, entry.name, entry.name_length);
        at += entry.name_length;
        ok = entry.write(out + at, payload) != 0;
        at += payload;
    }
    // The finished blob goes through the same validation a loaded one can get, so one that its own
    // providers would refuse is not handed out. After a failed write the later checks are skipped.
    ok = ok && at == total && snapshot_unchanged_since(built) && psx_mod_snapshot_validate(out, total);
    if (!ok) {
        std::free(out);
        return 0;
    }
    *blob = out;
    *size = total;
    return 1;
}

int psx_mod_snapshot_validate(const u8 *blob, size_t size) {
    ParsedSnapshot parsed;
    if (!parse_snapshot(blob, size, parsed)) return 0;
    for (u32 r = 0; r < parsed.count; ++r) {
        const SnapshotRecord &record = parsed.records[r];
        // Parsing has refused records of version 0, and registration ties each other version to a
        // validate, so the pointer is not null here.
        if (s_registry[record.entry].validate(record.payload, record.length) == 0) return 0;
    }
    return 1;
}

// Parses again but does not run the validate callbacks, and a malformed blob returns without a
// sign. A caller that needs to know calls psx_mod_snapshot_validate first.
void psx_mod_snapshot_read(const u8 *blob, size_t size) {
    ParsedSnapshot parsed;
    if (!parse_snapshot(blob, size, parsed)) return;
    for (u32 r = 0; r < parsed.count; ++r) {
        const SnapshotRecord &record = parsed.records[r];
        const SnapshotEntry &entry = s_registry[record.entry];
        // Guard records are only checked, not restored; a guard's read is null.
        if (entry.kind == kSnapshotProvider) entry.read(record.payload, record.length);
    }
}

void psx_mod_snapshot_notify_loaded(const u8 *container, size_t size) {
    if (container == nullptr || size == 0) return;
    void (*called[kModSnapshotMaxEntries])(const u8 *, size_t);
    int called_count = 0;
    for (int i = 0; i < s_observer_count; ++i) {
        const SnapshotObserver &observer = s_observers[i];
        if (!VexilCastV4::mod_runtime_snapshot_package_active(observer.name)) continue;
        bool seen = false;
        // Several packages may share one callback, which then runs once, for the first active
        // observer that has it.
        for (int c = 0; c < called_count && !seen; ++c) seen = called[c] == observer.callback;
        if (seen) continue;
        called[called_count++] = observer.callback;
        observer.callback(container, size);
    }
}

// Mask 0 leaves out the guards, in line with capture, which writes providers only.
u32 psx_mod_snapshot_layout_cookie() { return snapshot_cookie_for_mask(0); }

// Accepts a cookie made with any subset of the versioned guards hashed in: two guards give masks 0
// to 3, the first being the present layout.
int psx_mod_snapshot_layout_cookie_matches(u32 cookie) {
    const u32 masks = 1u << s_legacy_guards;
    for (u32 mask = 0; mask < masks; ++mask)
        if (snapshot_cookie_for_mask(mask) == cookie) return 1;
    return 0;
}

void mod_snapshot_reset_for_tests() {
    // Resetting the counts is enough, since slots beyond them are not read and are cleared when
    // used again.
    s_registry_count = 0;
    s_legacy_guards = 0;
    s_observer_count = 0;
}
