if(TARGET vx_vk)
  add_executable(vk_draw_bench ${CMAKE_CURRENT_LIST_DIR}/vk_draw_bench.cpp)
  target_link_libraries(vk_draw_bench PRIVATE vx_vk vx::sdl3 vx::benchmark)
endif()
