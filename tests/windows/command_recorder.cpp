// A stand-in for a system program (netsh.exe) in the installer's tests:
// appends its command line, as one UTF-8 line, to PROGRAM.calls beside
// itself and succeeds, so that a test sees exactly what the installer ran.
#include <windows.h>

#include <string>

#include "base/os_windows.h"

int main() {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return 1;
  std::wstring log = std::wstring(self, n) + L".calls";
  HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::string line = glimmet::os::utf8_text(::GetCommandLineW()) + "\n";
  DWORD written = 0;
  bool ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
  ::CloseHandle(file);
  return ok ? 0 : 1;
}
