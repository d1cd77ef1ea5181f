vx_test(devices_memcard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memcard_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_card_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sio_card_guest_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sio_test_util.cpp
  LIBS vx_devices vx_overlays vx_disc
  LABELS devices)
target_include_directories(devices_memcard_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/guest)
vx_guest_link(devices_memcard_tests memcard_sector)
