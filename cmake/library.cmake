# libchiptide.so: the library's sources again, compiled as position-independent
# code (the static library that the programs link stays position-dependent, which
# the handheld's 68000 core is faster for), with every symbol hidden but the C
# API's, and a versioned soname. chiptide.pc tells clients how to build against
# an installed prefix.
option(CHIPTIDE_SHARED "Build libchiptide.so, the C API for other players" ON)
if(CHIPTIDE_SHARED)
  add_library(chiptide-shared SHARED ${CHIPTIDE_LIB_SOURCES})
  set_target_properties(chiptide-shared PROPERTIES
    OUTPUT_NAME chiptide
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(chiptide-shared PRIVATE ${CMAKE_SOURCE_DIR} ${CHIPTIDE_GENERATED_DIR})
  get_target_property(static_definitions chiptide COMPILE_DEFINITIONS)
  get_target_property(static_links chiptide LINK_LIBRARIES)
  get_target_property(static_includes chiptide INCLUDE_DIRECTORIES)
  target_compile_definitions(chiptide-shared PRIVATE ${static_definitions} CHIPTIDE_BUILDING_LIBRARY=1)
  target_include_directories(chiptide-shared PRIVATE ${static_includes})
  if(static_links)
    target_link_libraries(chiptide-shared PRIVATE ${static_links})
  endif()
  target_link_options(chiptide-shared PRIVATE -Wl,--no-undefined
                      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/chiptide.map)
  set_property(TARGET chiptide-shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/chiptide.map)

  configure_file(${CMAKE_SOURCE_DIR}/cmake/chiptide.pc.in ${CMAKE_BINARY_DIR}/chiptide.pc @ONLY)
endif()
