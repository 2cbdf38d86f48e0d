#!/usr/bin/python3
"""A stand-in for the desktop's screen-capture portal, for tests.

Serves org.freedesktop.portal.ScreenCast (version 4) on the session bus as
org.freedesktop.portal.Desktop and shares one "monitor": a PipeWire Video/Source
node fed by GStreamer with a solid colour, on the PipeWire daemon of
XDG_RUNTIME_DIR. Every call and its options go to LOG (one JSON object a line);
Start answers a new restore token each time ("token-1", "token-2", ...).

Usage: stand_in_portal.py LOG READY_FILE COLOUR(0xAARRGGBB) WIDTH HEIGHT
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time

from gi.repository import Gio, GLib

LOG, READY, COLOUR, WIDTH, HEIGHT = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
NODE_NAME = "stand-in-monitor-%d" % os.getpid()

XML = """
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/></method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
SESSION_XML = """
<node><interface name="org.freedesktop.portal.Session"><method name="Close"/></interface></node>
"""


def log(entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


def plain(options):
    return {k: v for k, v in options.items()}


feeder = subprocess.Popen(
    ["gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=solid-color",
     "foreground-color=" + COLOUR, "!",
     "video/x-raw,format=BGRx,width=%d,height=%d,framerate=10/1" % (WIDTH, HEIGHT), "!",
     "pipewiresink", "mode=provide", "client-name=" + NODE_NAME,
     "stream-properties=p,media.class=Video/Source,node.name=" + NODE_NAME],
    stdout=subprocess.DEVNULL)


def find_node():
    for _ in range(100):
        try:
            dump = json.loads(subprocess.run(["pw-dump"], capture_output=True, timeout=5).stdout or b"[]")
        except (ValueError, subprocess.TimeoutExpired):
            dump = []
        for obj in dump:
            props = (obj.get("info") or {}).get("props") or {}
            if obj.get("type", "").endswith("Node") and props.get("node.name") == NODE_NAME:
                return obj["id"]
        time.sleep(0.1)
    sys.exit("stand-in portal: the test pattern never appeared on PipeWire")


node = find_node()
tokens = [0]
sessions = {}
connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]


def respond(request_path, results):
    def emit():
        connection.emit_signal(None, request_path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (0, results)))
        return False
    GLib.timeout_add(20, emit)


def request_path(sender, options):
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (
        sender[1:].replace(".", "_"), options["handle_token"])


def on_session_call(conn, sender, path, iface, method, params, invocation):
    log({"method": "Session.Close", "session": path})
    reg = sessions.pop(path, None)
    if reg:
        conn.unregister_object(reg)
    invocation.return_value(None)


def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    if method == "CreateSession":
        options = args[0]
        handle = "/org/freedesktop/portal/desktop/session/%s/%s" % (
            sender[1:].replace(".", "_"), options["session_handle_token"])
        sessions[handle] = conn.register_object(handle, session_info, on_session_call, None, None)
        log({"method": method, "options": plain(options)})
        rp = request_path(sender, options)
        invocation.return_value(GLib.Variant("(o)", (rp,)))
        respond(rp, {"session_handle": GLib.Variant("s", handle)})
    elif method == "SelectSources":
        log({"method": method, "session": args[0], "options": plain(args[1])})
        rp = request_path(sender, args[1])
        invocation.return_value(GLib.Variant("(o)", (rp,)))
        respond(rp, {})
    elif method == "Start":
        log({"method": method, "session": args[0], "options": plain(args[2])})
        tokens[0] += 1
        rp = request_path(sender, args[2])
        invocation.return_value(GLib.Variant("(o)", (rp,)))
        streams = GLib.Variant("a(ua{sv})", [(node, {"size": GLib.Variant("(ii)", (WIDTH, HEIGHT)),
                                                      "source_type": GLib.Variant("u", 1)})])
        respond(rp, {"streams": streams, "restore_token": GLib.Variant("s", "token-%d" % tokens[0])})
    elif method == "OpenPipeWireRemote":
        log({"method": method, "session": args[0]})
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fds = Gio.UnixFDList.new_from_array([sock.detach()])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)


def on_get(conn, sender, path, iface, prop):
    return GLib.Variant("u", {"version": 4, "AvailableSourceTypes": 1, "AvailableCursorModes": 7}[prop])


info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
connection.register_object("/org/freedesktop/portal/desktop", info, on_call, on_get, None)
loop = GLib.MainLoop()


def acquired(*_):
    with open(READY, "w") as f:
        f.write("%d\n" % node)


def stop(*_):
    feeder.terminate()
    loop.quit()


Gio.bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                               acquired, lambda *_: stop())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
try:
    loop.run()
finally:
    feeder.terminate()
    try:
        feeder.wait(5)
    except subprocess.TimeoutExpired:
        feeder.kill()
