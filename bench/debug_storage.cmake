if(TARGET demo)
  add_executable(debug_storage_bench ${CMAKE_CURRENT_LIST_DIR}/debug_storage_bench.cpp)
  target_link_libraries(debug_storage_bench PRIVATE vx::benchmark)
  target_compile_definitions(debug_storage_bench PRIVATE VX_VEXILCAST_EXE="$<TARGET_FILE:vexilcast>"
                                                         VX_DEMO_ROM="${CMAKE_BINARY_DIR}/demo/demo.rom"
                                                         VX_DEMO_DISC="${CMAKE_BINARY_DIR}/demo/vexilcast_demo.cue")
  add_dependencies(debug_storage_bench vexilcast demo)
endif()
