add_executable(vr_openxr_bench ${CMAKE_CURRENT_LIST_DIR}/vr_openxr_bench.cpp)
target_link_libraries(vr_openxr_bench PRIVATE vx_vr vx_gl xr_testdouble vx::sdl3 OpenGL::GL vx::benchmark)
target_compile_definitions(vr_openxr_bench PRIVATE
  VX_XR_TESTDOUBLE_MANIFEST="${CMAKE_BINARY_DIR}/tests/vr/xr_testdouble.json")
