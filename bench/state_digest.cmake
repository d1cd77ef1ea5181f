add_executable(state_digest_bench ${CMAKE_CURRENT_LIST_DIR}/state_digest_bench.cpp)
target_link_libraries(state_digest_bench PRIVATE vx_state vx_gl vx::benchmark)
