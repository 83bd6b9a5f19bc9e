# Binary files the library carries (the 68000 ROM built from its assembly
# source), turned into C++ arrays at configure time; re-run when they change.
function(chiptide_embed input output name)
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE ${output}.tmp
       "// Generated from ${input} at configure time: do not edit.\n"
       "#pragma once\n#include <cstdint>\n"
       "constexpr uint8_t ${name}[] = {${bytes}};\n")
  configure_file(${output}.tmp ${output} COPYONLY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

set(CHIPTIDE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
chiptide_embed(${CMAKE_SOURCE_DIR}/engine/tos68.bin ${CHIPTIDE_GENERATED_DIR}/engine/tos68_rom.h tos68_rom)
