# Third-party targets (vx::*). SDL3, libchdr and ImGui come from the cache
# that tools/deps.sh fills; the rest are Debian 12 packages.
# Configure with:  cmake -C "$(tools/deps.sh --print-cmake)" ...
include_guard(GLOBAL)

# Without -C, fall back to the default cache so a plain configure works on a
# prepared machine.
if(NOT VX_SDL3_PREFIX OR NOT VX_CHDR_PREFIX OR NOT VX_IMGUI_DIR)
  if(DEFINED ENV{VEXILCAST_DEPS_DIR})
    set(_vx_deps_file "$ENV{VEXILCAST_DEPS_DIR}/deps.cmake")
  else()
    set(_vx_deps_file "/var/cache/vexilcast-deps/deps.cmake")
  endif()
  if(EXISTS "${_vx_deps_file}")
    message(STATUS "vx deps: loading ${_vx_deps_file}")
    include("${_vx_deps_file}")
  endif()
endif()

foreach(_vx_var VX_SDL3_PREFIX VX_CHDR_PREFIX VX_IMGUI_DIR)
  if(NOT ${_vx_var})
    message(FATAL_ERROR
      "${_vx_var} is not set. Run tools/deps.sh, then configure with "
      "cmake -C \"$(tools/deps.sh --print-cmake)\" ...")
  endif()
  if(NOT IS_DIRECTORY "${${_vx_var}}")
    message(FATAL_ERROR
      "${_vx_var}=${${_vx_var}} does not exist. Run tools/deps.sh and "
      "reconfigure with cmake -C \"$(tools/deps.sh --print-cmake)\" ...")
  endif()
endforeach()

find_package(PkgConfig REQUIRED)

# Executables in the build tree get the cache's lib dirs as RPATH from CMake;
# keep them for installed copies too.
if(NOT DEFINED CMAKE_INSTALL_RPATH_USE_LINK_PATH)
  set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)
endif()

# --- SDL3 (shared, from the cache)
find_package(SDL3 3.2 CONFIG REQUIRED GLOBAL
  PATHS "${VX_SDL3_PREFIX}" NO_DEFAULT_PATH)
add_library(vx::sdl3 INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::sdl3 INTERFACE SDL3::SDL3)

# --- libchdr (shared, from the cache)
find_path(VX_CHDR_INCLUDE_DIR libchdr/chd.h
  PATHS "${VX_CHDR_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
find_library(VX_CHDR_LIBRARY chdr
  PATHS "${VX_CHDR_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
add_library(vx::chdr SHARED IMPORTED GLOBAL)
set_target_properties(vx::chdr PROPERTIES
  IMPORTED_LOCATION "${VX_CHDR_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${VX_CHDR_INCLUDE_DIR}")

# --- Dear ImGui with SDL3 + OpenGL3 back-ends, built here (it ships no lib)
find_package(OpenGL REQUIRED)
foreach(_vx_f imgui.cpp backends/imgui_impl_sdl3.cpp backends/imgui_impl_opengl3.cpp misc/cpp/imgui_stdlib.cpp)
  if(NOT EXISTS "${VX_IMGUI_DIR}/${_vx_f}")
    message(FATAL_ERROR "${VX_IMGUI_DIR}/${_vx_f} missing; rerun tools/deps.sh")
  endif()
endforeach()
add_library(vx_imgui STATIC
  "${VX_IMGUI_DIR}/imgui.cpp"
  "${VX_IMGUI_DIR}/imgui_draw.cpp"
  "${VX_IMGUI_DIR}/imgui_tables.cpp"
  "${VX_IMGUI_DIR}/imgui_widgets.cpp"
  "${VX_IMGUI_DIR}/backends/imgui_impl_sdl3.cpp"
  "${VX_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp"
  # Text fields over std::string: paths are typed and kept whole.
  "${VX_IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp")
add_library(vx::imgui ALIAS vx_imgui)
# SYSTEM: third-party headers must not trip the project's warning flags.
target_include_directories(vx_imgui SYSTEM PUBLIC
  "${VX_IMGUI_DIR}" "${VX_IMGUI_DIR}/backends" "${VX_IMGUI_DIR}/misc/cpp")
target_link_libraries(vx_imgui PUBLIC vx::sdl3 OpenGL::GL ${CMAKE_DL_LIBS})
# Item hooks for scripted UI checks (the launcher defines them), and 32-bit
# characters for the emoji ranges beyond U+FFFF.
target_compile_definitions(vx_imgui PUBLIC IMGUI_ENABLE_TEST_ENGINE IMGUI_USE_WCHAR32)
target_compile_options(vx_imgui PRIVATE -w)
# Not our code to check: the sanitizer and fuzzing builds compile it plainly,
# which takes a third of the time.
if(VX_SANITIZE OR VX_FUZZ)
  target_compile_options(vx_imgui PRIVATE -fno-sanitize=all)
endif()
set_target_properties(vx_imgui PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_CLANG_TIDY ""
  EXPORT_COMPILE_COMMANDS OFF)

# --- Debian packages
find_package(toml11 3 CONFIG REQUIRED GLOBAL)
add_library(vx::toml11 INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::toml11 INTERFACE toml11::toml11)

find_package(fmt CONFIG REQUIRED GLOBAL)
add_library(vx::fmt INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::fmt INTERFACE fmt::fmt)

find_package(ZLIB REQUIRED GLOBAL)
add_library(vx::zlib INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::zlib INTERFACE ZLIB::ZLIB)

pkg_search_module(VX_PC_WEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp libwebpdecoder)
add_library(vx::webp INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::webp INTERFACE PkgConfig::VX_PC_WEBP)

# stb is header-only here: users define STB_*_IMPLEMENTATION in one file.
find_path(VX_STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(vx::stb INTERFACE IMPORTED GLOBAL)
set_target_properties(vx::stb PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VX_STB_INCLUDE_DIR}"
  INTERFACE_INCLUDE_DIRECTORIES "${VX_STB_INCLUDE_DIR}")

pkg_check_modules(VX_PC_XXHASH REQUIRED IMPORTED_TARGET GLOBAL libxxhash)
add_library(vx::xxhash INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::xxhash INTERFACE PkgConfig::VX_PC_XXHASH)

find_package(nlohmann_json 3 CONFIG REQUIRED GLOBAL)
add_library(vx::json INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::json INTERFACE nlohmann_json::nlohmann_json)

pkg_check_modules(VX_PC_OPENXR REQUIRED IMPORTED_TARGET GLOBAL openxr)
add_library(vx::openxr INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::openxr INTERFACE PkgConfig::VX_PC_OPENXR)

find_package(GTest CONFIG REQUIRED GLOBAL)
add_library(vx::gtest INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::gtest INTERFACE GTest::gtest_main GTest::gmock)

find_package(benchmark CONFIG REQUIRED GLOBAL)
add_library(vx::benchmark INTERFACE IMPORTED GLOBAL)
target_link_libraries(vx::benchmark INTERFACE benchmark::benchmark)
