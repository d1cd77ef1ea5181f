if(TARGET demo)
  add_executable(mods_entry_check_bench ${CMAKE_CURRENT_LIST_DIR}/mods_entry_check_bench.cpp)
  target_link_libraries(mods_entry_check_bench PRIVATE vx_demo_session vx_mods)
  target_compile_definitions(mods_entry_check_bench PRIVATE VX_DEMO_ROM="${CMAKE_BINARY_DIR}/demo/demo.rom"
                                                           VX_DEMO_DISC="${CMAKE_BINARY_DIR}/demo/vexilcast_demo.cue"
                                                           VX_DEMO_MAP="${CMAKE_BINARY_DIR}/demo/demo_program.map")
  add_dependencies(mods_entry_check_bench demo)
endif()
