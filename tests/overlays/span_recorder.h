// The host spans the overlay machinery hands the core's hooks, recorded
// whatever their length (the span ring itself keeps only the longer ones),
// from whichever thread ends them.
#pragma once

#include <mutex>
#include <vector>

#include "psx_ports.h"

namespace span_recorder {

struct Span {
    int kind;
    u32 detail;
};

inline std::mutex &lock() {
    static std::mutex m;
    return m;
}

inline std::vector<Span> &spans() {
    static std::vector<Span> s;
    return s;
}

// Attaches the recorder, empty; detach() takes it off again.
inline void attach() {
    std::lock_guard hold(lock());
    spans().clear();
    g_psx_hooks.host_span_begin = [] { return u64(1); };
    g_psx_hooks.host_span_end = [](int kind, u64, u32 detail) {
        std::lock_guard inner(lock());
        spans().push_back({kind, detail});
    };
}

inline void detach() {
    g_psx_hooks.host_span_begin = nullptr;
    g_psx_hooks.host_span_end = nullptr;
}

// The spans of one kind so far, by their values.
inline std::vector<u32> of_kind(int kind) {
    std::lock_guard hold(lock());
    std::vector<u32> details;
    for (const Span &s : spans())
        if (s.kind == kind) details.push_back(s.detail);
    return details;
}

}  // namespace span_recorder
