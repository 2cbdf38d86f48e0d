#pragma once
// The few operating-system services the portable code needs, one function
// each. os_posix.cpp implements them for Linux, os_windows.cpp for Windows;
// nothing else in the portable code reaches the system for these.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace glimmet::os {

// An environment variable as a path; nothing when it is not set at all (a
// variable set to the empty text is present, as the empty path). Windows
// variables are read as UTF-16, so names outside the ANSI code page survive.
std::optional<std::filesystem::path> env_path(const char* name);

// An environment variable as UTF-8 text; nothing when it is not set at all.
std::optional<std::string> env_text(const char* name);

// Sets an environment variable of this process, or removes it (nothing).
void set_env(const char* name, const std::optional<std::filesystem::path>& value);

// The absolute path of this program's executable file (links resolved), for
// telling another program how to start it; the system's text when it cannot
// be learnt.
Result<std::filesystem::path> executable_path();

// A path as UTF-8 text, for messages (the same on every system).
std::string path_text(const std::filesystem::path& path);

// A path from UTF-8 text (a command line's argument, a JSON string). On
// Windows a narrow path would be read in the ANSI code page instead.
inline std::filesystem::path path_of_text(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The system's own words for an error code (no trailing period or line break).
std::string error_text(const std::error_code& error);

// The simple lowercase mapping of a Unicode code point (itself when it has none).
char32_t lower_case(char32_t c);

// The permission bits a file written by replace_file ends with (Linux; on
// Windows files take the directory's access rules and this is not used).
struct FileMode {
  unsigned bits = 0666;
  bool exact = false;  // false: a replaced file keeps its mode, a new one gets `bits` less the umask
  // An existing file keeps its mode; a new one gets `bits` less the umask.
  static FileMode keep_or(unsigned bits) { return FileMode{bits, false}; }
  // Always exactly `bits`, whatever the replaced file's mode and the umask.
  static FileMode always(unsigned bits) { return FileMode{bits, true}; }
};

// Replaces the file at `path` with `text` in one step: the bytes go to a
// private temporary file in the same directory, are flushed to the disk, and
// the temporary is then renamed over `path` (readers see the old file or the
// new one, never a part). The temporary is removed on every failure. The
// failure is the system's text alone.
// On Linux a symbolic link at `path` stays and the file it leads to is
// replaced; the replaced file's owner carries over, its mode as `mode` says.
// Windows keeps the directory's access rules.
Status replace_file(const std::filesystem::path& path, std::string_view text, FileMode mode);

// Writes `bytes` to what `path` names without replacing it (a device, a FIFO,
// a file that must stay the same file): created with 0666 less the umask when
// missing, else truncated first. The system's text when the open, a write or
// the close fails.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes);

// The whole of the file at `path` when it is a regular file of at most `limit`
// bytes. Nothing when it is missing, cannot be read, is larger, or is not a
// regular file: a FIFO, a directory or a device is opened without waiting (and
// without becoming a controlling terminal) and left unread.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Removes the temporary files that replace_file calls interrupted by a crash
// left beside `path` (those of processes still running are kept).
void remove_stale_replace_files(const std::filesystem::path& path);

// Fills `bytes` from the system's cryptographic random source.
Status random_bytes(std::span<unsigned char> bytes);

// Lets the calling thread yield the processor to the process's other threads
// (background work that must not slow the answering of requests): nice 10 on
// Linux, below normal priority on Windows. Best effort: nothing happens where
// the system refuses.
void lower_thread_priority();

// Keeps a socket (or descriptor) from being inherited by child processes.
void keep_from_children(std::intptr_t native_handle);

// Standard input and output carry bytes as they are (pictures written to
// standard output, the MCP stream): no line-end translation. Nothing to do on
// Linux; Windows opens them in text mode.
void binary_standard_streams();

// For a connected socket that has just become readable: true when its peer has
// closed or reset the connection, false when bytes are waiting to be read.
// Peeks without consuming and without waiting.
bool peer_gone(std::intptr_t native_socket);

// Listening sockets: on Linux the address may be taken again at once after a
// restart (SO_REUSEADDR); on Windows that option would let a second process
// take a port already listened on, so the port is claimed exclusively instead.
void claim_listen_address(std::intptr_t native_socket);

// A sealed, read-only copy of some bytes in an anonymous in-memory file, which
// a socket can be sent from by the system without passing them through this
// process again. Closed with the object. Linux only: elsewhere none is made.
class MemoryFile {
 public:
  // Nothing where the system has no such files, or when one cannot be made.
  static std::optional<MemoryFile> copy_of(std::string_view bytes);

  MemoryFile(MemoryFile&& other) noexcept : handle_(other.handle_), size_(other.size_) { other.handle_ = -1; }
  MemoryFile& operator=(MemoryFile&&) = delete;
  MemoryFile(const MemoryFile&) = delete;
  ~MemoryFile();

  std::intptr_t handle() const { return handle_; }
  std::size_t size() const { return size_; }

 private:
  MemoryFile(std::intptr_t handle, std::size_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_;
  std::size_t size_;
};

// One attempt to send what is left, from `offset`, of `head` followed by the
// whole of `file` on a non-blocking connected socket. The head goes out with
// the first of the file's bytes, not as a packet of its own.
struct FileSent {
  std::size_t count = 0;     // bytes the system took
  bool would_block = false;  // the socket's buffer is full: wait until it is writable
  std::error_code error;     // the connection failed
};
FileSent send_file(std::intptr_t native_socket, std::string_view head, const MemoryFile& file, std::size_t offset);

// A write to a connection whose reader has gone fails with an error instead
// of ending the process (Linux's default for sending files). Children started
// through spawn get the default back.
void ignore_broken_pipes();

}  // namespace glimmet::os
