#!/usr/bin/python3
"""Writes a real JPEG of exactly SIZE bytes to OUT: tests/support/jpeg_forms/plain.jpg
(a 70 x 46 picture written by cjpeg) with comment segments of random bytes after
its FF D8, so that a frame of any size is one whole image.

Usage: padded_jpeg.py SIZE OUT
"""
import os
import pathlib
import sys

size, out = int(sys.argv[1]), sys.argv[2]
plain = (pathlib.Path(__file__).resolve().parents[1] / 'tests' / 'support' / 'jpeg_forms' / 'plain.jpg').read_bytes()
padding = size - len(plain)
if padding < 0 or 0 < padding < 4:
    sys.exit('padded_jpeg: no JPEG of %d bytes (the picture alone is %d, a comment at least 4 more)' % (size, len(plain)))
comments = b''
while padding > 0:
    # A segment takes 4 bytes of head; never leave a remainder too small for one.
    part = min(padding, 65537)
    if 0 < padding - part < 5:
        part -= 5
    comments += b'\xff\xfe' + (part - 2).to_bytes(2, 'big') + os.urandom(part - 4)
    padding -= part
pathlib.Path(out).write_bytes(plain[:2] + comments + plain[2:])
