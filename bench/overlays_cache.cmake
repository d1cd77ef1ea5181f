add_executable(overlays_cache_bench ${CMAKE_CURRENT_LIST_DIR}/overlays_cache_bench.cpp)
target_link_libraries(overlays_cache_bench PRIVATE vx_overlays vx::benchmark)
