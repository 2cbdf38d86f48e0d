#!/usr/bin/python3
"""An RTSP server on 127.0.0.1 serving a live MJPEG test pattern at /test.

Usage: rtsp_test_server.py PORT [USER:PASSWORD [basic|digest]]. With
USER:PASSWORD the stream is given only to that user, with Basic (the default)
or Digest authentication. With GLIMMET_RTSP_FILES=DIR in the environment, each
NAME.jpg of DIR is also served at /files/NAME: a 10 frames/s stream repeating
that file as it is (RTP carries baseline JPEG only). Prints "ready" once it
listens; runs until killed. Run with Debian's /usr/bin/python3, which sees
python3-gi.
"""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(sys.argv[1])
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch(
    "( videotestsrc is-live=true ! video/x-raw,format=I420,width=640,height=480,framerate=30/1"
    " ! jpegenc ! rtpjpegpay name=pay0 pt=26 )")
factory.set_shared(True)
if len(sys.argv) > 2:
    user, password = sys.argv[2].split(":", 1)
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "viewer")
    if len(sys.argv) > 3 and sys.argv[3] == "digest":
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        auth.add_digest(user, password, token)
    else:
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_role_from_structure(
        Gst.Structure.new_from_string("viewer, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
    factory.set_permissions(permissions)
server.get_mount_points().add_factory("/test", factory)
files = os.environ.get("GLIMMET_RTSP_FILES")
for name in sorted(os.listdir(files)) if files else []:
    if not name.endswith(".jpg"):
        continue
    repeat = GstRtspServer.RTSPMediaFactory()
    repeat.set_launch(
        '( multifilesrc location="%s" loop=true caps=image/jpeg,framerate=10/1'
        " ! jpegparse ! rtpjpegpay name=pay0 pt=26 )" % os.path.join(files, name))
    repeat.set_shared(True)
    server.get_mount_points().add_factory("/files/" + name[:-4], repeat)
if server.attach(None) == 0:
    sys.exit("cannot listen")
print("ready", flush=True)
GLib.MainLoop().run()
