#pragma once
// Pictures in the answers of the picture tools (look, snap, look_all, watch):
// what an answer costs, how the arguments size a picture, the full picture
// written where `save_to` says, and the picture sized to fit its answer.
// Internal to src/mcp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/picture.h"
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {

// --- what an answer costs ---

// Characters of base64 that `bytes` bytes take.
std::size_t base64_size(std::size_t bytes);
// Characters of a result as both transports send it (compact JSON; bytes of
// UTF-8, so never fewer than a client counts).
std::size_t sent_size(const Json& result);

// How pictures are sized: their longest side, and the characters the whole
// answer may take (0: no limit).
struct Sizing {
  std::uint32_t max_side = DEFAULT_MAX_SIDE;
  std::size_t max_chars = DEFAULT_MAX_BYTES;
};
// `max_side` and `max_bytes` of the arguments.
Result<Sizing> sizing(const Json& args);

// Splits `budget` characters among pictures that take `sizes` characters: a
// picture within an even share of what is left keeps its size, the larger
// ones share the rest evenly. The allotment of each, its size when it keeps it.
std::vector<std::size_t> share_budget(const std::vector<std::size_t>& sizes, std::size_t budget);

// --- saving ---

// Where pictures are to be written: a file, or a folder to name them in.
struct SaveTarget {
  std::filesystem::path path;
  bool folder = false;
};
// The `save_to` argument checked before any picture is taken; nothing when
// it is not given. `several`: the tool saves a picture per device, so only a
// folder will do.
Result<std::optional<SaveTarget>> save_target(const Json& args, const ToolOptions& options, bool several);

// Writes the picture as the device made it, in one step and private to the
// user; the sentence for the answer says where, or why it could not.
struct Saved {
  std::string sentence;
  bool failed = false;
};
Saved save_picture(const client::Picture& picture, const SaveTarget& target);

// --- pictures in an answer ---

// "device 0, 1568x1176 702311 bytes (scaled down from 4000x3000 8123456 bytes); camera, ..." or, when the
// picture is sent as it is, "device 0, 1920x1080, 400000 bytes; ...".
std::string picture_line(const client::Picture& picture, const std::string& sent, std::size_t sent_bytes,
                         const std::string& original);
// The longest line show() can write for `picture`: as if scaled down, with
// the original's numbers (a smaller picture's are never longer).
std::string longest_line(const client::Picture& picture);

// The picture as a tool returns it: sized by `limits`, and the line that says
// where it came from, what it is and how it was sized.
struct Shown {
  Json image;
  std::string line;
  std::size_t bytes = 0;  // of the JPEG sent
};
// Sizing decodes: it runs where the backend keeps picture work. A picture
// over the decoding bounds is refused with the reason; bytes this decoder
// cannot read are passed on as the source made them.
asio::awaitable<Result<Shown>> show(Backend& backend, const client::Picture& picture, image::FitLimits limits);

// The answer of a tool that returns one picture: the picture, sized so that
// the whole answer keeps within `sizing`, then one text item: `lead`, the
// picture's line and `notes` (each starting with "; "). The texts are taken by
// value: a coroutine outlives the temporaries its caller passes.
asio::awaitable<Json> picture_answer(Backend& backend, const client::Picture& picture, Sizing sizing,
                                     std::string lead, std::string notes, bool failed);

}  // namespace glimmet::mcp
