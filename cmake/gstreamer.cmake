# The GStreamer 1.x plug-in "chiptide" (gst/): the decoder chiptidedec over
# libchiptide.so and type finders for SNDH, YM and SC68 files. Built only where
# pkg-config finds GStreamer's development files for the target:
#   GST_PLUGIN_PATH=build/gst gst-launch-1.0 playbin uri=file://$PWD/demo/11-harbour.sndh
if(TARGET chiptide-shared)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    # A cross build looks only at the target's pkg-config files: the host's
    # GStreamer (an amd64 one in an armel build) is of no use to it.
    set(chiptide_saved_libdir "$ENV{PKG_CONFIG_LIBDIR}")
    if(CMAKE_CROSSCOMPILING AND NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
      set(ENV{PKG_CONFIG_LIBDIR}
          "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")
    endif()
    pkg_check_modules(GST QUIET IMPORTED_TARGET
                      gstreamer-1.0 gstreamer-base-1.0 gstreamer-audio-1.0)
    set(ENV{PKG_CONFIG_LIBDIR} "${chiptide_saved_libdir}")
  endif()
  if(GST_FOUND)
    add_library(gstchiptide MODULE ${CMAKE_SOURCE_DIR}/gst/gstchiptide.c)
    target_include_directories(gstchiptide PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(gstchiptide PRIVATE chiptide-shared PkgConfig::GST)
    target_compile_definitions(gstchiptide PRIVATE CHIPTIDE_VERSION_TEXT="${PROJECT_VERSION}")
    # build/gst/libgstchiptide.so, so that GST_PLUGIN_PATH=build/gst finds it; the
    # build tree's rpath finds build/libchiptide.so, the installed one
    # (lib/gstreamer-1.0/) the library beside its folder.
    set_target_properties(gstchiptide PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gst
      C_VISIBILITY_PRESET hidden
      INSTALL_RPATH "$ORIGIN/..")
  else()
    message(STATUS "GStreamer 1.x development files not found: the GStreamer plug-in is not built")
  endif()
endif()
