// sources, add-source, remove-source and discover: the network cameras the
// running Glimmet knows, and those on the local network.
#include "base/redact.h"
#include "cli/command_line.h"

namespace glimmet::cli {
namespace {

using client::Json;
using client::text_member;

void print_sources(std::ostream& out, const Json& answer) {
  const Json& list = answer.contains("sources") ? answer["sources"] : Json::array();
  if (!list.is_array() || list.empty()) {
    out << "no network cameras registered (add one with: glimmet add-source NAME URL)\n";
    return;
  }
  std::vector<std::vector<std::string>> rows{{"NAME", "DEVICE", "URL"}};
  for (const auto& source : list)
    rows.push_back({text_member(source, "name"), "net:" + text_member(source, "name"),
                    redact_password(text_member(source, "url"))});
  print_table(out, rows);
}

int sources(Context& c) {
  auto answer = c.api.get_json("/api/sources");
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json"))
    c.out << answer->text << "\n";
  else
    print_sources(c.out, answer->value);
  return 0;
}

int add_source(Context& c) {
  Json body{{"name", c.parsed.positionals[0]}, {"url", c.parsed.positionals[1]}};
  auto answer = c.api.post_json("/api/sources", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  c.out << "added " << shown(text_member(answer->value, "added")) << " as device net:"
        << shown(text_member(answer->value, "added"))
        << "\n";
  print_sources(c.out, answer->value);
  return 0;
}

int discover(Context& c) {
  Json body = Json::object();
  if (auto user = c.parsed.value("--user")) body["user"] = *user;
  if (auto password = c.parsed.value("--password")) body["password"] = *password;
  auto answer = c.api.post_json("/api/discover", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  const Json& cameras = answer->value.contains("cameras") ? answer->value["cameras"] : Json::array();
  if (!cameras.is_array() || cameras.empty()) {
    c.out << "no ONVIF cameras answered on the local network\n";
    return 0;
  }
  std::vector<std::vector<std::string>> rows{{"NAME", "ADDRESS", "SNAPSHOT URL", "STREAM URL"}};
  bool locked = false;
  for (const auto& camera : cameras) {
    bool needs = camera.value("needsCredentials", false);
    locked = locked || needs;
    auto or_dash = [&](const char* key) {
      std::string text = text_member(camera, key);
      return text.empty() ? std::string(needs ? "(needs credentials)" : "-") : text;
    };
    rows.push_back(
        {text_member(camera, "name"), text_member(camera, "address"), or_dash("snapshotUrl"), or_dash("streamUrl")});
  }
  print_table(c.out, rows);
  if (locked) c.out << "some cameras refused without valid credentials: run again with --user and --password\n";
  return 0;
}

int remove_source(Context& c) {
  Json body{{"name", c.parsed.positionals[0]}};
  auto answer = c.api.post_json("/api/sources/remove", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  c.out << "removed " << shown(text_member(answer->value, "removed")) << "\n";
  print_sources(c.out, answer->value);
  return 0;
}

}  // namespace

std::vector<Command> source_commands() {
  return {
      {"sources",
       {"Usage: glimmet sources [--json] [--port PORT]\n"
        "\n"
        "Lists the registered network cameras (name and URL).\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 0},
       sources},
      {"add-source",
       {"Usage: glimmet add-source NAME URL [--json] [--port PORT]\n"
        "\n"
        "Registers a network camera under NAME (letters, digits, - and _); it becomes\n"
        "device net:NAME. URL is an http://, https:// or rtsp:// camera address, such as\n"
        "a phone IP-webcam app's snapshot URL http://192.168.1.50:8080/shot.jpg.\n"
        "Registering an existing NAME replaces its URL.\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 2},
       add_source},
      {"remove-source",
       {"Usage: glimmet remove-source NAME [--json] [--port PORT]\n"
        "\n"
        "Forgets the registered network camera NAME.\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 1},
       remove_source},
      {"discover",
       {"Usage: glimmet discover [--user USER] [--password PASSWORD] [--json] [--port PORT]\n"
        "\n"
        "Looks for ONVIF cameras on the local network (about 3 seconds) and asks each\n"
        "for its snapshot and stream URLs, with the user name and password when given.\n"
        "Register one with: glimmet add-source NAME URL (put user:password@ in the URL\n"
        "when the camera needs them).\n"
        "\n"
        "Options:\n"
        "  --user USER    the cameras' user name\n"
        "  --password P   the cameras' password\n"
        "  --json         print the API's answer as it is\n",
        {"--port", "--user", "--password"}, {"--json"}, 0},
       discover},
  };
}

}  // namespace glimmet::cli
