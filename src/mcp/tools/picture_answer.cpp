#include "mcp/tools/picture_answer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <numeric>

#include "base/os.h"
#include "base/text.h"
#include "image/jpeg_size.h"

namespace glimmet::mcp {

namespace fs = std::filesystem;

namespace {

bool names_folder(const std::string& text) {
  return text.ends_with('/') || (fs::path::preferred_separator == '\\' && text.ends_with('\\'));
}

bool jpeg_name(const fs::path& path) {
  std::string extension = ascii_lower(os::path_text(path.extension()));
  return extension == ".jpg" || extension == ".jpeg";
}

// "net:door" taken at 2026-01-02T03:04:05.678Z: "glimmet-net-door-20260102-030405-678.jpg".
std::string picture_file_name(const client::Picture& picture) {
  std::string name = "glimmet-";
  for (unsigned char ch : picture.device) name += std::isalnum(ch) || ch == '-' || ch == '_' ? char(ch) : '-';
  std::string when = picture.facts.captured_at.empty() ? client::rfc3339_ms(std::chrono::system_clock::now())
                                                      : picture.facts.captured_at;
  std::string digits;
  for (unsigned char ch : when)
    if (std::isdigit(ch)) digits += char(ch);
  if (digits.size() >= 17) name += "-" + digits.substr(0, 8) + "-" + digits.substr(8, 6) + "-" + digits.substr(14, 3);
  return name + ".jpg";
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

std::size_t sent_size(const Json& result) { return result.dump(-1, ' ', false, Json::error_handler_t::replace).size(); }

Result<Sizing> sizing(const Json& args) {
  auto side = optional_size(args, "max_side");
  if (!side) return fail(side.error());
  auto bytes = optional_size(args, "max_bytes");
  if (!bytes) return fail(std::string("argument `max_bytes` must be a whole number of characters"));
  return Sizing{side->value_or(DEFAULT_MAX_SIDE), bytes->value_or(DEFAULT_MAX_BYTES)};
}

std::vector<std::size_t> share_budget(const std::vector<std::size_t>& sizes, std::size_t budget) {
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] < sizes[b]; });
  std::vector<std::size_t> allotted = sizes;
  std::size_t left = budget;
  for (std::size_t k = 0; k < order.size(); ++k) {
    std::size_t share = left / (order.size() - k);
    if (sizes[order[k]] <= share) {
      left -= sizes[order[k]];
      continue;
    }
    for (std::size_t j = k; j < order.size(); ++j) allotted[order[j]] = share;
    break;
  }
  return allotted;
}

Result<std::optional<SaveTarget>> save_target(const Json& args, const ToolOptions& options, bool several) {
  if (!args.contains("save_to") || args["save_to"].is_null()) return std::optional<SaveTarget>();
  if (!args["save_to"].is_string()) return fail("argument `save_to` must be a string: an absolute path");
  if (!options.save_pictures)
    return fail(
        "save_to is not offered over HTTP: the Glimmet service writes no files for its clients. Leave it out, or "
        "connect through `glimmet mcp`, which runs as you and saves where you say");
  std::string text = args["save_to"].get<std::string>();
  fs::path path = os::path_of_text(text);
  if (text.empty() || !path.is_absolute())
    return fail("save_to must be an absolute path of a .jpg file or a folder (this server's working folder is not "
                "yours), got '" + text + "'");
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (fs::is_directory(status)) return std::optional<SaveTarget>(SaveTarget{path, true});
  if (names_folder(text) || several) {
    if (fs::exists(status)) return fail("save_to must be a folder: each device gets a file of its own, but '" + text +
                                        "' is a file");
    return fail("the folder '" + text + "' does not exist; create it first, or name one that does");
  }
  if (!jpeg_name(path))
    return fail("save_to must name a .jpg or .jpeg file, or an existing folder, got '" + text + "'");
  if (fs::exists(status) && !fs::is_regular_file(status)) return fail("'" + text + "' is not a regular file");
  if (!fs::is_directory(path.parent_path(), ec))
    return fail("the folder '" + os::path_text(path.parent_path()) + "' does not exist; create it first");
  return std::optional<SaveTarget>(SaveTarget{path, false});
}

Saved save_picture(const client::Picture& picture, const SaveTarget& target) {
  fs::path file = target.folder ? target.path / picture_file_name(picture) : target.path;
  if (auto written = os::replace_file(file, picture.jpeg, os::FileMode::keep_or(0600)); !written)
    return {"could not save the picture to " + os::path_text(file) + ": " + written.error(), true};
  return {"full picture (" + image::pixel_size_text(picture.jpeg) + ", " + std::to_string(picture.jpeg.size()) +
              " bytes) saved to " + os::path_text(file),
          false};
}

std::string picture_line(const client::Picture& picture, const std::string& sent, std::size_t sent_bytes,
                         const std::string& original) {
  std::string line = "device " + picture.device + ", " + sent;
  line += original.empty() ? ", " + std::to_string(sent_bytes) + " bytes"
                           : " " + std::to_string(sent_bytes) + " bytes (scaled down from " + original + " " +
                                 std::to_string(picture.jpeg.size()) + " bytes)";
  if (std::string facts = client::facts_text(picture.facts); !facts.empty()) line += "; " + facts;
  return line;
}

std::string longest_line(const client::Picture& picture) {
  std::string size = image::pixel_size_text(picture.jpeg);
  return picture_line(picture, size, picture.jpeg.size(), size);
}

asio::awaitable<Result<Shown>> show(Backend& backend, const client::Picture& picture, image::FitLimits limits) {
  auto fitting = client::fit_picture(backend, picture.jpeg, limits);
  auto fitted = co_await std::move(fitting);
  if (!fitted && fitted.error().kind != image::FitRefusal::Unreadable)
    co_return fail("device " + picture.device + " gave a picture Glimmet does not size: " + fitted.error().text);
  if (!fitted)
    co_return Shown{image_item(base64(picture.jpeg)),
                    picture_line(picture, image::pixel_size_text(picture.jpeg), picture.jpeg.size(), ""),
                    picture.jpeg.size()};
  std::string original = fitted->resized ? size_text(fitted->original_width, fitted->original_height) : "";
  std::string line = picture_line(picture, size_text(fitted->width, fitted->height), fitted->jpeg.size(), original);
  std::size_t bytes = fitted->jpeg.size();
  co_return Shown{image_item(base64(fitted->jpeg)), std::move(line), bytes};
}

asio::awaitable<Json> picture_answer(Backend& backend, const client::Picture& picture, Sizing sizing,
                                     std::string lead, std::string notes, bool failed) {
  auto answer = [&](Json image, const std::string& line) {
    return tool_result(Json::array({std::move(image), text_item(lead + line + notes)}), failed);
  };
  image::FitLimits limits{sizing.max_side, 0};
  if (sizing.max_chars > 0) {
    // Everything but the picture's data, at its longest: the rest is the picture's.
    std::size_t others = sent_size(answer(image_item(""), longest_line(picture)));
    limits.max_bytes = bytes_within(sizing.max_chars > others ? sizing.max_chars - others : 0);
  }
  auto showing = show(backend, picture, limits);
  auto shown = co_await std::move(showing);
  if (!shown) co_return error_result(shown.error());
  co_return answer(std::move(shown->image), shown->line);
}

}  // namespace glimmet::mcp
