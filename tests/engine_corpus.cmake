# Real music through the emulation engine: every file of the shared SNDH corpus
# renders its default track (and one other sub-tune) healthily. Skipped when
# the corpus is absent. MIN_PASSED is the healthy-render count reached so far;
# raise it as the emulation improves.
add_executable(engine_corpus_runner ${CMAKE_CURRENT_SOURCE_DIR}/engine_corpus_runner.cpp)
target_link_libraries(engine_corpus_runner PRIVATE chiptide)
target_compile_definitions(engine_corpus_runner PRIVATE CHIPTIDE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set(ENGINE_CORPUS_MIN_PASSED 730)
add_test(NAME engine_corpus
         COMMAND engine_corpus_runner -j 4 -s 10 -m ${ENGINE_CORPUS_MIN_PASSED}
                 ${CHIPTIDE_SHARED_DIR}/corpus/sndh)
set_tests_properties(engine_corpus PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 3000)
