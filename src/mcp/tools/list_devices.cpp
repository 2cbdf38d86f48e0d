// list_devices: the devices with their ids, kinds and focus.
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

Json describe(const ToolOptions&) {
  return tool("list_devices", "List devices",
    "List the cameras and other frame sources Glimmet can photograph, with the device id to pass to the "
    "other tools, their kind (camera, network, live) and whether their focus can be set from software.",
    no_arguments(), annotations("List devices", Effect::ReadOnly, true, false));
}

asio::awaitable<Result<Json>> run(Backend& backend, const Json&, const ToolOptions&, client::FocusListener) {
  auto answer = co_await backend.devices();
  if (!answer) co_return error_result(answer.error().message);
  const Json& list = answer->contains("devices") && (*answer)["devices"].is_array() ? (*answer)["devices"] : Json::array();
  std::string text;
  if (list.empty()) {
    text = "No devices: no webcam is plugged in and no network camera is registered.";
  } else {
    text = "Devices:";
    for (const auto& d : list) {
      bool focusable = d.contains("focusable") && d["focusable"].is_boolean() && d["focusable"].get<bool>();
      text += "\n- " + d.value("id", std::string()) + "  (" + d.value("kind", std::string()) + ", " +
              (focusable ? "focusable" : "no software focus") + ")  " + d.value("name", std::string());
    }
  }
  if (answer->contains("best") && (*answer)["best"].is_object())
    text += "\nDefault camera: " + (*answer)["best"].value("id", std::string());
  co_return tool_result(Json::array({text_item(text)}));
}

}  // namespace

const ToolEntry LIST_DEVICES_TOOL{"list_devices", describe, run};

}  // namespace glimmet::mcp
