// Reading and writing rules of settings.json and state.json, the directory rule
// and the atomic, serialised writes: modes, owners and symbolic links kept,
// leftovers of a crashed write removed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "state/settings.h"
#include "support/temp_dir.h"

namespace glimmet {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SettingsCase {
  const char* text;
  std::optional<Settings> expected;  // nothing: the record is invalid
};

TEST(SettingsReading, TableOfDocuments) {
  const Settings defaults;
  const SettingsCase cases[] = {
      {"{}", defaults},
      {R"({"width": 800})", Settings{"", 800, 1080, false, false}},
      {R"({"width": 800, "width": 640})", std::nullopt},
      {R"({"device": null})", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {R"({"theme": "dark", "width": 1024})", Settings{"", 1024, 1080, false, false}},
      {R"({"width": -1})", std::nullopt},
      {R"({"width": 1.5})", std::nullopt},
      {R"({"width": 4294967296})", std::nullopt},
      {R"({"width": 4294967295})", Settings{"", 4294967295u, 1080, false, false}},
      {R"({"width": "800"})", std::nullopt},
      {R"({"focusOnStart": 1})", std::nullopt},
      {"{} x", std::nullopt},
      {"{}  \n\t ", defaults},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
      {R"({"device":"1","width":640,"height":480,"focusOnStart":true,"startMinimised":true})",
       Settings{"1", 640, 480, true, true}},
      {R"({"nested": {"a": 1, "a": 2}})", std::nullopt},
      {"{\"device\": \"caf\xC3\xA9\"}", Settings{"caf\xC3\xA9", 1920, 1080, false, false}},
      {"{\"device\": \"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_settings_text(c.text), c.expected);
  }
  // A NUL byte is not the end of the document: anywhere, it makes it invalid.
  using namespace std::string_literals;
  EXPECT_EQ(parse_settings_text("{\"width\": 800}\0garbage"s), std::nullopt);
  EXPECT_EQ(parse_settings_text("{\"width\": 800}\0"s), std::nullopt);
  EXPECT_EQ(parse_settings_text("{\"device\": \"a\0\"}"s), std::nullopt);
  // Deep nesting is refused before it is built, inside an ignored member too.
  EXPECT_EQ(parse_settings_text("{\"x\": " + std::string(100, '[') + std::string(100, ']') + "}"), std::nullopt);
  EXPECT_EQ(parse_settings_text(R"({"width": 1e400})"), std::nullopt);
}

TEST(StoreReading, SourcesAndToken) {
  auto store = parse_store_text(R"({"sources":[{"name":"a","url":"http://x/"}],"screenRestoreToken":"tok"})");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->screenRestoreToken, "tok");
  ASSERT_EQ(store->sources.size(), 1u);
  EXPECT_EQ(store->sources[0], (Source{"a", "http://x/"}));
  // A second source without url makes the whole record invalid.
  EXPECT_FALSE(parse_store_text(R"({"sources":[{"name":"a","url":"u"},{"name":"b"}]})"));
  EXPECT_FALSE(parse_store_text(R"({"sources":[{"name":"a","url":"u","url":"v"}]})"));
  EXPECT_EQ(parse_store_text("{}"), Store{});
  EXPECT_FALSE(parse_store_text(std::string("{}\0", 3)));
  EXPECT_EQ(parse_store_text(R"({"screenRestoreToken": null})"), Store{});
}

TEST(SettingsWriting, ExactText) {
  EXPECT_EQ(settings_file_text(Settings{}),
            "{\n  \"device\": \"\",\n  \"width\": 1920,\n  \"height\": 1080,\n  \"focusOnStart\": false,\n"
            "  \"startMinimised\": false\n}");
  EXPECT_EQ(store_file_text(Store{}), "{\n  \"screenRestoreToken\": null,\n  \"sources\": []\n}");
  Store s{"t\"k", {Source{"cam", "http://h/\xC3\xA9"}}};
  EXPECT_EQ(store_file_text(s),
            "{\n  \"screenRestoreToken\": \"t\\\"k\",\n  \"sources\": [\n    {\n      \"name\": \"cam\",\n"
            "      \"url\": \"http://h/\xC3\xA9\"\n    }\n  ]\n}");
  EXPECT_EQ(parse_store_text(store_file_text(s)), s);
}

TEST(ConfigDir, PreferenceOrder) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(settings_path(), std::filesystem::path("/x/conf/glimmet/settings.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(state_path(), std::filesystem::path("/h/.config/glimmet/state.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", "/p");
    EXPECT_EQ(settings_path(), std::filesystem::path("/p/.config/glimmet/settings.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", nullptr);
    EXPECT_EQ(settings_path(), std::filesystem::path("./glimmet/settings.json"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(settings_path(), std::filesystem::path("glimmet/settings.json"));
  }
}

TEST(SettingsFiles, LoadDefaultsWriteAndReload) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "a" / "b").c_str());
  EXPECT_EQ(load_settings(), Settings{});  // missing file
  Settings s{"net:phone", 640, 480, true, false};
  ASSERT_TRUE(write_settings(s));  // creates the directory chain
  EXPECT_EQ(read_file(settings_path()), settings_file_text(s));
  EXPECT_EQ(load_settings(), s);
  // no temporary file is left beside it
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_path().parent_path()), {}), 1);
}

TEST(SettingsFiles, WriteFailureMessages) {
  TempDir dir;
  // A file where the directory should be: the OS text alone.
  std::ofstream(dir.path() / "blocker") << "x";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "blocker").c_str());
    auto r = write_settings(Settings{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory");
  }
  // The file cannot be put in place (a directory stands where it goes): the
  // "write {}: {}" form with the final path, and no temporary file is left.
  std::filesystem::create_directories(dir.path() / "cfg" / "glimmet" / "settings.json");
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str());
  auto r = write_settings(Settings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write " + settings_path().string() + ": Is a directory");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_path().parent_path()), {}), 1);
}

TEST(SettingsFiles, ConcurrentWritesNeverMix) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  Store a, b;
  for (int i = 0; i < 200; ++i) a.sources.push_back({"a" + std::to_string(i), "http://a/" + std::to_string(i)});
  b.sources.push_back({"b", "rtsp://b/"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(write_store(t % 2 ? a : b));
    });
  for (auto& t : threads) t.join();
  auto loaded = parse_store_text(read_file(state_path()));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(*loaded == a || *loaded == b);
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What a write leaves behind, with the umask at 027: new files get 0640
// (settings.json) or 0600 (state.json), an existing file keeps its mode, and a
// symbolic link stays a link while the file it names is replaced.
TEST(SettingsFiles, ModesAndSymbolicLinks) {
  namespace fs = std::filesystem;
  mode_t old_mask = ::umask(027);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{old_mask};
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // given the glimmet directory
    bool settings;                                     // else state.json
    unsigned mode;                                     // of the file written
  };
  TempDir elsewhere;
  const Case cases[] = {
      {"new settings.json: the umask", [](const fs::path&) {}, true, 0640},
      {"new state.json: private", [](const fs::path&) {}, false, 0600},
      {"existing settings.json 0604 kept",
       [](const fs::path& dir) {
         std::ofstream(dir / "settings.json") << "{}";
         fs::permissions(dir / "settings.json", fs::perms(0604));
       },
       true, 0604},
      {"existing state.json 0640 kept",
       [](const fs::path& dir) {
         std::ofstream(dir / "state.json") << "{}";
         fs::permissions(dir / "state.json", fs::perms(0640));
       },
       false, 0640},
      {"settings.json a link to a file elsewhere",
       [&](const fs::path& dir) {
         std::ofstream(elsewhere.path() / "real-settings.json") << "{}";
         fs::permissions(elsewhere.path() / "real-settings.json", fs::perms(0644));
         fs::create_symlink(elsewhere.path() / "real-settings.json", dir / "settings.json");
       },
       true, 0644},
      {"state.json a relative link to a file not there yet",
       [](const fs::path& dir) {
         fs::create_directory(dir / "keep");
         fs::create_symlink("keep/real-state.json", dir / "state.json");
       },
       false, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    fs::create_directories(config_dir());
    c.before(config_dir());
    bool was_link = fs::is_symlink(c.settings ? settings_path() : state_path());
    Settings settings{"net:x", 640, 480, true, false};
    Store store{std::nullopt, {Source{"cam", "rtsp://user:secret@cam/"}}};
    ASSERT_TRUE(c.settings ? write_settings(settings) : write_store(store));
    fs::path path = c.settings ? settings_path() : state_path();
    EXPECT_EQ(fs::is_symlink(path), was_link);
    EXPECT_EQ(read_file(path), c.settings ? settings_file_text(settings) : store_file_text(store));
    EXPECT_EQ(mode_of(path), c.mode) << std::oct << mode_of(path);
    // Nothing but the file (and what the case put there) in either directory.
    for (const fs::path& d : {config_dir(), fs::canonical(path).parent_path()})
      for (auto& entry : fs::directory_iterator(d))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // The owner carries over too when the writer may give files away (root).
  if (::geteuid() == 0) {
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    fs::create_directories(config_dir());
    std::ofstream(settings_path()) << "{}";
    ASSERT_EQ(::chown(settings_path().c_str(), 65534, 65534), 0);
    ASSERT_TRUE(write_settings(Settings{}));
    struct stat st {};
    ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// A crash between creating the temporary file and renaming it leaves the file
// behind; the next start removes it (beside a linked file's target as well),
// but not one that a writer still running may yet rename.
TEST(SettingsFiles, LeftoversOfACrashedWriteAreRemovedAtStart) {
  namespace fs = std::filesystem;
  TempDir dir, elsewhere;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  fs::create_directories(config_dir());
  fs::create_symlink(elsewhere.path() / "state.json", state_path());
  const std::string dead = "99999999";  // beyond any pid the kernel hands out
  const std::string alive = std::to_string(::getppid());
  const fs::path gone[] = {config_dir() / ("settings.json.tmp-" + dead + "-0"),
                           config_dir() / ("settings.json.tmp-" + std::to_string(::getpid()) + "-7"),
                           elsewhere.path() / ("state.json.tmp-" + dead + "-3")};
  const fs::path kept[] = {config_dir() / ("settings.json.tmp-" + alive + "-1"), config_dir() / "settings.json.bak",
                           config_dir() / "other.tmp-1-1"};
  for (const auto& p : gone) std::ofstream(p) << "{";
  for (const auto& p : kept) std::ofstream(p) << "{";
  remove_stale_write_files();
  for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(state_path()));
}

}  // namespace
}  // namespace glimmet
