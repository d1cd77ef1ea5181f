add_executable(launcher_media_bench ${CMAKE_CURRENT_LIST_DIR}/launcher_media_bench.cpp)
target_link_libraries(launcher_media_bench PRIVATE vx_launcher vx::benchmark)
