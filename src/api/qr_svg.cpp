#include "api/qr_svg.h"

#include <qrcodegen/qrcodegen.hpp>
#include <stdexcept>
#include <vector>

namespace glimmet::api {
namespace {

constexpr int QUIET_ZONE = 4;  // modules of light border on every side
constexpr int MIN_SIDE = 240;  // pixels

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::vector<QrSegment> segments;
  try {
    // makeSegments picks numeric/alphanumeric/byte mode but needs a C string;
    // a text holding a NUL is encoded as bytes.
    if (text.find('\0') == std::string_view::npos) {
      std::string copy(text);
      segments = QrSegment::makeSegments(copy.c_str());
    } else {
      segments.push_back(QrSegment::makeBytes(bytes));
    }
    // Exactly level M: no raising of the level when the version has room.
    QrCode qr = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1,
                                       false);
    const int n = qr.getSize();
    const int w = n + 2 * QUIET_ZONE;
    const int u = std::max(1, (MIN_SIDE + w - 1) / w);
    const std::string s = std::to_string(u * w);
    const std::string step = std::to_string(u);

    std::string svg;
    svg.reserve(static_cast<std::size_t>(n) * n * 16 + 300);
    svg += "<?xml version=\"1.0\" standalone=\"yes\"?>";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + s + "\" height=\"" + s +
           "\" viewBox=\"0 0 " + s + " " + s + "\" shape-rendering=\"crispEdges\">";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + s + "\" height=\"" + s + "\" fill=\"#ffffff\"/>";
    svg += "<path fill=\"#000000\" d=\"";
    for (int row = 0; row < n; ++row) {
      for (int column = 0; column < n; ++column) {
        if (!qr.getModule(column, row)) continue;
        const std::string x = std::to_string((column + QUIET_ZONE) * u);
        const std::string y = std::to_string((row + QUIET_ZONE) * u);
        svg += "M" + x + " " + y + "h" + step + "v" + step + "H" + x + "V" + y;
      }
    }
    svg += "\"/></svg>";
    return svg;
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace glimmet::api
