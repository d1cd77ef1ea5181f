add_executable(vr_bench ${CMAKE_CURRENT_LIST_DIR}/vr_bench.cpp)
target_link_libraries(vr_bench PRIVATE vx_vr vx::benchmark)
target_include_directories(vr_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/vr)
