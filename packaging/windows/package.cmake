# The Windows installer (NSIS, packaging/windows/glimmet.nsi), made with
# Debian's makensis. glimmet_windows_installer(TARGET EXE_TARGET OUTPUT) adds a
# target that packages EXE_TARGET's program as glimmet.exe, with glimmet.mcpb as
# an optional component, into OUTPUT (built with everything when ALL follows);
# the version comes from the project through version.nsh.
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

function(glimmet_windows_installer target exe_target output)
  if(NOT GLIMMET_MAKENSIS)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "makensis is missing: run scripts/install-deps --windows"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  set(script ${CMAKE_SOURCE_DIR}/packaging/windows/glimmet.nsi)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GLIMMET_MAKENSIS} -V2 -NOCD
      -DGLIMMET_EXE=$<TARGET_FILE:${exe_target}>
      -DGLIMMET_MCPB=${GLIMMET_MCPB}
      -DGLIMMET_SETUP=${output}
      -DGLIMMET_VERSION_NSH=${CMAKE_BINARY_DIR}/packaging/version.nsh
      ${script}
    DEPENDS ${script} ${CMAKE_BINARY_DIR}/packaging/version.nsh ${exe_target}
    COMMENT "Making ${output}"
    VERBATIM)
  if(ARGV3 STREQUAL "ALL")
    add_custom_target(${target} ALL DEPENDS ${output})
  else()
    add_custom_target(${target} DEPENDS ${output})
  endif()
  # The bundle is made in the top folder, so an installer made in another can
  # wait for its target, not for its file (it changes with the exe anyway).
  add_dependencies(${target} windows_mcpb)
endfunction()

# The product's installer.
glimmet_windows_installer(windows_installer glimmet ${CMAKE_BINARY_DIR}/glimmet-setup-x64.exe)
