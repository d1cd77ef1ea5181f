add_executable(devices_pad_bench ${CMAKE_CURRENT_LIST_DIR}/devices_pad_bench.cpp)
target_link_libraries(devices_pad_bench PRIVATE vx_devices vx_core vx::sdl3 vx::benchmark)
