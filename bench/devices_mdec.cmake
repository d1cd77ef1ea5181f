add_executable(devices_mdec_bench ${CMAKE_CURRENT_LIST_DIR}/devices_mdec_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/devices/mdec_test_encoder.cpp)
target_include_directories(devices_mdec_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/devices)
target_link_libraries(devices_mdec_bench PRIVATE vx_devices vx::benchmark)
