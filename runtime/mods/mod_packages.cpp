/*
 * Turns channel names into values and back, looks up a package's records by id, gives the size and
 * range of patch value encodings, and strips developer features. The lookups scan the package's
 * vectors and return pointers into them, so a pointer is good only while that vector is unchanged;
 * stripping a package can invalidate it. Options and resources are matched by feature and id
 * together, since two features may use the same id.
 */
#include "mod_packages.h"

#include <set>

namespace VexilCastV4 {

const char *mod_channel_name(ModChannel channel) {
    switch (channel) {
        case ModChannel::experimental: return "experimental";
        case ModChannel::developer: return "developer";
        default: return "stable";
    }
}

bool mod_channel_from_name(std::string_view text, ModChannel &out) {
    if (text == "stable") {
        out = ModChannel::stable;
    } else if (text == "experimental") {
        out = ModChannel::experimental;
    } else if (text == "developer") {
        out = ModChannel::developer;
    } else {
        return false;
    }
    return true;
}

const ModFeature *find_feature(const ModPackage &package, std::string_view feature_id) {
    for (const ModFeature &feature : package.features)
        if (feature.id == feature_id) return &feature;
    return nullptr;
}

const ModOption *find_option(const ModPackage &package, std::string_view feature_id, std::string_view option_id) {
    for (const ModOption &option : package.options)
        if (option.feature == feature_id && option.id == option_id) return &option;
    return nullptr;
}

const ModResource *find_resource(const ModPackage &package, std::string_view feature_id, std::string_view resource_id) {
    for (const ModResource &resource : package.resources)
        if (resource.feature == feature_id && resource.id == resource_id) return &resource;
    return nullptr;
}

int value_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u16le: return 2;
        case ModValueEncoding::u32le: return 4;
        // A 32-bit value split over a lui and ori pair takes two 4-byte instructions, so the width
        // is 8 while the largest value stays 0xFFFFFFFF.
        case ModValueEncoding::mips_lui_ori_u32: return 8;
        default: return 1;
    }
}

std::uint64_t value_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u16le: return 0xFFFF;
        case ModValueEncoding::u32le:
        case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFF;
        default: return 0xFF;
    }
}

namespace {

// Works for any record type with a `feature` field that names its owner.
template <typename Record>
void erase_owned(std::vector<Record> &records, const std::set<std::string> &features) {
    std::erase_if(records, [&](const Record &record) { return features.count(record.feature) != 0; });
}

}  // namespace

bool strip_developer_features(ModPackage &package) {
    // Ids are collected before anything is erased, since the owned records are matched by them
    // afterwards. Dependencies, targets and derived discs carry no owning feature and stay.
    std::set<std::string> removed;
    for (const ModFeature &feature : package.features)
        if (feature.channel == ModChannel::developer) removed.insert(feature.id);
    if (removed.empty()) return !package.features.empty();
    std::erase_if(package.features, [&](const ModFeature &feature) { return removed.count(feature.id) != 0; });
    erase_owned(package.options, removed);
    erase_owned(package.constraints, removed);
    erase_owned(package.requirements, removed);
    erase_owned(package.patches, removed);
    erase_owned(package.overlays, removed);
    erase_owned(package.plugins, removed);
    erase_owned(package.resources, removed);
    return !package.features.empty();
}

}  // namespace VexilCastV4
