#include "state/registry.h"

#include <algorithm>
#include <mutex>

#include "base/camera_url.h"
#include "base/redact.h"
#include "base/text.h"

namespace glimmet {
namespace {

bool valid_source_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool camera_scheme(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("rtsp://");
}

void erase_named(std::vector<Source>& sources, std::string_view name, std::size_t* removed = nullptr) {
  auto before = sources.size();
  std::erase_if(sources, [&](const Source& s) { return s.name == name; });
  if (removed) *removed = before - sources.size();
}

}  // namespace

Status save_store(App& app) {
  // Held across the write on purpose: it orders saves, not the store itself,
  // whose lock is taken only to copy.
  static std::mutex save_order;
  std::lock_guard order(save_order);
  return write_store(app.store.copy());
}

Status save_settings(App& app) {
  static std::mutex save_order;
  std::lock_guard order(save_order);
  return write_settings(app.settings.copy());
}

Result<std::vector<Source>> add_source(App& app, std::string_view raw_name, std::string_view raw_url) {
  std::string name = trim_unicode(raw_name);
  if (!valid_source_name(name))
    return fail("a source name must be letters, numbers, - or _ (it becomes device net:<name>)");
  std::string url = trim_unicode(raw_url);
  if (auto refusal = url_control_refusal(url)) return fail(*refusal);
  url = encode_spaces(url);
  if (!camera_scheme(url))
    return fail("'" + redact_password(url) + "' is not a camera URL — expected http://, https:// or rtsp://");
  auto sources = app.store.with([&](Store& store) {
    erase_named(store.sources, name);
    store.sources.push_back(Source{name, url});
    return store.sources;
  });
  if (auto saved = save_store(app); !saved) return fail(saved.error());
  return sources;
}

std::vector<Source> list_sources(App& app) {
  return app.store.with([](const Store& store) { return store.sources; });
}

std::expected<std::vector<Source>, RemoveError> remove_source(App& app, const std::string& name) {
  std::size_t removed = 0;
  auto sources = app.store.with([&](Store& store) {
    erase_named(store.sources, name, &removed);
    return store.sources;
  });
  if (removed == 0) return std::unexpected(RemoveError{RemoveFault::NotFound, "no source named '" + name + "'"});
  if (auto saved = save_store(app); !saved)
    return std::unexpected(RemoveError{RemoveFault::SaveFailed, saved.error()});
  return sources;
}

}  // namespace glimmet
