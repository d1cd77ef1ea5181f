add_executable(overlays_autocompile_bench ${CMAKE_CURRENT_LIST_DIR}/overlays_autocompile_bench.cpp)
target_link_libraries(overlays_autocompile_bench PRIVATE vx_overlays vx::benchmark)
target_compile_definitions(overlays_autocompile_bench PRIVATE VX_BENCH_CC="${CMAKE_C_COMPILER}"
                           VX_BENCH_ABI_INCLUDE="${PROJECT_SOURCE_DIR}/runtime/include")
