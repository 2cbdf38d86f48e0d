// The system services of os.h on Windows.
#include "base/os.h"
#include "base/os_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <limits>

namespace glimmet::os {

std::wstring wide_text(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string utf8_text(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

namespace {

std::string utf8(std::wstring_view wide) { return utf8_text(wide); }
std::wstring wide(const char* text) { return wide_text(text); }

// FormatMessage's text for a Win32 error, without the ".\r\n" it ends with.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return utf8(text);
}

}  // namespace

// The process environment itself (not the C runtime's copy, which cannot hold
// a variable set to the empty text).
std::optional<std::filesystem::path> env_path(const char* name) {
  std::wstring key = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::filesystem::path();
    }
    if (n < value.size()) {
      value.resize(n);
      return std::filesystem::path(value);
    }
    value.resize(n);  // n counts the terminating zero when the buffer was short
  }
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_path(name);
  if (!value) return std::nullopt;
  return utf8(value->native());
}

void set_env(const char* name, const std::optional<std::filesystem::path>& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? value->c_str() : nullptr);
}

Result<std::filesystem::path> executable_path() {
  // The name is cut to the buffer's size when it is longer: try larger ones.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::wstring name(size, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, name.data(), size);
    if (length == 0) return fail(last_error_text());
    if (length < size) {
      name.resize(length);
      return std::filesystem::path(name);
    }
  }
  return fail(std::string("the program's path is longer than 32768 characters"));
}

std::string path_text(const std::filesystem::path& path) {
  return utf8(path.native());
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return system_text(static_cast<DWORD>(error.value()));
  return error.message();
}

std::string last_error_text() { return system_text(::GetLastError()); }

char32_t lower_case(char32_t c) {
  // As UTF-16 (one or two units), through the system's invariant mapping.
  wchar_t in[2];
  int n = 1;
  if (c >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  wchar_t out[4];
  int m = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, 4, nullptr, nullptr, 0);
  if (m == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] < 0xDC00 && out[1] >= 0xDC00 && out[1] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
  return c;
}

namespace {
constexpr std::wstring_view TEMP_MARK = L".tmp-";
}  // namespace

namespace {

// Writes all of `bytes`; 0, or the error of the write that failed.
DWORD write_all(HANDLE file, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr)) return ::GetLastError();
    p += written;
    left -= written;
  }
  return 0;
}

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { ::CloseHandle(handle); }
};

}  // namespace

// Files take the directory's access rules: there is no mode to keep or set.
Status replace_file(const std::filesystem::path& path, std::string_view text, FileMode) {
  static std::atomic<unsigned long> counter{0};
  auto temp = path;
  temp += std::wstring(TEMP_MARK) + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  // Not shared, not inherited by children.
  HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(system_text(::GetLastError()));
  auto failed = [&](DWORD err) {
    ::DeleteFileW(temp.c_str());
    return fail(system_text(err));
  };
  if (DWORD err = write_all(file, text); err != 0) {
    ::CloseHandle(file);
    return failed(err);
  }
  DWORD err = ::FlushFileBuffers(file) ? 0 : ::GetLastError();
  if (!::CloseHandle(file) && err == 0) err = ::GetLastError();
  if (err != 0) return failed(err);
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failed(::GetLastError());
  return {};
}

Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(system_text(::GetLastError()));
  DWORD err = write_all(file, bytes);
  if (!::CloseHandle(file) && err == 0) err = ::GetLastError();
  if (err != 0) return fail(system_text(err));
  return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // A directory cannot be opened this way (that needs FILE_FLAG_BACKUP_SEMANTICS);
  // pipes and devices open without waiting and are told apart by their type.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  HandleCloser closer{file};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit)
    return std::nullopt;
  // The file may grow meanwhile: one byte beyond the limit is enough to tell.
  std::string text(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > limit) return std::nullopt;
      text.resize(std::min(text.size() * 2, limit + 1));
    }
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 20));
    if (!::ReadFile(file, text.data() + got, chunk, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  if (got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

void remove_stale_replace_files(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::wstring prefix = path.filename().wstring() + std::wstring(TEMP_MARK);
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path().empty() ? L"." : path.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    std::wstring name = it->path().filename().wstring();
    if (!name.starts_with(prefix)) continue;
    // "{name}.tmp-{pid}-{n}": a writer that is still running keeps its file.
    DWORD pid = static_cast<DWORD>(std::wcstoul(name.c_str() + prefix.size(), nullptr, 10));
    if (pid != 0 && pid != ::GetCurrentProcessId()) {
      HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
      if (process) {
        bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        ::CloseHandle(process);
        if (running) continue;
      }
    }
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

Status random_bytes(std::span<unsigned char> bytes) {
  // BCryptGenRandom takes at most a ULONG at a time.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return fail("BCryptGenRandom failed with status " + std::to_string(status));
    done += chunk;
  }
  return {};
}

void lower_thread_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void keep_from_children(std::intptr_t native_handle) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(native_handle), HANDLE_FLAG_INHERIT, 0);
}

void binary_standard_streams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool peer_gone(std::intptr_t native_socket) {
  // The socket is readable, so this returns at once: a byte, the end of the
  // stream (0) or the reset.
  char byte;
  int n = ::recv(static_cast<SOCKET>(native_socket), &byte, 1, MSG_PEEK);
  if (n > 0) return false;
  if (n == 0) return true;
  int error = ::WSAGetLastError();
  return error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAEINPROGRESS;
}

void claim_listen_address(std::intptr_t native_socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

// Answers are sent from memory on Windows.
std::optional<MemoryFile> MemoryFile::copy_of(std::string_view) { return std::nullopt; }

MemoryFile::~MemoryFile() = default;

FileSent send_file(std::intptr_t, std::string_view, const MemoryFile&, std::size_t) {
  return FileSent{0, false, std::make_error_code(std::errc::function_not_supported)};
}

// Windows has no such signal: a send to a closed connection fails.
void ignore_broken_pipes() {}

}  // namespace glimmet::os
