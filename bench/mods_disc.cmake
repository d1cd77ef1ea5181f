add_executable(mods_disc_bench ${CMAKE_CURRENT_LIST_DIR}/mods_disc_bench.cpp)
target_link_libraries(mods_disc_bench PRIVATE vx_mods vx_mkdisc_lib vx::fmt)
