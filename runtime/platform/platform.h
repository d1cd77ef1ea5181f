// The small layer over the host operating system: clocks, sleeps,
// thread-local slots and where the executable lives.
#pragma once

#include <cstdint>
#include <string>

// Monotonic performance counter and its ticks per second.
std::uint64_t plat_perf_counter();
std::uint64_t plat_perf_frequency();
// Monotonic milliseconds since an arbitrary start.
std::uint64_t plat_mono_ms();

void plat_sleep_us(std::uint64_t micros);
void plat_sleep_ms(std::uint64_t millis);

// Thread-local slots: -1 when no slot could be made.
int plat_tls_alloc();
void plat_tls_free(int slot);
void *plat_tls_get(int slot);
int plat_tls_set(int slot, void *value);

// Full path of the running executable, empty when it cannot be found.
std::string plat_exe_path();
// Folder of the running executable, empty when it cannot be found.
std::string plat_exe_dir();
