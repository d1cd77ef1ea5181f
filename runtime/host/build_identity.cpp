// The build identity of the program itself; see runtime/host/CMakeLists.txt.
extern const char vx_build_identity[] = VX_BUILD_IDENTITY;
