// add_source, remove_source and list_sources: the registered network cameras.
#include "base/redact.h"
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

std::string sources_text(const Json& answer) {
  const Json& list = answer.contains("sources") && answer["sources"].is_array() ? answer["sources"] : Json::array();
  if (list.empty()) return "No network cameras are registered.";
  std::string text = "Registered network cameras:";
  for (const auto& s : list)
    text += "\n- net:" + s.value("name", std::string()) + "  " + redact_password(s.value("url", std::string()));
  return text;
}

Json describe_add(const ToolOptions&) {
  return tool("add_source", "Add a network camera",
    "Register a network camera (a phone IP-webcam app, an IP or RTSP camera) under a name; it then becomes "
    "the device net:NAME. Registering an existing name replaces its URL.",
    {{"type", "object"},
     {"properties",
      {{"name", {{"type", "string"}, {"description", "Letters, digits, - and _ only, e.g. phone."}}},
       {"url",
        {{"type", "string"},
         {"description", "http://, https:// or rtsp:// camera URL, e.g. http://192.168.1.50:8080/shot.jpg"}}}}},
     {"required", Json::array({"name", "url"})}},
    // Replacing the URL of a name already registered is not additive.
    annotations("Add a network camera", Effect::Destroys, true, false));
}

Json describe_remove(const ToolOptions&) {
  return tool("remove_source", "Remove a network camera",
    "Forget a registered network camera by its name (the part after net:).",
    {{"type", "object"},
     {"properties", {{"name", {{"type", "string"}, {"description", "The source name, e.g. phone."}}}}},
     {"required", Json::array({"name"})}},
    annotations("Remove a network camera", Effect::Destroys, true, false));
}

Json describe_list(const ToolOptions&) {
  return tool("list_sources", "List network cameras", "List the registered network cameras with their names and URLs.",
    no_arguments(), annotations("List network cameras", Effect::ReadOnly, true, false));
}

asio::awaitable<Result<Json>> add_source(Backend& backend, const Json& args, const ToolOptions&, client::FocusListener) {
  auto name = required_text(args, "name");
  if (!name) co_return fail(name.error());
  auto url = required_text(args, "url");
  if (!url) co_return fail(url.error());
  auto adding = backend.add_source(*name, *url);
  auto answer = co_await std::move(adding);
  if (!answer) co_return error_result(answer.error().message);
  std::string added = answer->value("added", std::string());
  co_return tool_result(
      Json::array({text_item("Registered " + added + " as device net:" + added + ".\n" + sources_text(*answer))}));
}

asio::awaitable<Result<Json>> remove_source(Backend& backend, const Json& args, const ToolOptions&, client::FocusListener) {
  auto name = required_text(args, "name");
  if (!name) co_return fail(name.error());
  auto removing = backend.remove_source(*name);
  auto answer = co_await std::move(removing);
  if (!answer) co_return error_result(answer.error().message);
  co_return tool_result(Json::array(
      {text_item("Removed " + answer->value("removed", std::string()) + ".\n" + sources_text(*answer))}));
}

asio::awaitable<Result<Json>> list_sources(Backend& backend, const Json&, const ToolOptions&, client::FocusListener) {
  auto answer = co_await backend.sources();
  if (!answer) co_return error_result(answer.error().message);
  co_return tool_result(Json::array({text_item(sources_text(*answer))}));
}

}  // namespace

const ToolEntry ADD_SOURCE_TOOL{"add_source", describe_add, add_source};
const ToolEntry REMOVE_SOURCE_TOOL{"remove_source", describe_remove, remove_source};
const ToolEntry LIST_SOURCES_TOOL{"list_sources", describe_list, list_sources};

}  // namespace glimmet::mcp
