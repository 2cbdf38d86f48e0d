#!/usr/bin/env bash
# Writes the JPEG files of this folder with the programs that make such files
# in the wild, from ImageMagick's built-in rose picture (70 × 46):
#   plain.jpg               cjpeg, baseline with the standard Huffman tables
#   exif-thumbnail.jpg      exiftool: EXIF (APP1) holding a 32 × 21 JPEG thumbnail
#   icc-profile.jpg         exiftool: an ICC profile (APP2) from icc-profiles-free
#   xmp.jpg                 exiftool: XMP (APP1) with its padding
#   comment-end-marker.jpg  wrjpgcom: a comment (COM) holding FF D9 and FF D8
#   progressive.jpg         jpegtran -progressive: ten scans, tables between them
#   restart-markers.jpg     cjpeg -restart 2B: RST markers in the coded data
#   no-huffman-tables.jpg   plain.jpg without its DHT segments, as UVC webcams
#                           send MJPEG frames
# Needs: imagemagick libjpeg-turbo-progs libimage-exiftool-perl icc-profiles-free.
# Run it here; commit what it writes.
set -euo pipefail
cd "$(dirname "$0")"
for tool in convert cjpeg jpegtran wrjpgcom exiftool; do
  command -v "$tool" >/dev/null || { echo "make-forms: $tool is missing (see the packages above)" >&2; exit 1; }
done
profile=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
[ -r "$profile" ] || { echo "make-forms: $profile is missing (icc-profiles-free)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert rose: "$work/rose.ppm"
convert rose: -resize 32x21 "$work/thumb.ppm"

cjpeg -quality 85 "$work/rose.ppm" > plain.jpg
cjpeg -quality 75 "$work/thumb.ppm" > "$work/thumb.jpg"
exiftool -q -o - "-ThumbnailImage<=$work/thumb.jpg" -Make=Glimmet -Model=Rose plain.jpg > exif-thumbnail.jpg
exiftool -q -o - "-ICC_Profile<=$profile" plain.jpg > icc-profile.jpg
exiftool -q -o - -XMP-dc:Title="A rose" -XMP-dc:Creator="Glimmet tests" plain.jpg > xmp.jpg
printf 'a comment \377\331 that holds an end marker \377\330\377\331' > "$work/comment"
wrjpgcom -cfile "$work/comment" plain.jpg > comment-end-marker.jpg
jpegtran -progressive plain.jpg > progressive.jpg
cjpeg -quality 85 -restart 2B "$work/rose.ppm" > restart-markers.jpg

# Drops every DHT segment (FF C4 and its length) before the first scan.
/usr/bin/python3 - plain.jpg no-huffman-tables.jpg <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
out, at = bytearray(data[:2]), 2
while data[at + 1] != 0xDA:
    length = data[at + 2] << 8 | data[at + 3]
    if data[at + 1] != 0xC4:
        out += data[at:at + 2 + length]
    at += 2 + length
out += data[at:]
open(sys.argv[2], "wb").write(out)
PYTHON
