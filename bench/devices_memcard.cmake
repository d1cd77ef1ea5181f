add_executable(devices_memcard_bench ${CMAKE_CURRENT_LIST_DIR}/devices_memcard_bench.cpp)
target_link_libraries(devices_memcard_bench PRIVATE vx_devices vx_core vx::benchmark)
# The cards live on the build folder's file system, where a user's would.
target_compile_definitions(devices_memcard_bench PRIVATE VX_BENCH_CARD_DIR="${CMAKE_BINARY_DIR}")
