// The start-up overlay worker: the capture store, the overlay loader, the
// toolchain beside the executable and the on-demand compiler, prepared on a
// thread of their own while start-up goes on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host_services.h"

// The worker itself; throws when not even the default capture file is usable.
void host_overlay_worker(const HostOverlayWorkerArgs &args);

// The compile command the worker builds for a tier ("gcc" or "tcc") from the
// toolchain folder, as words.
std::vector<std::string> host_overlay_built_command(const HostOverlayWorkerArgs &args, const std::string &tier,
                                                    const std::filesystem::path &capture_file,
                                                    const std::string &compiler_name);

// Starts services.overlay_worker on its thread (when the game turns the
// overlay cache on); joining it gives the text of what it threw, empty when
// nothing. Joining without a started worker does nothing.
void host_overlay_worker_start(const HostOverlayWorkerArgs &args);
std::string host_overlay_worker_join();
