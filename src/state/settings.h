#pragma once
// The two persisted records, settings.json (`Settings`) and state.json (`Store`),
// their JSON form, the directory they live in, and how they are read and written.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os.h"
#include "base/result.h"

namespace glimmet {

struct Settings {
  std::string device;           // preferred device id; empty: none
  std::uint32_t width = 1920;   // capture size asked of a camera when a request names none
  std::uint32_t height = 1080;
  bool focusOnStart = false;
  bool startMinimised = false;
  // How long a webcam keeps streaming after a frame, so that the next one is
  // ready at once; 0: opened and closed for every frame.
  std::uint32_t keepWarmSeconds = 0;
  bool operator==(const Settings&) const = default;
};

struct Source {
  std::string name;
  std::string url;
  bool operator==(const Source&) const = default;
};

struct Store {
  std::optional<std::string> screenRestoreToken;
  std::vector<Source> sources;  // registration order; names unique
  bool operator==(const Store&) const = default;
};

// Reading rules: unknown members ignored, missing members defaulted one by one;
// a repeated member, a wrong type, or a Source without name or url fails the
// whole record with the reader's description.
Result<Settings> settings_from_json(const nlohmann::json& value);
Result<Store> store_from_json(const nlohmann::json& value);
Result<Source> source_from_json(const nlohmann::json& value);

// Compact JSON objects for HTTP answers (member order carries no meaning there).
nlohmann::json to_json(const Settings& s);
nlohmann::json to_json(const Source& s);
nlohmann::json to_json(const std::vector<Source>& sources);

// The stored files' text: members in table order, two-space indentation,
// "[]" for an empty list, no byte-order mark, no line break at the end.
std::string settings_file_text(const Settings& s);
std::string store_file_text(const Store& s);

// Parses a stored file's text by the reading rules; nothing when it is invalid.
std::optional<Settings> parse_settings_text(std::string_view text);
std::optional<Store> parse_store_text(std::string_view text);

// XDG_CONFIG_HOME, else HOME/.config, else USERPROFILE/.config, else ".";
// then "glimmet". Recomputed from the environment on every call.
std::filesystem::path config_dir();
std::filesystem::path settings_path();
std::filesystem::path state_path();

// Either file larger than this counts as unreadable.
inline constexpr std::size_t MAX_FILE_BYTES = 1024 * 1024;

// Never fail: a missing, unreadable, oversized or invalid file yields the
// defaults, silently, and so does anything but a regular file (a FIFO or a
// device is never waited on).
Settings load_settings();
Store load_store();

// Write the whole file: the directory chain is created first (its failure is the
// OS error text), then the text goes to a temporary file in the same directory
// that is renamed over the old one ("write {}: {}" on failure). Writes of one
// path never overlap. A symbolic link is written through (the link stays and
// its target is replaced); an existing file keeps its owner. settings.json
// keeps its mode (a new one gets the user's umask); state.json, which may hold
// camera passwords, always ends private to the user (0600).
Status write_settings(const Settings& s);
Status write_store(const Store& s);

// Writes `text` to `path` atomically and serialised per path, ending with the
// permission bits `mode` gives; the error wording is that of write_settings.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text, os::FileMode mode);

// Removes the temporary files that a write interrupted by a crash left beside
// settings.json and state.json (those of processes still running are kept).
// Called once at start.
void remove_stale_write_files();

}  // namespace glimmet
