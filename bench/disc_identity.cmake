add_executable(disc_identity_bench ${CMAKE_CURRENT_LIST_DIR}/disc_identity_bench.cpp)
target_link_libraries(disc_identity_bench PRIVATE vx_disc vx::fmt)
