#!/usr/bin/env bash
# Installs, checks and uninstalls the Windows installer under Wine, silently,
# in a fresh private Wine prefix:
#
#   tests/windows/installer_test.sh SETUP.exe PACKAGED.exe PACKAGED.mcpb
#
# PACKAGED.exe and PACKAGED.mcpb are the program and the MCP Bundle the
# installer was made with. Checked: the default folder (Program Files\Glimmet)
# holds that program byte for byte and the uninstaller; the Start-menu shortcut
# leads to it; the uninstall entry names it; "start at login" writes the Run
# value and "Claude Desktop extension" installs the bundle and its shortcut
# only when chosen (/STARTATLOGIN, /CLAUDEDESKTOP), and /D= moves the folder;
# the uninstaller removes files, shortcuts, entry and Run value. Prints the
# installer's size and the install times.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 SETUP.exe PACKAGED.exe PACKAGED.mcpb" >&2
  exit 2
fi
setup=$(realpath "$1")
packaged=$(realpath "$2")
bundle=$(realpath "$3")
root=$(cd "$(dirname "$0")/../.." && pwd)
run="$root/scripts/windows/wine-run"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/glimmet-installer-test.XXXXXX")
export WINEPREFIX="$prefix/wine"
# Wine's menu builder would copy the shortcut into this machine's own menus.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
cleanup() {
  WINEPREFIX="$prefix/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}

drive_c="$WINEPREFIX/drive_c"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Glimmet.lnk"
claude_shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Glimmet for Claude Desktop.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimmet'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# The value of a registry value as `reg query` prints it; fails when absent.
reg_value() {  # reg_value KEY NAME
  "$run" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | grep .
}
absent() { ! "$@"; }
# Runs a Wine program, then waits until every Wine process has ended (the
# uninstaller hands over to a copy of itself and returns at once).
run_all() {
  "$@"
  /usr/lib/wine/wineserver -w
}
# The same, printing how long the program itself ran (a silent install is done
# when the installer returns).
run_timed() {  # run_timed LABEL COMMAND...
  local label=$1 start end
  shift
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  printf '%s took %d ms\n' "$label" $(((end - start) / 1000000))
  /usr/lib/wine/wineserver -w
}

echo "installer: $(stat -c %s "$setup") bytes"
# Creates the prefix, so the install below is timed alone.
"$run" reg query 'HKCU\Environment' >/dev/null 2>&1 || true

# Default folder, nothing at login.
run_timed "silent install" "$run" "$setup" /S
dir="$drive_c/Program Files/Glimmet"
check "program installed byte for byte" cmp -s "$packaged" "$dir/glimmet.exe"
check "uninstaller installed" test -f "$dir/uninstall.exe"
check "Start-menu shortcut" test -f "$shortcut"
check "shortcut leads to the program" grep -qa 'Glimmet\\glimmet.exe' "$shortcut"
check "uninstall entry" test "$(reg_value "$uninstall_key" DisplayName)" = "Glimmet"
check "uninstall entry runs the uninstaller" \
  test "$(reg_value "$uninstall_key" UninstallString)" = '"C:\Program Files\Glimmet\uninstall.exe"'
check "uninstall entry has the version" test -n "$(reg_value "$uninstall_key" DisplayVersion)"
check "no Run value unless chosen" absent reg_value "$run_key" Glimmet
check "no Claude Desktop extension unless chosen" test ! -e "$dir/glimmet.mcpb" -a ! -e "$claude_shortcut"

# The installed program serves a frame of its demo camera.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
GLIMMET_PORT=$port "$run" "C:\\Program Files\\Glimmet\\glimmet.exe" --headless --demo-camera \
  >"$prefix/serve.log" 2>&1 &
frame="$prefix/frame.jpg"
served=""
for _ in $(seq 1 120); do
  if curl -fsS -o "$frame" "http://127.0.0.1:$port/api/frame.jpg?width=640&height=480" 2>/dev/null; then
    served=1
    break
  fi
  sleep 0.5
done
# Ends the program (and everything else in this private prefix).
/usr/lib/wine/wineserver -k 2>/dev/null || true
wait || true
check "installed program serves a demo-camera frame" test -n "$served"
check "the frame is a whole JPEG" test "$(head -c 2 "$frame" 2>/dev/null | od -An -tx1 | tr -d ' ')$(tail -c 2 "$frame" 2>/dev/null | od -An -tx1 | tr -d ' ')" = "ffd8ffd9"
[ -n "$served" ] || cat "$prefix/serve.log" >&2

run_all "$run" "C:\\Program Files\\Glimmet\\uninstall.exe" /S
check "program removed" test ! -e "$dir"
check "shortcut removed" test ! -e "$shortcut"
check "uninstall entry removed" absent reg_value "$uninstall_key" DisplayName

# Another folder, started at login, with the Claude Desktop extension.
run_timed "silent install with /STARTATLOGIN /CLAUDEDESKTOP /D=" "$run" "$setup" /S /STARTATLOGIN /CLAUDEDESKTOP \
  '/D=C:\Tools\Glimmet'
dir="$drive_c/Tools/Glimmet"
check "program in the chosen folder" cmp -s "$packaged" "$dir/glimmet.exe"
check "Run value starts the program" test "$(reg_value "$run_key" Glimmet)" = '"C:\Tools\Glimmet\glimmet.exe"'
check "bundle beside the program, byte for byte" cmp -s "$bundle" "$dir/glimmet.mcpb"
check "Start-menu entry opens the bundle" grep -qa 'Glimmet\\glimmet.mcpb' "$claude_shortcut"
check "uninstall entry names the chosen folder" \
  test "$(reg_value "$uninstall_key" InstallLocation)" = 'C:\Tools\Glimmet'

run_all "$run" "C:\\Tools\\Glimmet\\uninstall.exe" /S
check "program and bundle removed from the chosen folder" test ! -e "$dir"
check "bundle's shortcut removed" test ! -e "$claude_shortcut"
check "Run value removed" absent reg_value "$run_key" Glimmet
check "uninstall entry removed" absent reg_value "$uninstall_key" DisplayName

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
