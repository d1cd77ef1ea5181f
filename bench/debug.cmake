add_executable(debug_bench ${CMAKE_CURRENT_LIST_DIR}/debug_bench.cpp)
target_link_libraries(debug_bench PRIVATE vx_debug vx_devices vx::benchmark)
target_include_directories(debug_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/overlays)
