if(TARGET vx_textures)
  add_executable(textures_duck_pack_bench ${CMAKE_CURRENT_LIST_DIR}/textures_duck_pack_bench.cpp)
  target_link_libraries(textures_duck_pack_bench PRIVATE vx_textures vx::benchmark)
endif()
