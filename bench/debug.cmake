add_executable(debug_bench ${CMAKE_CURRENT_LIST_DIR}/debug_bench.cpp)
target_link_libraries(debug_bench PRIVATE vx_debug vx::benchmark)
