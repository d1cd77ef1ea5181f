add_executable(gl_frame_filters_bench ${CMAKE_CURRENT_LIST_DIR}/gl_frame_filters_bench.cpp)
target_link_libraries(gl_frame_filters_bench PRIVATE vx_gl vx::benchmark)
