add_executable(launcher_bench ${CMAKE_CURRENT_LIST_DIR}/launcher_bench.cpp)
target_link_libraries(launcher_bench PRIVATE vx_launcher vx::benchmark)
