# Guest test programs: MIPS C and assembly built by the cross compiler into a
# raw image loaded at GUEST_LOAD_ADDR and a 512 KiB test ROM whose reset code
# copies the image there and jumps to it.
#
#   vx_guest_program(name SOURCES a.c b.S ...)   builds <name>.bin and <name>.rom
#   vx_guest_link(target name ...)               makes target depend on them and
#       defines VX_GUEST_<NAME>_BIN / VX_GUEST_<NAME>_ROM (paths as strings)
#   vx_guest_disc(name EXE FILE.EXE)             puts <name>.bin on <name>_disc.cue as the
#       disc's boot EXE (the demo loader boots it) and lists its symbols in <name>.syms
#   vx_guest_link_disc(target name ...)          as vx_guest_link, with
#       VX_GUEST_<NAME>_DISC / VX_GUEST_<NAME>_SYMS
#
# Without the cross compiler the programs are not built and the definitions are
# absent; tests check for them and skip.

set(VX_GUEST_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(VX_MIPSEL_GCC mipsel-linux-gnu-gcc)
find_program(VX_MIPSEL_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(VX_MIPSEL_NM mipsel-linux-gnu-nm)
if(VX_MIPSEL_GCC AND VX_MIPSEL_OBJCOPY)
  set(VX_GUEST_TOOLCHAIN ON)
else()
  set(VX_GUEST_TOOLCHAIN OFF)
  message(STATUS "mipsel-linux-gnu-gcc not found: guest test programs are not built")
endif()

set(VX_GUEST_CFLAGS
  -march=r3000 -mabi=32 -mno-abicalls -fno-pic -no-pie -static -G0 -msoft-float -nostdlib
  -O2 -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns -fno-stack-protector
  -fno-asynchronous-unwind-tables -mno-check-zero-division -Wall -Wextra
  -I${VX_GUEST_DIR})
if(VX_WERROR)
  list(APPEND VX_GUEST_CFLAGS -Werror)
endif()

function(vx_guest_program name)
  cmake_parse_arguments(G "" "" "SOURCES" ${ARGN})
  if(NOT VX_GUEST_TOOLCHAIN)
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/guest)
  set(sources ${VX_GUEST_DIR}/crt0.S)
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  file(GLOB headers ${VX_GUEST_DIR}/*.h ${VX_GUEST_DIR}/programs/*.h)
  add_custom_command(
    OUTPUT ${out}/${name}.elf ${out}/${name}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${VX_MIPSEL_GCC} ${VX_GUEST_CFLAGS} -I${VX_GUEST_DIR}/programs -T ${VX_GUEST_DIR}/guest.ld
            -Wl,--build-id=none ${sources} -o ${out}/${name}.elf
    COMMAND ${VX_MIPSEL_OBJCOPY} -O binary -j .text -j .rodata -j .data ${out}/${name}.elf ${out}/${name}.bin
    DEPENDS ${sources} ${headers} ${VX_GUEST_DIR}/guest.ld
    COMMENT "Guest program ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}/${name}.rom
    COMMAND ${VX_MIPSEL_GCC} ${VX_GUEST_CFLAGS} "-DGUEST_PROGRAM_BIN=\"${out}/${name}.bin\"" -T ${VX_GUEST_DIR}/rom.ld
            -Wl,--build-id=none ${VX_GUEST_DIR}/rom.S -o ${out}/${name}.rom.elf
    COMMAND ${VX_MIPSEL_OBJCOPY} -O binary ${out}/${name}.rom.elf ${out}/${name}.rom
    DEPENDS ${out}/${name}.bin ${VX_GUEST_DIR}/rom.S ${VX_GUEST_DIR}/rom.ld ${VX_GUEST_DIR}/guest_abi.h
    COMMENT "Guest test ROM ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out}/${name}.bin ${out}/${name}.rom)
endfunction()

# Programs may be defined after the target that loads them (folders are added
# in name order); their output folder is fixed, so only the name is needed.
function(vx_guest_link target)
  if(NOT VX_GUEST_TOOLCHAIN)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/guest)
  foreach(name IN LISTS ARGN)
    string(TOUPPER ${name} upper)
    add_dependencies(${target} guest_${name})
    target_compile_definitions(${target} PRIVATE
      VX_GUEST_${upper}_BIN="${dir}/${name}.bin" VX_GUEST_${upper}_ROM="${dir}/${name}.rom")
  endforeach()
endfunction()

function(vx_guest_disc name)
  cmake_parse_arguments(G "" "EXE" "" ${ARGN})
  if(NOT VX_GUEST_TOOLCHAIN OR NOT VX_MIPSEL_NM OR NOT TARGET vx_mkdisc)
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/guest)
  file(MAKE_DIRECTORY ${out})
  file(WRITE ${out}/${name}.cnf "BOOT = cdrom:\\${G_EXE};1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")
  add_custom_command(
    OUTPUT ${out}/${name}_disc.cue ${out}/${name}_disc.bin ${out}/${name}.syms
    COMMAND vx_mkdisc --out ${out}/${name}_disc.cue --volume VX_GUEST SYSTEM.CNF=${out}/${name}.cnf
            --exe ${G_EXE}=${out}/${name}.bin@0x80010000
    COMMAND sh -c "\"$0\" \"$1\" > \"$2\"" ${VX_MIPSEL_NM} ${out}/${name}.elf ${out}/${name}.syms
    DEPENDS vx_mkdisc ${out}/${name}.bin ${out}/${name}.elf
    COMMENT "Guest disc ${name}"
    VERBATIM)
  add_custom_target(guest_${name}_disc ALL DEPENDS ${out}/${name}_disc.cue ${out}/${name}.syms)
endfunction()

function(vx_guest_link_disc target)
  if(NOT VX_GUEST_TOOLCHAIN OR NOT VX_MIPSEL_NM OR NOT TARGET vx_mkdisc)
    return()
  endif()
  vx_guest_link(${target} ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/guest)
  foreach(name IN LISTS ARGN)
    string(TOUPPER ${name} upper)
    add_dependencies(${target} guest_${name}_disc)
    target_compile_definitions(${target} PRIVATE
      VX_GUEST_${upper}_DISC="${dir}/${name}_disc.cue" VX_GUEST_${upper}_SYMS="${dir}/${name}.syms")
  endforeach()
endfunction()
