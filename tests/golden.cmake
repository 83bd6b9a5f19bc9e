# Golden output: ten seconds of every benchmark file, rendered by chiptide-render,
# must hash to the checksums committed in tests/golden/checksums.txt. The demo
# rows always run; the rows of real tunes skip when ../shared is absent.
# A deliberate change of sound updates the table (golden_runner --update) in its own commit.
if(TARGET chiptide-render)
  add_executable(golden_runner ${CMAKE_CURRENT_SOURCE_DIR}/golden/golden_runner.cpp)
  foreach(rows demo shared)
    add_test(NAME golden_${rows}
             COMMAND golden_runner $<TARGET_FILE:chiptide-render> ${CMAKE_SOURCE_DIR}
                     ${CHIPTIDE_SHARED_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/golden/checksums.txt ${rows}/)
    set_tests_properties(golden_${rows} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
                         ENVIRONMENT "CHIPTIDE_EMULATOR=${CHIPTIDE_EMULATOR}")
  endforeach()
endif()

# The same samples whatever sizes the audio callback asks for.
add_executable(golden_split ${CMAKE_CURRENT_SOURCE_DIR}/golden/split_test.cpp)
target_link_libraries(golden_split PRIVATE chiptide GTest::gtest GTest::gtest_main)
target_compile_definitions(golden_split PRIVATE
  CHIPTIDE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  CHIPTIDE_SHARED="${CHIPTIDE_SHARED_DIR}")
gtest_discover_tests(golden_split DISCOVERY_TIMEOUT 60)
