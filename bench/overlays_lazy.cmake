add_executable(overlays_lazy_bench ${CMAKE_CURRENT_LIST_DIR}/overlays_lazy_bench.cpp)
target_link_libraries(overlays_lazy_bench PRIVATE vx_overlays vx::benchmark)
target_compile_definitions(overlays_lazy_bench PRIVATE VX_BENCH_CC="${CMAKE_C_COMPILER}"
                           VX_BENCH_ABI_INCLUDE="${PROJECT_SOURCE_DIR}/runtime/include")
