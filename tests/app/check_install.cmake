# cmake -DBUILD_DIR=... -DPREFIX=... [-DAPPSTREAMCLI=...] -P check_install.cmake
# Installs the build into PREFIX as `cmake --install` does for a user, then checks that the program, its
# .desktop file, its icon and its AppStream metainfo are where the desktop looks for them, and that the
# installed metainfo passes `appstreamcli validate` (without the network).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
foreach(path bin/quillvane share/applications/quillvane.desktop share/icons/hicolor/scalable/apps/quillvane.svg
             share/metainfo/app.quillvane.quillvane.metainfo.xml)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}\n${output}")
  endif()
endforeach()
if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net
                          "${PREFIX}/share/metainfo/app.quillvane.quillvane.metainfo.xml"
                  RESULT_VARIABLE valid OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate failed:\n${report}")
  endif()
  # The metainfo names the .desktop file that is installed beside it.
  file(READ "${PREFIX}/share/metainfo/app.quillvane.quillvane.metainfo.xml" metainfo)
  if(NOT metainfo MATCHES "<launchable type=\"desktop-id\">quillvane.desktop</launchable>")
    message(FATAL_ERROR "the metainfo does not launch quillvane.desktop")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
