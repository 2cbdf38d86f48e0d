// Reading and writing rules of settings.json and state.json, the directory rule
// and the atomic, serialised writes (the Linux file rules are in
// settings_posix_test.cpp).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/os.h"
#include "state/settings.h"
#include "support/temp_dir.h"

namespace glimmet {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The system's words when a file is renamed over a directory.
#ifdef _WIN32
const std::string IS_A_DIRECTORY = os::error_text(std::error_code(5 /* ERROR_ACCESS_DENIED */, std::system_category()));
#else
const std::string IS_A_DIRECTORY = "Is a directory";
#endif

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
      {R"({"keepWarmSeconds": 30})", Settings{"", 1920, 1080, false, false, 30}},
      {R"({"keepWarmSeconds": -1})", std::nullopt},
      {R"({"keepWarmSeconds": null})", std::nullopt},
      {R"({"keepWarmSeconds": true})", std::nullopt},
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
            "  \"startMinimised\": false,\n  \"keepWarmSeconds\": 0\n}");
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
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path() / "a" / "b");
  EXPECT_EQ(load_settings(), Settings{});  // missing file
  Settings s{"net:phone", 640, 480, true, false};
  ASSERT_TRUE(write_settings(s));  // creates the directory chain
  EXPECT_EQ(read_file(settings_path()), settings_file_text(s));
  EXPECT_EQ(load_settings(), s);
  // no temporary file is left beside it
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_path().parent_path()), {}), 1);
}

// Only a regular file of at most MAX_FILE_BYTES is read: a larger one (even
// valid) or a directory in its place counts as unreadable, so the defaults
// hold. The system-specific kinds (a FIFO, a device) are in the POSIX tests.
TEST(SettingsFiles, OversizedOrNonRegularFilesGiveTheDefaults) {
  namespace fs = std::filesystem;
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  fs::create_directories(config_dir());
  // {"width": 800, "pad": "xxx…"} padded to `size` bytes.
  auto padded = [](const std::string& head, std::size_t size) {
    std::string text = head + ", \"pad\": \"";
    text += std::string(size - text.size() - 2, 'x');
    return text + "\"}";
  };
  const std::string settings = padded(R"({"width": 800)", MAX_FILE_BYTES);
  const std::string store = padded(R"({"sources": [{"name": "cam", "url": "http://h/"}])", MAX_FILE_BYTES);
  ASSERT_EQ(settings.size(), MAX_FILE_BYTES);
  std::ofstream(settings_path(), std::ios::binary) << settings;
  std::ofstream(state_path(), std::ios::binary) << store;
  EXPECT_EQ(load_settings().width, 800u);
  EXPECT_EQ(load_store().sources, (std::vector<Source>{{"cam", "http://h/"}}));
  std::ofstream(settings_path(), std::ios::binary) << settings << ' ';
  std::ofstream(state_path(), std::ios::binary) << store << ' ';
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_EQ(load_store(), Store{});

  fs::remove(settings_path());
  fs::remove(state_path());
  fs::create_directory(settings_path());
  fs::create_directory(state_path());
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_EQ(load_store(), Store{});
}

TEST(SettingsFiles, WriteFailureMessages) {
  TempDir dir;
  // A file where the directory should be: the OS text alone.
  std::ofstream(dir.path() / "blocker") << "x";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path() / "blocker");
    auto r = write_settings(Settings{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory");
  }
  // The file cannot be put in place (a directory stands where it goes): the
  // "write {}: {}" form with the final path, and no temporary file is left.
  std::filesystem::create_directories(dir.path() / "cfg" / "glimmet" / "settings.json");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path() / "cfg");
  auto r = write_settings(Settings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write " + os::path_text(settings_path()) + ": " + IS_A_DIRECTORY);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_path().parent_path()), {}), 1);
}

TEST(SettingsFiles, ConcurrentWritesNeverMix) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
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

}  // namespace
}  // namespace glimmet
