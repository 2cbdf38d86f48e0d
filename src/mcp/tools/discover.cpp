// discover: ONVIF cameras on the local network and their URLs.
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

Json describe(const ToolOptions&) {
  return tool("discover", "Discover IP cameras",
    "Find ONVIF IP cameras on the local network (takes about 3 seconds) and ask each for its snapshot and "
    "stream URLs, with the user name and password when given. Register one with add_source.",
    {{"type", "object"},
     {"properties",
      {{"user", {{"type", "string"}, {"description", "The cameras' user name, if they need one."}}},
       {"password", {{"type", "string"}, {"description", "The cameras' password."}}}}}},
    annotations("Discover IP cameras", Effect::ReadOnly, false, true));
}

asio::awaitable<Result<Json>> run(Backend& backend, const Json& args, const ToolOptions&, client::FocusListener) {
  auto user = optional_text(args, "user");
  if (!user) co_return fail(user.error());
  auto password = optional_text(args, "password");
  if (!password) co_return fail(password.error());
  auto discovering = backend.discover(*user, *password);
  auto answer = co_await std::move(discovering);
  if (!answer) co_return error_result(answer.error().message);
  const Json& cameras = answer->contains("cameras") ? (*answer)["cameras"] : Json::array();
  std::string text = cameras.empty() ? "No ONVIF camera answered on the local network." : "ONVIF cameras found:";
  for (const auto& c : cameras) {
    text += "\n- " + c.value("name", std::string()) + " at " + c.value("address", std::string());
    if (c.value("needsCredentials", false)) text += " (refused without valid user and password)";
    if (auto s = c.value("snapshotUrl", std::string()); !s.empty()) text += "\n  snapshot: " + s;
    if (auto s = c.value("streamUrl", std::string()); !s.empty()) text += "\n  stream: " + s;
  }
  if (!cameras.empty())
    text += "\nRegister one with add_source (user:password@ in the URL when the camera needs them).";
  co_return tool_result(Json::array({text_item(text)}));
}

}  // namespace

const ToolEntry DISCOVER_TOOL{"discover", describe, run};

}  // namespace glimmet::mcp
