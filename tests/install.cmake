# Installs the build into a temporary prefix and runs the installed programs.
if(TARGET chiptide-render)
  add_test(NAME install COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh
           ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  # It starts the player under a virtual X server for a few seconds: run it alone.
  # A sanitizer build's libchiptide.so needs its clients built with the sanitizers too.
  set(client_flags "")
  if(CHIPTIDE_SANITIZE)
    set(client_flags "-fsanitize=address,undefined")
  endif()
  set_tests_properties(install PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE
                       ENVIRONMENT "CHIPTIDE_EMULATOR=${CHIPTIDE_EMULATOR};CHIPTIDE_CLIENT_CFLAGS=${client_flags}")
endif()

# The shared data directory compiled into the programs follows the install layout.
add_test(NAME install_layout COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install_layout_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(install_layout PROPERTIES TIMEOUT 120)

# The 68000 demo tunes load, play, and are what their sources build.
if(TARGET chiptide-render AND TARGET make_demo68 AND TARGET ice_pack)
  add_test(NAME demo68 COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/demo68_test.sh
           ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(demo68 PROPERTIES TIMEOUT 300
                       ENVIRONMENT "CHIPTIDE_EMULATOR=${CHIPTIDE_EMULATOR}")
endif()
