if(TARGET vx_gl_harness AND TARGET demo)
  add_executable(gl_dynres_bench ${CMAKE_CURRENT_LIST_DIR}/gl_dynres_bench.cpp)
  target_link_libraries(gl_dynres_bench PRIVATE vx_gl_harness vx_demo_session vx_gl vx::sdl3
                        vx::benchmark)
  target_include_directories(gl_dynres_bench PRIVATE ${PROJECT_SOURCE_DIR}/runtime/gl)
  target_compile_definitions(gl_dynres_bench PRIVATE VX_DEMO_ROM="${CMAKE_BINARY_DIR}/demo/demo.rom"
                             VX_DEMO_DISC="${CMAKE_BINARY_DIR}/demo/vexilcast_demo.cue")
  add_dependencies(gl_dynres_bench demo)
endif()
