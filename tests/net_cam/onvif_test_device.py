"""A stand-in ONVIF camera for the discovery tests.

Answers WS-Discovery probes that reach it with TTL 1 on 239.255.255.250:3702,
and the device and media SOAP calls (GetCapabilities, GetProfiles,
GetSnapshotUri, GetStreamUri) only when their WS-Security UsernameToken
carries the right password digest. Serves the snapshot itself at
/snapshot.jpg. Prints "ready PORT" once it listens; any probe with another
TTL or any refused call is reported on standard error.

usage: onvif_test_device.py ADDRESS USER PASSWORD JPEG_FILE
"""
import base64
import hashlib
import http.server
import re
import socket
import struct
import sys
import threading

ADDRESS, USER, PASSWORD, JPEG_FILE = sys.argv[1:5]
JPEG = open(JPEG_FILE, "rb").read()
GROUP, PORT = "239.255.255.250", 3702
IP_RECVTTL = getattr(socket, "IP_RECVTTL", 12)


def text(xml, local):
    m = re.search(r"<(?:[\w.-]+:)?%s\b[^>]*>(.*?)</(?:[\w.-]+:)?%s>" % (local, local), xml, re.S)
    return m.group(1).strip() if m else None


def authorized(xml):
    user, password, nonce, created = (text(xml, n) for n in ("Username", "Password", "Nonce", "Created"))
    if None in (user, password, nonce, created) or user != USER or "PasswordDigest" not in xml:
        return False
    digest = base64.b64encode(hashlib.sha1(base64.b64decode(nonce) + created.encode() + PASSWORD.encode()).digest())
    return digest.decode() == password


ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:tt="http://www.onvif.org/ver10/schema" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
            'xmlns:ter="http://www.onvif.org/ver10/error"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')
FAULT = ('<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>'
         '<SOAP-ENV:Value>ter:NotAuthorized</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason>'
         '<SOAP-ENV:Text xml:lang="en">Sender not Authorized</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        if self.path.startswith("/snapshot.jpg"):
            self.answer(200, JPEG, "image/jpeg")
        else:
            self.answer(404, b"", "text/plain")

    def do_POST(self):
        xml = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if not authorized(xml):
            print("refused a call without a valid UsernameToken", file=sys.stderr, flush=True)
            return self.answer(400, (ENVELOPE % FAULT).encode(), "application/soap+xml")
        port = self.server.server_address[1]
        if self.path == "/onvif/device_service" and "GetCapabilities" in xml:
            body = ('<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>http://%s:%d/onvif/device_service'
                    '</tt:XAddr></tt:Device><tt:Media><tt:XAddr>http://%s:%d/onvif/Media</tt:XAddr>'
                    '</tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>' % (ADDRESS, port, ADDRESS, port))
        elif self.path == "/onvif/Media" and "GetProfiles" in xml:
            body = ('<trt:GetProfilesResponse><trt:Profiles fixed="true" token="Main&amp;1"><tt:Name>main</tt:Name>'
                    '</trt:Profiles><trt:Profiles token="Sub"><tt:Name>sub</tt:Name></trt:Profiles>'
                    '</trt:GetProfilesResponse>')
        elif self.path == "/onvif/Media" and "GetSnapshotUri" in xml and "Main&amp;1" in xml:
            body = ('<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>http://%s:%d/snapshot.jpg?ch=1&amp;q=hi</tt:Uri>'
                    '<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetSnapshotUriResponse>' % (ADDRESS, port))
        elif self.path == "/onvif/Media" and "GetStreamUri" in xml and "RTSP" in xml:
            body = ('<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://%s:554/Streaming/101</tt:Uri>'
                    '</trt:MediaUri></trt:GetStreamUriResponse>' % ADDRESS)
        else:
            return self.answer(400, b"unexpected call", "text/plain")
        self.answer(200, (ENVELOPE % body).encode(), "application/soap+xml; charset=utf-8")


def open_discovery():
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", PORT))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(ADDRESS)))
    listener.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
    replies = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    replies.bind((ADDRESS, 0))
    return listener, replies


def discovery(listener, replies, http_port):
    while True:
        data, ancillary, _, sender = listener.recvmsg(65536, 64)
        ttl = [struct.unpack("i", d[:4])[0] for level, kind, d in ancillary if level == socket.IPPROTO_IP]
        if ttl != [1]:
            print("probe with TTL %s" % ttl, file=sys.stderr, flush=True)
            continue
        xml = data.decode()
        message_id = text(xml, "MessageID")
        if "Probe" not in xml or not message_id:
            continue
        match = ('<?xml version="1.0"?><env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" '
                 'xmlns:wsa5="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
                 'xmlns:wsdd="http://schemas.xmlsoap.org/ws/2005/04/discovery"><env:Header>'
                 '<wsa5:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa5:Action>'
                 '<wsa5:RelatesTo>%s</wsa5:RelatesTo></env:Header><env:Body><wsdd:ProbeMatches><wsdd:ProbeMatch>'
                 '<wsa5:EndpointReference><wsa5:Address>urn:uuid:5f5a69c2-e0ae-504f-829b-00fe4f4d5d01</wsa5:Address>'
                 '</wsa5:EndpointReference><wsdd:Types>dn:NetworkVideoTransmitter</wsdd:Types><wsdd:Scopes>'
                 'onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardware/SC-1 '
                 'onvif://www.onvif.org/name/Stand-in%%20Camera</wsdd:Scopes>'
                 '<wsdd:XAddrs>http://%s:%d/onvif/device_service</wsdd:XAddrs><wsdd:MetadataVersion>1'
                 '</wsdd:MetadataVersion></wsdd:ProbeMatch></wsdd:ProbeMatches></env:Body></env:Envelope>'
                 % (message_id, ADDRESS, http_port))
        replies.sendto(match.encode(), sender)


server = http.server.ThreadingHTTPServer(("0.0.0.0", 0), Handler)
threading.Thread(target=discovery, args=(*open_discovery(), server.server_address[1]), daemon=True).start()
print("ready %d" % server.server_address[1], flush=True)
server.serve_forever()
