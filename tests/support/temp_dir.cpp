#include "support/temp_dir.h"

#include <random>
#include <stdexcept>

#include "base/os.h"

namespace glimmet::test {

TempDir::TempDir() {
  static const char* const LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "glimmet-test-";
    for (int i = 0; i < 8; ++i) name += LETTERS[random() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name), old_(os::env_path(name)) {
  if (value) os::set_env(name, std::filesystem::path(value));
  else os::set_env(name, std::nullopt);
}

ScopedEnv::ScopedEnv(const char* name, const std::filesystem::path& value) : name_(name), old_(os::env_path(name)) {
  os::set_env(name, value);
}

ScopedEnv::~ScopedEnv() { os::set_env(name_.c_str(), old_); }

}  // namespace glimmet::test
