add_executable(vr_aim_bench ${CMAKE_CURRENT_LIST_DIR}/vr_aim_bench.cpp)
target_link_libraries(vr_aim_bench PRIVATE vx_vr vx::benchmark)
target_include_directories(vr_aim_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/vr)
