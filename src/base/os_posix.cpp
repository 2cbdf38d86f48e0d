// The system services of os.h on Linux.
#include "base/os.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace glimmet::os {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_env(const char* name, const std::optional<std::filesystem::path>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::string error_text(const std::error_code& error) { return errno_text(error.value()); }

char32_t lower_case(char32_t c) {
  // glibc's C.UTF-8 locale carries the simple case mappings of the whole of Unicode.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)) : c;
}

Status replace_file(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<unsigned long> counter{0};
  auto temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return failed(err);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

Status random_bytes(std::span<unsigned char> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

void keep_from_children(std::intptr_t native_handle) {
  int fd = static_cast<int>(native_handle);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace glimmet::os
