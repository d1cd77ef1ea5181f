/*
 * Checks paths against the system's limits and copies them into fixed buffers whole or not at all.
 * The checks return a reason as text, empty when there is none, while the copies only return true
 * or false.
 */
#include "plat_path.h"

#include <cstring>

namespace {

// 4095 as "4,095": the figure a user reads.
std::string grouped(std::size_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so earlier insertions don't move later ones: 1234567 becomes 1234,567
    // and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string longer_than(std::size_t bytes) { return "longer than " + grouped(bytes) + " bytes"; }

}  // namespace

std::string plat_path_problem(std::string_view path) {
    if (path.empty()) return "empty";
    if (path.find('\0') != std::string_view::npos) return "holds a zero byte";
    if (path.size() > PLAT_PATH_MAX_BYTES) return longer_than(PLAT_PATH_MAX_BYTES);
    std::size_t begin = 0;
    // A trailing slash gives one last empty name, which passes; begin then becomes size + 1 and
    // ends the loop.
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        if (end - begin > PLAT_PATH_NAME_MAX_BYTES)
            return "a name longer than " + grouped(PLAT_PATH_NAME_MAX_BYTES) + " bytes";
        begin = end + 1;
    }
    return {};
}

std::string plat_path_problem(std::string_view path, std::size_t capacity) {
    std::string problem = plat_path_problem(path);
    // Capacity 0 is tested first because capacity - 1 would wrap to a huge number and let any path
    // through.
    if (problem.empty() && (capacity == 0 || path.size() > capacity - 1)) problem = longer_than(capacity ? capacity - 1 : 0);
    return problem;
}

bool plat_path_copy(char *out, std::size_t capacity, std::string_view path) {
    if (!out || capacity == 0) return false;
    out[0] = '\0';
    if (path.size() > capacity - 1 || path.find('\0') != std::string_view::npos) return false;
    std::memcpy(out, path.data(), path.size());
    out[path.size()] = '\0';
    return true;
}

bool plat_path_copy(char *out, std::size_t capacity, const char *path) {
    if (!path) {
        if (out && capacity) out[0] = '\0';
        return false;
    }
    return plat_path_copy(out, capacity, std::string_view(path));
}
