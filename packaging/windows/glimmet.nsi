; The Glimmet installer for Windows x64 (NSIS 3).
;
; Installs glimmet.exe into Program Files\Glimmet, a Start-menu entry for all
; users, an uninstaller registered under Add/Remove Programs, and, when the
; "Start at login" section is chosen, a Run value for the installing user;
; with the "Claude Desktop extension" section, glimmet.mcpb beside the program
; and a Start-menu entry that opens it (Claude Desktop installs the extension).
; Silent use: `glimmet-setup-x64.exe /S [/STARTATLOGIN] [/CLAUDEDESKTOP] [/D=C:\Some\Folder]`
; (/D= comes last, unquoted) and `uninstall.exe /S`.
;
; Built by CMake (packaging/windows/package.cmake), which passes:
;   GLIMMET_EXE      the program to install as glimmet.exe
;   GLIMMET_MCPB     glimmet.mcpb, the MCP Bundle for Claude Desktop
;   GLIMMET_SETUP    the installer to write
;   GLIMMET_VERSION_NSH  version.nsh, configured from the project's version

; A 64-bit installer (the program is x64 only, and this keeps the installer
; out of the 32-bit views of Program Files and the registry).
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef GLIMMET_EXE
  !error "makensis needs -DGLIMMET_EXE=PROGRAM.exe"
!endif
!ifndef GLIMMET_MCPB
  !error "makensis needs -DGLIMMET_MCPB=glimmet.mcpb"
!endif
!ifndef GLIMMET_SETUP
  !error "makensis needs -DGLIMMET_SETUP=SETUP.exe"
!endif
!ifndef GLIMMET_VERSION_NSH
  !error "makensis needs -DGLIMMET_VERSION_NSH=version.nsh"
!endif
!include "${GLIMMET_VERSION_NSH}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimmet"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Glimmet"
OutFile "${GLIMMET_SETUP}"
InstallDir "$PROGRAMFILES64\Glimmet"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${GLIMMET_VERSION_4}"
VIAddVersionKey "ProductName" "Glimmet"
VIAddVersionKey "ProductVersion" "${GLIMMET_VERSION}"
VIAddVersionKey "FileVersion" "${GLIMMET_VERSION}"
VIAddVersionKey "FileDescription" "Glimmet installer"
VIAddVersionKey "LegalCopyright" "Glimmet developers"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "run now" box: the installer runs elevated, and Glimmet should not.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Glimmet" SEC_PROGRAM
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=glimmet.exe" "${GLIMMET_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Glimmet.lnk" "$INSTDIR\glimmet.exe" "" "$INSTDIR\glimmet.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Glimmet"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${GLIMMET_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Glimmet developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\glimmet.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Glimmet itself decides from its settings whether it starts minimised.
Section /o "Start at login" SEC_LOGIN
  WriteRegStr HKCU "${RUN_KEY}" "Glimmet" '"$INSTDIR\glimmet.exe"'
SectionEnd

; Opening glimmet.mcpb lets Claude Desktop install Glimmet's MCP server as an
; extension (for the user who opens it, so nothing is written for them here).
Section /o "Claude Desktop extension" SEC_CLAUDE
  SetOutPath "$INSTDIR"
  File "/oname=glimmet.mcpb" "${GLIMMET_MCPB}"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Glimmet for Claude Desktop.lnk" "$INSTDIR\glimmet.mcpb"
SectionEnd

LangString DESC_PROGRAM ${LANG_ENGLISH} "Glimmet, its Start-menu entry and its uninstaller."
LangString DESC_LOGIN ${LANG_ENGLISH} "Start Glimmet when you log in."
LangString DESC_CLAUDE ${LANG_ENGLISH} "glimmet.mcpb and a Start-menu entry that adds Glimmet's tools to Claude Desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_PROGRAM} $(DESC_PROGRAM)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_LOGIN} $(DESC_LOGIN)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_CLAUDE} $(DESC_CLAUDE)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  SetRegView 64
  ; /STARTATLOGIN chooses the optional section without the pages (silent installs).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/STARTATLOGIN" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_LOGIN}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/CLAUDEDESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_CLAUDE}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\glimmet.exe"
  Delete "$INSTDIR\glimmet.mcpb"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\Glimmet.lnk"
  Delete "$SMPROGRAMS\Glimmet for Claude Desktop.lnk"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "Glimmet"
  ; Settings and registered sources in the user's configuration folder stay.
SectionEnd
