// The precompiled header vx_test_pch makes for every test program.
