#include "api/watch.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <cstdio>

#include "client/frame_facts.h"
#include "image/jpeg_fit.h"

namespace glimmet::api {
namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A source that answers at once (a phone's latest frame, a camera on this
// machine) is still asked no more often than this.
constexpr auto LEAST_INTERVAL = 50ms;
// How long the picture must stay the same to count as still.
constexpr auto STILL_FOR = 1s;
// A webcam watched keeps streaming between its frames, and this long after.
constexpr std::uint32_t WATCH_KEEP_WARM_SECONDS = 2;

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The compared part of a thumbnail: the region scaled to it, or all of it.
struct Area {
  std::uint32_t x0, y0, x1, y1;
};

Result<Area> area_of(const image::GreyThumbnail& t, const std::optional<std::array<std::uint32_t, 4>>& region) {
  if (!region) return Area{0, 0, t.width, t.height};
  auto [x, y, w, h] = *region;
  if (w == 0 || h == 0 || std::uint64_t(x) + w > t.original_width || std::uint64_t(y) + h > t.original_height)
    return fail("the region " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                std::to_string(h) + " does not lie within the " + std::to_string(t.original_width) + "x" +
                std::to_string(t.original_height) + " picture");
  auto scale = [](std::uint64_t v, std::uint32_t from, std::uint32_t to) {
    return static_cast<std::uint32_t>(v * to / from);
  };
  Area a{scale(x, t.original_width, t.width), scale(y, t.original_height, t.height),
         scale(std::uint64_t(x) + w, t.original_width, t.width), scale(std::uint64_t(y) + h, t.original_height, t.height)};
  // At least one thumbnail pixel, however small the region.
  a.x1 = std::min(t.width, std::max(a.x1, a.x0 + 1));
  a.y1 = std::min(t.height, std::max(a.y1, a.y0 + 1));
  return a;
}

// Mean absolute difference over the area; the largest difference when the
// pictures are not the same size.
double difference(const image::GreyThumbnail& a, const image::GreyThumbnail& b, const Area& area) {
  if (a.width != b.width || a.height != b.height) return 255;
  std::uint64_t sum = 0;
  for (std::uint32_t y = area.y0; y < area.y1; ++y)
    for (std::uint32_t x = area.x0; x < area.x1; ++x) {
      int d = int(a.pixels[std::size_t(y) * a.width + x]) - int(b.pixels[std::size_t(y) * b.width + x]);
      sum += static_cast<std::uint64_t>(std::abs(d));
    }
  return double(sum) / (double(area.x1 - area.x0) * (area.y1 - area.y0));
}

// Thumbnails decode: on the runtime's CPU pool, never on the connection's thread.
boost::asio::awaitable<Result<image::GreyThumbnail>> thumbnail_of(App& app, std::string_view jpeg) {
  auto job = [jpeg = std::string(jpeg)] { return image::grey_thumbnail(jpeg); };
  auto making = run_blocking(app.runtime->cpu(), std::move(job));
  auto made = co_await std::move(making);
  if (!made) co_return fail(made.error());
  co_return std::move(*made);
}

}  // namespace

Result<WatchAsk> watch_from_json(const json_read::Json& body) {
  if (auto object = json_read::expect_object(body); !object) return fail(object.error());
  WatchAsk ask;
  auto device = json_read::optional_string(body, "device");
  if (!device) return fail(device.error());
  ask.device = *device;
  auto until = json_read::optional_string(body, "until");
  if (!until) return fail(until.error());
  if (*until && **until != "change" && **until != "still") return fail("`until` is change or still");
  ask.until_still = *until && **until == "still";
  if (body.contains("timeout") && !body["timeout"].is_null()) {
    const auto& t = body["timeout"];
    if (!t.is_number() || t.get<double>() < 0.1 || t.get<double>() > 600)
      return fail("`timeout` is a number of seconds from 0.1 to 600");
    ask.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(t.get<double>() * 1000));
  }
  if (body.contains("threshold") && !body["threshold"].is_null()) {
    const auto& t = body["threshold"];
    if (!t.is_number() || t.get<double>() < 0 || t.get<double>() > 255)
      return fail("`threshold` is a number from 0 to 255");
    ask.threshold = t.get<double>();
  }
  if (body.contains("region") && !body["region"].is_null()) {
    const auto& r = body["region"];
    if (!r.is_array() || r.size() != 4) return fail("`region` is [x, y, width, height] in pixels");
    std::array<std::uint32_t, 4> values{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!r[i].is_number_unsigned() || r[i].get<std::uint64_t>() > 0xFFFFFFFFu)
        return fail("`region` is [x, y, width, height] in pixels");
      values[i] = static_cast<std::uint32_t>(r[i].get<std::uint64_t>());
    }
    ask.region = values;
  }
  return ask;
}

boost::asio::awaitable<Answer<Response>> watch(AppHandle app, WatchAsk ask) {
  auto resolving = resolve_device(app, ask.device);
  auto device = co_await std::move(resolving);
  if (!device) co_return std::unexpected(device.error());
  Ask frame_ask;
  frame_ask.device = *device;
  frame_ask.keep_warm = WATCH_KEEP_WARM_SECONDS;

  auto started = clock::now();
  auto deadline = started + ask.timeout;
  auto first_task = frame(app, frame_ask);
  auto first = co_await std::move(first_task);
  if (!first) co_return std::unexpected(first.error());
  auto first_thumbnail = thumbnail_of(*app, first->payload());
  auto base = co_await std::move(first_thumbnail);
  if (!base) co_return std::unexpected(ApiError{502, "the device's picture could not be read: " + base.error()});
  auto area = area_of(*base, ask.region);
  if (!area) co_return std::unexpected(ApiError{400, area.error()});

  image::GreyThumbnail previous = *base;
  std::string last_taken(first->header(client::CAPTURED_AT_HEADER).value_or(""));
  auto last_change = clock::now();
  auto last_request = started;
  int frames = 1;
  double largest = 0;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (clock::now() < deadline) {
    auto next_allowed = last_request + LEAST_INTERVAL;
    if (clock::now() < next_allowed) {
      timer.expires_at(next_allowed);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    last_request = clock::now();
    auto task = frame(app, frame_ask);
    auto next = co_await std::move(task);
    if (!next) co_return std::unexpected(next.error());
    // The same frame again (a phone that has sent nothing new): not a new look.
    std::string taken(next->header(client::CAPTURED_AT_HEADER).value_or(""));
    if (!taken.empty() && taken == last_taken) continue;
    last_taken = taken;
    ++frames;
    auto next_thumbnail = thumbnail_of(*app, next->payload());
    auto thumb = co_await std::move(next_thumbnail);
    if (!thumb) continue;  // a broken frame proves nothing either way
    double against_first = difference(*base, *thumb, *area);
    double against_previous = difference(previous, *thumb, *area);
    previous = std::move(*thumb);
    auto now = clock::now();
    double measured = ask.until_still ? against_previous : against_first;
    largest = std::max(largest, measured);
    bool done = false;
    if (!ask.until_still) {
      done = against_first > ask.threshold;
    } else if (against_previous > ask.threshold) {
      last_change = now;
    } else {
      done = now - last_change >= STILL_FOR;
    }
    if (done) {
      Response answer = std::move(*next);
      answer.set_header("X-Glimmet-Watch-Difference", one_decimal(measured));
      answer.set_header("X-Glimmet-Watch-Waited-Ms",
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count()));
      answer.set_header("X-Glimmet-Watch-Frames", std::to_string(frames));
      co_return answer;
    }
  }
  double seconds = std::chrono::duration<double>(ask.timeout).count();
  std::string what = ask.until_still ? "did not stay still for a second" : "did not change";
  co_return std::unexpected(ApiError{504, "the picture of " + *device + " " + what + " within " + one_decimal(seconds) +
                                              " s (" + std::to_string(frames) + " frames, largest difference " +
                                              one_decimal(largest) + ", threshold " + one_decimal(ask.threshold) + ")"});
}

}  // namespace glimmet::api
