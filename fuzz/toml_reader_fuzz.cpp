// The TOML reader as the program calls it (comments blanked, arrays a value a
// line) against the TOML library on the file's own text: any text the library
// reads reads the same, every value at the same place of the file, and one
// the library refuses is refused. Texts the program refuses before the parse
// (not UTF-8, nested too deep, past the reading bounds) are not compared.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "config_toml.h"
#include "fuzz_toml.h"

namespace {

// Equal values at equal places; NaN equals NaN.
bool same(const toml::value &read, const toml::value &unchanged) {
    if (VexilCastV4::toml_value_span(read) != VexilCastV4::toml_value_span(unchanged)) return false;
    if (read.type() != unchanged.type()) return false;
    if (read.is_floating() && std::isnan(read.as_floating()))
        return std::isnan(unchanged.as_floating()) &&
               std::signbit(read.as_floating()) == std::signbit(unchanged.as_floating());
    if (read.is_array()) {
        if (read.as_array().size() != unchanged.as_array().size()) return false;
        for (std::size_t i = 0; i < read.as_array().size(); ++i)
            if (!same(read.as_array()[i], unchanged.as_array()[i])) return false;
        return true;
    }
    if (read.is_table()) {
        if (read.as_table().size() != unchanged.as_table().size()) return false;
        for (const auto &[key, value] : unchanged.as_table())
            if (!read.contains(key) || !same(read.at(key), value)) return false;
        return true;
    }
    return read == unchanged;
}

int one_input(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    toml::value read;
    bool read_ok = true;
    try {
        read = VexilCastV4::parse_toml_text(text, "f.toml");
    } catch (const VexilCastV4::TomlRefusedError &) {
        return 0;
    } catch (const VexilCastV4::TomlEncodingError &) {
        return 0;
    } catch (const std::exception &) {
        read_ok = false;
    }
    toml::value unchanged;
    bool unchanged_ok = true;
    try {
        std::istringstream stream{text};
        unchanged = toml::parse(stream, "f.toml");
    } catch (const std::exception &) {
        unchanged_ok = false;
    }
    if (read_ok != unchanged_ok || (read_ok && !same(read, unchanged))) std::abort();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
