# The SDL player under a virtual X server: keys pressed with xdotool, the screen
# read back with ImageMagick, the audio device captured by SDL's disk driver.
if(TARGET chiptide-player)
  add_executable(app_screen_test ${CMAKE_CURRENT_SOURCE_DIR}/app_screen/screen_driver.cpp)
  target_link_libraries(app_screen_test PRIVATE chiptide)
  target_compile_definitions(app_screen_test PRIVATE
    CHIPTIDE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PLAYER_BINARY="$<TARGET_FILE:chiptide-player>"
    ARTIFACT_DIR="${CMAKE_BINARY_DIR}/app_screen")
  add_dependencies(app_screen_test chiptide-player)
  add_test(NAME app_screen COMMAND app_screen_test)
  # Timed key presses: keep other tests from loading the machine meanwhile.
  set_tests_properties(app_screen PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 RUN_SERIAL TRUE)
endif()
