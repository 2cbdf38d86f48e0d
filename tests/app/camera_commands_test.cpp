// The camera commands: their arguments, and their results with the demo camera.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "camera/camera_service.h"
#include "app/shell_commands.h"
#include "app/startup_focus.h"

namespace glimmet {
namespace {

using nlohmann::json;

Result<json> invoke(App& app, const std::string& name, const char* args) {
  for (const auto& c : shell_commands())
    if (c.name == name) return c.run(app, json::parse(args));
  throw std::runtime_error("no command " + name);
}

TEST(CameraCommands, EveryCommandOfTheWindowIsOffered) {
  std::set<std::string> names;
  for (const auto& c : shell_commands()) names.insert(c.name);
  EXPECT_EQ(names, (std::set<std::string>{"api_port", "devices", "controls", "set_control", "autofocus",
                                          "get_settings", "save_settings"}));
  // Every command that touches a camera runs off the main loop.
  const std::set<std::string> camera_commands = {"devices", "controls", "set_control", "autofocus"};
  for (const auto& c : shell_commands()) EXPECT_EQ(c.blocking, camera_commands.count(c.name) == 1) << c.name;
}

TEST(CameraCommands, ArgumentsAreCheckedBeforeTheCameraIsAsked) {
  App app{std::make_shared<Runtime>()};
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"controls", "{}", "invalid args for command `controls`: missing field `device`"},
      {"controls", R"({"device": 3})", "invalid args for command `controls`: invalid type: integer `3`"},
      {"autofocus", R"({"device": null})", "invalid args for command `autofocus`: invalid type: null"},
      {"set_control", R"({"name": "brightness", "value": 1})", "invalid args for command `set_control`: missing field `device`"},
      {"set_control", R"({"device": "0", "value": 1})", "invalid args for command `set_control`: missing field `name`"},
      {"set_control", R"({"device": "0", "name": "brightness"})", "invalid args for command `set_control`: missing field `value`"},
      {"set_control", R"({"device": "0", "name": "brightness", "value": 1.5})",
       "invalid args for command `set_control`: invalid type: floating point `1.5`"},
      {"set_control", R"({"device": "0", "name": "brightness", "value": "1"})",
       "invalid args for command `set_control`: invalid type: string \"1\""},
  };
  for (const auto& c : cases) {
    auto result = invoke(app, c.command, c.args);
    ASSERT_FALSE(result) << c.command << " " << c.args;
    EXPECT_EQ(result.error().rfind(c.message, 0), 0u) << result.error();
  }
}

TEST(CameraCommands, WorkOnTheDemoCamera) {
  App app{std::make_shared<Runtime>()};
  app.cameras = demo_cameras();
  auto devices = invoke(app, "devices", "{}");
  ASSERT_TRUE(devices);
  ASSERT_FALSE(devices->empty());
  const json& first = devices->at(0);
  for (const char* member : {"id", "name", "description", "focusable"}) EXPECT_TRUE(first.contains(member)) << member;
  std::string id = first["id"];
  std::string device = json({{"device", id}}).dump();

  auto controls = invoke(app, "controls", device.c_str());
  ASSERT_TRUE(controls) << controls.error();
  json knob;
  for (const auto& c : *controls)
    if (c["kind"] == "int" && c["name"] != "Focus" && c["max"].get<std::int64_t>() > c["value"].get<std::int64_t>()) knob = c;
  ASSERT_FALSE(knob.is_null());
  std::int64_t target = knob["value"].get<std::int64_t>() + std::max<std::int64_t>(1, knob["step"].get<std::int64_t>());
  auto before = invoke(app, "set_control",
                       json({{"device", id}, {"name", knob["name"]}, {"value", target}}).dump().c_str());
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["value"], knob["value"]);  // the control as it was before the change
  auto after = invoke(app, "controls", device.c_str());
  ASSERT_TRUE(after);
  for (const auto& c : *after)
    if (c["name"] == knob["name"]) {
      EXPECT_EQ(c["value"], target);
    }

  auto sweep = invoke(app, "autofocus", device.c_str());
  ASSERT_TRUE(sweep) << sweep.error();
  for (const char* member : {"focus", "sharpness", "samples", "range"}) EXPECT_TRUE(sweep->contains(member)) << member;
  EXPECT_FALSE((*sweep)["samples"].empty());

  // Network, live and screen ids are not cameras: the camera service says so.
  auto network = invoke(app, "controls", R"({"device": "net:phone"})");
  ASSERT_FALSE(network);
  EXPECT_EQ(network.error(), app.cameras->list_controls("net:phone").error());
}

}  // namespace
}  // namespace glimmet
