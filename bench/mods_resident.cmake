add_executable(mods_resident_bench ${CMAKE_CURRENT_LIST_DIR}/mods_resident_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/disc/disc_test_util.cpp)
target_include_directories(mods_resident_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/disc)
target_link_libraries(mods_resident_bench PRIVATE vx_mods vx_mkdisc_lib vx::fmt)
