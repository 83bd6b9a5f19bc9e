# The SDL front end's input pass and commands, linked without its main and run on
# SDL's dummy video and disk audio drivers.
if(TARGET chiptide-player)
  file(GLOB INPUT_TEST_SDL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/sdl/*.cpp)
  list(FILTER INPUT_TEST_SDL_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  add_executable(test_app_input ${CMAKE_CURRENT_SOURCE_DIR}/app_input/input_test.cpp
    ${INPUT_TEST_SDL_SOURCES})
  target_include_directories(test_app_input PRIVATE ${SDL_INCLUDE_DIR})
  target_link_libraries(test_app_input PRIVATE chiptide ${SDL_LIBRARY} GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_app_input PRIVATE CHIPTIDE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_app_input DISCOVERY_TIMEOUT 60)
endif()
