# The Windows installer (NSIS, packaging/windows/glimmet.nsi), made with
# Debian's makensis.
#
#   glimmet_windows_installer(TARGET OUTPUT [ALL] [SIGN_CERT PEM SIGN_KEY PEM])
#
# adds a target that packages glimmet.exe and glimmetw.exe, with glimmet.mcpb as
# an optional component, into OUTPUT (built with everything when ALL is given).
# The programs are copied beside OUTPUT and signed there with
# packaging/windows/sign, as are the uninstaller and the installer: with the
# certificate given here, else with the one in the build's environment
# (GLIMMET_SIGN_CERT, GLIMMET_SIGN_KEY, GLIMMET_SIGN_TIMESTAMP: `make
# windows-installer SIGN_CERT=...`), else not at all. The version comes from
# the project through version.nsh.
find_program(GLIMMET_MAKENSIS makensis)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.nsh.in ${CMAKE_BINARY_DIR}/packaging/version.nsh @ONLY)

# glimmet.mcpb, the MCP Bundle Claude Desktop installs (packaging/mcp): the
# program, its icon and a manifest listing the tools glimmet.exe reports when
# it runs under Wine; server.json, the MCP registry's description of it, goes
# beside it. Needs Node, the packages locked in packaging/mcp and rsvg-convert
# (scripts/install-deps installs them).
find_program(GLIMMET_NODE node)
set(GLIMMET_MCPB ${CMAKE_BINARY_DIR}/glimmet.mcpb)
set(mcp_packaging ${CMAKE_SOURCE_DIR}/packaging/mcp)
add_custom_command(OUTPUT ${GLIMMET_MCPB} ${CMAKE_BINARY_DIR}/server.json
  COMMAND ${GLIMMET_NODE} ${mcp_packaging}/make-bundle.mjs --exe $<TARGET_FILE:glimmet> --out ${GLIMMET_MCPB}
    --runner ${CMAKE_SOURCE_DIR}/scripts/windows/wine-run
  DEPENDS glimmet ${mcp_packaging}/make-bundle.mjs ${mcp_packaging}/server.json ${mcp_packaging}/package-lock.json
    ${CMAKE_SOURCE_DIR}/ui/desktop/glimmet.svg
  COMMENT "Making glimmet.mcpb"
  VERBATIM)
add_custom_target(windows_mcpb DEPENDS ${GLIMMET_MCPB})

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
      -DGLIMMET_MCPB=${GLIMMET_MCPB}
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
  # The bundle is made in the top folder, so an installer made in another can
  # wait for its target, not for its file (it changes with the exe anyway).
  add_dependencies(${target} windows_mcpb)
endfunction()

# The product's installer.
glimmet_windows_installer(windows_installer ${CMAKE_BINARY_DIR}/glimmet-setup-x64.exe)
