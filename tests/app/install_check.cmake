# `make install` puts the binary, the desktop menu entry and its icon where a
# desktop finds them, and the user unit where systemd finds it, naming the
# binary under the prefix. Run as: cmake -DBUILD=<build dir> -DSTAGE=<dir> -P install_check.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${STAGE}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/glimmet lib/glimmet/glimmet-gtk.so share/applications/glimmet.desktop share/icons/hicolor/scalable/apps/glimmet.svg
                 lib/systemd/user/glimmet.service)
  if(NOT EXISTS "${STAGE}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${STAGE}/share/applications/glimmet.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Glimmet" "Exec=glimmet" "Icon=glimmet")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks '${line}'")
  endif()
endforeach()
file(STRINGS "${STAGE}/lib/systemd/user/glimmet.service" unit)
list(FIND unit "ExecStart=${STAGE}/bin/glimmet --headless" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the user unit does not start ${STAGE}/bin/glimmet --headless")
endif()
file(REMOVE_RECURSE "${STAGE}")
