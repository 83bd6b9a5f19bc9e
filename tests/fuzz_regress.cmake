# Fuzz regression inputs: each tests/fixtures/fuzz/<target>/ directory is
# replayed through the fuzz target's entry point, built here without libFuzzer
# (every target is built, so that they all stay warning-free under gcc too).
foreach(t lh5 ym ice sc68 config replay api)
  set(src ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${t}.cpp)
  if(EXISTS ${src})
    add_executable(fuzz_regress_${t} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regress/main.cpp ${src})
    target_link_libraries(fuzz_regress_${t} PRIVATE chiptide)
    target_compile_definitions(fuzz_regress_${t} PRIVATE CHIPTIDE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/fuzz/${t})
    if(IS_DIRECTORY ${inputs})
      add_test(NAME fuzz_regress_${t} COMMAND fuzz_regress_${t} ${inputs})
      set_tests_properties(fuzz_regress_${t} PROPERTIES TIMEOUT 300)
    endif()
  endif()
endforeach()
