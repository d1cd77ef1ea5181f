add_executable(host_dynres_bench ${CMAKE_CURRENT_LIST_DIR}/host_dynres_bench.cpp)
target_link_libraries(host_dynres_bench PRIVATE vx_host vx::benchmark)
