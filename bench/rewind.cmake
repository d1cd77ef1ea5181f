add_executable(rewind_bench ${CMAKE_CURRENT_LIST_DIR}/rewind_bench.cpp)
target_link_libraries(rewind_bench PRIVATE vx_state vx::benchmark)
