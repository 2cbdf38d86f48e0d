// The RTSP run on Windows. There is no `timeout` tool: the launcher
// (gst-launch-1.0.exe from the search path, or from GStreamer's install
// folder) runs in a job of its own, and Glimmet ends that job once the frame
// has settled, at the latest six seconds after the start, with whatever the
// launcher started. Should Glimmet itself end first, the job goes with it
// (spawn_windows.cpp). The run's directory lies in the user's temporary
// directory, which only the user (and administrators) may enter; the
// directory inherits those access rules.
#include "net_cam/rtsp_child.h"

#include <windows.h>
#include <aclapi.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <memory>
#include <optional>
#include <system_error>

#include "base/os.h"
#include "net_cam/rtsp_snapshot.h"

namespace glimmet::net_cam::rtsp_child {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace {

constexpr std::chrono::seconds TIME_BOUND{6};

std::string system_text(DWORD code) { return os::error_text(std::error_code(static_cast<int>(code), std::system_category())); }

// Whether `dir` belongs to the user this process runs as.
bool owned_by_this_user(const fs::path& dir) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::array<unsigned char, 256> buffer{};
  DWORD size = 0;
  bool same = ::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) &&
              ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, owner);
  ::CloseHandle(token);
  return same;
}

// gst-launch-1.0.exe where GStreamer's installers put it: the folder their
// environment variable names, else their default folders.
std::optional<fs::path> installed_launcher() {
  std::vector<fs::path> bins;
  for (const char* root : {"GSTREAMER_1_0_ROOT_MSVC_X86_64", "GSTREAMER_1_0_ROOT_MINGW_X86_64", "GSTREAMER_1_0_ROOT_X86_64"})
    if (auto value = os::env_path(root); value && !value->empty()) bins.push_back(*value / "bin");
  fs::path program_files = os::env_path("ProgramFiles").value_or(L"C:\\Program Files");
  for (const wchar_t* flavour : {L"msvc_x86_64", L"mingw_x86_64"}) {
    bins.push_back(program_files / L"gstreamer" / L"1.0" / flavour / L"bin");
    bins.push_back(fs::path(L"C:\\gstreamer\\1.0") / flavour / L"bin");
  }
  for (const auto& bin : bins) {
    fs::path candidate = bin / L"gst-launch-1.0.exe";
    DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// GetTempPath2W where the system has it (it keeps processes running as SYSTEM
// out of the shared folder), else GetTempPathW; both end with a separator.
fs::path temp_base() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path_2 = reinterpret_cast<GetTempPath2>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD n = get_temp_path_2 ? get_temp_path_2(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buffer, n));
}

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

bool left_by_ended_process(const fs::path& dir, std::uint64_t pid) {
  if (pid > 0xFFFFFFFFu) return false;
  if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
    bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    if (running) return false;
  } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
    return false;  // there is such a process, and we may not look at it
  }
  // Under the user's own temporary directory; a link or junction is left alone.
  DWORD attributes = ::GetFileAttributesW(dir.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Status make_run_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail("temp dir: " + os::error_text(ec));
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD why = ::GetLastError();
  if (why != ERROR_ALREADY_EXISTS) return fail("temp dir: " + system_text(why));
  std::string refused =
      "temp dir: " + os::path_text(dir) + " already exists and is not a directory owned by this user";
  DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !owned_by_this_user(dir))
    return fail(refused);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  return {};
}

Launch launch(std::string_view url, std::string_view file_pattern) {
  std::string program = "gst-launch-1.0";
  if (auto found = find_program(program)) {
    program = os::path_text(*found);
  } else if (auto installed = installed_launcher()) {
    program = os::path_text(*installed);
  }
  return Launch{program, rtsp_launcher_args(url, file_pattern), TIME_BOUND};
}

// No interrupt reaches a child without a console of ours: the job is killed.
bool end_capture(ChildId id) {
  interrupt_child(id);
  return true;
}

asio::awaitable<void> wait_for_exit(ChildId) {
  asio::steady_timer poll(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
  boost::system::error_code ignored;
  co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

Result<std::string> read_file(const fs::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(system_text(::GetLastError()));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
      DWORD why = ::GetLastError();
      ::CloseHandle(h);
      return fail(system_text(why));
    }
    if (n == 0) break;
    bytes.append(chunk, n);
  }
  ::CloseHandle(h);
  return bytes;
}

}  // namespace glimmet::net_cam::rtsp_child
