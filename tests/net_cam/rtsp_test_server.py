#!/usr/bin/python3
"""An RTSP server on 127.0.0.1 serving live MJPEG test streams:

  /test      a test pattern, one stream shared by all clients
  /numbered  each client its own stream of flat grey pictures whose level
             numbers them: picture n (from 0) is grey 4n, white from 64 on
  /short     the same, but only pictures 0 and 1, then the end of the stream
  /stalled   a stream that never sends a picture: its client waits for ever

Usage: rtsp_test_server.py PORT [USER:PASSWORD [basic|digest]]. With
USER:PASSWORD the streams are given only to that user, with Basic (the default)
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
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

CAPS = "video/x-raw,format=I420,width=640,height=480,framerate=30/1"
PAY = "jpegenc ! rtpjpegpay name=pay0 pt=26"
GREY_STEP = 4


def numbered(factory, media):
    """Each picture leaves the source one grey step lighter than the last."""
    source = media.get_element().get_by_name("src")
    sent = [0]

    def next_level(pad, info):
        sent[0] += 1
        level = min(sent[0] * GREY_STEP, 255)
        source.set_property("foreground-color", 0xFF000000 | level << 16 | level << 8 | level)
        return Gst.PadProbeReturn.OK

    source.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, next_level)


def short(factory, media):
    """Numbered, and only pictures 0 and 1 pass: the end of the stream follows
    a gap of ten dropped pictures, so that no picture is in flight then."""
    numbered(factory, media)
    source = media.get_element().get_by_name("src")
    sent = [0]

    def first_two(pad, info):
        sent[0] += 1
        return Gst.PadProbeReturn.OK if sent[0] <= 2 else Gst.PadProbeReturn.DROP

    source.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, first_two)


def stalled(factory, media):
    """Every picture is dropped before it reaches the payloader: the stream is
    never ready, and its client waits for an answer that does not come."""
    source = media.get_element().get_by_name("src")
    source.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, lambda pad, info: Gst.PadProbeReturn.DROP)


GREY = "videotestsrc name=src is-live=true pattern=solid-color foreground-color=0xff000000"
MOUNTS = [
    ("/test", "videotestsrc is-live=true", True, None),
    ("/numbered", GREY, False, numbered),
    ("/short", GREY + " num-buffers=12", False, short),
    ("/stalled", "videotestsrc name=src is-live=true", False, stalled),
]

Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(sys.argv[1])
# A thread per client, so that a stalled stream holds up no other.
server.get_thread_pool().set_max_threads(16)
permissions = None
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
for path, source, shared, configure in MOUNTS:
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( " + source + " ! " + CAPS + " ! " + PAY + " )")
    factory.set_shared(shared)
    if configure:
        factory.connect("media-configure", configure)
    if permissions:
        factory.set_permissions(permissions)
    server.get_mount_points().add_factory(path, factory)
files = os.environ.get("GLIMMET_RTSP_FILES")
for name in sorted(os.listdir(files)) if files else []:
    if not name.endswith(".jpg"):
        continue
    repeat = GstRtspServer.RTSPMediaFactory()
    repeat.set_launch(
        '( multifilesrc location="%s" loop=true caps=image/jpeg,framerate=10/1'
        " ! jpegparse ! rtpjpegpay name=pay0 pt=26 )" % os.path.join(files, name))
    repeat.set_shared(True)
    if permissions:
        repeat.set_permissions(permissions)
    server.get_mount_points().add_factory("/files/" + name[:-4], repeat)
if server.attach(None) == 0:
    sys.exit("cannot listen")
print("ready", flush=True)
GLib.MainLoop().run()
