// The Linux rules of the atomic writes: modes, owners and symbolic links kept,
// leftovers of a crashed write removed.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/os.h"
#include "state/settings.h"
#include "support/temp_dir.h"

namespace glimmet {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What a write leaves behind, with the umask at 027: a new settings.json gets
// 0640 and an existing one keeps its mode; state.json, which holds camera
// passwords, always ends 0600 (through a link, the file it names); a symbolic
// link stays a link while the file it names is replaced.
TEST(SettingsFiles, ModesAndSymbolicLinks) {
  namespace fs = std::filesystem;
  mode_t old_mask = ::umask(027);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{old_mask};
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // given the glimmet directory
    bool settings;                                     // else state.json
    unsigned mode;                                     // of the file written
  };
  TempDir elsewhere;
  const Case cases[] = {
      {"new settings.json: the umask", [](const fs::path&) {}, true, 0640},
      {"new state.json: private", [](const fs::path&) {}, false, 0600},
      {"existing settings.json 0604 kept",
       [](const fs::path& dir) {
         std::ofstream(dir / "settings.json") << "{}";
         fs::permissions(dir / "settings.json", fs::perms(0604));
       },
       true, 0604},
      {"existing state.json 0644 made private",
       [](const fs::path& dir) {
         std::ofstream(dir / "state.json") << "{}";
         fs::permissions(dir / "state.json", fs::perms(0644));
       },
       false, 0600},
      {"existing state.json 0400 made private (and writable again)",
       [](const fs::path& dir) {
         std::ofstream(dir / "state.json") << "{}";
         fs::permissions(dir / "state.json", fs::perms(0400));
       },
       false, 0600},
      {"state.json a link to a 0644 file elsewhere",
       [&](const fs::path& dir) {
         std::ofstream(elsewhere.path() / "real-state.json") << "{}";
         fs::permissions(elsewhere.path() / "real-state.json", fs::perms(0644));
         fs::create_symlink(elsewhere.path() / "real-state.json", dir / "state.json");
       },
       false, 0600},
      {"settings.json a link to a file elsewhere",
       [&](const fs::path& dir) {
         std::ofstream(elsewhere.path() / "real-settings.json") << "{}";
         fs::permissions(elsewhere.path() / "real-settings.json", fs::perms(0644));
         fs::create_symlink(elsewhere.path() / "real-settings.json", dir / "settings.json");
       },
       true, 0644},
      {"state.json a relative link to a file not there yet",
       [](const fs::path& dir) {
         fs::create_directory(dir / "keep");
         fs::create_symlink("keep/real-state.json", dir / "state.json");
       },
       false, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    fs::create_directories(config_dir());
    c.before(config_dir());
    bool was_link = fs::is_symlink(c.settings ? settings_path() : state_path());
    Settings settings{"net:x", 640, 480, true, false};
    Store store{std::nullopt, {Source{"cam", "rtsp://user:secret@cam/"}}};
    ASSERT_TRUE(c.settings ? write_settings(settings) : write_store(store));
    fs::path path = c.settings ? settings_path() : state_path();
    EXPECT_EQ(fs::is_symlink(path), was_link);
    EXPECT_EQ(read_file(path), c.settings ? settings_file_text(settings) : store_file_text(store));
    EXPECT_EQ(mode_of(path), c.mode) << std::oct << mode_of(path);
    // Nothing but the file (and what the case put there) in either directory.
    for (const fs::path& d : {config_dir(), fs::canonical(path).parent_path()})
      for (auto& entry : fs::directory_iterator(d))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // The owner carries over too when the writer may give files away (root).
  if (::geteuid() == 0) {
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    fs::create_directories(config_dir());
    std::ofstream(settings_path()) << "{}";
    ASSERT_EQ(::chown(settings_path().c_str(), 65534, 65534), 0);
    ASSERT_TRUE(write_settings(Settings{}));
    struct stat st {};
    ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// A FIFO, a device or a directory where a file is expected is never waited
// on and never read: both records keep their defaults.
TEST(SettingsFiles, NonRegularFilesAreNotRead) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a character device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    fs::create_directories(config_dir());
    c.make(settings_path());
    c.make(state_path());
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(load_store(), Store{});
    EXPECT_EQ(os::read_regular_file(settings_path(), MAX_FILE_BYTES), std::nullopt);
  }
}

// A crash between creating the temporary file and renaming it leaves the file
// behind; the next start removes it (beside a linked file's target as well),
// but not one that a writer still running may yet rename.
TEST(SettingsFiles, LeftoversOfACrashedWriteAreRemovedAtStart) {
  namespace fs = std::filesystem;
  TempDir dir, elsewhere;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  fs::create_directories(config_dir());
  fs::create_symlink(elsewhere.path() / "state.json", state_path());
  const std::string dead = "99999999";  // beyond any pid the kernel hands out
  const std::string alive = std::to_string(::getppid());
  const fs::path gone[] = {config_dir() / ("settings.json.tmp-" + dead + "-0"),
                           config_dir() / ("settings.json.tmp-" + std::to_string(::getpid()) + "-7"),
                           elsewhere.path() / ("state.json.tmp-" + dead + "-3")};
  const fs::path kept[] = {config_dir() / ("settings.json.tmp-" + alive + "-1"), config_dir() / "settings.json.bak",
                           config_dir() / "other.tmp-1-1"};
  for (const auto& p : gone) std::ofstream(p) << "{";
  for (const auto& p : kept) std::ofstream(p) << "{";
  remove_stale_write_files();
  for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(state_path()));
}

}  // namespace
}  // namespace glimmet
