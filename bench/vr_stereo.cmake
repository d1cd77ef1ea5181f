add_executable(vr_stereo_bench ${CMAKE_CURRENT_LIST_DIR}/vr_stereo_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/state/state_test_util.cpp ${PROJECT_SOURCE_DIR}/tests/core/core_test_util.cpp)
target_link_libraries(vr_stereo_bench PRIVATE vx_vr vx_gl vx_overlays vx_geometry vx_gpu vx_motion vx_state
  vx::zlib vx::sdl3 OpenGL::GL vx::benchmark)
target_include_directories(vr_stereo_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/vr ${PROJECT_SOURCE_DIR}/tests/gl ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/tests/state ${PROJECT_SOURCE_DIR}/tests/core)
