add_executable(launcher_services_bench ${CMAKE_CURRENT_LIST_DIR}/launcher_services_bench.cpp)
target_link_libraries(launcher_services_bench PRIVATE vx_launcher vx::stb vx::benchmark)
