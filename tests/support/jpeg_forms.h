#pragma once
// JPEG files as cameras and photo tools write them (made by other programs:
// tests/support/jpeg_forms/make-forms.sh), and the frame Glimmet hands out for
// each. The files are compiled into the test programs.
#include <string>
#include <string_view>
#include <vector>

namespace glimmet::test {

struct JpegForm {
  std::string name;
  std::string bytes;  // what the camera sends
  std::string frame;  // the frame handed out: the bytes, or what they must become
  // The form holds FF D9 before its own end (inside a segment), where a search
  // for the first FF D9 would cut it.
  bool end_marker_inside = false;
  // The picture every form shows.
  static constexpr unsigned WIDTH = 70, HEIGHT = 46;
};

// An EXIF thumbnail, an ICC profile, XMP, a comment holding FF D9, a
// progressive file, restart markers, a file followed by other bytes, and an
// MJPEG frame without Huffman tables.
const std::vector<JpegForm>& jpeg_forms();

// One file of tests/support/jpeg_forms by name ("plain.jpg" ...); empty when
// there is none.
std::string_view jpeg_file(std::string_view name);

}  // namespace glimmet::test
