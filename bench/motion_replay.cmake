add_executable(motion_replay_bench ${CMAKE_CURRENT_LIST_DIR}/motion_replay_bench.cpp)
target_link_libraries(motion_replay_bench PRIVATE vx_motion vx::benchmark)
