if(TARGET vx_gl)
  add_executable(gl_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/gl_transfer_bench.cpp)
  target_link_libraries(gl_transfer_bench PRIVATE vx_gl vx::sdl3 vx::benchmark)
endif()
