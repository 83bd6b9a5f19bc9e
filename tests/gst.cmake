# The GStreamer plug-in (build/gst/libgstchiptide.so) through GStreamer's own
# tools: decoding to the renderer's samples, discovery, playbin, a seek, several
# decoders at once, refused files and the type finders. Each case skips when gst-launch-1.0 or the plug-in
# is absent. In a sanitizer build they skip too: the plug-in would need the ASan
# runtime preloaded into GStreamer's programs.
if(TARGET chiptide-render)
  set(gst_seek_program "")
  if(TARGET gstchiptide)
    add_executable(gst_seek_test ${CMAKE_CURRENT_SOURCE_DIR}/gst/gst_seek_test.c)
    target_link_libraries(gst_seek_test PRIVATE PkgConfig::GST)
    set(gst_seek_program $<TARGET_FILE:gst_seek_test>)
  endif()
  foreach(case render discover playbin seek parallel errors typefind installed)
    add_test(NAME gst_${case} COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/gst/gst_test.sh ${case}
             ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} "${gst_seek_program}")
    set_tests_properties(gst_${case} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                         ENVIRONMENT "CHIPTIDE_SANITIZE=${CHIPTIDE_SANITIZE}")
  endforeach()
endif()
