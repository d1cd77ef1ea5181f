if(TARGET vx_textures)
  add_executable(textures_decode_cache_bench ${CMAKE_CURRENT_LIST_DIR}/textures_decode_cache_bench.cpp)
  target_link_libraries(textures_decode_cache_bench PRIVATE vx_textures vx_debug vx::benchmark)
endif()
