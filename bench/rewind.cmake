if(TARGET vx_textures)
  add_executable(rewind_bench ${CMAKE_CURRENT_LIST_DIR}/rewind_bench.cpp)
  target_link_libraries(rewind_bench PRIVATE vx_state vx_textures vx::benchmark)
endif()
