if(TARGET demo)
  add_executable(demo_bench ${CMAKE_CURRENT_LIST_DIR}/demo_bench.cpp)
  target_link_libraries(demo_bench PRIVATE vx_demo_session vx_config vx::benchmark)
  target_compile_definitions(demo_bench PRIVATE VX_DEMO_ROM="${CMAKE_BINARY_DIR}/demo/demo.rom"
                                              VX_DEMO_DISC="${CMAKE_BINARY_DIR}/demo/vexilcast_demo.cue"
                                              VX_DEMO_GAME="${CMAKE_BINARY_DIR}/demo/game.toml")
  add_dependencies(demo_bench demo)
endif()
