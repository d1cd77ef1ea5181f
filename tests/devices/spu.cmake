vx_test(spu_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_sound_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_inputs_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/spu_test_util.cpp
  LIBS vx_devices
  LABELS devices)
