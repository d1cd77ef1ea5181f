vx_test(audio_ring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_ring_test.cpp
  LIBS vx_devices
  LABELS devices)

vx_test(audio_trace_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_trace_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_shadow_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/spu_test_util.cpp
  LIBS vx_devices
  LABELS devices)
