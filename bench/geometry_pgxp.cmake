add_executable(geometry_pgxp_bench ${CMAKE_CURRENT_LIST_DIR}/geometry_pgxp_bench.cpp)
target_link_libraries(geometry_pgxp_bench PRIVATE vx_overlays vx_geometry vx_gpu vx::benchmark)
target_include_directories(geometry_pgxp_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/overlays)
