if(TARGET demo)
  add_executable(savestate_slots_bench ${CMAKE_CURRENT_LIST_DIR}/savestate_slots_bench.cpp)
  target_link_libraries(savestate_slots_bench PRIVATE vx_state vx_demo_session)
  target_compile_definitions(savestate_slots_bench PRIVATE VX_DEMO_ROM="${CMAKE_BINARY_DIR}/demo/demo.rom"
                                                          VX_DEMO_DISC="${CMAKE_BINARY_DIR}/demo/vexilcast_demo.cue")
  add_dependencies(savestate_slots_bench demo)
endif()
