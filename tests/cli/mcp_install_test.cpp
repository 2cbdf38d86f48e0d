// `glimmet mcp install|uninstall`: the edits of each client's file (every
// other byte kept, malformed files refused), the files of each client on each
// system, and the built binary against fixture files under a temporary HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/config_edit.h"
#include "cli/mcp_install.h"
#include "run_cli.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

namespace fs = std::filesystem;
using cli::ServerEntry;

const ServerEntry ENTRY{"/opt/glimmet/bin/glimmet", {"mcp"}, false};
const ServerEntry TYPED{"/opt/glimmet/bin/glimmet", {"mcp"}, true};

struct JsonCase {
  const char* what;
  const char* before;
  bool comments;
  const char* key;
  ServerEntry entry;
  const char* after;  // nullptr: unchanged
};

TEST(McpConfigEdit, JsonInstallAddsTheEntryInTheFilesOwnStyle) {
  const JsonCase cases[] = {
      {"other servers and settings, two spaces",
       "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"other-server\",\n"
       "      \"args\": [\"--x\"]\n    }\n  },\n  \"zoom\": 1.5\n}\n",
       false, "mcpServers", ENTRY,
       "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"other-server\",\n"
       "      \"args\": [\"--x\"]\n    },\n    \"glimmet\": {\n      \"command\": \"/opt/glimmet/bin/glimmet\",\n"
       "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  },\n  \"zoom\": 1.5\n}\n"},
      {"no servers yet, four spaces and CRLF", "{\r\n    \"editor.fontSize\": 14\r\n}\r\n", false, "mcpServers", ENTRY,
       "{\r\n    \"editor.fontSize\": 14,\r\n    \"mcpServers\": {\r\n        \"glimmet\": {\r\n"
       "            \"command\": \"/opt/glimmet/bin/glimmet\",\r\n            \"args\": [\r\n"
       "                \"mcp\"\r\n            ]\r\n        }\r\n    }\r\n}\r\n"},
      {"comments and tabs (VS Code)",
       "// my servers\n{\n\t\"servers\": {\n\t\t/* keep */ \"a\": {\"type\": \"stdio\", \"command\": \"a\"}\n\t},\n"
       "\t\"inputs\": []\n}\n",
       true, "servers", TYPED,
       "// my servers\n{\n\t\"servers\": {\n\t\t/* keep */ \"a\": {\"type\": \"stdio\", \"command\": \"a\"},\n"
       "\t\t\"glimmet\": {\n\t\t\t\"type\": \"stdio\",\n\t\t\t\"command\": \"/opt/glimmet/bin/glimmet\",\n"
       "\t\t\t\"args\": [\n\t\t\t\t\"mcp\"\n\t\t\t]\n\t\t}\n\t},\n\t\"inputs\": []\n}\n"},
      {"one line", "{\"mcpServers\":{}}", false, "mcpServers", ENTRY,
       "{\"mcpServers\":{\"glimmet\":{\"command\":\"/opt/glimmet/bin/glimmet\",\"args\":[\"mcp\"]}}}"},
      {"an empty file", "", false, "mcpServers", ENTRY,
       "{\n  \"mcpServers\": {\n    \"glimmet\": {\n      \"command\": \"/opt/glimmet/bin/glimmet\",\n"
       "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n"},
      {"an older entry keeps what else it has",
       "{\n  \"mcpServers\": {\n    \"glimmet\": {\"command\": \"/old/glimmet\", \"args\": [\"mcp\"], \"env\": {\"A\": \"1\"}}\n  }\n}\n",
       false, "mcpServers", ENTRY,
       "{\n  \"mcpServers\": {\n    \"glimmet\": {\n      \"command\": \"/opt/glimmet/bin/glimmet\",\n"
       "      \"args\": [\n        \"mcp\"\n      ],\n      \"env\": {\n        \"A\": \"1\"\n      }\n    }\n  }\n}\n"},
      {"already there", "{\"mcpServers\": {\"glimmet\": {\"command\": \"/opt/glimmet/bin/glimmet\", \"args\": [\"mcp\"]}}}",
       false, "mcpServers", ENTRY, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto edit = cli::json_install(c.before, c.comments, c.key, "glimmet", c.entry);
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_EQ(edit->changed, c.after != nullptr);
    EXPECT_EQ(edit->text, c.after ? c.after : c.before);
  }
}

TEST(McpConfigEdit, JsonUninstallTakesOutTheEntryAlone) {
  const std::string others = "\"a\": {\"command\": \"a\"}";
  const std::string mine = "\"glimmet\": {\"command\": \"/g\", \"args\": [\"mcp\"]}";
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"last", "{\"x\": 1, \"mcpServers\": {\n  " + others + ",\n  " + mine + "\n}}",
       "{\"x\": 1, \"mcpServers\": {\n  " + others + "\n}}"},
      {"first", "{\"mcpServers\": {\n  " + mine + ",\n  " + others + "\n}}", "{\"mcpServers\": {\n  " + others + "\n}}"},
      {"only", "{\"mcpServers\": {\n  " + mine + "\n}, \"y\": []}", "{\"mcpServers\": {}, \"y\": []}"},
      {"twice", "{\"mcpServers\": {" + mine + ", " + others + ", " + mine + "}}", "{\"mcpServers\": {" + others + "}}"},
      {"not there", "{\"mcpServers\": {" + others + "}}", ""},
      {"no servers", "{\"x\": 1}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto edit = cli::json_uninstall(c.before, false, "mcpServers", "glimmet");
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_EQ(edit->changed, !c.after.empty());
    EXPECT_EQ(edit->text, c.after.empty() ? c.before : c.after);
  }
}

TEST(McpConfigEdit, FilesTheirClientCouldNotReadAreRefused) {
  struct Case {
    const char* what;
    const char* text;
    bool comments;
    const char* says;
  } cases[] = {
      {"cut short", "{\"mcpServers\": {", false, "is not valid JSON (parse error at line 1, column "},
      {"comments where the client reads none", "// mine\n{}", false, "is not valid JSON (parse error at line 1, column "},
      {"a trailing comma", "{\"a\": 1,}", true, "is not valid JSON ("},
      {"not an object", "[1, 2]", false, "does not hold a JSON object at its top level"},
      {"servers not an object", "{\"mcpServers\": []}", false, "has a \"mcpServers\" that is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto installed = cli::json_install(c.text, c.comments, "mcpServers", "glimmet", ENTRY);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.says)) << installed.error();
  }
  auto removed = cli::json_uninstall("{\"mcpServers\": {", false, "mcpServers", "glimmet");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("is not valid JSON")) << removed.error();
}

TEST(McpConfigEdit, TomlEditsOnlyGlimmetsTable) {
  const std::string head =
      "model = \"o3\"  # mine\n\n[mcp_servers.other]\ncommand = \"other\"\nargs = [\n  \"--x\",\n]\n";
  const std::string tail = "\n# profiles below\n[profiles.fast]\nmodel = \"mini\"\n";
  struct Case {
    const char* what;
    std::string before, after;  // after empty: unchanged
  } cases[] = {
      {"appended after the rest", head + tail,
       head + tail + "\n[mcp_servers.glimmet]\ncommand = \"/opt/glimmet/bin/glimmet\"\nargs = [\"mcp\"]\n"},
      {"a file without a last line end", "model = \"o3\"",
       "model = \"o3\"\n\n[mcp_servers.glimmet]\ncommand = \"/opt/glimmet/bin/glimmet\"\nargs = [\"mcp\"]\n"},
      {"an empty file", "", "[mcp_servers.glimmet]\ncommand = \"/opt/glimmet/bin/glimmet\"\nargs = [\"mcp\"]\n"},
      {"an older entry keeps its other keys and tables",
       head + "\n[mcp_servers.glimmet]\ncommand = '/old/glimmet'  # was here\nstartup_timeout_sec = 20\n\n"
              "[mcp_servers.glimmet.env]\nA = \"1\"\n" + tail,
       head + "\n[mcp_servers.glimmet]\nargs = [\"mcp\"]\ncommand = \"/opt/glimmet/bin/glimmet\"  # was here\n"
              "startup_timeout_sec = 20\n\n[mcp_servers.glimmet.env]\nA = \"1\"\n" + tail},
      {"CRLF", "a = 1\r\n", "a = 1\r\n\r\n[mcp_servers.glimmet]\r\ncommand = \"/opt/glimmet/bin/glimmet\"\r\nargs = [\"mcp\"]\r\n"},
      {"already there", head + "[mcp_servers.glimmet]\ncommand = \"/opt/glimmet/bin/glimmet\"\nargs = [\"mcp\"]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto edit = cli::toml_install(c.before, "mcp_servers", "glimmet", ENTRY);
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_EQ(edit->changed, !c.after.empty());
    EXPECT_EQ(edit->text, c.after.empty() ? c.before : c.after);
  }

  // Uninstalling takes out the table and its sub-tables; the comment before
  // the next table stays with it, and an entry added at the end goes whole.
  const std::string with_entry = head + "\n[mcp_servers.glimmet]\ncommand = \"/g\"\n\n[mcp_servers.glimmet.env]\nA = \"1\"\n" + tail;
  auto removed = cli::toml_uninstall(with_entry, "mcp_servers", "glimmet");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->text, head + tail);
  auto installed = cli::toml_install(head + tail, "mcp_servers", "glimmet", ENTRY);
  ASSERT_TRUE(installed);
  auto round_trip = cli::toml_uninstall(installed->text, "mcp_servers", "glimmet");
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(round_trip->text, head + tail);
  auto absent = cli::toml_uninstall(head, "mcp_servers", "glimmet");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->changed);

  struct Refused {
    const char* what;
    const char* text;
    const char* says;
  } refused[] = {
      {"not TOML", "[mcp_servers\n", "is not valid TOML (line 1, column "},
      {"a key twice", "a = 1\na = 2\n", "is not valid TOML (line 2, "},
      {"dotted keys", "[mcp_servers]\nglimmet.command = \"x\"\n",
       "writes mcp_servers.glimmet as dotted keys or an inline table"},
      {"an inline table", "mcp_servers = { glimmet = { command = \"x\" } }\n", "writes mcp_servers as an inline table"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    auto edit = cli::toml_install(r.text, "mcp_servers", "glimmet", ENTRY);
    ASSERT_FALSE(edit);
    EXPECT_TRUE(edit.error().starts_with(r.says)) << edit.error();
  }
}

TEST(McpClientFiles, WhereEachClientKeepsItsServers) {
  cli::ClientEnvironment linux_env{cli::System::Linux, "/home/u", {}, {}, {}};
  cli::ClientEnvironment xdg_env{cli::System::Linux, "/home/u", {}, "/cfg", "/codex"};
  cli::ClientEnvironment windows_env{cli::System::Windows, "C:/Users/u", "C:/Users/u/AppData/Roaming", {}, {}};
  cli::ClientEnvironment mac_env{cli::System::MacOS, "/Users/u", {}, {}, {}};
  struct Case {
    const cli::ClientEnvironment* env;
    const char* client;
    const char* file;  // or the start of the refusal
  } cases[] = {
      {&linux_env, "claude-code", "/home/u/.claude.json"},
      {&linux_env, "claude-desktop", "Claude Desktop is made for Windows and macOS; there is none for Linux"},
      {&linux_env, "vscode", "/home/u/.config/Code/User/mcp.json"},
      {&xdg_env, "vscode", "/cfg/Code/User/mcp.json"},
      {&linux_env, "cursor", "/home/u/.cursor/mcp.json"},
      {&linux_env, "codex", "/home/u/.codex/config.toml"},
      {&xdg_env, "codex", "/codex/config.toml"},
      {&linux_env, "gemini", "/home/u/.gemini/settings.json"},
      {&windows_env, "claude-code", "C:/Users/u/.claude.json"},
      {&windows_env, "claude-desktop", "C:/Users/u/AppData/Roaming/Claude/claude_desktop_config.json"},
      {&windows_env, "vscode", "C:/Users/u/AppData/Roaming/Code/User/mcp.json"},
      {&windows_env, "cursor", "C:/Users/u/.cursor/mcp.json"},
      {&windows_env, "codex", "C:/Users/u/.codex/config.toml"},
      {&windows_env, "gemini", "C:/Users/u/.gemini/settings.json"},
      {&mac_env, "claude-desktop", "/Users/u/Library/Application Support/Claude/claude_desktop_config.json"},
      {&mac_env, "vscode", "/Users/u/Library/Application Support/Code/User/mcp.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    auto file = cli::mcp_client_file(c.client, *c.env);
    EXPECT_EQ(file ? file->generic_string() : file.error(), c.file);
  }
  cli::ClientEnvironment no_appdata{cli::System::Windows, "C:/Users/u", {}, {}, {}};
  auto file = cli::mcp_client_file("vscode", no_appdata);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "cannot tell where your application data is: set APPDATA");
}

// --- the command, with the built binary ---

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class McpInstall : public ::testing::Test {
 protected:
  TempDir home_, bin_, cwd_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv codex_env_{"CODEX_HOME", nullptr};
  ScopedEnv path_env_{"PATH", bin_.path()};  // no client's command unless a test puts one there
  const std::string glimmet_ = fs::canonical(GLIMMET_BINARY).string();

  CliRun mcp(std::vector<std::string> args) {
    args.insert(args.begin(), "mcp");
    return run_cli(args, std::nullopt, cwd_.path());
  }
};

// Each client's file with a server and a setting of the user's own: install
// adds Glimmet's entry and keeps them, a second install changes nothing, and
// uninstall gives back the file as it was, byte for byte.
TEST_F(McpInstall, EveryClientsFileKeepsWhatWasThere) {
  struct Case {
    const char* client;
    fs::path file;
    std::string before;
    std::string entry;  // Glimmet's entry as it must read afterwards, in the file's own syntax
  } cases[] = {
      {"claude-code", ".claude.json",
       "{\n  \"numStartups\": 3,\n  \"mcpServers\": {\n    \"other\": {\"type\": \"stdio\", \"command\": \"x\"}\n  }\n}\n",
       "\"glimmet\": {\n      \"type\": \"stdio\",\n      \"command\": \"" + glimmet_ + "\","},
      {"vscode", ".config/Code/User/mcp.json",
       "{\n\t// mine\n\t\"servers\": {\n\t\t\"other\": {\"type\": \"stdio\", \"command\": \"x\"}\n\t},\n\t\"inputs\": []\n}\n",
       "\"glimmet\": {\n\t\t\t\"type\": \"stdio\",\n\t\t\t\"command\": \"" + glimmet_ + "\","},
      {"cursor", ".cursor/mcp.json", "{\"mcpServers\": {\"other\": {\"command\": \"x\"}}}",
       "\"glimmet\": {\"command\":\"" + glimmet_ + "\",\"args\":[\"mcp\"]}"},
      {"gemini", ".gemini/settings.json",
       "{\n  \"theme\": \"GitHub\",\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}\n  }\n}\n",
       "\"glimmet\": {\n      \"command\": \"" + glimmet_ + "\","},
      {"codex", ".codex/config.toml", "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n",
       "[mcp_servers.glimmet]\ncommand = \"" + glimmet_ + "\"\nargs = [\"mcp\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    fs::path file = home_.path() / c.file;
    put(file, c.before);
    ::chmod(file.c_str(), 0644);

    auto installed = mcp({"install", c.client});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_NE(installed.out.find("Glimmet added to "), std::string::npos) << installed.out;
    std::string after = slurp(file);
    EXPECT_NE(after.find(c.entry), std::string::npos) << after;
    EXPECT_NE(after.find(c.client == std::string("codex") ? "[mcp_servers.other]\ncommand = \"x\"\n" : "\"other\": {"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the file keeps its mode

    auto again = mcp({"install", c.client});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("already starts Glimmet"), std::string::npos) << again.out;
    EXPECT_EQ(slurp(file), after);

    auto removed = mcp({"uninstall", c.client});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(slurp(file), c.before);
    auto gone = mcp({"uninstall", c.client});
    EXPECT_NE(gone.out.find("does not start Glimmet"), std::string::npos) << gone.out;
  }
  // Nothing but the clients' files was written in the home folder.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(home_.path()))
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), home_.path()).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".claude.json", ".codex/config.toml", ".config/Code/User/mcp.json",
                                            ".cursor/mcp.json", ".gemini/settings.json"}));
}

TEST_F(McpInstall, AMissingFileIsCreatedPrivateAndAMalformedOneIsNeverTouched) {
  auto created = mcp({"install", "cursor"});
  ASSERT_EQ(created.status, 0) << created.err;
  fs::path file = home_.path() / ".cursor/mcp.json";
  auto written = nlohmann::json::parse(slurp(file));
  EXPECT_EQ(written, (nlohmann::json{{"mcpServers", {{"glimmet", {{"command", glimmet_}, {"args", {"mcp"}}}}}}}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    const char* client;
    fs::path file;
    const char* text;
    const char* says;
  } cases[] = {
      {"gemini", ".gemini/settings.json", "{\n  \"theme\": \n", "settings.json is not valid JSON (parse error at line "},
      {"codex", ".codex/config.toml", "[mcp_servers.glimmet\ncommand = 1\n", "config.toml is not valid TOML (line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    fs::path path = home_.path() / c.file;
    put(path, c.text);
    for (const char* action : {"install", "uninstall"}) {
      auto run = mcp({action, c.client});
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_TRUE(run.err.ends_with("; nothing was changed\n")) << run.err;
      EXPECT_EQ(slurp(path), c.text);
    }
    // The listing says so too.
    auto listed = mcp({"install"});
    EXPECT_NE(listed.out.find(c.says), std::string::npos) << listed.out;
  }
}

TEST_F(McpInstall, ClaudeCodeIsToldThroughItsOwnCommandWhenThereIsOne) {
  // Without claude on the search path, its user configuration is written.
  auto written = mcp({"install", "claude-code"});
  ASSERT_EQ(written.status, 0) << written.err;
  auto config = nlohmann::json::parse(slurp(home_.path() / ".claude.json"));
  EXPECT_EQ(config["mcpServers"]["glimmet"],
            (nlohmann::json{{"type", "stdio"}, {"command", glimmet_}, {"args", {"mcp"}}}));

  // A claude that records how it was called (this machine has none of its own).
  fs::path log = cwd_.path() / "claude.log";
  put(bin_.path() / "claude", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log.string() + "'\necho >> '" + log.string() +
                                  "'\n[ \"$2\" = add ] && [ -n \"$FAIL\" ] && { echo 'no room' >&2; exit 3; }\nexit 0\n");
  ::chmod((bin_.path() / "claude").c_str(), 0755);
  fs::remove(home_.path() / ".claude.json");
  auto added = mcp({"install", "claude-code"});
  EXPECT_EQ(added.status, 0) << added.err;
  auto removed_none = mcp({"uninstall", "claude-code"});  // its file does not list Glimmet
  EXPECT_NE(removed_none.out.find("does not start Glimmet"), std::string::npos);
  put(home_.path() / ".claude.json", "{\"mcpServers\": {\"glimmet\": {\"command\": \"/old\", \"args\": [\"mcp\"]}}}");
  auto replaced = mcp({"install", "claude-code"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  auto removed = mcp({"uninstall", "claude-code"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(slurp(log), "mcp|add|--scope|user|glimmet|--|" + glimmet_ + "|mcp|\n" +
                            "mcp|remove|--scope|user|glimmet|\n" +
                            "mcp|add|--scope|user|glimmet|--|" + glimmet_ + "|mcp|\n" +
                            "mcp|remove|--scope|user|glimmet|\n");
  // Its failure is Glimmet's, in its words.
  ScopedEnv fail("FAIL", "1");
  fs::remove(home_.path() / ".claude.json");
  auto failed = mcp({"install", "claude-code"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("claude mcp add --scope user glimmet -- " + glimmet_ + " mcp failed (exit status 3): no room"),
            std::string::npos)
      << failed.err;
}

TEST_F(McpInstall, ListingPrintingAndTheCommandLine) {
  put(home_.path() / ".codex/config.toml", "model = \"o3\"\n");
  put(home_.path() / ".gemini/settings.json", "{\"mcpServers\": {\"glimmet\": {\"command\": \"" + glimmet_ +
                                                  "\", \"args\": [\"mcp\"]}}}");
  auto listed = mcp({"install"});
  EXPECT_EQ(listed.status, 0);
  for (const std::string& line : {
           "  claude-code     Claude Code: not found on this computer (install would create " +
               (home_.path() / ".claude.json").string() + ")\n",
           std::string("  claude-desktop  Claude Desktop is made for Windows and macOS; there is none for Linux\n"),
           "  codex           Codex: would add Glimmet to " + (home_.path() / ".codex/config.toml").string() + "\n",
           "  gemini          Gemini CLI: already starts Glimmet (" + (home_.path() / ".gemini/settings.json").string() +
               ")\n",
       })
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out;
  EXPECT_EQ(slurp(home_.path() / ".codex/config.toml"), "model = \"o3\"\n");  // listing writes nothing

  auto printed = mcp({"install", "vscode", "--print"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, "# VS Code: add to " + (home_.path() / ".config/Code/User/mcp.json").string() +
                             "\n{\n  \"servers\": {\n    \"glimmet\": {\n      \"type\": \"stdio\",\n      \"command\": \"" +
                             glimmet_ + "\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n");
  EXPECT_FALSE(fs::exists(home_.path() / ".config"));

  struct Wrong {
    std::vector<std::string> args;
    int status;
    const char* says;
  } wrong[] = {
      {{"install", "emacs"}, 2, "glimmet mcp install: unknown client 'emacs' (one of claude-code,"},
      {{"uninstall"}, 2, "glimmet mcp uninstall: name the client"},
      {{"uninstall", "cursor", "--print"}, 2, "glimmet mcp uninstall: unexpected '--print'"},
      {{"install", "claude-desktop"}, 1, "glimmet mcp install: Claude Desktop is made for Windows and macOS"},
  };
  for (const auto& w : wrong) {
    auto run = mcp(w.args);
    EXPECT_EQ(run.status, w.status) << run.err;
    EXPECT_TRUE(run.err.starts_with(w.says)) << run.err;
  }
  auto help = mcp({"install", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: glimmet mcp install [CLIENT] [--print]\n"));
}

}  // namespace
}  // namespace glimmet::test
