vx_test(devices_pad_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_pad_input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pad_sampling_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/player_devices_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pad_guest_test.cpp
  LIBS vx_devices vx_overlays vx::sdl3
  LABELS devices)
target_include_directories(devices_pad_input_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/guest)
vx_guest_link(devices_pad_input_tests sio_pad_poll)
