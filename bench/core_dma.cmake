add_executable(core_dma_bench ${CMAKE_CURRENT_LIST_DIR}/core_dma_bench.cpp)
target_link_libraries(core_dma_bench PRIVATE vx_core vx::benchmark)
