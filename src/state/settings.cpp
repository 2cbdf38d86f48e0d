#include "state/settings.h"

#include <map>
#include <mutex>

#include "base/os.h"
#include "base/text.h"
#include "base/strict_json.h"

namespace glimmet {
namespace jr = json_read;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

Result<Settings> settings_from_json(const Json& v) {
  if (auto ok = jr::expect_object(v); !ok) return fail(ok.error());
  Settings s;
  auto device = jr::optional_string(v, "device", jr::Null::Invalid);
  if (!device) return fail(device.error());
  auto width = jr::optional_u32(v, "width", jr::Null::Invalid);
  if (!width) return fail(width.error());
  auto height = jr::optional_u32(v, "height", jr::Null::Invalid);
  if (!height) return fail(height.error());
  auto focus = jr::optional_bool(v, "focusOnStart", jr::Null::Invalid);
  if (!focus) return fail(focus.error());
  auto minimised = jr::optional_bool(v, "startMinimised", jr::Null::Invalid);
  if (!minimised) return fail(minimised.error());
  auto warm = jr::optional_u32(v, "keepWarmSeconds", jr::Null::Invalid);
  if (!warm) return fail(warm.error());
  if (*device) s.device = **device;
  if (*width) s.width = **width;
  if (*height) s.height = **height;
  if (*focus) s.focusOnStart = **focus;
  if (*minimised) s.startMinimised = **minimised;
  if (*warm) s.keepWarmSeconds = **warm;
  return s;
}

Result<Source> source_from_json(const Json& v) {
  if (auto ok = jr::expect_object(v); !ok) return fail(ok.error());
  auto name = jr::required_string(v, "name");
  if (!name) return fail(name.error());
  auto url = jr::required_string(v, "url");
  if (!url) return fail(url.error());
  return Source{std::move(*name), std::move(*url)};
}

Result<Store> store_from_json(const Json& v) {
  if (auto ok = jr::expect_object(v); !ok) return fail(ok.error());
  Store s;
  if (auto it = v.find("screenRestoreToken"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid type: expected a string for `screenRestoreToken`");
    s.screenRestoreToken = it->get<std::string>();
  }
  if (auto it = v.find("sources"); it != v.end()) {
    if (!it->is_array()) return fail("invalid type: expected a sequence for `sources`");
    for (const Json& item : *it) {
      auto source = source_from_json(item);
      if (!source) return fail(source.error());
      s.sources.push_back(std::move(*source));
    }
  }
  return s;
}

Json to_json(const Settings& s) {
  return Json{{"device", s.device},
              {"width", s.width},
              {"height", s.height},
              {"focusOnStart", s.focusOnStart},
              {"startMinimised", s.startMinimised},
              {"keepWarmSeconds", s.keepWarmSeconds}};
}

Json to_json(const Source& s) { return Json{{"name", s.name}, {"url", s.url}}; }

Json to_json(const std::vector<Source>& sources) {
  Json list = Json::array();
  for (const auto& s : sources) list.push_back(to_json(s));
  return list;
}

std::string settings_file_text(const Settings& s) {
  OrderedJson j;
  j["device"] = s.device;
  j["width"] = s.width;
  j["height"] = s.height;
  j["focusOnStart"] = s.focusOnStart;
  j["startMinimised"] = s.startMinimised;
  j["keepWarmSeconds"] = s.keepWarmSeconds;
  return j.dump(2);
}

std::string store_file_text(const Store& s) {
  OrderedJson j;
  j["screenRestoreToken"] = s.screenRestoreToken ? OrderedJson(*s.screenRestoreToken) : OrderedJson(nullptr);
  OrderedJson list = OrderedJson::array();
  for (const auto& src : s.sources) {
    OrderedJson item;
    item["name"] = src.name;
    item["url"] = src.url;
    list.push_back(std::move(item));
  }
  j["sources"] = std::move(list);
  return j.dump(2);
}

namespace {

template <class T>
std::optional<T> parse_record(std::string_view text, Result<T> (*from_json)(const Json&)) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = jr::parse(text);
  if (!parsed) return std::nullopt;
  auto record = from_json(*parsed);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// One lock per file path, so that two writes of one file never overlap.
std::mutex& write_lock_for(const std::filesystem::path& path) {
  static std::mutex table_lock;
  static std::map<std::string, std::mutex> locks;
  std::lock_guard lock(table_lock);
  return locks[os::path_text(path.lexically_normal())];
}

}  // namespace

std::optional<Settings> parse_settings_text(std::string_view text) {
  return parse_record<Settings>(text, settings_from_json);
}
std::optional<Store> parse_store_text(std::string_view text) {
  return parse_record<Store>(text, store_from_json);
}

std::filesystem::path config_dir() {
  std::filesystem::path base;
  if (auto xdg = os::env_path("XDG_CONFIG_HOME")) {
    base = *xdg;
  } else if (auto home = os::env_path("HOME")) {
    base = *home / ".config";
  } else if (auto profile = os::env_path("USERPROFILE")) {
    base = *profile / ".config";
  } else {
    base = ".";
  }
  return base / "glimmet";
}

std::filesystem::path settings_path() { return config_dir() / "settings.json"; }
std::filesystem::path state_path() { return config_dir() / "state.json"; }

Settings load_settings() {
  auto text = os::read_regular_file(settings_path(), MAX_FILE_BYTES);
  if (!text) return {};
  return parse_settings_text(*text).value_or(Settings{});
}

Store load_store() {
  auto text = os::read_regular_file(state_path(), MAX_FILE_BYTES);
  if (!text) return {};
  return parse_store_text(*text).value_or(Store{});
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view text, os::FileMode mode) {
  std::error_code ec;
  auto dir = path.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(os::error_text(ec));
  }
  std::lock_guard serialise(write_lock_for(path));
  if (auto replaced = os::replace_file(path, text, mode); !replaced)
    return fail("write " + os::path_text(path) + ": " + replaced.error());
  return {};
}

Status write_settings(const Settings& s) {
  return write_file_atomically(settings_path(), settings_file_text(s), os::FileMode::keep_or(0666));
}
// state.json may hold camera passwords: private to the user, whatever the
// file had before.
Status write_store(const Store& s) {
  return write_file_atomically(state_path(), store_file_text(s), os::FileMode::always(0600));
}

void remove_stale_write_files() {
  for (const auto& path : {settings_path(), state_path()}) os::remove_stale_replace_files(path);
}

}  // namespace glimmet
