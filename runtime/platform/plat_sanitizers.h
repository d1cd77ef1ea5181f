// Whether this build runs under the address sanitizer: GCC names it by a
// macro, clang only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PLAT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAT_UNDER_ASAN 1
#endif
#endif
