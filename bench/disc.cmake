add_executable(disc_bench ${CMAKE_CURRENT_LIST_DIR}/disc_bench.cpp)
target_link_libraries(disc_bench PRIVATE vx_disc vx::benchmark)
