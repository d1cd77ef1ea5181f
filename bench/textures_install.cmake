if(TARGET vx_textures AND TARGET vx_mods)
  add_executable(textures_install_bench ${CMAKE_CURRENT_LIST_DIR}/textures_install_bench.cpp)
  target_link_libraries(textures_install_bench PRIVATE vx_textures vx_mods vx::zlib vx::benchmark)
endif()
