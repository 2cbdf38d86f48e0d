#include "image/jpeg_span.h"

#include "image/huffman_tables.h"

namespace glimmet::image {
namespace {

constexpr std::uint8_t MARKER = 0xFF;
constexpr std::uint8_t SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, DHT = 0xC4;
constexpr std::string_view START_OF_IMAGE("\xFF\xD8", 2);

std::uint8_t byte_at(std::string_view data, std::size_t at) { return static_cast<std::uint8_t>(data[at]); }

bool is_restart(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_header(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != DHT && code != 0xC8 && code != 0xCC;
}

// Markers that stand alone, without a length: restarts and TEM. Decoders pass
// over them between segments.
bool stands_alone(std::uint8_t code) { return is_restart(code) || code == 0x01; }

// The first complete image when it begins at the first byte. A candidate that
// breaks makes the scanner look further; only an image that begins right here
// counts.
std::optional<Span> span_at_start(std::string_view bytes) {
  if (!bytes.starts_with(START_OF_IMAGE)) return std::nullopt;
  auto span = JpegScanner().scan(bytes);
  if (!span || span->begin != 0) return std::nullopt;
  return span;
}

}  // namespace

void JpegScanner::begin_at(std::size_t at) {
  phase_ = Phase::Marker;
  begin_ = at;
  at_ = at + START_OF_IMAGE.size();
  frame_seen_ = huffman_ = tables_seen_ = false;
  first_scan_.reset();
}

void JpegScanner::broken_at(std::size_t at) {
  phase_ = Phase::Start;
  at_ = at;
}

std::optional<Span> JpegScanner::scan(std::string_view data) {
  for (;;) {
    switch (phase_) {
      case Phase::Found: return found_;

      case Phase::Start: {
        auto at = data.find(START_OF_IMAGE, at_);
        if (at == std::string_view::npos) {
          // A start marker may be cut in two by the end of the data: its FF
          // is looked at again next time.
          if (data.size() > at_) at_ = data.size() - 1;
          return std::nullopt;
        }
        begin_at(at);
        break;
      }

      case Phase::Marker: {
        if (at_ >= data.size()) return std::nullopt;
        if (byte_at(data, at_) != MARKER) {
          broken_at(at_);
          break;
        }
        // Any number of fill bytes FF may come before the code; `at_` stays
        // on the last FF before it.
        std::size_t code_at = at_ + 1;
        while (code_at < data.size() && byte_at(data, code_at) == MARKER) ++code_at;
        at_ = code_at - 1;
        if (code_at >= data.size()) return std::nullopt;
        std::uint8_t code = byte_at(data, code_at);
        if (code == SOI) {
          begin_at(at_);
          break;
        }
        if (code == EOI) {
          if (!first_scan_) {  // tables only, or nothing: no image
            broken_at(at_ + 2);
            break;
          }
          found_ = Span{begin_, at_ + 2, std::nullopt};
          if (huffman_ && !tables_seen_) found_.tables_missing_at = first_scan_;
          phase_ = Phase::Found;
          break;
        }
        if (stands_alone(code)) {
          at_ += 2;
          break;
        }
        if (code == 0x00) {
          broken_at(code_at);
          break;
        }
        // A segment: its two length bytes count themselves.
        if (data.size() - at_ < 4) return std::nullopt;
        std::size_t length = std::size_t(byte_at(data, at_ + 2)) << 8 | byte_at(data, at_ + 3);
        if (length < 2 || (code == SOS && !frame_seen_) || (is_frame_header(code) && frame_seen_)) {
          broken_at(at_ + 2);
          break;
        }
        if (is_frame_header(code)) {
          frame_seen_ = true;
          huffman_ = code < 0xC8;  // SOF0..SOF7; SOF9.. are arithmetic-coded
        }
        if (code == DHT && !first_scan_) tables_seen_ = true;
        if (code == SOS && !first_scan_) first_scan_ = at_;
        scan_follows_ = code == SOS;
        segment_end_ = at_ + 2 + length;
        phase_ = Phase::Segment;
        break;
      }

      case Phase::Segment:
        if (data.size() < segment_end_) return std::nullopt;
        at_ = segment_end_;
        phase_ = scan_follows_ ? Phase::Entropy : Phase::Marker;
        break;

      case Phase::Entropy: {
        // Up to the first FF that is not stuffed (FF 00), a restart or fill.
        for (;;) {
          auto at = data.find(char(MARKER), at_);
          if (at == std::string_view::npos) {
            at_ = data.size();
            return std::nullopt;
          }
          if (at + 1 >= data.size()) {
            at_ = at;
            return std::nullopt;
          }
          std::uint8_t next = byte_at(data, at + 1);
          if (next == 0x00 || is_restart(next)) {
            at_ = at + 2;
          } else if (next == MARKER) {
            at_ = at + 1;
          } else {
            at_ = at;
            phase_ = Phase::Marker;
            break;
          }
        }
        break;
      }
    }
  }
}

std::optional<Span> find_jpeg(std::string_view bytes) { return JpegScanner().scan(bytes); }

std::string frame_of(std::string_view bytes, const Span& span) {
  std::string_view image = bytes.substr(span.begin, span.end - span.begin);
  if (!span.tables_missing_at) return std::string(image);
  std::size_t cut = *span.tables_missing_at - span.begin;
  std::string_view tables = standard_huffman_tables();
  std::string frame;
  frame.reserve(image.size() + tables.size());
  frame.append(image.substr(0, cut)).append(tables).append(image.substr(cut));
  return frame;
}

std::optional<std::string> find_jpeg_span(std::string_view bytes) {
  auto span = find_jpeg(bytes);
  if (!span) return std::nullopt;
  return frame_of(bytes, *span);
}

std::optional<std::string> jpeg_at_start(std::string_view bytes) {
  auto span = span_at_start(bytes);
  if (!span) return std::nullopt;
  return frame_of(bytes, *span);
}

Result<std::string> check_jpeg(std::string bytes) {
  auto span = span_at_start(bytes);
  if (!span) return fail("the source did not return a JPEG frame");
  if (span->end == bytes.size() && !span->tables_missing_at) return bytes;
  return frame_of(bytes, *span);
}

}  // namespace glimmet::image
