if(TARGET vx_textures)
  add_executable(textures_bench ${CMAKE_CURRENT_LIST_DIR}/textures_bench.cpp)
  target_link_libraries(textures_bench PRIVATE vx_textures vx::stb vx::webp vx::benchmark)
endif()
