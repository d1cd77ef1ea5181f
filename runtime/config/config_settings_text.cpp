#include <algorithm>

#include <fmt/format.h>

#include "config_settings_internal.h"
#include "config_toml.h"

namespace VexilCastV4::settings_detail {

namespace {

// The byte offset where the value stands in its file, 0 for one the reader
// made itself; the reader's own line count walks the file from its start on
// every call.
std::size_t position(const toml::value &value) {
    const auto span = toml_value_span(value);
    return span ? span->first : 0;
}

template <typename Map>
std::vector<typename Map::const_iterator> entries_in_file_order(const Map &table) {
    std::vector<typename Map::const_iterator> entries;
    for (auto it = table.begin(); it != table.end(); ++it) entries.push_back(it);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return position(a->second) < position(b->second); });
    return entries;
}

}  // namespace

std::string toml_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\u{:04X}", byte);
            else out += c;
        }
    }
    out += '"';
    return out;
}

std::string toml_value_text(const toml::value &value) {
    if (value.is_string()) return toml_quoted(value.as_string().str);
    if (value.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const toml::value &item : value.as_array()) {
            if (!first) out += ", ";
            first = false;
            out += toml_value_text(item);
        }
        return out + "]";
    }
    if (value.is_table()) {
        if (value.as_table().empty()) return "{}";
        std::string out = "{ ";
        bool first = true;
        for (const auto &entry : entries_in_file_order(value.as_table())) {
            if (!first) out += ", ";
            first = false;
            out += toml::format_key(entry->first) + " = " + toml_value_text(entry->second);
        }
        return out + " }";
    }
    return toml::format(value);
}

std::vector<UserSettingsKey> in_file_order(const toml::value &doc, std::vector<UserSettingsKey> kept) {
    auto where = [&](const UserSettingsKey &entry) {
        const toml::table &top = doc.as_table();
        if (entry.section.empty()) return position(top.at(entry.key));
        const toml::value &section = top.at(entry.section);
        if (entry.key.empty()) return position(section);
        return position(section.as_table().at(entry.key));
    };
    std::vector<std::pair<std::size_t, UserSettingsKey>> keyed;
    keyed.reserve(kept.size());
    for (UserSettingsKey &entry : kept) keyed.emplace_back(where(entry), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<UserSettingsKey> ordered;
    ordered.reserve(keyed.size());
    for (auto &entry : keyed) ordered.push_back(std::move(entry.second));
    return ordered;
}

}  // namespace VexilCastV4::settings_detail
