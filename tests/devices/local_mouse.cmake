vx_test(devices_local_mouse_tests SOURCES local_mouse_test.cpp LIBS vx_devices LABELS devices)
vx_test(devices_local_mouse_gui_tests SOURCES local_mouse_sdl_test.cpp LIBS vx_devices vx::sdl3 LABELS gui)
