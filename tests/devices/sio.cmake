vx_test(devices_sio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sio_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_pad_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sio_guest_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_test_util.cpp
  LIBS vx_devices vx_overlays
  LABELS devices)
target_include_directories(devices_sio_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/guest)
vx_guest_link(devices_sio_tests sio_pad_poll)

# Savestate sections are outside input: also run under the sanitizers.
vx_test(devices_sio_state_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sio_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_test_util.cpp
  LIBS vx_devices
  LABELS devices core)
