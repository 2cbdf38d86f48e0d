#pragma once
// Cutting JPEG frames out of bytes: the one reader every source uses (HTTP
// snapshots and MJPEG streams, RTSP output files, phone messages, webcam
// buffers).
//
// An image is read as a decoder reads it: FF D8, then marker segments walked
// by their lengths (APPn, COM, DQT, DHT, DRI, SOFn, ...), then after each scan
// header (FF DA) the entropy-coded data up to the next marker (stuffed FF 00,
// restart markers FF D0..D7 and fill bytes FF FF belong to the data), further
// tables and scans as progressive files have them, up to FF D9. So bytes
// inside a segment (an EXIF thumbnail with its own FF D8 ... FF D9, an ICC
// profile, a comment) never end an image. An image is complete only when it
// has a frame header (SOFn), at least one scan and its FF D9.
//
// What is not an image:
// - Bytes before an FF D8 are skipped; bytes after the image's FF D9 are not
//   looked at.
// - FF D8 ... FF D9 without a scan (tables only, or nothing) is no image: the
//   search goes on after its FF D9.
// - A broken candidate (something other than a marker where a marker must
//   be, FF 00 between segments, a segment length below 2, a scan before the
//   frame header, a second frame header) is dropped, and the search for an
//   FF D8 resumes at the byte where it broke: bytes a broken candidate's
//   lengths skipped are not searched again, so each byte is looked at once.
// - An FF D8 where a marker must be, or inside entropy-coded data, starts a
//   new candidate there: an MJPEG frame cut short by its camera gives way to
//   the next one.
// - A candidate still open when the data ends (a segment length running past
//   it, entropy-coded data without its end) is not an image: the reader
//   waits for more, and at the end of the data there is no complete image.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::image {

// Where a complete image lies in the bytes it was found in.
struct Span {
  std::size_t begin = 0;  // its FF D8
  std::size_t end = 0;    // one past its FF D9
  // The offset of its first scan header (FF DA) when the image is coded with
  // Huffman tables and defines none before that scan, as MJPEG frames of UVC
  // webcams do (their decoders assume the standard tables): the standard
  // tables go there. Nothing when the image brings its own tables or uses
  // arithmetic coding.
  std::optional<std::size_t> tables_missing_at;

  friend bool operator==(const Span&, const Span&) = default;
};

// The first complete image of a buffer that only grows, resumed where the
// previous call stopped: each byte is looked at about once however many reads
// the data arrives in, and the span found is the one a single call over all
// the data would find.
class JpegScanner {
 public:
  // `data` is everything received so far; it must extend the data given to
  // the previous call. Once a span is found, every later call returns it.
  std::optional<Span> scan(std::string_view data);

 private:
  enum class Phase : std::uint8_t { Start, Marker, Segment, Entropy, Found };

  void begin_at(std::size_t at);
  void broken_at(std::size_t at);

  Phase phase_ = Phase::Start;
  std::size_t at_ = 0;           // the next byte to look at
  std::size_t begin_ = 0;        // the candidate's FF D8
  std::size_t segment_end_ = 0;  // Segment: one past the segment being skipped
  bool scan_follows_ = false;    // Segment: it is a scan header, entropy-coded data follows
  bool frame_seen_ = false;      // a frame header (SOFn) was read
  bool huffman_ = false;         // ... and it names a Huffman-coded process
  bool tables_seen_ = false;     // a DHT segment came before the first scan
  std::optional<std::size_t> first_scan_;  // offset of the first FF DA
  Span found_;
};

// The first complete image in `bytes`, as a span.
std::optional<Span> find_jpeg(std::string_view bytes);

// The image of `span` (found in `bytes`) as a frame: its bytes, with the
// standard Huffman tables inserted before its first scan when it has none.
std::string frame_of(std::string_view bytes, const Span& span);

// The first complete image in `bytes`, as a frame.
std::optional<std::string> find_jpeg_span(std::string_view bytes);

// The image that begins at the first byte of `bytes`, as a frame: for bytes
// that should be one JPEG file (an RTSP output file, a phone's message, a
// webcam's buffer with its padding). Nothing when they begin otherwise or
// hold no complete image.
std::optional<std::string> jpeg_at_start(std::string_view bytes);

// The frame `bytes` hold (jpeg_at_start); otherwise "the source did not
// return a JPEG frame".
Result<std::string> check_jpeg(std::string bytes);

}  // namespace glimmet::image
