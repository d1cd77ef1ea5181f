add_executable(geometry_bench ${CMAKE_CURRENT_LIST_DIR}/geometry_bench.cpp)
target_link_libraries(geometry_bench PRIVATE vx_geometry vx::benchmark)
