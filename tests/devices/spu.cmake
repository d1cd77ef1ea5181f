vx_test(spu_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_sound_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_inputs_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/spu_test_util.cpp
  LIBS vx_devices
  LABELS devices)

vx_test(spu_guest_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spu_guest_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_test_util.cpp
  LIBS vx_overlays vx_devices
  LABELS devices)
target_include_directories(spu_guest_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/guest)
vx_guest_link(spu_guest_tests spu_square)

# The interpolation table generator refuses a file that is not 512 integers in range.
foreach(bad IN ITEMS short range)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/spu_gauss_${bad}.txt)
  if(bad STREQUAL "short")
    file(WRITE ${file} "# two\n# comments\n1, 2, 3\n")
    set(message "spu_gauss_short.txt: holds 3 integers, expected exactly 512")
  else()
    file(WRITE ${file} "# two\n# comments\n1, 40000\n")
    set(message "spu_gauss_range.txt: 40000 is outside -32768..32767")
  endif()
  # CMake wraps long messages: any space may come out as a line break.
  string(REPLACE " " "[ \n]+" message "${message}")
  string(REPLACE "." "\\." message "${message}")
  vx_test_working_dir(spu_gauss_table_refuses_${bad}_file cwd)
  add_test(NAME spu_gauss_table_refuses_${bad}_file WORKING_DIRECTORY ${cwd}
           COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/spu_gauss_${bad}.h
                   -P ${PROJECT_SOURCE_DIR}/tools/gen_spu_gauss.cmake)
  set_tests_properties(spu_gauss_table_refuses_${bad}_file PROPERTIES PASS_REGULAR_EXPRESSION "${message}" LABELS devices
                       TIMEOUT ${VX_TEST_TIMEOUT})
endforeach()

# Savestate sections are outside input: also run under the sanitizers.
vx_test(spu_state_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spu_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_test_util.cpp
  LIBS vx_devices
  LABELS devices core)

# Exact values against the reference model in spu_model.py, run by the system interpreter.
find_program(VX_PYTHON3 python3 PATHS /usr/bin /usr/local/bin NO_DEFAULT_PATH)
find_program(VX_PYTHON3 python3)
vx_test(spu_model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spu_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spu_test_util.cpp
  LIBS vx_devices
  LABELS devices)
target_compile_definitions(spu_model_tests PRIVATE VX_PYTHON3="${VX_PYTHON3}"
                           VX_SPU_MODEL="${CMAKE_CURRENT_LIST_DIR}/spu_model.py")
