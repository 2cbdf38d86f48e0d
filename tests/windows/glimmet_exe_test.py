#!/usr/bin/env python3
"""glimmet.exe and glimmetw.exe under Wine, driven from Linux: the control
plane answered over loopback, the settings file in the Wine user's profile, a
network camera served from Linux, the page at /, the Linux client against
glimmet.exe and glimmet.exe's client and MCP server against a Linux glimmet,
the tray program handing over to a running one; and, read from the files,
both programs' subsystem, icon, version and manifest.

Run by `make test-windows`; needs GLIMMET_EXE (build-windows/glimmet.exe),
GLIMMETW_EXE (build-windows/glimmetw.exe) and GLIMMET_LINUX (build/glimmet).
Wine runs through scripts/windows/wine-run, in its private prefix.
"""
import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = ROOT / 'scripts' / 'windows' / 'wine-run'
EXE = pathlib.Path(os.environ.get('GLIMMET_EXE', ROOT / 'build-windows' / 'glimmet.exe'))
TRAY_EXE = pathlib.Path(os.environ.get('GLIMMETW_EXE', EXE.with_name('glimmetw.exe')))
LINUX = pathlib.Path(os.environ.get('GLIMMET_LINUX', ROOT / 'build' / 'glimmet'))
PREFIX = pathlib.Path(os.environ.get('WINEPREFIX', ROOT / 'build-windows' / 'wineprefix'))
START_TIMEOUT = 90  # a first Wine start on a loaded machine takes long

# A camera's JPEG holding an EXIF thumbnail (written by exiftool, so its first
# FF D9 is the thumbnail's): the network camera's answer, which must come back
# byte for byte.
FRAME = (ROOT / 'tests' / 'support' / 'jpeg_forms' / 'exif-thumbnail.jpg').read_bytes()


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wine_env(**extra):
    env = dict(os.environ)
    # The configuration folder must come from the Windows profile
    # (USERPROFILE), not from the Linux variables Wine would pass on.
    for name in ('XDG_CONFIG_HOME', 'HOME', 'DISPLAY', 'WAYLAND_DISPLAY'):
        env.pop(name, None)
    env['WINEPREFIX'] = str(PREFIX)
    # A window opened from the tray would reach this machine's own browser.
    env['WINEDLLOVERRIDES'] = 'winebrowser.exe=d'
    env.update(extra)
    return env


def request(port, path, method='GET', body=None, headers=None, timeout=20):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f'http://127.0.0.1:{port}{path}', data=data, method=method, headers=headers or {})
    if data is not None:
        req.add_header('content-type', 'application/json')
    try:
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.headers, refused.read()


def wait_for_health(port, process, what):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError(f'{what} ended with status {process.returncode}: {process.stderr.read()!r}')
        try:
            status, _, body = request(port, '/api/health', timeout=2)
            if status == 200:
                return json.loads(body)
        except OSError:
            pass
        time.sleep(0.2)
    raise AssertionError(f'{what} did not answer /api/health within {START_TIMEOUT} s')


def start(args, port, env, what):
    process = subprocess.Popen(args, env={**env, 'GLIMMET_PORT': str(port)}, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        wait_for_health(port, process, what)
    except BaseException:
        stop(process)
        raise
    return process


def read_stderr_until(process, text, seconds):
    """What the running process has written to standard error, once it holds
    `text` or after `seconds`."""
    os.set_blocking(process.stderr.fileno(), False)
    seen = b''
    deadline = time.monotonic() + seconds
    while text.encode() not in seen and time.monotonic() < deadline:
        seen += process.stderr.read() or b''
        time.sleep(0.1)
    return seen.decode(errors='replace')


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=30)
    process.stderr.close()


def wine(*args, env=None, timeout=120, program=EXE, **kw):
    return subprocess.run([str(WINE_RUN), str(program), *args], env=env or wine_env(), timeout=timeout,
                          capture_output=True, **kw)


class CameraHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('content-type', 'image/jpeg')
        self.send_header('content-length', str(len(FRAME)))
        self.end_headers()
        self.wfile.write(FRAME)

    def log_message(self, *args):
        pass


def jpeg_size(data):
    """(width, height) from a JPEG's frame header, or None."""
    if data[:2] != b'\xff\xd8' or data[-2:] != b'\xff\xd9':
        return None
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            return None
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], 'big')
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], 'big'), int.from_bytes(data[i + 5:i + 7], 'big')
        i += 2 + length
    return None


def decodes(data):
    """Whether GStreamer's JPEG decoder takes the whole picture."""
    with tempfile.NamedTemporaryFile(suffix='.jpg') as f:
        f.write(data)
        f.flush()
        done = subprocess.run(['gst-launch-1.0', '-q', 'filesrc', f'location={f.name}', '!', 'jpegdec', '!',
                               'fakesink'], capture_output=True, timeout=60)
        return done.returncode == 0


def windows_path_to_linux(text):
    # "C:\users\root\.config\glimmet" -> PREFIX/drive_c/users/root/.config/glimmet
    drive, rest = text.split(':', 1)
    return PREFIX / f'drive_{drive.lower()}' / pathlib.PureWindowsPath(rest).relative_to('\\')


class HeadlessGlimmetExe(unittest.TestCase):
    """One `glimmet.exe --headless --demo-camera` for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.camera = http.server.ThreadingHTTPServer(('127.0.0.1', 0), CameraHandler)
        threading.Thread(target=cls.camera.serve_forever, daemon=True).start()
        cls.port = free_port()
        # A fresh configuration: nothing saved by an earlier run.
        for folder in (PREFIX / 'drive_c' / 'users').glob('*/.config/glimmet'):
            shutil.rmtree(folder)
        cls.process = start([str(WINE_RUN), str(EXE), '--headless', '--demo-camera'], cls.port, wine_env(),
                            'glimmet.exe --headless')

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)
        cls.camera.shutdown()

    def api(self, path, **kw):
        status, headers, body = request(self.port, path, **kw)
        return status, headers, body

    def config_dir(self):
        status, _, body = self.api('/api/doctor', timeout=60)
        self.assertEqual(status, 200)
        check = next(c for c in json.loads(body)['checks'] if c['check'] == 'config directory')
        self.assertTrue(check['ok'], check)
        return check['detail'].removesuffix(' is writable')

    def test_the_doctor_says_whether_phones_get_through_the_firewall(self):
        status, _, body = self.api('/api/doctor', timeout=60)
        self.assertEqual(status, 200)
        checks = {c['check']: c for c in json.loads(body)['checks']}
        for name in ('firewall', 'network profile'):
            with self.subTest(check=name):
                self.assertIn(name, checks)
                check = checks[name]
                self.assertTrue(check['detail'])
                self.assertEqual('fix' in check, not check['ok'], check)
        # Wine keeps no firewall rules: the doctor says it could not read them
        # or that none allows this program, naming it.
        self.assertRegex(checks['firewall']['detail'],
                         r"^(could not read Windows Defender Firewall's rules: |no inbound rule allows .*glimmet\.exe)")

    def test_health_names_the_service_and_its_port(self):
        status, headers, body = self.api('/api/health')
        self.assertEqual(status, 200)
        self.assertEqual(headers['Content-Type'], 'application/json')
        health = json.loads(body)
        self.assertEqual((health['ok'], health['service'], health['version'], health['port']),
                         (True, 'glimmet', '0.2.0', self.port))

    def test_settings_are_saved_under_the_wine_users_profile(self):
        folder = self.config_dir()
        self.assertRegex(folder, r'^C:\\users\\[^\\]+\\\.config\\glimmet$', 'USERPROFILE\\.config\\glimmet')
        settings_file = windows_path_to_linux(folder) / 'settings.json'
        wanted = {'device': '', 'width': 800, 'height': 600, 'focusOnStart': False, 'startMinimised': True}
        status, _, body = self.api('/api/settings', method='POST', body=wanted)
        self.assertEqual(status, 200, body)
        self.assertTrue(settings_file.is_file(), settings_file)
        self.assertEqual({k: json.loads(settings_file.read_text())[k] for k in wanted}, wanted)
        self.assertEqual(json.loads(self.api('/api/settings')[2]), json.loads(body))

    def test_a_network_camera_on_linux_comes_back_byte_for_byte(self):
        url = f'http://127.0.0.1:{self.camera.server_address[1]}/shot.jpg'
        status, _, body = self.api('/api/sources', method='POST', body={'name': 'linuxcam', 'url': url})
        self.assertEqual(status, 200, body)
        devices = json.loads(self.api('/api/devices')[2])['devices']
        self.assertIn({'id': 'net:linuxcam', 'kind': 'network'},
                      [{'id': d['id'], 'kind': d.get('kind')} for d in devices])
        self.assertNotIn('screen', [d['id'] for d in devices], 'Windows has no screen capture path')
        status, headers, frame = self.api('/api/frame.jpg?device=net:linuxcam')
        self.assertEqual((status, headers['Content-Type']), (200, 'image/jpeg'))
        self.assertEqual(frame, FRAME)
        # The Linux client against glimmet.exe, to a file and to standard output.
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / 'snap.jpg'
            snap = subprocess.run([str(LINUX), 'snap', '--device', 'net:linuxcam', '--out', str(out),
                                   '--port', str(self.port)], capture_output=True, timeout=60)
            self.assertEqual(snap.returncode, 0, snap.stderr)
            self.assertEqual(out.read_bytes(), FRAME)
        listing = subprocess.run([str(LINUX), 'devices', '--json', '--port', str(self.port)], capture_output=True,
                                 timeout=60)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn('net:linuxcam', [d['id'] for d in json.loads(listing.stdout)['devices']])

    def test_the_demo_camera_through_the_media_foundation_layer(self):
        devices = json.loads(self.api('/api/devices')[2])
        self.assertEqual((devices['best']['id'], devices['best']['focusable']), ('0', True), devices)

        status, headers, frame = self.api('/api/frame.jpg?device=0&width=640&height=480', timeout=60)
        self.assertEqual((status, headers['Content-Type']), (200, 'image/jpeg'), frame[:200])
        self.assertEqual(jpeg_size(frame), (640, 480))
        self.assertTrue(decodes(frame), 'GStreamer could not decode the frame')
        self.assertEqual(headers['X-Glimmet-Kind'], 'camera')

        # The controls round trip: a value set is the value read back.
        controls = json.loads(self.api('/api/controls?device=0', timeout=60)[2])['controls']
        brightness = next(c for c in controls if c['name'] == 'Brightness')
        wanted = brightness['min'] + brightness['step'] if brightness['value'] == brightness['min'] else brightness['min']
        status, _, body = self.api('/api/controls', method='POST',
                                   body={'device': '0', 'name': 'brightness', 'value': wanted}, timeout=60)
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)['was'], brightness['value'])
        controls = json.loads(self.api('/api/controls?device=0', timeout=60)[2])['controls']
        self.assertEqual(next(c for c in controls if c['name'] == 'Brightness')['value'], wanted)

        # The sweep finds the chart's sharpest position and leaves the lens
        # there with automatic focus off.
        status, _, body = self.api('/api/focus', method='POST', body={'device': '0'}, timeout=120)
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)['sweep']['focus'], 120)
        controls = json.loads(self.api('/api/controls?device=0', timeout=60)[2])['controls']
        values = {c['name']: c['value'] for c in controls}
        self.assertEqual((values['Focus'], values['FocusAuto']), (120, 0))

    def test_the_page_is_served_at_the_root_with_its_files(self):
        for path, name, kind in (('/', 'index.html', 'text/html; charset=utf-8'),
                                 ('/app.js', 'app.js', 'text/javascript; charset=utf-8'),
                                 ('/style.css', 'style.css', 'text/css; charset=utf-8')):
            with self.subTest(path=path):
                status, headers, body = self.api(path)
                self.assertEqual((status, headers['Content-Type']), (200, kind))
                self.assertEqual(body, (ROOT / 'ui' / name).read_bytes())

    def test_the_pages_own_origin_may_change_things_and_others_may_not(self):
        for origin, host, expected in ((f'http://127.0.0.1:{self.port}', f'127.0.0.1:{self.port}', 200),
                                       (f'http://localhost:{self.port}', f'localhost:{self.port}', 200),
                                       ('http://127.0.0.1:1', f'127.0.0.1:{self.port}', 403),
                                       ('https://example.com', f'127.0.0.1:{self.port}', 403)):
            with self.subTest(origin=origin):
                status, headers, body = self.api('/api/settings', method='POST', body={},
                                                 headers={'Origin': origin, 'Host': host})
                self.assertEqual(status, expected, body)
                self.assertEqual(headers.get('Access-Control-Allow-Origin'), '*' if expected == 200 else None)


class GlimmetExeAsClient(unittest.TestCase):
    """glimmet.exe's commands and MCP server against a Linux glimmet --demo-camera."""

    @classmethod
    def setUpClass(cls):
        cls.config = tempfile.mkdtemp(prefix='glimmet-exe-client-')
        cls.port = free_port()
        env = {**os.environ, 'XDG_CONFIG_HOME': cls.config}
        env.pop('DISPLAY', None)
        env.pop('WAYLAND_DISPLAY', None)
        cls.process = start([str(LINUX), '--headless', '--demo-camera'], cls.port, env, 'the Linux glimmet')
        cls.devices = json.loads(request(cls.port, '/api/devices')[2])['devices']

    @classmethod
    def tearDownClass(cls):
        stop(cls.process)
        shutil.rmtree(cls.config, ignore_errors=True)

    def test_devices_and_snap(self):
        listing = wine('devices', '--json', '--port', str(self.port))
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual([d['id'] for d in json.loads(listing.stdout)['devices']], [d['id'] for d in self.devices])
        device = self.devices[0]['id']
        with tempfile.TemporaryDirectory() as tmp:
            # A name outside the old ANSI code pages: argv must arrive as UTF-8.
            out = pathlib.Path(tmp) / 'snap-κάμερα-カメラ.jpg'
            snap = wine('snap', '--device', device, '--width', '640', '--height', '480', '--out', 'Z:' + str(out),
                        '--port', str(self.port))
            self.assertEqual(snap.returncode, 0, snap.stderr)
            picture = out.read_bytes()
            self.assertTrue(picture.startswith(b'\xff\xd8') and picture.endswith(b'\xff\xd9'), picture[:4])
        # Standard output carries the picture unchanged (no line-end
        # translation): as many bytes as the summary on standard error says.
        piped = wine('snap', '--device', device, '--width', '640', '--height', '480', '--out', '-', '--json',
                     '--port', str(self.port))
        self.assertEqual(piped.returncode, 0, piped.stderr)
        summary = json.loads(piped.stderr.decode().strip().splitlines()[-1])
        self.assertEqual((len(piped.stdout), summary['width'], summary['height']), (summary['bytes'], 640, 480))
        self.assertTrue(piped.stdout.startswith(b'\xff\xd8') and piped.stdout.endswith(b'\xff\xd9'))

    def test_autostart_starts_the_tray_program(self):
        try:
            on = wine('autostart', 'on')
            self.assertEqual(on.returncode, 0, on.stderr)
            self.assertRegex(on.stdout.decode(), r'^autostart is on: Glimmet starts when you log in \(".*\\glimmetw\.exe"\)')
        finally:
            off = wine('autostart', 'off')
        self.assertEqual(off.returncode, 0, off.stderr)

    def test_mcp_over_standard_streams(self):
        messages = [
            {'jsonrpc': '2.0', 'id': 1, 'method': 'initialize',
             'params': {'protocolVersion': '2025-06-18', 'capabilities': {},
                        'clientInfo': {'name': 'wine-test', 'version': '1'}}},
            {'jsonrpc': '2.0', 'method': 'notifications/initialized'},
            {'jsonrpc': '2.0', 'id': 2, 'method': 'tools/list'},
            {'jsonrpc': '2.0', 'id': 3, 'method': 'tools/call', 'params': {'name': 'list_devices', 'arguments': {}}},
        ]
        stdin = ''.join(json.dumps(m) + '\n' for m in messages).encode()
        served = wine('mcp', env=wine_env(GLIMMET_PORT=str(self.port)), input=stdin)
        self.assertEqual(served.returncode, 0, served.stderr)
        self.assertNotIn(b'\r', served.stdout)
        answers = {a['id']: a for a in map(json.loads, served.stdout.decode().splitlines())}
        self.assertEqual(sorted(answers), [1, 2, 3])
        self.assertEqual(answers[1]['result']['serverInfo']['name'], 'glimmet')
        self.assertIn('snap', [t['name'] for t in answers[2]['result']['tools']])
        text = answers[3]['result']['content'][0]['text']
        self.assertFalse(answers[3]['result'].get('isError', False), text)
        self.assertIn(self.devices[0]['id'], text)


class McpInstall(unittest.TestCase):
    """`glimmet.exe mcp install|uninstall` against the Wine user's own files,
    each already holding a server and a setting of the user's: Claude Desktop
    and VS Code under %APPDATA%, Codex under %USERPROFILE%."""

    def test_entries_go_in_and_out_of_the_windows_users_files(self):
        env = wine_env()
        env.pop('CODEX_HOME', None)
        fixtures = {
            'claude-desktop': '{\r\n  "mcpServers": {\r\n    "other": {"command": "x.exe"}\r\n  },\r\n  "theme": "dark"\r\n}\r\n',
            'vscode': '{\n  "servers": {\n    "other": {"type": "stdio", "command": "x.exe"}\n  }\n}\n',
            'codex': 'model = "o3"\r\n\r\n[mcp_servers.other]\r\ncommand = "x.exe"\r\n',
        }
        for client, before in fixtures.items():
            with self.subTest(client=client):
                # Where it goes, as glimmet.exe tells it: "# NAME: add to C:\\...".
                printed = wine('mcp', 'install', client, '--print', env=env)
                self.assertEqual(printed.returncode, 0, printed.stderr)
                where = printed.stdout.decode().splitlines()[0].split(': add to ', 1)[1]
                self.assertRegex(where, r'^C:\\users\\[^\\]+\\')
                path = windows_path_to_linux(where)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(before.encode())

                installed = wine('mcp', 'install', client, env=env)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                after = path.read_bytes().decode()
                if client == 'codex':
                    import tomllib
                    entry = tomllib.loads(after)['mcp_servers']['glimmet']
                    self.assertEqual(tomllib.loads(after)['mcp_servers']['other'], {'command': 'x.exe'})
                else:
                    document = json.loads(after)
                    servers = document['mcpServers' if client == 'claude-desktop' else 'servers']
                    entry = servers['glimmet']
                    self.assertEqual(servers['other']['command'], 'x.exe')
                # This very program, by its Windows path, with the argument mcp.
                self.assertRegex(entry['command'], r'^[A-Z]:\\.*\\glimmet\.exe$')
                self.assertEqual(entry['args'], ['mcp'])
                self.assertEqual(after.count('\r\n') > 0, '\r\n' in before)

                removed = wine('mcp', 'uninstall', client, env=env)
                self.assertEqual(removed.returncode, 0, removed.stderr)
                self.assertEqual(path.read_bytes().decode(), before)
                path.unlink()


class Lifecycle(unittest.TestCase):
    """How runs of glimmet.exe end, and the windowed (tray) run."""

    def test_ctrl_c_ends_a_headless_run_with_status_0(self):
        port = free_port()
        process = start([str(WINE_RUN), str(EXE), '--headless'], port, wine_env(), 'glimmet.exe --headless')
        try:
            # Wine turns SIGINT of its process into a console Ctrl+C event.
            os.kill(process.pid, signal.SIGINT)
            try:
                status = process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.fail('Ctrl+C did not end glimmet.exe within 30 s')
            self.assertEqual(status, 0)
        finally:
            stop(process)

    def test_a_windowed_run_starts_and_serves(self):
        # Start minimised, so that no browser window is opened.
        port = free_port()
        headless = start([str(WINE_RUN), str(EXE), '--headless'], port, wine_env(), 'glimmet.exe --headless')
        try:
            settings = {'startMinimised': True}
            self.assertEqual(request(port, '/api/settings', method='POST', body=settings)[0], 200)
        finally:
            stop(headless)
        process = start([str(WINE_RUN), str(EXE)], port, wine_env(), 'glimmet.exe (tray)')
        try:
            health = json.loads(request(port, '/api/health')[2])
            self.assertTrue(health['settings']['startMinimised'])
            self.assertIsNone(process.poll(), 'the tray run keeps running')

            # A second launch, of the tray program, asks the first to open
            # its window and ends; the first keeps serving, and tries to open
            # the page (Wine has no browser for it here).
            second = wine(program=TRAY_EXE, env=wine_env(GLIMMET_PORT=str(port)), timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertIn(f'[glimmet] could not open http://127.0.0.1:{port}/ in a browser',
                          read_stderr_until(process, 'in a browser', 30))
            self.assertEqual(request(port, '/api/health')[0], 200)
            self.assertIsNone(process.poll(), 'the first tray keeps running')
        finally:
            stop(process)


class ProgramFiles(unittest.TestCase):
    """Both programs as Windows sees them before running them."""

    def resource(self, program, kind):
        done = subprocess.run(['wrestool', '-x', '--raw', f'--type={kind}', str(program)], capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_subsystems(self):
        # 3: console (the commands, mcp, --headless); 2: GUI (the tray, no console).
        for program, subsystem in ((EXE, 3), (TRAY_EXE, 2)):
            with self.subTest(program=program.name):
                headers = subprocess.run(['x86_64-w64-mingw32-objdump', '-p', str(program)], capture_output=True,
                                         text=True, timeout=60).stdout
                self.assertRegex(headers, rf'Subsystem\s+0000000{subsystem}\b')

    def test_icon_version_and_manifest(self):
        for program, description in ((EXE, 'Glimmet (command line and headless server)'), (TRAY_EXE, 'Glimmet')):
            with self.subTest(program=program.name):
                with tempfile.TemporaryDirectory() as tmp:
                    ico = pathlib.Path(tmp) / 'icon.ico'
                    done = subprocess.run(['wrestool', '-x', '--type=14', '-o', str(ico), str(program)],
                                          capture_output=True, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    listing = subprocess.run(['icotool', '-l', str(ico)], capture_output=True, text=True,
                                             timeout=60).stdout
                sizes = sorted({int(w) for w, h in re.findall(r'--width=(\d+) --height=(\d+)', listing) if w == h})
                self.assertEqual(sizes, [16, 20, 24, 32, 40, 48, 64, 256])

                version = self.resource(program, 16).decode('utf-16-le', errors='replace')
                for key, value in (('ProductName', 'Glimmet'), ('ProductVersion', '0.2.0'),
                                   ('FileVersion', '0.2.0'), ('FileDescription', description),
                                   ('OriginalFilename', program.name)):
                    # Each string is its key, padding, then its value (UTF-16).
                    self.assertRegex(version, re.escape(key) + r'\x00+' + re.escape(value) + r'\x00', key)

                manifest = self.resource(program, 24).decode()
                for needed in ('<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">'
                               'PerMonitorV2</dpiAwareness>',
                               '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">'
                               'UTF-8</activeCodePage>',
                               '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>',
                               '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'):
                    self.assertIn(needed, manifest)


if __name__ == '__main__':
    for needed in (EXE, TRAY_EXE, LINUX, WINE_RUN):
        if not needed.exists():
            raise SystemExit(f'missing {needed}: build it first (make test-windows does)')
    unittest.main(verbosity=2)
