add_executable(core_sched_bench ${CMAKE_CURRENT_LIST_DIR}/core_sched_bench.cpp)
target_link_libraries(core_sched_bench PRIVATE vx_core vx::benchmark)
# The thread mode is fixed per process, so the fiber mode is its own program.
add_executable(core_sched_fiber_bench ${CMAKE_CURRENT_LIST_DIR}/core_sched_bench.cpp)
target_compile_definitions(core_sched_fiber_bench PRIVATE VX_BENCH_FIBERS=1)
target_link_libraries(core_sched_fiber_bench PRIVATE vx_core vx::benchmark)
