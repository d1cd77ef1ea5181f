vx_test(audio_ring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_ring_test.cpp
  LIBS vx_devices
  LABELS devices)
