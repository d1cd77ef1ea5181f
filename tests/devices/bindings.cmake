vx_test(devices_binding_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keybinds_test.cpp ${CMAKE_CURRENT_LIST_DIR}/input_config_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_keymap_test.cpp ${CMAKE_CURRENT_LIST_DIR}/psx_ir_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/bind_files_test.cpp
  LIBS vx_devices
  LABELS devices core)
