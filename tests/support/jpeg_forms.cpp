#include "support/jpeg_forms.h"

namespace glimmet::test {

const std::vector<JpegForm>& jpeg_forms() {
  using namespace std::string_literals;
  static const std::vector<JpegForm> forms = [] {
    auto same = [](std::string name, std::string_view file, bool end_marker_inside = false) {
      std::string bytes(jpeg_file(file));
      return JpegForm{std::move(name), bytes, bytes, end_marker_inside};
    };
    std::string plain(jpeg_file("plain.jpg"));
    // What follows a picture in a stream: padding, another part's head, a
    // start that never ends.
    std::string after = "\0\0\0\r\n--frame\r\n\xFF\xD9\xFF\xD8\xFF\xE0\x00\x10JFIF"s;
    return std::vector<JpegForm>{
        same("EXIF thumbnail", "exif-thumbnail.jpg", true),
        same("ICC profile", "icc-profile.jpg"),
        same("XMP", "xmp.jpg"),
        same("comment holding FF D9", "comment-end-marker.jpg", true),
        same("progressive", "progressive.jpg"),
        same("restart markers", "restart-markers.jpg"),
        JpegForm{"followed by other bytes", plain + after, plain},
        JpegForm{"MJPEG frame without Huffman tables", std::string(jpeg_file("no-huffman-tables.jpg")), plain},
    };
  }();
  return forms;
}

}  // namespace glimmet::test
