# Installation: the two programs, the shared data directory (external replays, the
# front end's picture and font, the demo tunes), a man page for each program, and
# the C API: its header, libchiptide.so, chiptide.pc and chiptide(3); the GStreamer plug-in
# where it is built.
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build && cmake --install build
include(GNUInstallDirs)

set(CHIPTIDE_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/chiptide")

foreach(program chiptide-player chiptide-render)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${CHIPTIDE_INSTALL_DATADIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${CHIPTIDE_INSTALL_DATADIR}/demo)
install(FILES ${CMAKE_SOURCE_DIR}/docs/chiptide.1 ${CMAKE_SOURCE_DIR}/docs/chiptide-render.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/formats.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET chiptide-shared)
  install(TARGETS chiptide-shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/lib/chiptide.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${CMAKE_BINARY_DIR}/chiptide.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/chiptide.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()

# The GStreamer plug-in, where it is built, into GStreamer's plug-in folder under
# the prefix (its rpath finds libchiptide.so one folder up).
if(TARGET gstchiptide)
  install(TARGETS gstchiptide LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
endif()
