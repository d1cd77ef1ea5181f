add_executable(mods_bench ${CMAKE_CURRENT_LIST_DIR}/mods_bench.cpp)
target_link_libraries(mods_bench PRIVATE vx_mods vx::fmt vx::zlib)
target_include_directories(mods_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/mods ${PROJECT_SOURCE_DIR}/launcher)
