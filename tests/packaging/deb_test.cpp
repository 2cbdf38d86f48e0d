// The .deb files as `make deb` makes them: their control fields and contents,
// the binary installed from them serving headless, the user unit, and what
// apt makes of them on a machine with nothing installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "run_cli.h"
#include "support/glimmet_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string VERSION = GLIMMET_VERSION;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program found on PATH; stdin is /dev/null, stdout and stderr are kept.
ToolRun run_tool(std::vector<std::string> argv, const Env& env = {}) {
  TempDir io;
  auto out_path = io.path() / "out", err_path = io.path() / "err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_path), slurp(err_path)};
}

bool have_tool(const std::string& name) { return run_tool({"sh", "-c", "command -v " + name}).status == 0; }

fs::path deb_of(const std::string& package) {
  return fs::path(GLIMMET_DEB_DIR) / (package + "_" + VERSION + "_amd64.deb");
}

// The control file's fields (continuation lines joined).
std::map<std::string, std::string> control_of(const fs::path& deb) {
  auto run = run_tool({"dpkg-deb", "-f", deb.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> fields;
  std::string line, last;
  std::istringstream in(run.out);
  while (std::getline(in, line)) {
    if (line.starts_with(" ") && !last.empty()) {
      fields[last] += "\n" + line;
    } else if (auto colon = line.find(": "); colon != std::string::npos) {
      last = line.substr(0, colon);
      fields[last] = line.substr(colon + 2);
    }
  }
  return fields;
}

// The package names a relation field mentions ("a (>= 1), b | c" gives a, b, c).
std::set<std::string> names_in(const std::string& relations) {
  std::set<std::string> names;
  std::string word;
  bool in_version = false;
  for (char ch : relations + ",") {
    if (ch == '(') in_version = true;
    if (ch == ')') in_version = false;
    if (in_version || ch == ')') continue;
    if (ch == ',' || ch == '|' || ch == ' ') {
      if (!word.empty()) names.insert(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  return names;
}

// The regular files a package installs, as "./usr/bin/glimmet" paths with their modes.
std::map<std::string, std::string> files_of(const fs::path& deb) {
  auto run = run_tool({"dpkg-deb", "-c", deb.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> files;
  std::string line;
  std::istringstream in(run.out);
  while (std::getline(in, line)) {
    if (!line.starts_with("-")) continue;  // directories
    files[line.substr(line.rfind(' ') + 1)] = line.substr(0, 10);
  }
  return files;
}

// Both packages unpacked into one throw-away root, as dpkg would install them.
class InstalledRoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    for (const char* package : {"glimmet", "glimmet-desktop"}) {
      auto run = run_tool({"dpkg", "-x", deb_of(package).string(), root_->path().string()});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static fs::path in_root(const std::string& path) { return root_->path() / path; }
  static TempDir* root_;
};
TempDir* InstalledRoot::root_ = nullptr;

TEST(Deb, ControlFieldsSplitTheDesktopFromTheServer) {
  ASSERT_TRUE(fs::exists(deb_of("glimmet"))) << deb_of("glimmet");
  ASSERT_TRUE(fs::exists(deb_of("glimmet-desktop"))) << deb_of("glimmet-desktop");
  std::string arch = run_tool({"dpkg", "--print-architecture"}).out;
  arch.erase(arch.find_last_not_of('\n') + 1);

  auto server = control_of(deb_of("glimmet"));
  EXPECT_EQ(server["Package"], "glimmet");
  EXPECT_EQ(server["Version"], VERSION);
  EXPECT_EQ(server["Architecture"], arch);
  auto depends = names_in(server["Depends"]);
  // The GStreamer tools RTSP runs on, and what dpkg-shlibdeps found in the binary.
  for (const char* needed : {"gstreamer1.0-tools", "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "libc6",
                             "libstdc++6", "libssl3", "libjpeg62-turbo"})
    EXPECT_TRUE(depends.count(needed)) << needed << " missing from: " << server["Depends"];
  // A headless install pulls in no desktop library.
  for (const auto& name : depends)
    for (const char* desktop : {"gtk", "webkit", "appindicator", "libx11", "glimmet-desktop"})
      EXPECT_EQ(name.find(desktop), std::string::npos) << name << " in: " << server["Depends"];
  auto recommends = names_in(server["Recommends"]);
  for (const char* wanted : {"gstreamer1.0-libav", "gstreamer1.0-plugins-ugly", "glimmet-desktop", "libx11-6"})
    EXPECT_TRUE(recommends.count(wanted)) << wanted << " missing from: " << server["Recommends"];
  EXPECT_TRUE(names_in(server["Suggests"]).count("gstreamer1.0-pipewire")) << server["Suggests"];

  auto desktop = control_of(deb_of("glimmet-desktop"));
  EXPECT_EQ(desktop["Package"], "glimmet-desktop");
  EXPECT_EQ(desktop["Version"], VERSION);
  // Exactly this binary's version: the module and the binary share one interface.
  EXPECT_NE(desktop["Depends"].find("glimmet (= " + VERSION + ")"), std::string::npos) << desktop["Depends"];
  auto desktop_depends = names_in(desktop["Depends"]);
  for (const char* needed : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1"})
    EXPECT_TRUE(desktop_depends.count(needed)) << needed << " missing from: " << desktop["Depends"];
}

TEST(Deb, EachPackageHoldsItsFilesAndNoOthers) {
  auto server = files_of(deb_of("glimmet"));
  EXPECT_EQ(server.size(), 2u);
  EXPECT_EQ(server["./usr/bin/glimmet"], "-rwxr-xr-x");
  EXPECT_EQ(server["./usr/lib/systemd/user/glimmet.service"], "-rw-r--r--");

  auto desktop = files_of(deb_of("glimmet-desktop"));
  EXPECT_EQ(desktop.size(), 3u);
  EXPECT_EQ(desktop["./usr/lib/glimmet/glimmet-gtk.so"].substr(0, 4), "-rw-");
  EXPECT_EQ(desktop["./usr/share/applications/glimmet.desktop"], "-rw-r--r--");
  EXPECT_EQ(desktop["./usr/share/icons/hicolor/scalable/apps/glimmet.svg"], "-rw-r--r--");
}

TEST_F(InstalledRoot, TheInstalledBinaryServesHeadlessFramesOnAFreePort) {
  auto binary = in_root("usr/bin/glimmet");
  GlimmetProcess glimmet({"--headless", "--demo-camera"}, 0, {}, binary);
  ASSERT_TRUE(glimmet.wait_ready()) << glimmet.stderr_text();
  auto health = http_get(glimmet.port(), "/api/health");
  EXPECT_EQ(health.status, 200u);
  auto frame = http_get(glimmet.port(), "/api/frame.jpg");
  ASSERT_EQ(frame.status, 200u) << frame.body;
  unsigned width = 0, height = 0;
  EXPECT_TRUE(decodes_as_jpeg(frame.body, &width, &height));
  EXPECT_GT(width, 0u);
  EXPECT_EQ(glimmet.stop(SIGTERM), 0) << glimmet.stderr_text();

  auto version = run_tool({binary.string(), "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find(VERSION), std::string::npos) << version.out;
}

TEST_F(InstalledRoot, TheInstalledModuleFindsEveryLibraryItNeeds) {
  // What the windowed run dlopens from ../lib/glimmet: all its libraries resolve
  // on this machine (the desktop package's Depends name their packages).
  auto run = run_tool({"ldd", in_root("usr/lib/glimmet/glimmet-gtk.so").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("not found"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("libwebkit2gtk-4.1.so"), std::string::npos) << run.out;
}

TEST_F(InstalledRoot, TheUserUnitRunsTheInstalledBinaryHeadlessAndVerifies) {
  std::string unit = slurp(in_root("usr/lib/systemd/user/glimmet.service"));
  for (const char* line : {"\nExecStart=/usr/bin/glimmet --headless\n", "\nRestart=on-failure\n",
                           "\nWantedBy=default.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " not in:\n" << unit;

  if (!have_tool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  // systemd-analyze checks that ExecStart's program exists: point it at the
  // unpacked copy, keep every other line. A user manager needs a runtime folder.
  TempDir scratch;
  std::string here = unit;
  here.replace(here.find("/usr/bin/glimmet"), 16, in_root("usr/bin/glimmet").string());
  std::ofstream(scratch.path() / "glimmet.service") << here;
  fs::create_directory(scratch.path() / "runtime");
  fs::permissions(scratch.path() / "runtime", fs::perms::owner_all);
  auto run = run_tool({"systemd-analyze", "--user", "verify", "--man=no", (scratch.path() / "glimmet.service").string()},
                      {{"XDG_RUNTIME_DIR", (scratch.path() / "runtime").string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "warnings about the unit";
}

// apt resolving the packages against this machine's package lists but an empty
// dpkg database: what a fresh Debian would have to download.
class AptFresh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("apt-get")) GTEST_SKIP() << "apt-get is not installed";
    bool lists = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/var/lib/apt/lists", ec))
      lists = lists || e.path().filename().string().find("_Packages") != std::string::npos;
    if (!lists) GTEST_SKIP() << "apt has no package lists here (run apt-get update)";
    std::ofstream(empty_.path() / "status");
  }
  ToolRun simulate(std::vector<std::string> extra) {
    std::vector<std::string> argv{"apt-get", "install", "--simulate", "-o",
                                  "Dir::State::status=" + (empty_.path() / "status").string(), "-o",
                                  "Debug::NoLocking=1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_tool(argv);
  }
  TempDir empty_;
};

TEST_F(AptFresh, BothPackagesResolveWithEverythingTheyNeed) {
  auto both = simulate({deb_of("glimmet").string(), deb_of("glimmet-desktop").string()});
  ASSERT_EQ(both.status, 0) << both.out << both.err;
  for (const char* package : {"Inst glimmet ", "Inst glimmet-desktop ", "Inst gstreamer1.0-tools ",
                              "Inst gstreamer1.0-plugins-good ", "Inst gstreamer1.0-libav ",
                              "Inst libwebkit2gtk-4.1-0 ", "Inst libayatana-appindicator3-1 "})
    EXPECT_NE(both.out.find(package), std::string::npos) << package;
}

TEST_F(AptFresh, AHeadlessInstallBringsNoDesktopLibrary) {
  auto server = simulate({"--no-install-recommends", deb_of("glimmet").string()});
  ASSERT_EQ(server.status, 0) << server.out << server.err;
  EXPECT_NE(server.out.find("Inst glimmet "), std::string::npos);
  EXPECT_NE(server.out.find("Inst gstreamer1.0-tools "), std::string::npos);
  for (const char* desktop : {"Inst libgtk-3-0 ", "Inst libwebkit2gtk-4.1-0 ", "Inst glimmet-desktop "})
    EXPECT_EQ(server.out.find(desktop), std::string::npos) << desktop;
}

}  // namespace
}  // namespace glimmet::test
