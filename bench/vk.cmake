if(TARGET vx_vk)
  add_executable(vk_bench ${CMAKE_CURRENT_LIST_DIR}/vk_bench.cpp)
  target_link_libraries(vk_bench PRIVATE vx_vk vx::sdl3 vx::benchmark)
endif()
