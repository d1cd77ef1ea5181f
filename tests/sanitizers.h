// Whether this test program is built with the address sanitizer, whose
// shadow mappings take most of the address space: GCC names it by a macro,
// clang only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VX_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_TEST_UNDER_ASAN 1
#endif
#endif
