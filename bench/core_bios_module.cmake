add_executable(core_bios_module_bench ${CMAKE_CURRENT_LIST_DIR}/core_bios_module_bench.cpp)
target_link_libraries(core_bios_module_bench PRIVATE vx_core vx::benchmark)
target_compile_definitions(core_bios_module_bench PRIVATE VX_BENCH_CC="${CMAKE_C_COMPILER}")
