// The system services of os.h on Linux.
#include "base/os.h"

#include <sys/socket.h>

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace glimmet::os {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Writes all of `bytes`; 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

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

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(error_text(ec));
  return path;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::string error_text(const std::error_code& error) { return errno_text(error.value()); }

char32_t lower_case(char32_t c) {
  // glibc's C.UTF-8 locale carries the simple case mappings of the whole of Unicode.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)) : c;
}

namespace {

constexpr std::string_view TEMP_MARK = ".tmp-";

// The file a write of `path` really replaces: `path` itself, or, when it is a
// symbolic link, the file the chain of links ends at (which need not exist).
std::filesystem::path write_target(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) break;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

}  // namespace

Status replace_file(const std::filesystem::path& path, std::string_view text, FileMode mode) {
  const std::filesystem::path target = write_target(path);
  static std::atomic<unsigned long> counter{0};
  auto temp = target;
  temp += std::string(TEMP_MARK) + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  // The temporary file is private until it takes its final mode.
  struct stat old {};
  bool replaces_file = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  bool set_mode = replaces_file || mode.exact;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  set_mode ? 0600 : static_cast<mode_t>(mode.bits));
  if (fd < 0) return fail(errno_text(errno));
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  if (replaces_file) {
    // Another owner can be kept only with the privilege to give files away;
    // without it the group alone is tried, and failing that the file is ours.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (set_mode && ::fchmod(fd, mode.exact ? static_cast<mode_t>(mode.bits) : old.st_mode & 07777) != 0)
    return give_up(errno);
  if (auto written = write_all(fd, text); written != 0) return give_up(written);
  if (::fsync(fd) != 0) return give_up(errno);
  auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  if (::close(fd) != 0) return failed(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  return {};
}

Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(errno_text(errno));
  if (int err = write_all(fd, bytes); err != 0) {
    ::close(fd);
    return fail(errno_text(err));
  }
  // A file system may report a lost write only here.
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // Opening a FIFO for reading would wait for a writer; O_NONBLOCK returns at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > limit)
    return std::nullopt;
  // The file may grow after fstat: one byte beyond the limit is enough to tell.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > limit) return std::nullopt;
      text.resize(std::min(text.size() * 2, limit + 1));
    }
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

void remove_stale_replace_files(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path target = write_target(path);
  std::string prefix = target.filename().string() + std::string(TEMP_MARK);
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // "{name}.tmp-{pid}-{n}": a writer that is still running keeps its file.
    std::string rest = name.substr(prefix.size());
    long pid = std::strtol(rest.c_str(), nullptr, 10);
    bool writer_alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (writer_alive) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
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

void lower_thread_priority() {
  // On Linux a thread's id names that thread alone to setpriority.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

void keep_from_children(std::intptr_t native_handle) {
  int fd = static_cast<int>(native_handle);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void binary_standard_streams() {}

bool peer_gone(std::intptr_t native_socket) {
  char byte;
  ssize_t n = ::recv(static_cast<int>(native_socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void claim_listen_address(std::intptr_t native_socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::optional<MemoryFile> MemoryFile::copy_of(std::string_view bytes) {
  int fd = memfd_create("glimmet-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::nullopt;
  MemoryFile file(fd, bytes.size());
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    written += static_cast<std::size_t>(n);
  }
  // Sealed: nothing can change the bytes while the system sends them.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return std::nullopt;
  return file;
}

MemoryFile::~MemoryFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

FileSent send_file(std::intptr_t native_socket, std::string_view head, const MemoryFile& file, std::size_t offset) {
  int socket = static_cast<int>(native_socket);
  for (;;) {
    ssize_t n;
    if (offset < head.size()) {
      n = ::send(socket, head.data() + offset, head.size() - offset, MSG_MORE | MSG_NOSIGNAL);
    } else {
      off_t from = static_cast<off_t>(offset - head.size());
      n = ::sendfile(socket, static_cast<int>(file.handle()), &from, file.size() - static_cast<std::size_t>(from));
    }
    if (n > 0) return FileSent{static_cast<std::size_t>(n), false, {}};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return FileSent{0, true, {}};
    // Nothing sent of a range inside the file: the file is not what it was.
    return FileSent{0, false, std::error_code(n < 0 ? errno : EIO, std::generic_category())};
  }
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace glimmet::os
