// devices, focus and doctor: what the running Glimmet sees and how its
// cameras are.
#include "cli/command_line.h"
#include "base/text.h"
#include "client/doctor_report.h"
#include "client/focus_summary.h"

namespace glimmet::cli {
namespace {

using client::focus_line;
using client::Json;
using client::text_member;

int doctor(Context& c) {
  auto answer = c.api.get_json("/api/doctor");
  Json report = answer ? answer->value : client::not_running_report(answer.error().message);
  if (c.parsed.flag("--json"))
    c.out << report.dump() << "\n";
  else
    c.out << escape_controls(client::doctor_text(report), true);
  return report.value("ok", false) ? 0 : 1;
}

int focus(Context& c) {
  Json body = Json::object();
  if (auto device = c.parsed.value("--device"); device && !device->empty()) body["device"] = *device;
  auto answer = c.api.post_json("/api/focus", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json"))
    c.out << answer->text << "\n";
  else
    c.out << shown(focus_line(answer->value)) << "\n";
  return 0;
}

int devices(Context& c) {
  auto answer = c.api.get_json("/api/devices");
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  const Json& list = answer->value.contains("devices") ? answer->value["devices"] : Json::array();
  if (!list.is_array() || list.empty()) {
    c.out << "no devices: plug in a USB webcam, or register a network camera with glimmet add-source NAME URL\n";
    return 0;
  }
  std::vector<std::vector<std::string>> rows{{"ID", "KIND", "FOCUS", "NAME"}};
  for (const auto& d : list) {
    bool focusable = d.contains("focusable") && d["focusable"].is_boolean() && d["focusable"].get<bool>();
    rows.push_back({text_member(d, "id"), text_member(d, "kind"), focusable ? "yes" : "no", text_member(d, "name")});
  }
  print_table(c.out, rows);
  return 0;
}

}  // namespace

std::vector<Command> device_commands() {
  return {
      {"devices",
       {"Usage: glimmet devices [--json] [--port PORT]\n"
        "\n"
        "Lists the frame sources and their device ids: webcams, registered network\n"
        "cameras (net:NAME) and streaming phones (live:NAME), and whether each can focus.\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 0},
       devices},
      {"focus",
       {"Usage: glimmet focus [--device ID] [--json] [--port PORT]\n"
        "\n"
        "Sweeps the camera's lens through its range, leaves it at the sharpest position\n"
        "and prints that position, its sharpness and whether the sharpness curve has one\n"
        "clear peak (focus found) or is flat (it did not really find focus).\n"
        "\n"
        "Options:\n"
        "  --device ID    camera id (default: the saved device, else the first camera)\n"
        "  --json         print the sweep as the API returns it\n",
        {"--device", "--port"}, {"--json"}, 0},
       focus},
      {"doctor",
       {"Usage: glimmet doctor [--json] [--port PORT]\n"
        "\n"
        "Checks what stands between an agent and a picture: whether Glimmet runs and\n"
        "on which port; each webcam (permission, another program holding it, its\n"
        "modes, software focus); each registered network camera (reachable, gives a\n"
        "JPEG, time taken); gst-launch-1.0 and timeout with the RTSP elements; the\n"
        "local-network address for pairing; the config directory. One line per check\n"
        "with ✓ or ✗, and the action that fixes each ✗. Exits 1 when a check failed.\n"
        "\n"
        "Options:\n"
        "  --json         print the checks as JSON\n",
        {"--port"}, {"--json"}, 0},
       doctor},
  };
}

}  // namespace glimmet::cli
