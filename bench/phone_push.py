#!/usr/bin/python3
"""Plays a paired phone for the benchmarks: opens a pairing session on a
running Glimmet, sends one JPEG over the frame stream, prints "ready DEVICE"
and keeps the stream (and so the live source) open until it is killed.

    phone_push.py PORT FRAME.jpg [NAME]

Needs python3-websockets; the pairing server's certificate is self-signed,
so TLS verification is off."""
import asyncio, json, ssl, sys, urllib.parse, urllib.request

import websockets


async def main(port, frame_path, name):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/connect/start", data=b"", method="POST")
    with urllib.request.urlopen(req, timeout=10) as answer:
        info = json.load(answer)["info"]
    token = urllib.parse.parse_qs(urllib.parse.urlparse(info["url"]).query)["t"][0]
    tls = ssl.create_default_context()
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE
    uri = f"wss://{info['ip']}:{info['port']}/stream?t={token}&name={name}"
    frame = open(frame_path, "rb").read()
    async with websockets.connect(uri, ssl=tls, max_size=None, open_timeout=10) as ws:
        await ws.send(frame)
        device = f"live:{name}"
        # The frame is held once the live device answers it.
        for _ in range(500):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/frame.jpg?device={device}", timeout=5) as a:
                    if a.read() == frame:
                        break
            except OSError:
                pass
            await asyncio.sleep(0.02)
        else:
            sys.exit("the live frame never arrived")
        print("ready", device, flush=True)
        await asyncio.Event().wait()


asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "bench"))
