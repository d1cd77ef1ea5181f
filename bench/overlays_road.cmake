add_executable(overlays_road_bench ${CMAKE_CURRENT_LIST_DIR}/overlays_road_bench.cpp)
target_link_libraries(overlays_road_bench PRIVATE vx_overlays vx::benchmark)
target_include_directories(overlays_road_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/overlays)
target_compile_definitions(overlays_road_bench PRIVATE
                           VX_OVERLAY_TOOLCHAIN="${CMAKE_BINARY_DIR}/tests/overlays/overlay_toolchain")
