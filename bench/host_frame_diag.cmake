add_executable(host_frame_diag_bench ${CMAKE_CURRENT_LIST_DIR}/host_frame_diag_bench.cpp)
target_link_libraries(host_frame_diag_bench PRIVATE vx_host vx::benchmark)
