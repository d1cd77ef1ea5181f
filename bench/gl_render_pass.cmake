if(TARGET vx_gl)
  add_executable(gl_render_pass_bench ${CMAKE_CURRENT_LIST_DIR}/gl_render_pass_bench.cpp)
  target_link_libraries(gl_render_pass_bench PRIVATE vx_gl vx::sdl3 vx::benchmark)
endif()
