add_executable(mods_derived_disc_bench ${CMAKE_CURRENT_LIST_DIR}/mods_derived_disc_bench.cpp)
target_link_libraries(mods_derived_disc_bench PRIVATE vx_mods vx::fmt)
