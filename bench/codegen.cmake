if(TARGET vx_codegen)
  add_executable(codegen_bench ${CMAKE_CURRENT_LIST_DIR}/codegen_bench.cpp)
  target_link_libraries(codegen_bench PRIVATE vx_codegen vx::benchmark)
endif()
