# The Windows installer (NSIS, packaging/windows/glimmet.nsi), made with
# Debian's makensis.
#
#   glimmet_windows_installer(TARGET OUTPUT [ALL] [SIGN_CERT PEM SIGN_KEY PEM])
#
# adds a target that packages glimmet.exe and glimmetw.exe into OUTPUT (built
# with everything when ALL is given). The programs are copied beside OUTPUT
# and signed there with packaging/windows/sign, as are the uninstaller and
# the installer: with the certificate given here, else with the one in the
# build's environment (GLIMMET_SIGN_CERT, GLIMMET_SIGN_KEY,
# GLIMMET_SIGN_TIMESTAMP: `make windows-installer SIGN_CERT=...`), else not
# at all. The version comes from the project through version.nsh.
find_program(GLIMMET_MAKENSIS makensis)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.nsh.in ${CMAKE_BINARY_DIR}/packaging/version.nsh @ONLY)

function(glimmet_windows_installer target output)
  cmake_parse_arguments(I "ALL" "SIGN_CERT;SIGN_KEY" "" ${ARGN})
  if(NOT GLIMMET_MAKENSIS)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "makensis is missing: run scripts/install-deps --windows"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  set(script ${CMAKE_SOURCE_DIR}/packaging/windows/glimmet.nsi)
  set(sign ${CMAKE_SOURCE_DIR}/packaging/windows/sign)
  set(stage ${output}.programs)
  set(environment)
  if(I_SIGN_CERT)
    set(environment ${CMAKE_COMMAND} -E env --unset=GLIMMET_SIGN_TIMESTAMP
      GLIMMET_SIGN_CERT=${I_SIGN_CERT} GLIMMET_SIGN_KEY=${I_SIGN_KEY})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:glimmet> $<TARGET_FILE:glimmetw> ${stage}
    COMMAND ${environment} ${sign} ${stage}/glimmet.exe ${stage}/glimmetw.exe
    COMMAND ${environment} ${GLIMMET_MAKENSIS} -V2 -NOCD
      -DGLIMMET_EXE=${stage}/glimmet.exe
      -DGLIMMETW_EXE=${stage}/glimmetw.exe
      -DGLIMMET_SETUP=${output}
      -DGLIMMET_VERSION_NSH=${CMAKE_BINARY_DIR}/packaging/version.nsh
      -DGLIMMET_SIGN=${sign}
      ${script}
    DEPENDS ${script} ${sign} ${CMAKE_BINARY_DIR}/packaging/version.nsh glimmet glimmetw ${I_SIGN_CERT}
    COMMENT "Making ${output}"
    VERBATIM)
  if(I_ALL)
    add_custom_target(${target} ALL DEPENDS ${output})
  else()
    add_custom_target(${target} DEPENDS ${output})
  endif()
endfunction()

# The product's installer.
glimmet_windows_installer(windows_installer ${CMAKE_BINARY_DIR}/glimmet-setup-x64.exe)
