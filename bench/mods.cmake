add_executable(mods_bench ${CMAKE_CURRENT_LIST_DIR}/mods_bench.cpp)
target_link_libraries(mods_bench PRIVATE vx_mods vx::fmt vx::zlib)
