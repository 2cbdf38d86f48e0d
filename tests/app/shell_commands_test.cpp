// The shell commands' logic, without a window: arguments, results, failures,
// and the page files compiled into the binary.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "state/settings.h"
#include "page/page_files.h"
#include "app/shell_commands.h"
#include "support/temp_dir.h"

namespace glimmet {
namespace {

using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const ShellCommand& command(const std::string& name) {
  for (const auto& c : shell_commands())
    if (c.name == name) return c;
  throw std::runtime_error("no command " + name);
}

TEST(ShellCommands, ApiPortAndTooltipFollowGlimmetPort) {
  App app{std::make_shared<Runtime>()};
  {
    ScopedEnv port("GLIMMET_PORT", "8000");
    EXPECT_EQ(command("api_port").run(app, json::object()), json(8000));
    EXPECT_EQ(tray_tooltip(8000), "Glimmet — eyes on :8000");
  }
  for (const char* value : {static_cast<const char*>(nullptr), "", "70000", "word"}) {
    ScopedEnv port("GLIMMET_PORT", value);
    EXPECT_EQ(command("api_port").run(app, json::object()), json(7777)) << (value ? value : "unset");
  }
}

TEST(ShellCommands, GetSettingsCopiesTheCurrentRecord) {
  App app{std::make_shared<Runtime>()};
  app.settings.replace(Settings{"net:phone", 640, 480, true, false, 20});
  auto got = command("get_settings").run(app, json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (json{{"device", "net:phone"}, {"width", 640}, {"height", 480},
                        {"focusOnStart", true}, {"startMinimised", false}, {"keepWarmSeconds", 20}}));
}

TEST(ShellCommands, SaveSettingsReplacesTheWholeRecordAndWritesTheFile) {
  TempDir base;
  ScopedEnv xdg("XDG_CONFIG_HOME", base.path().c_str());
  App app{std::make_shared<Runtime>()};
  app.settings.replace(Settings{"old", 800, 600, true, true});

  auto saved = command("save_settings").run(app, json::parse(R"({"settings": {"width": 1280, "startMinimised": true}})"));
  ASSERT_TRUE(saved) << saved.error();
  Settings expected{"", 1280, 1080, false, true};  // members left out return to their defaults
  EXPECT_EQ(*saved, to_json(expected));
  EXPECT_EQ(app.settings.copy(), expected);
  EXPECT_EQ(read_text(base.path() / "glimmet" / "settings.json"), settings_file_text(expected));
}

TEST(ShellCommands, BadArgumentsFailBeforeAnythingChanges) {
  TempDir base;
  ScopedEnv xdg("XDG_CONFIG_HOME", base.path().c_str());
  App app{std::make_shared<Runtime>()};
  Settings before{"cam", 800, 600, false, false};
  app.settings.replace(before);

  struct Case {
    json args;
    std::string message;
  };
  const Case cases[] = {
      {json::object(), "invalid args for command `save_settings`: missing field `settings`"},
      {{{"settings", "wide"}}, "invalid args for command `save_settings`: invalid type: string \"wide\", expected a map"},
      {{{"settings", {{"width", "800"}}}},
       "invalid args for command `save_settings`: invalid type: string \"800\", expected u32"},
      {{{"settings", {{"width", -1}}}}, "invalid args for command `save_settings`: "},
      {{{"settings", {{"width", 1.5}}}}, "invalid args for command `save_settings`: "},
      {{{"settings", {{"device", nullptr}}}}, "invalid args for command `save_settings`: "},
  };
  for (const auto& c : cases) {
    auto result = command("save_settings").run(app, c.args);
    ASSERT_FALSE(result) << c.args.dump();
    EXPECT_EQ(result.error().rfind(c.message, 0), 0u) << result.error();
    EXPECT_EQ(app.settings.copy(), before) << c.args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(base.path() / "glimmet" / "settings.json"));
}

TEST(ShellCommands, SaveSettingsReportsAWriteFailureAndKeepsTheNewValues) {
  TempDir base;
  std::ofstream(base.path() / "blocker") << "a file where the directory should be";
  ScopedEnv xdg("XDG_CONFIG_HOME", (base.path() / "blocker").c_str());
  App app{std::make_shared<Runtime>()};
  auto saved = command("save_settings").run(app, json::parse(R"({"settings": {"width": 320}})"));
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(app.settings.copy().width, 320u);
}

TEST(PageFiles, TheBinaryCarriesThePageAndIconByteForByte) {
  const std::filesystem::path ui = std::filesystem::path(GLIMMET_SOURCE_DIR) / "ui";
  const std::pair<const char*, std::filesystem::path> files[] = {
      {"index.html", ui / "index.html"},
      {"app.js", ui / "app.js"},
      {"style.css", ui / "style.css"},
      {"glimmet.svg", ui / "desktop" / "glimmet.svg"},
  };
  for (const auto& [name, path] : files) {
    std::string on_disk = read_text(path);
    ASSERT_FALSE(on_disk.empty()) << path;
    EXPECT_EQ(embedded_file(name), on_disk) << name;
  }
  EXPECT_TRUE(embedded_file("missing.html").empty());
}

}  // namespace
}  // namespace glimmet
