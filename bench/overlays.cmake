add_executable(overlays_bench ${CMAKE_CURRENT_LIST_DIR}/overlays_bench.cpp)
target_link_libraries(overlays_bench PRIVATE vx_overlays vx::benchmark)
