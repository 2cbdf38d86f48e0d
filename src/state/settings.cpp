#include "state/settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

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
  if (*device) s.device = **device;
  if (*width) s.width = **width;
  if (*height) s.height = **height;
  if (*focus) s.focusOnStart = **focus;
  if (*minimised) s.startMinimised = **minimised;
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
              {"startMinimised", s.startMinimised}};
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

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// One lock per file path, so that two writes of one file never overlap.
std::mutex& write_lock_for(const std::filesystem::path& path) {
  static std::mutex table_lock;
  static std::map<std::string, std::mutex> locks;
  std::lock_guard lock(table_lock);
  return locks[path.lexically_normal().string()];
}

std::string os_text(int err) { return std::strerror(err); }

}  // namespace

std::optional<Settings> parse_settings_text(std::string_view text) {
  return parse_record<Settings>(text, settings_from_json);
}
std::optional<Store> parse_store_text(std::string_view text) {
  return parse_record<Store>(text, store_from_json);
}

std::filesystem::path config_dir() {
  std::filesystem::path base;
  if (auto xdg = env("XDG_CONFIG_HOME")) {
    base = *xdg;
  } else if (auto home = env("HOME")) {
    base = std::filesystem::path(*home) / ".config";
  } else if (auto profile = env("USERPROFILE")) {
    base = std::filesystem::path(*profile) / ".config";
  } else {
    base = ".";
  }
  return base / "glimmet";
}

std::filesystem::path settings_path() { return config_dir() / "settings.json"; }
std::filesystem::path state_path() { return config_dir() / "state.json"; }

Settings load_settings() {
  auto text = read_whole_file(settings_path());
  if (!text) return {};
  return parse_settings_text(*text).value_or(Settings{});
}

Store load_store() {
  auto text = read_whole_file(state_path());
  if (!text) return {};
  return parse_store_text(*text).value_or(Store{});
}

namespace {

constexpr std::string_view TEMP_MARK = ".tmp-";

// The file a write of `path` really replaces: `path` itself, or, when it is a
// symbolic link, the file the chain of links ends at (which need not exist).
std::filesystem::path write_target(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) break;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

Status write_error(const std::filesystem::path& shown, int err) {
  return fail("write " + shown.string() + ": " + os_text(err));
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view text, unsigned new_file_mode) {
  std::error_code ec;
  auto dir = path.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(os_text(ec.value()));
  }
  std::lock_guard serialise(write_lock_for(path));
  const std::filesystem::path target = write_target(path);
  static std::atomic<unsigned long> counter{0};
  auto temp = target;
  temp += std::string(TEMP_MARK) + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  // The replaced file's mode and owner carry over; a new file is created with
  // `new_file_mode` less the umask. The temporary file is private until then.
  struct stat old {};
  bool replaces_file = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  replaces_file ? 0600 : static_cast<mode_t>(new_file_mode));
  if (fd < 0) return write_error(path, errno);
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return write_error(path, err);
  };
  if (replaces_file) {
    // Another owner can be kept only with the privilege to give files away;
    // without it the group alone is tried, and failing that the file is ours.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up(errno);
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return write_error(path, err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return write_error(path, err);
  }
  return {};
}

Status write_settings(const Settings& s) { return write_file_atomically(settings_path(), settings_file_text(s)); }
Status write_store(const Store& s) { return write_file_atomically(state_path(), store_file_text(s), 0600); }

void remove_stale_write_files() {
  namespace fs = std::filesystem;
  for (const fs::path& path : {settings_path(), state_path()}) {
    fs::path target = write_target(path);
    std::string prefix = target.filename().string() + std::string(TEMP_MARK);
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!name.starts_with(prefix)) continue;
      // "{name}.tmp-{pid}-{n}": a writer that is still running keeps its file.
      std::string rest = name.substr(prefix.size());
      long pid = std::strtol(rest.c_str(), nullptr, 10);
      bool writer_alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
      if (writer_alive) continue;
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace glimmet
