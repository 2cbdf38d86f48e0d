// `glimmet autostart on|off|status`: the built binary against a temporary
// XDG_CONFIG_HOME and HOME; only the autostart entry may change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "run_cli.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Autostart : public ::testing::Test {
 protected:
  TempDir home_, config_, cwd_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.path().c_str()};
  fs::path entry() const { return config_.path() / "autostart" / "glimmet.desktop"; }
  CliRun autostart(const std::string& action) { return run_cli({"autostart", action}, std::nullopt, cwd_.path()); }
};

TEST_F(Autostart, OnStatusOffRoundTripTouchesOnlyTheEntry) {
  struct Step {
    const char* action;
    const char* says;
    bool entry_after;
  } steps[] = {
      {"status", "autostart is off\n", false},
      {"off", "autostart is off (it was not on)\n", false},
      {"on", "autostart is on: Glimmet starts when you log in (", true},
      {"on", "autostart is on: Glimmet starts when you log in (", true},  // again: same entry, no leftovers
      {"status", "autostart is on: ", true},
      {"off", "autostart is off: removed ", false},
      {"status", "autostart is off\n", false},
  };
  for (const auto& step : steps) {
    auto run = autostart(step.action);
    SCOPED_TRACE(step.action);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with(step.says)) << run.out;
    EXPECT_EQ(fs::exists(entry()), step.entry_after);
    if (step.entry_after) {
      EXPECT_NE(run.out.find(entry().string()), std::string::npos) << run.out;
      // The folder holds the entry alone: the temporary file was renamed, not left.
      EXPECT_EQ(names_in(entry().parent_path()), std::vector<std::string>{"glimmet.desktop"});
      std::string text = slurp(entry());
      for (const char* line : {"[Desktop Entry]\n", "Type=Application\n", "Name=Glimmet\n", "Exec=glimmet\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
      struct stat st {};
      ASSERT_EQ(::stat(entry().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
  }
  // Nothing else was written: no settings, nothing in HOME or the working folder.
  EXPECT_EQ(names_in(config_.path()), std::vector<std::string>{"autostart"});
  EXPECT_TRUE(fs::is_empty(home_.path()));
  EXPECT_TRUE(fs::is_empty(cwd_.path()));
}

TEST_F(Autostart, TheFolderFollowsXdgConfigHomeElseHome) {
  struct Case {
    const char* xdg;  // nullptr: unset; "HERE": the temporary config folder
    const char* home;
    fs::path expect;  // empty: no folder can be found
  } cases[] = {
      {"HERE", "HOME", config_.path() / "autostart" / "glimmet.desktop"},
      {nullptr, "HOME", home_.path() / ".config" / "autostart" / "glimmet.desktop"},
      {"", "HOME", home_.path() / ".config" / "autostart" / "glimmet.desktop"},
      {"relative/config", "HOME", home_.path() / ".config" / "autostart" / "glimmet.desktop"},  // desktops ignore it
      {nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    std::string xdg = c.xdg && std::string(c.xdg) == "HERE" ? config_.path().string() : c.xdg ? c.xdg : "";
    ScopedEnv x("XDG_CONFIG_HOME", c.xdg ? xdg.c_str() : nullptr);
    ScopedEnv h("HOME", c.home ? home_.path().c_str() : nullptr);
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    auto on = autostart("on");
    if (c.expect.empty()) {
      EXPECT_EQ(on.status, 1);
      EXPECT_EQ(on.err,
                "glimmet autostart: cannot tell where the autostart folder is: set HOME (or XDG_CONFIG_HOME) to an "
                "absolute path\n");
      continue;
    }
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_TRUE(fs::exists(c.expect)) << c.expect;
    auto off = autostart("off");
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_FALSE(fs::exists(c.expect));
  }
  EXPECT_FALSE(fs::exists(cwd_.path() / "relative"));
}

TEST_F(Autostart, AnEntryTurnedOffByTheDesktopReadsAsOffUntilTurnedOnAgain) {
  for (const char* key : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=glimmet\n" << key << "\n";
    auto status = autostart("status");
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(status.out.starts_with("autostart is off: ")) << key << ": " << status.out;
    ASSERT_EQ(autostart("on").status, 0);
    EXPECT_TRUE(autostart("status").out.starts_with("autostart is on: ")) << key;
    EXPECT_EQ(slurp(entry()).find(key), std::string::npos) << key;
  }
}

TEST_F(Autostart, MistakesAndFailuresSayWhatWentWrong) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"autostart"}, 2, "glimmet autostart: expected on, off or status (see glimmet autostart --help)\n"},
      {{"autostart", "enable"}, 2, "glimmet autostart: expected on, off or status (see glimmet autostart --help)\n"},
      {{"autostart", "on", "now"}, 2, "glimmet autostart: expected on, off or status (see glimmet autostart --help)\n"},
  };
  for (const auto& c : cases) {
    auto run = run_cli(c.args, std::nullopt, cwd_.path());
    EXPECT_EQ(run.status, c.status) << c.args.size();
    EXPECT_EQ(run.err, c.err);
  }
  auto help = run_cli({"autostart", "--help"}, std::nullopt, cwd_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: glimmet autostart on|off|status"), std::string::npos);

  // The autostart folder's place is taken by a file: nothing can be written.
  std::ofstream(config_.path() / "autostart") << "not a folder";
  auto on = autostart("on");
  EXPECT_EQ(on.status, 1);
  EXPECT_TRUE(on.err.starts_with("glimmet autostart: could not create " + (config_.path() / "autostart").string() +
                                 ": "))
      << on.err;
  EXPECT_EQ(on.out, "");
}

}  // namespace
}  // namespace glimmet::test
