add_executable(launcher_binds_bench ${CMAKE_CURRENT_LIST_DIR}/launcher_binds_bench.cpp)
target_link_libraries(launcher_binds_bench PRIVATE vx_launcher vx::benchmark)
