// RTSP capture on Windows, against a stand-in launcher (rtsp_stand_in.exe,
// copied as gst-launch-1.0.exe into a folder put first on the search path):
// the URL arriving whole through both quoting layers, the newest frame, the
// launcher's complaint, a settled stream ended early, the six-second bound
// ending the launcher and what it started, handles kept from the child, the
// run directory removed on every path, and children ending with a Glimmet that
// is killed or quits.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <list>
#include <thread>
#include <vector>

#include "base/os.h"
#include "base/spawn.h"
#include "net_cam/rtsp_snapshot.h"
#include "support/run_sync.h"
#include "support/temp_dir.h"
#include "support/tiny_jpeg.h"

namespace glimmet::net_cam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path stand_in() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / L"rtsp_stand_in.exe";
}

bool process_gone(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool ended = ::WaitForSingleObject(h, 2000) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

std::vector<DWORD> recorded_pids(const fs::path& dir) {
  std::vector<DWORD> pids;
  for (const auto& entry : fs::directory_iterator(dir)) pids.push_back(std::stoul(entry.path().filename().string()));
  return pids;
}

std::string no_frame(const std::string& url, const std::string& said) {
  return "no frame arrived from " + url + " within 6s: " + said;
}

// The launcher folder first on the search path, the temporary directory and
// the stand-in's pid folder private to the test, no GStreamer installation.
class StandInLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(stand_in(), launchers_.path() / L"gst-launch-1.0.exe");
    env_.emplace_back("PATH", fs::path(launchers_.path().native() + L";" + os::env_path("PATH").value_or(L"").native()));
    env_.emplace_back("TMP", temp_.path());
    env_.emplace_back("TEMP", temp_.path());
    env_.emplace_back("GLIMMET_STAND_IN_PIDS", pids_.path());
    for (const char* root : {"GSTREAMER_1_0_ROOT_MSVC_X86_64", "GSTREAMER_1_0_ROOT_MINGW_X86_64", "GSTREAMER_1_0_ROOT_X86_64"})
      env_.emplace_back(root, nullptr);
  }
  bool temp_is_empty() const { return fs::is_empty(temp_.path()); }

  test::TempDir launchers_, temp_, pids_;
  std::list<test::ScopedEnv> env_;
};

TEST_F(StandInLauncher, RunsEndAsTheirLauncherDoesOrAtTheBound) {
  // An inheritable event: only a child that inherited it could signal it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  test::ScopedEnv handle_value("GLIMMET_STAND_IN_HANDLE",
                               std::to_string(reinterpret_cast<std::intptr_t>(event)).c_str());

  const std::string quoted_url = R"(rtsp://stand-in/frame?a="b c"\&d=é\)";
  const std::string plain_url = R"(rtsp://stand-in/frame/a b!c='d'\e)";
  struct Case {
    std::string url;
    std::string frame;  // the frame expected, or
    std::string error;  // the message expected
    bool bounded;       // ended by the six-second bound
  };
  const std::vector<Case> cases = {
      {quoted_url, test::tiny_jpeg(quoted_url), "", false},
      {plain_url, test::tiny_jpeg(plain_url), "", false},
      {"rtsp://stand-in/error", "", no_frame("rtsp://stand-in/error", "could not connect: Connection refused"), false},
      {"rtsp://stand-in/handle", "", no_frame("rtsp://stand-in/handle", "no such event"), false},
      {"rtsp://stand-in/hang", "", no_frame("rtsp://stand-in/hang", "waiting for the camera"), true},
      {"rtsp://stand-in/grandchild", "", no_frame("rtsp://stand-in/grandchild", "waiting for the camera"), true},
      // Cut off in the middle of its newest picture: the one before it is the frame.
      {"rtsp://stand-in/cut", test::tiny_jpeg("whole"), "", true},
  };

  // All at once: each run has its own directory and child.
  std::vector<std::future<std::pair<Result<std::string>, std::chrono::steady_clock::duration>>> runs;
  for (const auto& c : cases)
    runs.push_back(std::async(std::launch::async, [url = c.url] {
      auto start = std::chrono::steady_clock::now();
      auto frame = test::run_sync(rtsp_snapshot(test::blocking_pool(), url));
      return std::make_pair(frame, std::chrono::steady_clock::now() - start);
    }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    auto [frame, took] = runs[i].get();
    if (cases[i].error.empty()) {
      ASSERT_TRUE(frame) << frame.error();
      EXPECT_EQ(*frame, cases[i].frame);
    } else {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error(), cases[i].error);
    }
    // The bound was the six seconds, not an earlier give-up, and it held.
    if (cases[i].bounded) {
      EXPECT_GE(took, 5900ms);
      EXPECT_LT(took, 30s);
    }
  }

  EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a child inherited the event";
  ::CloseHandle(event);
  // hang, grandchild and its /hang copy, cut.
  auto pids = recorded_pids(pids_.path());
  EXPECT_EQ(pids.size(), 4u);
  for (DWORD pid : pids) EXPECT_TRUE(process_gone(pid)) << "process " << pid << " outlived its run";
  EXPECT_TRUE(temp_is_empty());
}

// A stream that goes on is captured only until it has settled: the frame is
// a whole picture from the second on (a kill can cut the newest short), taken
// before the stream stalls at its 100th, and when the run returns the
// launcher no longer runs and the directory is gone.
TEST_F(StandInLauncher, SettledStreamEndsTheCaptureEarly) {
  auto frame = test::run_sync(rtsp_snapshot(test::blocking_pool(), "rtsp://stand-in/live"));
  ASSERT_TRUE(frame) << frame.error();
  // The picture's number is its comment: tiny_jpeg("picture N").
  const std::string head = "\xFF\xD8\xFF\xFE";
  ASSERT_TRUE(frame->starts_with(head) && frame->ends_with("\xFF\xD9")) << *frame;
  const std::string label = "picture ";
  ASSERT_EQ(frame->substr(head.size() + 2, label.size()), label);
  int number = std::stoi(frame->substr(head.size() + 2 + label.size()));
  EXPECT_GE(number, 1);
  EXPECT_LT(number, 99);
  auto pids = recorded_pids(pids_.path());
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(process_gone(pids[0]));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(StandInLauncher, LauncherFromGStreamersInstallFolderWhenNotOnThePath) {
  // An installation folder beside the launcher folder, which leaves the path.
  fs::path gstreamer = launchers_.path() / L"gstreamer";
  fs::create_directories(gstreamer / L"bin");
  fs::copy_file(stand_in(), gstreamer / L"bin" / L"gst-launch-1.0.exe");
  test::ScopedEnv path("PATH", pids_.path());
  test::ScopedEnv root("GSTREAMER_1_0_ROOT_MSVC_X86_64", gstreamer);

  auto frame = test::run_sync(rtsp_snapshot(test::blocking_pool(), "rtsp://stand-in/frame"));
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame, test::tiny_jpeg("rtsp://stand-in/frame"));

  test::ScopedEnv no_root("GSTREAMER_1_0_ROOT_MSVC_X86_64", nullptr);
  auto missing = test::run_sync(rtsp_snapshot(test::blocking_pool(), "rtsp://stand-in/frame"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not run gst-launch for RTSP (" +
                                 os::error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())) +
                                 "). Install gstreamer1.0-tools and gstreamer1.0-plugins-good.");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(StandInLauncher, ChildrenDieWithAKilledGlimmet) {
  // The stand-in plays Glimmet: it spawns a hanging launcher and waits.
  std::wstring line = L"\"" + stand_in().native() + L"\" --host";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION host{};
  ASSERT_TRUE(::CreateProcessW(stand_in().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &host));
  ::CloseHandle(host.hThread);
  for (int i = 0; i < 1000 && recorded_pids(pids_.path()).empty(); ++i) std::this_thread::sleep_for(10ms);
  auto pids = recorded_pids(pids_.path());
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(process_gone(pids[0]));

  ::TerminateProcess(host.hProcess, 9);
  ::WaitForSingleObject(host.hProcess, 5000);
  ::CloseHandle(host.hProcess);
  EXPECT_TRUE(process_gone(pids[0])) << "the launcher outlived the killed host";
}

// Last in this program: ending the children for good refuses later spawns.
TEST_F(StandInLauncher, QuittingEndsTheRunningChildAndRefusesNewOnes) {
  auto run = std::async(std::launch::async, [] { return test::run_sync(rtsp_snapshot(test::blocking_pool(), "rtsp://stand-in/hang")); });
  for (int i = 0; i < 1000 && recorded_pids(pids_.path()).empty(); ++i) std::this_thread::sleep_for(10ms);
  auto pids = recorded_pids(pids_.path());
  ASSERT_EQ(pids.size(), 1u);

  end_all_children();
  auto frame = run.get();
  // Ended by the exit path (the child is no longer ours), not by its bound.
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().rfind("could not run gst-launch for RTSP (", 0), 0u) << frame.error();
  EXPECT_TRUE(process_gone(pids[0]));
  EXPECT_TRUE(temp_is_empty());

  auto refused = spawn_piped(os::path_text(stand_in()), {});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace glimmet::net_cam
