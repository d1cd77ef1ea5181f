add_executable(launcher_patch_bench ${CMAKE_CURRENT_LIST_DIR}/launcher_patch_bench.cpp)
target_link_libraries(launcher_patch_bench PRIVATE vx_launcher vx::benchmark)
