#!/usr/bin/env bash
# The Windows installer under Wine, silently, in a fresh private Wine prefix:
#
#   tests/windows/installer_test.sh SETUP.exe PROGRAMS_DIR OLD_TRAY.exe CERT.pem RECORDER.exe BUNDLE.mcpb
#
# SETUP.exe is signed with the throw-away certificate CERT.pem; PROGRAMS_DIR
# holds the glimmet.exe and glimmetw.exe it was made with (signed);
# OLD_TRAY.exe is another build of the tray program (the unsigned one),
# which plays the older version an upgrade replaces; RECORDER.exe stands in
# for netsh.exe and records its command lines; BUNDLE.mcpb is the MCP Bundle
# the installer was made with.
#
# Checked, in three installs:
#   1. for the current user (the default): %LOCALAPPDATA%\Programs\Glimmet
#      holds both programs byte for byte and the uninstaller, all signed, as
#      is the installer, whose manifest asks for no elevation; the user's
#      Start-menu entry starts the tray program; HKCU's Apps & features
#      entry; no firewall rule, no Claude Desktop extension unless chosen. A
#      running older tray, upgraded silently, is ended, replaced byte for byte
#      and started again; uninstalled silently while it runs, it is ended and
#      its folder, entry and shortcut go.
#   2. for everyone (/AllUsers /STARTATLOGIN): Program Files, the common
#      Start menu, HKLM's entry and Run value, the firewall rules (the exact
#      netsh command lines); the installed glimmet.exe --headless serves a
#      demo-camera frame and is ended by the uninstaller, which removes the
#      rules.
#   3. /D= moves the folder, "start at login" writes the user's Run value,
#      and /CLAUDEDESKTOP puts the bundle beside the programs with its
#      Start-menu entry; the uninstaller removes them.
set -euo pipefail

if [ $# -ne 6 ]; then
  echo "usage: $0 SETUP.exe PROGRAMS_DIR OLD_TRAY.exe CERT.pem RECORDER.exe BUNDLE.mcpb" >&2
  exit 2
fi
setup=$(realpath "$1")
programs=$(realpath "$2")
old_tray=$(realpath "$3")
cert=$(realpath "$4")
recorder=$(realpath "$5")
bundle=$(realpath "$6")
root=$(cd "$(dirname "$0")/../.." && pwd)
run="$root/scripts/windows/wine-run"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/glimmet-installer-test.XXXXXX")
export WINEPREFIX="$prefix/wine"
# Wine's menu builder would copy the shortcut into this machine's own menus,
# and its browser would open the page on this machine's desktop; netsh is
# the recorder put into the prefix below.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winebrowser.exe=d;netsh.exe=n"
# A Windows user: the configuration folder comes from the profile.
unset XDG_CONFIG_HOME HOME DISPLAY WAYLAND_DISPLAY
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
run_key='Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimmet'

# The value of a registry value as `reg query` prints it; fails when absent.
reg_value() {  # reg_value KEY NAME
  "$run" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | grep .
}
absent() { ! "$@"; }
signed() { osslsigncode verify -CAfile "$cert" -in "$1" >/dev/null 2>&1; }
# Runs a Wine program and waits for it and everything it started, within a
# bound (a Glimmet that was not ended would keep Wine busy for ever).
run_all() {
  "$@"
  timeout 120 /usr/lib/wine/wineserver -w
}
# A program that the test starts and leaves running: its Linux process id.
started=()
start() {  # start LOG COMMAND...
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  started+=($!)
}
running() { kill -0 "$1" 2>/dev/null; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Whether something answers /api/health on the port within about 60 s.
serving() {  # serving PORT
  for _ in $(seq 1 120); do
    curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$1/api/health" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}
quiet() { ! curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$1/api/health" 2>/dev/null; }

# Every Glimmet of this prefix, including one Wine might start from a Run
# value, listens on a free port, never on 7777.
port=$(free_port)
export GLIMMET_PORT=$port

echo "installer: $(stat -c %s "$setup") bytes"
# Creates the prefix; the firewall's netsh becomes the recorder.
"$run" reg query 'HKCU\Environment' >/dev/null 2>&1 || true
netsh_calls="$drive_c/windows/system32/netsh.exe.calls"
cp "$recorder" "$drive_c/windows/system32/netsh.exe"
check "the installer is signed" signed "$setup"
check "the installer asks for no elevation" \
  sh -c "wrestool -x --raw --type=24 '$setup' | grep -q 'level=\"asInvoker\"'"

# 1. For the current user.
run_all "$run" "$setup" /S
user_dir=$(echo "$drive_c"/users/*/AppData/Local/Programs/Glimmet)
for program in glimmet.exe glimmetw.exe; do
  check "$program installed for the user byte for byte" cmp -s "$programs/$program" "$user_dir/$program"
  check "$program signed" signed "$user_dir/$program"
done
check "uninstaller signed" signed "$user_dir/uninstall.exe"
shortcut=$(echo "$drive_c"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/Glimmet.lnk)
check "the user's Start-menu entry starts the tray program" grep -qa 'Glimmet\\glimmetw.exe' "$shortcut"
check "the user's uninstall entry" test "$(reg_value "HKCU\\$uninstall_key" DisplayName)" = "Glimmet"
check "no machine-wide entry" absent reg_value "HKLM\\$uninstall_key" DisplayName
check "no firewall rule without administrator rights" test ! -e "$netsh_calls"
check "no Claude Desktop extension unless chosen" test ! -e "$user_dir/glimmet.mcpb"

# An older tray runs from the folder; a silent upgrade ends it, replaces it
# and starts the new one.
cp "$old_tray" "$user_dir/glimmetw.exe"
user=$(basename "$(dirname "$(dirname "$(dirname "$(dirname "$user_dir")")")")")
start "$prefix/old-tray.log" "$run" "C:\\users\\$user\\AppData\\Local\\Programs\\Glimmet\\glimmetw.exe" --demo-camera
old=${started[-1]}
check "the older tray serves" serving "$port"
# The restarted tray keeps Wine busy: wait for the installer alone.
"$run" "$setup" /S
check "the upgrade ended the older tray" sh -c "for i in \$(seq 1 60); do kill -0 $old 2>/dev/null || exit 0; sleep 0.5; done; exit 1"
check "the upgrade replaced it byte for byte" cmp -s "$programs/glimmetw.exe" "$user_dir/glimmetw.exe"
check "the upgrade started the tray again" serving "$port"

# Uninstalled while the new tray runs: ended, and nothing left.
"$run" "$user_dir/uninstall.exe" /S
check "the uninstaller ended the tray" sh -c "for i in \$(seq 1 60); do curl -fs -o /dev/null --max-time 1 http://127.0.0.1:$port/api/health || exit 0; sleep 0.5; done; exit 1"
timeout 120 /usr/lib/wine/wineserver -w || true
check "nothing serves after the uninstall" quiet "$port"
check "the user's folder removed" test ! -e "$user_dir"
check "the user's shortcut removed" test ! -e "$shortcut"
check "the user's uninstall entry removed" absent reg_value "HKCU\\$uninstall_key" DisplayName

# 2. For everyone, started at login.
run_all "$run" "$setup" /S /AllUsers /STARTATLOGIN
dir="$drive_c/Program Files/Glimmet"
for program in glimmet.exe glimmetw.exe; do
  check "$program installed for everyone byte for byte" cmp -s "$programs/$program" "$dir/$program"
done
common_shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Glimmet.lnk"
check "the common Start-menu entry starts the tray program" grep -qa 'Glimmet\\glimmetw.exe' "$common_shortcut"
check "the machine's uninstall entry runs the uninstaller" \
  test "$(reg_value "HKLM\\$uninstall_key" UninstallString)" = '"C:\Program Files\Glimmet\uninstall.exe"'
check "the machine's uninstall entry has the version" test -n "$(reg_value "HKLM\\$uninstall_key" DisplayVersion)"
check "the machine's Run value starts the tray program" \
  test "$(reg_value "HKLM\\$run_key" Glimmet)" = '"C:\Program Files\Glimmet\glimmetw.exe"'
expected_rules=$(cat <<'EOF'
"C:\windows\system32\netsh.exe" advfirewall firewall delete rule name="Glimmet"
"C:\windows\system32\netsh.exe" advfirewall firewall add rule name="Glimmet" dir=in action=allow program="C:\Program Files\Glimmet\glimmetw.exe" protocol=TCP profile=private,domain enable=yes
"C:\windows\system32\netsh.exe" advfirewall firewall add rule name="Glimmet" dir=in action=allow program="C:\Program Files\Glimmet\glimmet.exe" protocol=TCP profile=private,domain enable=yes
EOF
)
check "firewall rules for both programs, TCP, private and domain networks" \
  test "$(tr -d '\r' <"$netsh_calls" 2>/dev/null)" = "$expected_rules"
rm -f "$netsh_calls"

# The installed glimmet.exe serves a frame of its demo camera; the
# uninstaller ends it.
port=$(free_port)
frame="$prefix/frame.jpg"
GLIMMET_PORT=$port start "$prefix/serve.log" "$run" "C:\\Program Files\\Glimmet\\glimmet.exe" --headless --demo-camera
served=""
if serving "$port" && curl -fsS -o "$frame" --max-time 60 "http://127.0.0.1:$port/api/frame.jpg?width=640&height=480"; then
  served=1
fi
check "installed program serves a demo-camera frame" test -n "$served"
check "the frame is a whole JPEG" test "$(head -c 2 "$frame" 2>/dev/null | od -An -tx1 | tr -d ' ')$(tail -c 2 "$frame" 2>/dev/null | od -An -tx1 | tr -d ' ')" = "ffd8ffd9"
[ -n "$served" ] || cat "$prefix/serve.log" >&2

run_all "$run" "C:\\Program Files\\Glimmet\\uninstall.exe" /S
check "the uninstaller ended glimmet.exe --headless" quiet "$port"
check "program removed" test ! -e "$dir"
check "shortcut removed" test ! -e "$common_shortcut"
check "the machine's uninstall entry removed" absent reg_value "HKLM\\$uninstall_key" DisplayName
check "the machine's Run value removed" absent reg_value "HKLM\\$run_key" Glimmet
check "the firewall rules removed" \
  test "$(tr -d '\r' <"$netsh_calls" 2>/dev/null)" = '"C:\windows\system32\netsh.exe" advfirewall firewall delete rule name="Glimmet"'

# 3. Another folder, for the current user, started at login, with the Claude
# Desktop extension.
run_all "$run" "$setup" /S /STARTATLOGIN /CLAUDEDESKTOP '/D=C:\Tools\Glimmet'
dir="$drive_c/Tools/Glimmet"
check "program in the chosen folder" cmp -s "$programs/glimmetw.exe" "$dir/glimmetw.exe"
check "the user's Run value starts the tray program" \
  test "$(reg_value "HKCU\\$run_key" Glimmet)" = '"C:\Tools\Glimmet\glimmetw.exe"'
check "bundle beside the programs, byte for byte" cmp -s "$bundle" "$dir/glimmet.mcpb"
claude_shortcut=$(echo "$drive_c"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/"Glimmet for Claude Desktop.lnk")
check "Start-menu entry opens the bundle" grep -qa 'Glimmet\\glimmet.mcpb' "$claude_shortcut"
check "uninstall entry names the chosen folder" \
  test "$(reg_value "HKCU\\$uninstall_key" InstallLocation)" = 'C:\Tools\Glimmet'

run_all "$run" "C:\\Tools\\Glimmet\\uninstall.exe" /S
check "programs and bundle removed from the chosen folder" test ! -e "$dir"
check "bundle's shortcut removed" test ! -e "$claude_shortcut"
check "the user's Run value removed" absent reg_value "HKCU\\$run_key" Glimmet
check "uninstall entry removed" absent reg_value "HKCU\\$uninstall_key" DisplayName

for pid in "${started[@]}"; do
  if running "$pid"; then
    echo "FAIL a program the test started still runs (pid $pid)"
    failures=$((failures + 1))
  fi
done
if [ "$failures" -ne 0 ]; then
  for log in "$prefix"/*.log; do
    echo "== $log"
    cat "$log"
  done
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
