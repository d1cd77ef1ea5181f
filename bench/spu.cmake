add_executable(spu_bench ${CMAKE_CURRENT_LIST_DIR}/spu_bench.cpp)
target_link_libraries(spu_bench PRIVATE vx_devices vx::benchmark)
