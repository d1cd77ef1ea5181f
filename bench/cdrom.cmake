add_executable(cdrom_bench ${CMAKE_CURRENT_LIST_DIR}/cdrom_bench.cpp)
target_link_libraries(cdrom_bench PRIVATE vx_disc vx_mkdisc_lib vx::benchmark)
