# Writes the demo's game.toml: its entry point and load layout from the demo
# program's link map, its disc, every other key at its default.
#   cmake -DMAP=demo_program.map -DDISC=vexilcast_demo.cue -DOUT=game.toml -P game_toml.cmake
# ld lists a symbol as "ADDRESS _start", an assignment as "ADDRESS __image_end = .".
file(STRINGS ${MAP} lines REGEX "^ +0x[0-9a-fA-F]+ +(_start|__image_end = \\.)$|^\\.text +0x[0-9a-fA-F]+")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +0x0*([0-9a-fA-F]+) +(_start|__image_end)( = \\.)?$")
    set(${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  elseif(line MATCHES "^\\.text +0x0*([0-9a-fA-F]+)")
    set(text_start ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT _start OR NOT __image_end OR NOT text_start)
  message(FATAL_ERROR "${MAP}: no _start, __image_end or .text in the link map")
endif()
math(EXPR text_size "((0x${__image_end} - 0x${text_start}) + 0xFFF) & ~0xFFF" OUTPUT_FORMAT HEXADECIMAL)
string(TOUPPER ${_start} entry)
string(TOUPPER ${text_start} load)
# The game's executable is the disc's DEMO.EXE; nothing of it lies beside this file.
file(WRITE ${OUT}.tmp
  "# The demo as a configured game, written by the build from demo_program.map.\n"
  "[game]\n"
  "name = \"Vexilcast Demo\"\n"
  "exe = \"DEMO.EXE\"\n"
  "load_address = \"0x${load}\"\n"
  "entry_pc = \"0x${entry}\"\n"
  "text_size = \"${text_size}\"\n"
  "disc = \"${DISC}\"\n"
  "\n"
  "[recompiler]\n"
  "seeds = \"seeds.toml\"\n")
file(RENAME ${OUT}.tmp ${OUT})
