// The build identity of the program itself; see runtime/host/CMakeLists.txt.
extern const char vx_build_identity[] = VX_BUILD_IDENTITY;
// The short source revision and when this unit was built, for the run report.
extern const char vx_build_revision[] = VX_BUILD_REVISION;
extern const char vx_build_time[] = __DATE__ " " __TIME__;
