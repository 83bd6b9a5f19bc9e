# Real music through the emulation engine: every file of the shared SNDH corpus
# and of the corpus that asks more of the machine renders its default track
# (and one other sub-tune) healthily. Skipped when the corpus is absent.
# MIN_PASSED is the healthy-render count reached so far; raise it as the
# emulation improves.
add_executable(engine_corpus_runner ${CMAKE_CURRENT_SOURCE_DIR}/engine_corpus_runner.cpp)
target_link_libraries(engine_corpus_runner PRIVATE chiptide)
target_compile_definitions(engine_corpus_runner PRIVATE CHIPTIDE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
foreach(corpus "sndh;732" "sndh-machine;100")
  list(GET corpus 0 folder)
  list(GET corpus 1 min_passed)
  set(name engine_corpus)
  if(NOT folder STREQUAL "sndh")
    set(name engine_corpus_${folder})
  endif()
  add_test(NAME ${name}
           COMMAND engine_corpus_runner -j 4 -s 10 -m ${min_passed} ${CHIPTIDE_SHARED_DIR}/corpus/${folder})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 3000)
endforeach()
