if(TARGET vx_vk AND TARGET vx_gl_harness AND TARGET demo)
  add_executable(vk_present_bench ${CMAKE_CURRENT_LIST_DIR}/vk_present_bench.cpp)
  target_link_libraries(vk_present_bench PRIVATE vx_vk vx_gl_harness vx_demo_session vx_gl vx::sdl3 vx::benchmark)
  target_include_directories(vk_present_bench PRIVATE ${PROJECT_SOURCE_DIR}/runtime/gl)
  target_compile_definitions(vk_present_bench PRIVATE VX_DEMO_ROM="${CMAKE_BINARY_DIR}/demo/demo.rom"
                             VX_DEMO_DISC="${CMAKE_BINARY_DIR}/demo/vexilcast_demo.cue")
  add_dependencies(vk_present_bench demo)
endif()
