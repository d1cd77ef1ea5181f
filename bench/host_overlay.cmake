add_executable(host_overlay_bench ${CMAKE_CURRENT_LIST_DIR}/host_overlay_bench.cpp)
target_link_libraries(host_overlay_bench PRIVATE vx_host vx::benchmark)
