add_executable(mods_xlate_bench ${CMAKE_CURRENT_LIST_DIR}/mods_xlate_bench.cpp)
target_link_libraries(mods_xlate_bench PRIVATE vx_mods vx::benchmark)
