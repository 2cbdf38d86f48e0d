// A stand-in for gst-launch-1.0.exe in the Windows RTSP tests. It reads its
// command line as the real launcher does (CommandLineToArgvW, then UTF-8),
// takes the camera URL and the file pattern back out of the two `location`
// properties, and acts on the URL's path:
//   /frame...     writes an older picture, then one holding the URL it read
//                 (so the test sees the URL arrive byte for byte), plus files
//                 that are not frames (.JPG, .jpeg); ends at once
//   /error        complains on standard error and fails at once
//   /hang         records its process id, says so on standard error, never ends
//   /grandchild   starts a /hang copy of itself that keeps the pipes, then ends
//   /cut          writes a whole picture, then half of one, then hangs
//   /live         a stream that goes on: writes picture after picture
//                 (tiny_jpeg("picture N"), each in two writes 5 ms
//                 apart, so that a kill can cut one short), and stalls after
//                 the 100th (N = 99), never ending
//   /handle       tries to signal the event whose handle value the test put in
//                 GLIMMET_STAND_IN_HANDLE (possible only if it was inherited)
// Process ids go to files named by the id in GLIMMET_STAND_IN_PIDS.
// `rtsp_stand_in --host` plays Glimmet instead: it spawns a /hang launcher
// through the spawn seam and waits for ever, for the test to kill it.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/spawn.h"
#include "support/tiny_jpeg.h"

namespace {

std::string utf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring wide(const std::string& text) {
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.resize(out.size() - 1);
  return out;
}

// The value of a name=value property as the launcher's lexer reads it.
std::string property_value(const std::string& arg) {
  std::string value = arg.substr(arg.find('=') + 1);
  std::string out;
  bool quoted = !value.empty() && value.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < value.size(); ++i) {
    if (quoted && value[i] == '"') break;
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

void say(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void write_file(const std::wstring& path, const std::string& bytes) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

void record_pid() {
  wchar_t dir[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"GLIMMET_STAND_IN_PIDS", dir, MAX_PATH) == 0) return;
  write_file(std::wstring(dir) + L"\\" + std::to_wstring(::GetCurrentProcessId()), "");
}

[[noreturn]] void hang() {
  for (;;) ::Sleep(INFINITE);
}

std::wstring own_path() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return self;
}

int host() {
  auto child = glimmet::spawn_piped(utf8(own_path().c_str()), {"-q", "-e", "rtspsrc", "location=rtsp://stand-in/hang"});
  if (!child) {
    say("host: " + child.error());
    return 3;
  }
  hang();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(wargv[i]));
  if (args.size() == 1 && args[0] == "--host") return host();

  std::vector<std::string> locations;
  for (const auto& a : args)
    if (a.rfind("location=", 0) == 0) locations.push_back(property_value(a));
  if (locations.empty()) {
    say("stand-in: no location given");
    return 2;
  }
  const std::string& url = locations.front();
  std::string mode = url.substr(0, url.find_first_of("?#")).substr(std::string("rtsp://stand-in").size());
  std::wstring pattern = wide(locations.back());
  auto file = [&](int n) {
    wchar_t name[MAX_PATH] = {};
    std::swprintf(name, MAX_PATH, pattern.c_str(), n);
    return std::wstring(name);
  };
  std::wstring dir = pattern.substr(0, pattern.find_last_of(L'\\'));

  if (mode.rfind("/frame", 0) == 0) {
    if (args.size() != 16 || locations.size() != 2) {
      say("stand-in: expected 16 arguments, got " + std::to_string(args.size()));
      return 2;
    }
    write_file(file(0), glimmet::test::tiny_jpeg("older"));
    write_file(file(1), glimmet::test::tiny_jpeg(url));
    write_file(dir + L"\\f002.JPG", glimmet::test::tiny_jpeg("not a frame"));
    write_file(dir + L"\\f003.jpeg", glimmet::test::tiny_jpeg("not a frame"));
    return 0;
  }
  if (mode == "/error") {
    say("\n  could not connect: Connection refused \r\n");
    return 1;
  }
  if (mode == "/hang") {
    record_pid();
    say("waiting for the camera");
    hang();
  }
  if (mode == "/grandchild") {
    record_pid();
    std::wstring line = L"\"" + own_path() + L"\" location=rtsp://stand-in/hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // Inheriting the standard handles, as a launcher's helper would.
    if (!::CreateProcessW(own_path().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started))
      return 3;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return 0;
  }
  if (mode == "/cut") {
    record_pid();
    write_file(file(0), glimmet::test::tiny_jpeg("whole"));
    write_file(file(1), glimmet::test::tiny_jpeg("half").substr(0, 100));
    hang();
  }
  if (mode == "/live") {
    record_pid();
    for (int n = 0; n < 100; ++n) {
      // Written in two parts, as a launcher writes a picture while it codes it.
      std::string whole = glimmet::test::tiny_jpeg("picture " + std::to_string(n));
      std::ofstream picture(std::filesystem::path(file(n)), std::ios::binary);
      picture << whole.substr(0, 40) << std::flush;
      ::Sleep(5);
      picture << whole.substr(40);
      picture.close();
      ::Sleep(10);
    }
    hang();
  }
  if (mode == "/handle") {
    wchar_t value[32] = {};
    ::GetEnvironmentVariableW(L"GLIMMET_STAND_IN_HANDLE", value, 32);
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::wcstoll(value, nullptr, 10)));
    say(::SetEvent(handle) ? "signalled the event" : "no such event");
    return 1;
  }
  say("stand-in: unknown mode " + mode);
  return 2;
}
