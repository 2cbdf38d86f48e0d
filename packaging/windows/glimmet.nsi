; The Glimmet installer for Windows x64 (NSIS 3).
;
; Installs glimmet.exe (the console program: commands, `glimmet mcp`,
; --headless) and glimmetw.exe (the tray program, no console) with an
; uninstaller, a Start-menu entry and an Apps & features entry, either
;   - for the current user (the default): %LOCALAPPDATA%\Programs\Glimmet,
;     no administrator rights, the user's Start menu, HKCU; or
;   - for everyone (/AllUsers, or the choice on the first page): Program
;     Files\Glimmet, the common Start menu, HKLM, and an inbound firewall
;     rule for both programs on private and domain networks (TCP), so that
;     phones reach the pairing server. This needs administrator rights: an
;     installer started without them asks for them (interactive) or ends
;     with status 740 (silent).
; "Start at login" starts glimmetw.exe at login: the user's Run value, or for
; everyone the machine's. "Claude Desktop extension" puts glimmet.mcpb beside
; the programs with a Start-menu entry that opens it (Claude Desktop then
; installs the extension).
;
; A Glimmet running from the folder is asked to quit (the event
; Local\GlimmetQuit-PID that each Glimmet process waits on) before its files
; are replaced or removed, and ended after a few seconds; an upgrade starts
; the tray program again when it was running.
;
; Silent use: `glimmet-setup-x64.exe /S [/AllUsers] [/STARTATLOGIN]
; [/CLAUDEDESKTOP] [/D=C:\Some\Folder]` (/D= comes last, unquoted) and
; `uninstall.exe /S`.
;
; Built by CMake (packaging/windows/package.cmake), which passes:
;   GLIMMET_EXE          the console program, installed as glimmet.exe
;   GLIMMETW_EXE         the tray program, installed as glimmetw.exe
;   GLIMMET_MCPB         glimmet.mcpb, the MCP Bundle for Claude Desktop
;   GLIMMET_SETUP        the installer to write
;   GLIMMET_VERSION_NSH  version.nsh, configured from the project's version
;   GLIMMET_SIGN         the command that signs a file in place (it does
;                        nothing without a certificate): the uninstaller and
;                        the installer pass through it

; A 64-bit installer (the program is x64 only, and this keeps the installer
; out of the 32-bit views of Program Files and the registry).
Target amd64-unicode
SetCompressor /SOLID lzma

!macro Needs NAME
  !ifndef ${NAME}
    !error "makensis needs -D${NAME}=..."
  !endif
!macroend
!insertmacro Needs GLIMMET_EXE
!insertmacro Needs GLIMMETW_EXE
!insertmacro Needs GLIMMET_MCPB
!insertmacro Needs GLIMMET_SETUP
!insertmacro Needs GLIMMET_VERSION_NSH
!insertmacro Needs GLIMMET_SIGN
!include "${GLIMMET_VERSION_NSH}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "nsDialogs.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimmet"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define FIREWALL_RULE "Glimmet"
; What glimmet.exe --end-running-in answers (see src/app/system.h).
!define ENDED_WITH_TRAY 10
!define ERROR_ELEVATION_REQUIRED 740

Name "Glimmet"
OutFile "${GLIMMET_SETUP}"
; Elevation only where it is asked for (everyone): see .onInit.
RequestExecutionLevel user
ShowInstDetails nevershow
ShowUninstDetails nevershow

!finalize '"${GLIMMET_SIGN}" "%1"' = 0
!uninstfinalize '"${GLIMMET_SIGN}" "%1"' = 0

VIProductVersion "${GLIMMET_VERSION_4}"
VIAddVersionKey "ProductName" "Glimmet"
VIAddVersionKey "ProductVersion" "${GLIMMET_VERSION}"
VIAddVersionKey "FileVersion" "${GLIMMET_VERSION}"
VIAddVersionKey "FileDescription" "Glimmet installer"
VIAddVersionKey "LegalCopyright" "Glimmet developers"

Var AllUsers        ; 1: for everyone, 0: for the current user
Var ModeCurrentUser ; the page's radio buttons
Var ModeAllUsers
Var RestartTray     ; 1 when a tray program was ended for the upgrade

!define MUI_ABORTWARNING
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The Start menu, SHCTX and the like of the chosen mode.
!macro UseMode
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

Function DefaultFolder
  ${If} $AllUsers == 1
    StrCpy $INSTDIR "$PROGRAMFILES64\Glimmet"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Glimmet"
  ${EndIf}
FunctionEnd

; Whether this process has administrator rights now (elevated).
!macro IsAdmin RESULT
  UserInfo::GetAccountType
  Pop ${RESULT}
!macroend

; Ends every Glimmet that runs from $INSTDIR (asks, then kills after a bound)
; with the program at PROGRAM; leaves its answer in $0.
!macro EndRunning PROGRAM
  nsExec::ExecToLog '"${PROGRAM}" --end-running-in "$INSTDIR"'
  Pop $0
  ${If} $0 == 1
  ${OrIf} $0 == "error"
    MessageBox MB_OK|MB_ICONSTOP "Glimmet is running from $INSTDIR and could not be ended. Quit it from its tray icon, then try again." /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}
!macroend

Section "Glimmet" SEC_PROGRAM
  SectionIn RO
  !insertmacro UseMode
  ; The new console program ends the old copies before their files change.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=glimmet.exe" "${GLIMMET_EXE}"
  StrCpy $RestartTray 0
  !insertmacro EndRunning "$PLUGINSDIR\glimmet.exe"
  ${If} $0 == ${ENDED_WITH_TRAY}
    StrCpy $RestartTray 1
  ${EndIf}

  SetOutPath "$INSTDIR"
  ClearErrors
  CopyFiles /SILENT "$PLUGINSDIR\glimmet.exe" "$INSTDIR\glimmet.exe"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Could not write $INSTDIR\glimmet.exe." /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}
  File "/oname=glimmetw.exe" "${GLIMMETW_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Glimmet.lnk" "$INSTDIR\glimmetw.exe" "" "$INSTDIR\glimmetw.exe" 0

  ; SHCTX: HKLM for everyone, HKCU for the current user.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Glimmet"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${GLIMMET_VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Glimmet developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\glimmetw.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $AllUsers == 1
    ; Phones reach the pairing server on private and domain networks without
    ; Windows' prompt; public networks stay closed. Earlier rules of the
    ; same name (an earlier install) go first.
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\glimmetw.exe" protocol=TCP profile=private,domain enable=yes'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\glimmet.exe" protocol=TCP profile=private,domain enable=yes'
    Pop $0
  ${EndIf}
SectionEnd

; Glimmet itself decides from its settings whether it starts minimised.
Section /o "Start at login" SEC_LOGIN
  WriteRegStr SHCTX "${RUN_KEY}" "Glimmet" '"$INSTDIR\glimmetw.exe"'
SectionEnd

; An upgrade brings back the tray that was running, as its user: Explorer
; starts it when this installer runs elevated.
Section "-Restart" SEC_RESTART
  ${If} $RestartTray == 1
    !insertmacro IsAdmin $1
    ${If} $1 == "Admin"
      Exec '"$WINDIR\explorer.exe" "$INSTDIR\glimmetw.exe"'
    ${Else}
      Exec '"$INSTDIR\glimmetw.exe"'
    ${EndIf}
  ${EndIf}
SectionEnd

; Opening glimmet.mcpb lets Claude Desktop install Glimmet's MCP server as an
; extension (for the user who opens it, so nothing is written for them here).
Section /o "Claude Desktop extension" SEC_CLAUDE
  SetOutPath "$INSTDIR"
  File "/oname=glimmet.mcpb" "${GLIMMET_MCPB}"
  !insertmacro UseMode
  CreateShortcut "$SMPROGRAMS\Glimmet for Claude Desktop.lnk" "$INSTDIR\glimmet.mcpb"
SectionEnd

LangString DESC_PROGRAM ${LANG_ENGLISH} "Glimmet, its Start-menu entry and its uninstaller."
LangString DESC_LOGIN ${LANG_ENGLISH} "Start Glimmet in the tray when you log in."
LangString DESC_CLAUDE ${LANG_ENGLISH} "glimmet.mcpb and a Start-menu entry that adds Glimmet's tools to Claude Desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_PROGRAM} $(DESC_PROGRAM)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_LOGIN} $(DESC_LOGIN)
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_CLAUDE} $(DESC_CLAUDE)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Whom to install for. Skipped when the command line chose (/AllUsers, or a
; relaunch with rights).
Function ModePage
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AllUsers" $1
  ${IfNot} ${Errors}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Install for" "Who should be able to use Glimmet on this computer?"
  nsDialogs::Create 1018
  Pop $1
  ${NSD_CreateRadioButton} 0 0 100% 24u "Only for me (no administrator rights needed)"
  Pop $ModeCurrentUser
  ${NSD_CreateRadioButton} 0 30u 100% 24u "For everyone on this computer (needs administrator rights; lets phones through the firewall on private networks)"
  Pop $ModeAllUsers
  ${If} $AllUsers == 1
    ${NSD_Check} $ModeAllUsers
  ${Else}
    ${NSD_Check} $ModeCurrentUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeAllUsers $0
  ${If} $0 == ${BST_CHECKED}
    !insertmacro IsAdmin $1
    ${If} $1 != "Admin"
      ; Start again with administrator rights, at this choice.
      ExecShell "runas" "$EXEPATH" "/AllUsers"
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call DefaultFolder
FunctionEnd

Function .onInit
  SetRegView 64
  ${GetParameters} $0
  StrCpy $AllUsers 0
  ClearErrors
  ${GetOptions} $0 "/AllUsers" $1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    !insertmacro IsAdmin $1
    ${If} $1 != "Admin"
      ${If} ${Silent}
        SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
        Quit
      ${EndIf}
      ExecShell "runas" "$EXEPATH" "$0"
      Quit
    ${EndIf}
  ${EndIf}
  ; /D= has set the folder already; otherwise the mode's default.
  ${If} $INSTDIR == ""
    Call DefaultFolder
  ${EndIf}
  ; /STARTATLOGIN chooses the optional section without the pages (silent installs).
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

; The uninstaller finds out from the machine's Apps & features entry whether
; this folder was installed for everyone.
Function un.onInit
  SetRegView 64
  StrCpy $AllUsers 0
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
    StrCpy $AllUsers 1
    !insertmacro IsAdmin $1
    ${If} $1 != "Admin"
      ${If} ${Silent}
        SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
        Quit
      ${EndIf}
      ; This is the uninstaller's copy in the temporary folder: the
      ; elevated one works on the same installed folder.
      ExecShell "runas" "$EXEPATH" "_?=$INSTDIR"
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro UseMode
  ; The installed console program ends every Glimmet running from here,
  ; from a copy outside the folder.
  InitPluginsDir
  CopyFiles /SILENT "$INSTDIR\glimmet.exe" "$PLUGINSDIR\glimmet.exe"
  ${If} ${FileExists} "$PLUGINSDIR\glimmet.exe"
    !insertmacro EndRunning "$PLUGINSDIR\glimmet.exe"
  ${EndIf}

  Delete "$INSTDIR\glimmet.exe"
  Delete "$INSTDIR\glimmetw.exe"
  Delete "$INSTDIR\glimmet.mcpb"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Glimmet.lnk"
  Delete "$SMPROGRAMS\Glimmet for Claude Desktop.lnk"

  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegValue SHCTX "${RUN_KEY}" "Glimmet"
  ; `glimmet autostart on` of the user who uninstalls.
  DeleteRegValue HKCU "${RUN_KEY}" "Glimmet"
  ${If} $AllUsers == 1
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
  ${EndIf}
  ; Settings and registered sources in the user's configuration folder stay.
SectionEnd
