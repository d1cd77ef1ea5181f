add_executable(state_bench ${CMAKE_CURRENT_LIST_DIR}/state_bench.cpp)
target_link_libraries(state_bench PRIVATE vx_state vx::benchmark)
