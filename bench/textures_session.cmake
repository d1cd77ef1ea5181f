if(TARGET vx_textures)
  add_executable(textures_session_bench ${CMAKE_CURRENT_LIST_DIR}/textures_session_bench.cpp)
  target_link_libraries(textures_session_bench PRIVATE vx_textures vx::benchmark)
endif()
