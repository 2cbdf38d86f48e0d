#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "app/system.h"
#include "base/os.h"
#include "base/os_windows.h"
#include "shell/win32/tray_names.h"

namespace glimmet {
namespace {

namespace fs = std::filesystem;

// How long a running Glimmet gets to end after being asked, before it is
// ended; its exit path is quick (children and run folders only).
constexpr DWORD QUIT_BOUND_MS = 5000;
// How long a second launch looks for the first one's tray window, which the
// first makes right after its claim.
constexpr int FIND_FIRST_TRIES = 50;
constexpr DWORD FIND_FIRST_PAUSE_MS = 100;

std::function<void()>* stop_request = nullptr;
// Held by the first event for good: the exit path ends the process from that
// thread, and a second event meanwhile waits here until the process is gone.
std::mutex stopping;

void stop_now() {
  stopping.lock();
  if (stop_request) (*stop_request)();
}

BOOL WINAPI console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop_now();
      return TRUE;
    default:
      return FALSE;
  }
}

void CALLBACK quit_event_set(void*, BOOLEAN) { stop_now(); }

std::wstring quit_event_name(DWORD pid) { return L"Local\\GlimmetQuit-" + std::to_wstring(pid); }

std::wstring lower(std::wstring text) {
  if (!text.empty())
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring image_path(HANDLE process) {
  std::vector<wchar_t> path(32768);
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  return std::wstring(path.data(), size);
}

struct Running {
  HANDLE process;
  DWORD pid;
  std::wstring name;  // glimmet.exe or glimmetw.exe
};

// The Glimmet programs running from `folder`, other than this process.
std::vector<Running> running_from(const fs::path& folder) {
  std::vector<Running> found;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  std::wstring wanted = lower(fs::absolute(folder).lexically_normal().wstring());
  while (!wanted.empty() && (wanted.back() == L'\\' || wanted.back() == L'/')) wanted.pop_back();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    std::wstring name = lower(entry.szExeFile);
    if (entry.th32ProcessID == ::GetCurrentProcessId() || (name != L"glimmet.exe" && name != L"glimmetw.exe"))
      continue;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                   entry.th32ProcessID);
    if (!process) continue;
    fs::path image(image_path(process));
    if (lower(image.parent_path().lexically_normal().wstring()) == wanted)
      found.push_back({process, entry.th32ProcessID, name});
    else
      ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return found;
}

bool wait_for(const std::vector<Running>& processes, DWORD bound_ms) {
  DWORD deadline = ::GetTickCount() + bound_ms;
  for (const auto& running : processes) {
    DWORD now = ::GetTickCount();
    DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
    if (::WaitForSingleObject(running.process, left) != WAIT_OBJECT_0) return false;
  }
  return true;
}

bool has_ended(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

}  // namespace

void tune_allocator() {}

bool has_display() { return true; }

void leave_own_console() {
  // Started from Explorer or the Start menu, the console was made for this
  // process alone: let it go, so that only the tray shows. Started from a
  // console that others share, keep it for the messages.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

void on_stop_request(boost::asio::io_context&, std::function<void()> stop) {
  // Lives as long as the process.
  stop_request = new std::function<void()>(std::move(stop));
  ::SetConsoleCtrlHandler(console_event, TRUE);
  // The installer's request. The event and the wait live as long as the
  // process; without them only the console events and a kill end it.
  std::wstring name = quit_event_name(::GetCurrentProcessId());
  if (HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {
    HANDLE wait = nullptr;
    ::RegisterWaitForSingleObject(&wait, event, quit_event_set, nullptr, INFINITE, WT_EXECUTEONLYONCE);
  }
}

bool claim_desktop_run(std::uint16_t port) {
  // Local\ is this user's session. The handle stays open until the process
  // ends, and with it the claim.
  std::wstring name = L"Local\\GlimmetTray-" + std::to_wstring(port);
  HANDLE claim = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (!claim) return true;  // nothing to go by: run
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return true;
  ::CloseHandle(claim);
  UINT open_window = ::RegisterWindowMessageW(shell::OPEN_WINDOW_MESSAGE);
  std::wstring title = shell::tray_window_title(port);
  for (int i = 0; i < FIND_FIRST_TRIES; ++i) {
    // A hidden top-level window, or a message-only one on a session
    // without a desktop.
    HWND first = ::FindWindowW(shell::TRAY_WINDOW_CLASS, title.c_str());
    if (!first) first = ::FindWindowExW(HWND_MESSAGE, nullptr, shell::TRAY_WINDOW_CLASS, title.c_str());
    if (first) {
      // This launch was the user's: the first may bring its window forward.
      DWORD pid = 0;
      ::GetWindowThreadProcessId(first, &pid);
      if (pid) ::AllowSetForegroundWindow(pid);
      ::PostMessageW(first, open_window, 0, 0);
      return false;
    }
    ::Sleep(FIND_FIRST_PAUSE_MS);
  }
  // The first holds the claim but shows no tray window yet: it opens its
  // own window when it is ready.
  return false;
}

int end_running_copies(const std::string& folder_text, std::ostream& out, std::ostream& err) {
  fs::path folder(os::wide_text(folder_text));
  std::vector<Running> found = running_from(folder);
  if (found.empty()) {
    out << "no Glimmet runs from " << folder_text << "\n";
    return NONE_RUNNING;
  }
  bool tray = false;
  for (const auto& running : found) {
    tray = tray || running.name == L"glimmetw.exe";
    if (HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, quit_event_name(running.pid).c_str())) {
      ::SetEvent(event);
      ::CloseHandle(event);
    }
  }
  wait_for(found, QUIT_BOUND_MS);
  int status = tray ? TRAY_ENDED : OTHERS_ENDED;
  for (const auto& running : found) {
    std::string what = os::utf8_text(running.name) + " (process " + std::to_string(running.pid) + ")";
    if (has_ended(running.process)) {
      out << "ended " << what << "\n";
    } else if (::TerminateProcess(running.process, 1) &&
               ::WaitForSingleObject(running.process, QUIT_BOUND_MS) == WAIT_OBJECT_0) {
      out << "ended " << what << " after " << QUIT_BOUND_MS / 1000 << " s\n";
    } else {
      err << "glimmet: could not end " << what << ": " << os::last_error_text() << "\n";
      status = 1;
    }
    ::CloseHandle(running.process);
  }
  return status;
}

}  // namespace glimmet
