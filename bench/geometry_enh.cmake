add_executable(geometry_enh_bench ${CMAKE_CURRENT_LIST_DIR}/geometry_enh_bench.cpp)
target_link_libraries(geometry_enh_bench PRIVATE vx_geometry vx::benchmark)
