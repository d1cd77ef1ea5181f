vx_test(devices_mdec_tests
  SOURCES mdec_test.cpp mdec_codec_test.cpp mdec_snapshot_test.cpp mdec_test_encoder.cpp
  LIBS vx_devices
  LABELS core devices)

vx_test(devices_mdec_guest_tests
  SOURCES mdec_guest_test.cpp mdec_test_encoder.cpp
  LIBS vx_devices vx_overlays
  LABELS devices)
target_include_directories(devices_mdec_guest_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/guest ${PROJECT_SOURCE_DIR}/tests/guest/programs)
vx_guest_link(devices_mdec_guest_tests mdec_dma)
