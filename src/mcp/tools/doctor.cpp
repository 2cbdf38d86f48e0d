// doctor: the checks that say what stands between an agent and a picture.
#include "client/doctor_report.h"
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

Json describe(const ToolOptions&) {
  return tool("doctor", "Diagnose cameras",
    "Check what stands between you and a picture: whether Glimmet runs, each webcam (permission, another "
    "program holding it, its modes, software focus), each registered network camera (reachable, gives a "
    "JPEG, how fast), the RTSP tools, the local-network address for pairing a phone and the config "
    "directory. One line per check; each failure says the one action that fixes it. Use it when a picture "
    "fails and the message does not say why.",
    no_arguments(), annotations("Diagnose cameras", Effect::ReadOnly, false, true));
}

asio::awaitable<Result<Json>> run(Backend& backend, const Json&, const ToolOptions&, client::FocusListener) {
  auto answer = co_await backend.doctor();
  Json report = answer ? *answer : client::not_running_report(answer.error().message);
  co_return tool_result(Json::array({text_item(client::doctor_text(report))}));
}

}  // namespace

const ToolEntry DOCTOR_TOOL{"doctor", describe, run};

}  // namespace glimmet::mcp
