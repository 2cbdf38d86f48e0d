// Child processes on Windows. A child inherits exactly three handles, named in
// an explicit handle list: NUL as standard input and the write ends of its two
// pipes. Each child runs in a job object of its own that kills every process
// in it when its last handle closes; only this process holds that handle, so
// a child and everything it starts end with Glimmet however Glimmet ends,
// killed included. The job is the Windows form of the child's process group.
#include "base/spawn.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/os_windows.h"

namespace glimmet {
namespace {

std::wstring wide(std::string_view text) { return os::wide_text(text); }

std::string system_text(DWORD code) { return os::error_text(std::error_code(static_cast<int>(code), std::system_category())); }

// Closes the handle it holds unless released.
class Owned {
 public:
  explicit Owned(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Owned() {
    if (h_) ::CloseHandle(h_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  void reset(HANDLE h) {
    if (h_) ::CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

struct Running {
  HANDLE process;
  HANDLE job;
};

// The children not yet seen ending. Spawning, polling and killing happen under
// the one lock, and a child's process handle stays open while it is listed, so
// its id cannot be taken by another process meanwhile.
struct Children {
  std::mutex lock;
  std::map<DWORD, Running> running;
  bool closing = false;
};

Children& children() {
  static Children* all = new Children;  // never destroyed: the exit path may run during static destruction
  return *all;
}

void forget(Running r) {
  ::CloseHandle(r.process);
  ::CloseHandle(r.job);  // ends whatever the child left running in its job
}

// One argument as CommandLineToArgvW (and the C runtime) read it back: quoted
// when empty or holding white space or a quote; inside quotes, backslashes are
// doubled where a quote follows them (an escaped one, or the closing one).
void append_argument(std::wstring& line, std::wstring_view arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// One pipe from the child to us: our end is a named pipe opened for
// overlapped reads (what Asio's stream handles need), the child's end is
// inheritable and goes only into the child's handle list. The name is taken
// by this call alone (first instance), so no one else can hold it.
Status make_pipe(Owned& ours, Owned& theirs) {
  static std::atomic<unsigned long> serial{0};
  std::wstring name = L"\\\\.\\pipe\\glimmet-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(serial.fetch_add(1));
  Owned read_end(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                    64 * 1024, 0, nullptr));
  if (!read_end) return fail(system_text(::GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Owned write_end(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write_end) return fail(system_text(::GetLastError()));
  ours.reset(read_end.release());
  theirs.reset(write_end.release());
  return {};
}

// A job that kills its processes when its last handle closes (not inherited).
Result<HANDLE> make_job() {
  Owned job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(system_text(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail(system_text(::GetLastError()));
  return job.release();
}

bool has_separator(std::string_view program) { return program.find_first_of("\\/:") != std::string_view::npos; }

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& program) {
  if (program.empty() || has_separator(program)) return std::nullopt;
  // "gst-launch-1.0" has no extension for this purpose, though ".0" looks like one.
  std::wstring name = wide(program);
  if (name.size() < 4 || ::_wcsicmp(name.c_str() + name.size() - 4, L".exe") != 0) name += L".exe";
  auto path = os::env_path("PATH");
  if (!path) return std::nullopt;
  std::wstring_view rest = path->native();
  while (!rest.empty()) {
    auto semicolon = rest.find(L';');
    std::wstring dir(rest.substr(0, semicolon));
    rest.remove_prefix(semicolon == std::wstring_view::npos ? rest.size() : semicolon + 1);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return std::nullopt;
}

Result<SpawnedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args) {
  std::filesystem::path executable;
  if (has_separator(program)) {
    executable = std::filesystem::path(wide(program));
  } else if (auto found = find_program(program)) {
    executable = *found;
  } else {
    return fail(system_text(ERROR_FILE_NOT_FOUND));
  }
  // The program's own name first, quoted whole (a program name has no escapes).
  std::wstring line = L"\"" + executable.native() + L"\"";
  for (const auto& a : args) append_argument(line, wide(a));

  Owned out, out_child, err, err_child;
  if (auto made = make_pipe(out, out_child); !made) return fail(made.error());
  if (auto made = make_pipe(err, err_child); !made) return fail(made.error());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Owned nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul) return fail(system_text(::GetLastError()));

  // Exactly these three handles reach the child, whatever else is inheritable.
  HANDLE inherited[3] = {nul.get(), out_child.get(), err_child.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return fail(system_text(::GetLastError()));
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } list_guard{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr))
    return fail(system_text(::GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = out_child.get();
  startup.StartupInfo.hStdError = err_child.get();
  startup.lpAttributeList = attributes;

  auto& all = children();
  std::lock_guard hold(all.lock);
  if (all.closing) return fail(system_text(ERROR_SHUTDOWN_IN_PROGRESS));
  auto job_made = make_job();
  if (!job_made) return fail(job_made.error());
  Owned job(*job_made);
  // Started suspended, so it runs no instruction (and starts nothing) before
  // it is in its job; without a console window of its own.
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup.StartupInfo, &started))
    return fail(system_text(::GetLastError()));
  Owned process(started.hProcess), thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    DWORD why = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return fail(system_text(why));
  }
  ::ResumeThread(thread.get());
  all.running[started.dwProcessId] = Running{process.release(), job.release()};
  // The child's ends close here: end of file then means the child (and
  // whatever it started) closed them.
  return SpawnedChild{static_cast<ChildId>(started.dwProcessId), reinterpret_cast<PipeHandle>(out.release()),
                      reinterpret_cast<PipeHandle>(err.release())};
}

ChildState poll_child(ChildId id, int* exit_status) {
  auto& all = children();
  std::lock_guard hold(all.lock);
  auto it = all.running.find(static_cast<DWORD>(id));
  if (it == all.running.end()) return ChildState::lost;
  if (::WaitForSingleObject(it->second.process, 0) == WAIT_TIMEOUT) return ChildState::running;
  DWORD code = 1;
  if (exit_status) *exit_status = ::GetExitCodeProcess(it->second.process, &code) ? static_cast<int>(code) : 1;
  forget(it->second);
  all.running.erase(it);
  return ChildState::ended;
}

void kill_child_group(ChildId id) {
  auto& all = children();
  std::lock_guard hold(all.lock);
  if (auto it = all.running.find(static_cast<DWORD>(id)); it != all.running.end())
    ::TerminateJobObject(it->second.job, 1);
}

// A console control event reaches only processes sharing our console, and
// Glimmet's own handler would take it as Quit: the job is killed instead.
void interrupt_child(ChildId id) { kill_child_group(id); }

void end_all_children() {
  auto& all = children();
  std::lock_guard hold(all.lock);
  all.closing = true;
  for (auto& [id, child] : all.running) ::TerminateJobObject(child.job, 1);
  // A terminated process ends at once; waiting for each (a second in all)
  // means their files are no longer being written when the caller cleans up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (auto& [id, child] : all.running) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ::WaitForSingleObject(child.process, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
    forget(child);
  }
  all.running.clear();
}

}  // namespace glimmet
