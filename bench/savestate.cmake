add_executable(savestate_bench ${CMAKE_CURRENT_LIST_DIR}/savestate_bench.cpp)
target_link_libraries(savestate_bench PRIVATE vx_devices vx_disc vx_gpu vx::benchmark)
