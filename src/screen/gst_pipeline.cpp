/*
 * Loads GStreamer on demand with dlopen, after GLib, and wraps a gst-launch pipeline for two uses:
 * taking the newest frame from a sink named "sink" as packed RGB, and running a recording for a
 * set time before ending it with end-of-stream. load_gstreamer resolves the entry points once and
 * runs gst_init_check, has_element and require_elements check that plugins are installed, and
 * Pipeline::launch parses the description. play starts the pipeline, and latest_still and
 * run_then_finish watch its bus through pop_error. The methods reach GStreamer through gst(),
 * which relies on launch having loaded it, and the destructor stops the pipeline before freeing
 * it.
 */
#include "screen/glib_library.h"  // before any GLib header
#include "screen/gst_pipeline.h"

#include <dlfcn.h>

// Plain casts (set by glib_library.h): the checked ones would call
// libgstreamer's type functions directly.
#include <gst/gst.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace glimmet::screen {
namespace {

// The GStreamer entry points used here, resolved once, after GLib (see
// glib_library.h): libgstreamer needs it, and its functions come from there.
struct GstLibrary {
  decltype(&::gst_init_check) init_check;
  decltype(&::gst_parse_launch) parse_launch;
  decltype(&::gst_element_set_state) set_state;
  decltype(&::gst_element_get_state) get_state;
  decltype(&::gst_bin_get_by_name) bin_get_by_name;
  decltype(&::gst_object_unref) object_unref;
  decltype(&::gst_element_get_bus) get_bus;
  decltype(&::gst_bus_timed_pop_filtered) bus_pop;
  decltype(&::gst_message_parse_error) parse_error;
  decltype(&::gst_mini_object_unref) mini_object_unref;
  decltype(&::gst_element_send_event) send_event;
  decltype(&::gst_event_new_eos) new_eos;
  decltype(&::gst_sample_get_buffer) sample_buffer;
  decltype(&::gst_sample_get_caps) sample_caps;
  decltype(&::gst_caps_get_structure) caps_structure;
  decltype(&::gst_structure_get_int) structure_int;
  decltype(&::gst_structure_get_string) structure_string;
  decltype(&::gst_buffer_map) buffer_map;
  decltype(&::gst_buffer_unmap) buffer_unmap;
  decltype(&::gst_element_factory_find) factory_find;
};

template <class F>
bool resolve(void* handle, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(handle, name));
  return into != nullptr;
}

// Every step runs once under call_once; failure keeps the text of the first failing step and is
// returned to every later caller, so a failed gst_init_check is never retried.
Result<const GstLibrary*> load_gstreamer() {
  static std::once_flag once;
  static GstLibrary gst;
  static std::string failure;
  std::call_once(once, [] {
    if (auto loaded = load_glib(); !loaded) {
      failure = loaded.error();
      return;
    }
    void* handle = ::dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      failure = "GStreamer could not be loaded (install libgstreamer1.0-0 and gstreamer1.0-plugins-base)";
      return;
    }
    bool ok = resolve(handle, "gst_init_check", gst.init_check) && resolve(handle, "gst_parse_launch", gst.parse_launch) &&
              resolve(handle, "gst_element_set_state", gst.set_state) &&
              resolve(handle, "gst_element_get_state", gst.get_state) &&
              resolve(handle, "gst_bin_get_by_name", gst.bin_get_by_name) &&
              resolve(handle, "gst_object_unref", gst.object_unref) && resolve(handle, "gst_element_get_bus", gst.get_bus) &&
              resolve(handle, "gst_bus_timed_pop_filtered", gst.bus_pop) &&
              resolve(handle, "gst_message_parse_error", gst.parse_error) &&
              resolve(handle, "gst_mini_object_unref", gst.mini_object_unref) &&
              resolve(handle, "gst_element_send_event", gst.send_event) &&
              resolve(handle, "gst_event_new_eos", gst.new_eos) &&
              resolve(handle, "gst_sample_get_buffer", gst.sample_buffer) &&
              resolve(handle, "gst_sample_get_caps", gst.sample_caps) &&
              resolve(handle, "gst_caps_get_structure", gst.caps_structure) &&
              resolve(handle, "gst_structure_get_int", gst.structure_int) &&
              resolve(handle, "gst_structure_get_string", gst.structure_string) &&
              resolve(handle, "gst_buffer_map", gst.buffer_map) && resolve(handle, "gst_buffer_unmap", gst.buffer_unmap) &&
              resolve(handle, "gst_element_factory_find", gst.factory_find);
    if (!ok) {
      failure = "the installed GStreamer lacks functions screen capture needs (GStreamer 1.x expected)";
      return;
    }
    // gst_init_check with null argc and argv initialises GStreamer without parsing command-line
    // options, and it reports failure through a GError instead of ending the process.
    GError* error = nullptr;
    if (!gst.init_check(nullptr, nullptr, &error)) {
      failure = std::string("GStreamer did not start: ") + (error ? error->message : "no reason given");
      // Freed through glib(), which the successful load_glib call above has filled.
      if (error) glib().error_free(error);
    }
  });
  if (!failure.empty()) return fail(failure);
  return &gst;
}

// Dereferences without a check; callers must have seen load_gstreamer succeed, as Pipeline::launch
// does before any Pipeline exists.
const GstLibrary& gst() { return **load_gstreamer(); }  // only after a successful load

// Byte positions of red, green and blue in one pixel of a packed format.
struct Layout {
  // bytes is the size of one pixel (3 or 4); r, g and b are byte offsets within that pixel.
  int bytes, r, g, b;
};

// Maps a GStreamer format name to its byte order in memory. Padding and alpha bytes are skipped
// alike, so RGBx and RGBA share one layout; ARGB keeps alpha at byte 0, so red, green and blue sit
// at 1, 2 and 3. Any other format gives nullopt.
std::optional<Layout> layout_of(std::string_view format) {
  if (format == "RGB") return Layout{3, 0, 1, 2};
  if (format == "BGR") return Layout{3, 2, 1, 0};
  if (format == "RGBx" || format == "RGBA") return Layout{4, 0, 1, 2};
  if (format == "BGRx" || format == "BGRA") return Layout{4, 2, 1, 0};
  if (format == "xRGB" || format == "ARGB") return Layout{4, 1, 2, 3};
  if (format == "xBGR" || format == "ABGR") return Layout{4, 3, 2, 1};
  return std::nullopt;
}

// Copies a sample into tightly packed RGB: width, height and format come from the first caps
// structure, then each row is walked at the buffer's stride, taking three bytes per pixel by the
// layout. Once mapping succeeds, the buffer is unmapped on every path, which is why the result is
// built in `out` instead of being returned early.
Result<RgbImage> sample_to_rgb(const GstLibrary& g, GstSample* sample) {
  GstCaps* caps = g.sample_caps(sample);
  GstBuffer* buffer = g.sample_buffer(sample);
  if (!caps || !buffer) return fail("the screen stream sent a frame without a description");
  const GstStructure* s = g.caps_structure(caps, 0);
  int width = 0, height = 0;
  const char* format = g.structure_string(s, "format");
  if (!g.structure_int(s, "width", &width) || !g.structure_int(s, "height", &height) || !format || width <= 0 ||
      height <= 0)
    return fail("the screen stream sent a frame without a size or format");
  auto layout = layout_of(format);
  if (!layout) return fail(std::string("the screen stream sent frames in ") + format + ", which is not read here");
  GstMapInfo map{};
  if (!g.buffer_map(buffer, &map, GST_MAP_READ)) return fail("could not read a frame of the screen stream");
  // Rows are packed, each padded to the same stride.
  std::size_t row_bytes = std::size_t(width) * layout->bytes;
  // Example: a 1366-wide BGRx frame has 5464 bytes of pixels per row; a 768-row buffer of
  // 4,227,072 bytes gives a stride of 5504, so 40 padding bytes are skipped at the end of each
  // row.
  std::size_t stride = map.size / std::size_t(height);
  // Starts as the too-small failure and is replaced only when a row of pixels fits within the
  // stride.
  Result<RgbImage> out = fail("the screen stream sent a frame smaller than its size says");
  if (stride >= row_bytes) {
    // Three bytes per pixel with no padding: 1366 × 768 gives 3,147,264 bytes.
    RgbImage image{std::string(std::size_t(width) * height * 3, '\0'), std::uint32_t(width), std::uint32_t(height)};
    auto* dst = reinterpret_cast<std::uint8_t*>(image.rgb.data());
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* p = map.data + std::size_t(y) * stride;
      for (int x = 0; x < width; ++x, p += layout->bytes, dst += 3) {
        dst[0] = p[layout->r];
        dst[1] = p[layout->g];
        dst[2] = p[layout->b];
      }
    }
    out = std::move(image);
  }
  g.buffer_unmap(buffer, &map);
  return out;
}

}  // namespace

// Looks up the factory of that name in the registry; the lookup returns a reference, which is
// released at once because only its existence matters. Also false when GStreamer does not load.
bool has_element(const std::string& element) {
  auto loaded = load_gstreamer();
  if (!loaded) return false;
  GstElementFactory* factory = (*loaded)->factory_find(element.c_str());
  if (!factory) return false;
  (*loaded)->object_unref(factory);
  return true;
}

// Succeeds when every element exists; otherwise names each missing one, separated by commas, for
// example "GStreamer lacks pipewiresrc, fakesink (install ...)". A load failure is returned as it
// is, without listing elements.
Status require_elements(const std::vector<std::string>& elements, const std::string& packages) {
  auto loaded = load_gstreamer();
  if (!loaded) return fail(loaded.error());
  std::string missing;
  for (const auto& element : elements)
    if (!has_element(element)) missing += (missing.empty() ? "" : ", ") + element;
  if (missing.empty()) return {};
  return fail("GStreamer lacks " + missing + " (install " + packages + ")");
}

// gst_parse_launch can return a partly built pipeline together with an error, so an error frees
// both; a null pipeline with no error is failed separately.
Result<std::unique_ptr<Pipeline>> Pipeline::launch(const std::string& description) {
  auto loaded = load_gstreamer();
  if (!loaded) return fail(loaded.error());
  GError* error = nullptr;
  GstElement* pipeline = (*loaded)->parse_launch(description.c_str(), &error);
  if (error) {
    std::string text = error->message;
    glib().error_free(error);
    if (pipeline) (*loaded)->object_unref(pipeline);
    return fail("could not build the capture pipeline: " + text);
  }
  if (!pipeline) return fail("could not build the capture pipeline");
  return std::unique_ptr<Pipeline>(new Pipeline(pipeline));
}

// Going to the NULL state first stops streaming and releases the elements' resources before the
// last reference is dropped.
Pipeline::~Pipeline() {
  const auto& g = gst();
  g.set_state(GST_ELEMENT(pipeline_), GST_STATE_NULL);
  g.object_unref(pipeline_);
}

// Waits on the pipeline's bus for an error message, and also for end-of-stream only when the
// caller passes `ended`, so callers that do not ask about EOS never consume it. The wait becomes
// nanoseconds (10 ms is 10,000,000), and a wait of 0 polls once without blocking. The bus
// reference is released right away, and the message after its text is copied.
std::string Pipeline::pop_error(std::chrono::milliseconds wait, bool* ended) {
  const auto& g = gst();
  GstBus* bus = g.get_bus(GST_ELEMENT(pipeline_));
  auto types = GstMessageType(GST_MESSAGE_ERROR | (ended ? GST_MESSAGE_EOS : 0));
  GstMessage* message = g.bus_pop(bus, GstClockTime(wait.count()) * GST_MSECOND, types);
  g.object_unref(bus);
  if (!message) return "";
  std::string text;
  // EOS can only be popped when `ended` is non-null, because the filter above adds EOS only then,
  // so this write always has a target.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    *ended = true;
  } else {
    GError* error = nullptr;
    gchar* debug = nullptr;
    g.parse_error(message, &error, &debug);
    text = error && error->message ? error->message : "an unnamed error";
    if (error) glib().error_free(error);
    // g_free accepts null, so debug is freed whether or not parse_error set it.
    glib().free(debug);
  }
  g.mini_object_unref(GST_MINI_OBJECT_CAST(message));
  return text;
}

// On failure the reason is taken from the bus with a zero wait, and "no reason given" is used when
// no error has been posted yet. A start that completes asynchronously returns success here, and
// any later error appears in latest_still or run_then_finish.
Status Pipeline::play() {
  const auto& g = gst();
  if (g.set_state(GST_ELEMENT(pipeline_), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string text = pop_error(std::chrono::milliseconds(0));
    return fail("the capture pipeline did not start: " + (text.empty() ? std::string("no reason given") : text));
  }
  return {};
}

Result<RgbImage> Pipeline::latest_still(std::chrono::milliseconds wait) {
  const auto& g = gst();
  // The sink is looked up by name on each call, and the reference returned is released at the end.
  GstElement* sink = g.bin_get_by_name(GST_BIN(pipeline_), "sink");
  if (!sink) return fail("the capture pipeline has no sink");
  auto deadline = std::chrono::steady_clock::now() + wait;
  // Whole seconds are truncated: a 1500 ms wait reads as 1 s.
  Result<RgbImage> result = fail("the screen stream sent no frame within " + std::to_string(wait.count() / 1000) +
                                 " s; check that the shared screen is still there");
  // Polls the sink's last sample and, between polls, waits up to 10 ms on the bus for an error or
  // end-of-stream, so the loop both paces itself and notices a failed stream. The deadline is
  // checked last, so even a zero wait makes one full pass.
  for (;;) {
    GstSample* sample = nullptr;
    // Possible only because the sink was built with enable-last-sample; the sample comes back as a
    // new reference and is unreferenced after conversion.
    glib().object_get(sink, "last-sample", &sample, nullptr);
    if (sample) {
      result = sample_to_rgb(g, sample);
      g.mini_object_unref(GST_MINI_OBJECT_CAST(sample));
      break;
    }
    bool ended = false;
    std::string error = pop_error(std::chrono::milliseconds(10), &ended);
    if (!error.empty()) {
      result = fail("the screen stream failed: " + error);
      break;
    }
    if (ended) {
      result = fail("the screen stream ended before a frame came");
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  g.object_unref(sink);
  return result;
}

Status Pipeline::run_then_finish(std::chrono::milliseconds length, std::chrono::milliseconds drain) {
  const auto& g = gst();
  // Errors while recording end it at once; the bus wait is the clock.
  auto stop_at = std::chrono::steady_clock::now() + length;
  for (auto now = std::chrono::steady_clock::now(); now < stop_at; now = std::chrono::steady_clock::now()) {
    bool ended = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop_at - now);
    // duration_cast truncates, so a remainder of 0.4 ms becomes 0; clamping it to 1 ms keeps the
    // bus wait blocking instead of looping busily until stop_at.
    std::string error = pop_error(std::max(left, std::chrono::milliseconds(1)), &ended);
    if (!error.empty()) return fail("the recording failed: " + error);
    if (ended) return fail("the screen stream ended during the recording");
  }
  // EOS sent to the pipeline flows downstream so each element finishes its output; the bus then
  // posts EOS once every sink has received it, which is what pop_error waits for within `drain`.
  g.send_event(GST_ELEMENT(pipeline_), g.new_eos());
  bool ended = false;
  std::string error = pop_error(drain, &ended);
  if (!error.empty()) return fail("the recording failed while finishing: " + error);
  // An error seen before EOS takes precedence; neither within `drain` means finishing timed out.
  if (!ended)
    return fail("the recording did not finish within " + std::to_string(drain.count() / 1000) +
                " s of its end; the machine may be too busy to encode the screen");
  return {};
}

}  // namespace glimmet::screen
