add_executable(devices_sio_bench ${CMAKE_CURRENT_LIST_DIR}/devices_sio_bench.cpp)
target_link_libraries(devices_sio_bench PRIVATE vx_devices vx_core vx::benchmark)
