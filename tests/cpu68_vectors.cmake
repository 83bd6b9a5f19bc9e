# The 68000 single-step vector runner: every file of the shared vector suite,
# compared register by register and byte by byte against the emulator.
add_executable(cpu68_vectors ${CMAKE_CURRENT_SOURCE_DIR}/cpu68_vectors/runner.cpp)
target_link_libraries(cpu68_vectors PRIVATE chiptide)
target_compile_definitions(cpu68_vectors PRIVATE CHIPTIDE_SHARED="${CHIPTIDE_SHARED_DIR}")
add_test(NAME cpu68_vectors
  COMMAND cpu68_vectors --expected-failures ${CMAKE_CURRENT_SOURCE_DIR}/cpu68_vectors/expected_failures.txt)
set_tests_properties(cpu68_vectors PROPERTIES ENVIRONMENT "CHIPTIDE_SHARED=${CHIPTIDE_SHARED_DIR}")
