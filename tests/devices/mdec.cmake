vx_test(devices_mdec_tests
  SOURCES mdec_test.cpp mdec_codec_test.cpp mdec_snapshot_test.cpp mdec_test_encoder.cpp
  LIBS vx_devices
  LABELS core devices)
