// look_all: one picture of every device in one answer, the answer's budget
// shared among them.
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "mcp/tools/picture_answer.h"
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

Json describe(const ToolOptions& options) {
  Json look_all_schema = {{"type", "object"}, {"properties", sizing_properties()}};
  if (options.save_pictures) look_all_schema["properties"]["save_to"] = save_to_property(true);
  return tool("look_all", "Look at every device",
    "See everything at once: one picture from every device (webcams, network cameras, phones, the screen), "
    "each after a line naming the device and when the picture was taken. A device that fails is reported "
    "in the text, not as an error. Use this first to find which camera shows what. The pictures share one "
    "answer: the text says which were made smaller to fit." + picture_limits(options, true),
    look_all_schema, annotations("Look at every device", Effect::ReadOnly, true, true));
}

asio::awaitable<Result<Json>> run(Backend& backend, const Json& args, const ToolOptions& options, client::FocusListener) {
  auto sized = sizing(args);
  if (!sized) co_return fail(sized.error());
  auto target = save_target(args, options, true);
  if (!target) co_return fail(target.error());
  auto looking = client::look_all(backend);
  auto seen = co_await std::move(looking);
  if (!seen) co_return error_result(seen.error().message);
  if (seen->empty())
    co_return tool_result(Json::array({text_item("No devices: no webcam is plugged in and no network camera is registered.")}));

  // One entry per device: a failure's line, or its picture and what was done with it.
  struct Entry {
    std::string failure;
    std::optional<client::Picture> picture;
    std::string notes;
    std::optional<Shown> shown;
    bool shrunk = false;
  };
  std::vector<Entry> entries;
  bool save_failed = false;
  for (auto& one : *seen) {
    Entry entry;
    if (!one.frame) {
      entry.failure = "device " + one.device + " (" + one.kind + "): no picture: " + one.frame.error().message;
    } else {
      entry.picture = client::Picture{one.device, std::move(one.frame->jpeg), "", std::move(one.frame->facts)};
      if (*target) {
        Saved saved = save_picture(*entry.picture, **target);
        entry.notes = "; " + saved.sentence;
        save_failed = save_failed || saved.failed;
      }
    }
    entries.push_back(std::move(entry));
  }

  std::size_t pictures = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.picture.has_value(); });
  auto summary = [&](const std::vector<std::string>& shrunk) {
    std::string text = std::to_string(pictures) + " of " + std::to_string(entries.size()) +
                       " devices gave a picture; each picture follows the line that names it.";
    if (!shrunk.empty()) {
      text += " The pictures share one answer of at most " + std::to_string(sized->max_chars) +
              " characters (max_bytes), so ";
      for (std::size_t i = 0; i < shrunk.size(); ++i)
        text += (i == 0 ? "" : i + 1 == shrunk.size() ? " and " : ", ") + shrunk[i];
      text += " were made smaller than max_side alone makes them; look or snap one device, or raise max_bytes, "
              "for more detail.";
    }
    return text;
  };
  // The answer from the entries as they stand; `longest`: with every line
  // and the summary at their longest and no picture data, to learn what all
  // but the pictures cost.
  auto answer = [&](bool longest) {
    std::vector<std::string> shrunk;
    for (const Entry& e : entries)
      if (e.picture && (longest || e.shrunk)) shrunk.push_back(e.picture->device);
    Json content = Json::array({text_item(summary(shrunk))});
    for (const Entry& e : entries) {
      if (!e.picture) {
        content.push_back(text_item(e.failure));
        continue;
      }
      content.push_back(text_item((longest ? longest_line(*e.picture) : e.shown->line) + e.notes));
      content.push_back(longest ? image_item("") : e.shown->image);
    }
    return tool_result(std::move(content), save_failed);
  };

  // A picture Glimmet refuses to size becomes its device's failure line.
  for (Entry& e : entries) {
    if (!e.picture) continue;
    auto showing = show(backend, *e.picture, image::FitLimits{sized->max_side, 0});
    auto shown = co_await std::move(showing);
    if (shown) {
      e.shown = std::move(*shown);
    } else {
      e.failure = shown.error();
      e.picture.reset();
    }
  }
  if (sized->max_chars > 0) {
    std::size_t others = sent_size(answer(true));
    std::size_t budget = sized->max_chars > others ? sized->max_chars - others : 0;
    std::vector<std::size_t> sizes;
    for (const Entry& e : entries)
      if (e.picture) sizes.push_back(base64_size(e.shown->bytes));
    if (std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}) > budget) {
      auto allotted = share_budget(sizes, budget);
      std::size_t i = 0;
      for (Entry& e : entries) {
        if (!e.picture) continue;
        if (allotted[i] < sizes[i]) {
          // Sized again from the frame itself, not from its smaller copy.
          auto showing = show(backend, *e.picture, image::FitLimits{sized->max_side, bytes_within(allotted[i])});
          if (auto shown = co_await std::move(showing)) {
            e.shown = std::move(*shown);
            e.shrunk = true;
          }
        }
        ++i;
      }
    }
  }
  co_return answer(false);
}

}  // namespace

const ToolEntry LOOK_ALL_TOOL{"look_all", describe, run};

}  // namespace glimmet::mcp
