# The Windows programs' resources: the icon made at build time from
# ui/desktop/glimmet.svg (rsvg-convert draws each size, icotool packs them;
# 256 px stays a PNG inside the .ico), the manifest and the version
# information, compiled by windres into the program.
#
#   glimmet_windows_resources(TARGET NAME DESCRIPTION)
#
# NAME is the program's file name without .exe; DESCRIPTION is what Windows
# shows for it (Task Manager, the firewall's prompt, the file's properties).
find_program(GLIMMET_RSVG_CONVERT rsvg-convert)
find_program(GLIMMET_ICOTOOL icotool)
if(NOT GLIMMET_RSVG_CONVERT OR NOT GLIMMET_ICOTOOL)
  message(FATAL_ERROR "rsvg-convert and icotool make the programs' icon: run scripts/install-deps --windows")
endif()

set(GLIMMET_ICO ${CMAKE_BINARY_DIR}/packaging/glimmet.ico)
set(_icon_svg ${CMAKE_SOURCE_DIR}/ui/desktop/glimmet.svg)
# The sizes Windows asks for at 100 % to 250 % scaling: the tray and title
# bars (16-40), Explorer's lists and the Start menu (32-64), large icons (256).
set(_icon_sizes 16 20 24 32 40 48 64 256)
set(_icon_pngs)
set(_icon_commands)
foreach(size IN LISTS _icon_sizes)
  set(png ${CMAKE_BINARY_DIR}/packaging/icon/glimmet-${size}.png)
  list(APPEND _icon_commands COMMAND ${GLIMMET_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${_icon_svg})
  if(size EQUAL 256)
    list(APPEND _icon_pngs -r ${png})
  else()
    list(APPEND _icon_pngs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${GLIMMET_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icon
  ${_icon_commands}
  COMMAND ${GLIMMET_ICOTOOL} -c -o ${GLIMMET_ICO} ${_icon_pngs}
  DEPENDS ${_icon_svg}
  COMMENT "Making glimmet.ico"
  VERBATIM)
add_custom_target(glimmet_windows_icon DEPENDS ${GLIMMET_ICO})

function(glimmet_windows_resources target name description)
  set(GLIMMET_RESOURCE_NAME ${name})
  set(GLIMMET_RESOURCE_DESCRIPTION ${description})
  set(GLIMMET_MANIFEST ${CMAKE_BINARY_DIR}/packaging/${name}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/glimmet.manifest.in ${GLIMMET_MANIFEST} @ONLY)
  set(rc ${CMAKE_BINARY_DIR}/packaging/${name}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the icon and the manifest named in the .rc.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${GLIMMET_ICO};${GLIMMET_MANIFEST}")
  add_dependencies(${target} glimmet_windows_icon)
endfunction()
