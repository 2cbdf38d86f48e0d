// The window shell on Windows: a tray icon (Shell_NotifyIconW) on a hidden
// window that also carries the main loop's messages, and the page in a
// browser app window served by the control plane (no webview is linked: the
// page's origin is the control plane's own). The "window" `main` is that
// browser window as far as Glimmet can know it: showing it opens the page,
// hiding it only means not opening it; the user closes it like any browser
// window, and the tray's "Open Glimmet" opens it again.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/os_windows.h"
#include "base/port.h"
#include "shell/win32/browser_window.h"
#include "shell/win32/tray_names.h"
#include "shell/window_shell.h"

namespace glimmet::shell {
namespace {

constexpr UINT TRAY_MESSAGE = WM_APP + 1;  // the tray icon's events
constexpr UINT POSTED_WORK = WM_APP + 2;   // `post` has queued work
constexpr UINT EXIT_LOOP = WM_APP + 3;     // `exit`, the status in wParam
constexpr UINT TRAY_ID = 1;

using os::last_error_text;

std::wstring wide(const std::string& text) { return os::wide_text(text); }

class Win32Shell final : public WindowShell {
 public:
  ~Win32Shell() override {
    remove_tray();
    if (hwnd_) ::DestroyWindow(hwnd_);
    free_icon();
  }

  std::string page_origin() const override { return "http://127.0.0.1:" + std::to_string(control_port()); }

  // The page runs in a browser, where no command reaches the shell.
  void register_command(const std::string&, Command) override {}

  Status build(const AppConfig& config) override {
    config_ = config;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Shell::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = TRAY_WINDOW_CLASS;
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return fail("register the tray window: " + last_error_text());
    // A top-level window that is never shown: a message-only window would
    // miss the broadcast that the taskbar has been created again. Where no
    // top-level window can be made (a session without a desktop), a
    // message-only one still carries the loop.
    // Its title names the port, so that a second launch finds this one.
    std::wstring title = tray_window_title(control_port());
    hwnd_ = ::CreateWindowExW(0, TRAY_WINDOW_CLASS, title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              instance, this);
    if (!hwnd_)
      hwnd_ = ::CreateWindowExW(0, TRAY_WINDOW_CLASS, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                this);
    if (!hwnd_) return fail("create the tray window: " + last_error_text());
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    open_window_ = ::RegisterWindowMessageW(OPEN_WINDOW_MESSAGE);
    // A second launch of the same user may bring its window to the front.
    ::ChangeWindowMessageFilterEx(hwnd_, open_window_, MSGFLT_ALLOW, nullptr);
    load_icon();
    return {};
  }

  int run(std::function<Status()> setup) override {
    visible_ = true;
    if (auto done = setup(); !done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      std::fflush(stderr);
      return 1;
    }
    // The window is "created shown" unless setup hid it (start minimised).
    running_ = true;
    if (visible_) (void)open_page();
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    remove_tray();
    return exit_status_;
  }

  Status create_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu) override {
    tray_ = config;
    on_menu_ = std::move(on_menu);
    tray_wanted_ = true;
    // Without a notification area (a session that has none yet, or a
    // desktop without one) the icon is added when the taskbar announces
    // itself; Glimmet keeps running meanwhile.
    if (!add_tray()) {
      std::fprintf(stderr, "[glimmet] the tray icon could not be shown yet: %s\n", last_error_text().c_str());
      std::fflush(stderr);
    }
    return {};
  }

  bool has_window(const std::string& label) const override { return hwnd_ && label == config_.window.label; }
  Status show_window(const std::string& label) override {
    if (!has_window(label)) return fail("no window " + label);
    visible_ = true;
    // Before the loop runs, the page opens once setup is done.
    return running_ ? open_page() : Status{};
  }
  Status hide_window(const std::string& label) override {
    if (!has_window(label)) return fail("no window " + label);
    visible_ = false;
    return {};
  }
  Status unminimise_window(const std::string& label) override {
    return has_window(label) ? Status{} : fail("no window " + label);
  }
  Status focus_window(const std::string& label) override {
    return has_window(label) ? Status{} : fail("no window " + label);
  }
  // A browser window closes itself; there is nothing to prevent.
  void on_close_requested(const std::string&, std::function<bool()>) override {}

  void post(std::function<void()> work) override {
    {
      std::lock_guard hold(lock_);
      posted_.push_back(std::move(work));
    }
    ::PostMessageW(hwnd_, POSTED_WORK, 0, 0);
  }

  void exit(int status) override { ::PostMessageW(hwnd_, EXIT_LOOP, static_cast<WPARAM>(status), 0); }

 private:
  Status open_page() {
    auto opened = open_page_window(page_origin() + "/");
    if (!opened) {
      std::fprintf(stderr, "[glimmet] %s\n", opened.error().c_str());
      std::fflush(stderr);
    }
    return opened;
  }

  // The icon the executable carries (resource 1) at the size the system uses
  // for small icons at the current scaling, else the system's application icon.
  void load_icon() {
    HICON loaded = nullptr;
    if (FAILED(::LoadIconMetric(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), LIM_SMALL, &loaded))) {
      int side = ::GetSystemMetrics(SM_CXSMICON);
      loaded = static_cast<HICON>(
          ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
    }
    if (!loaded) loaded = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION, shared
    else own_icon_ = true;
    icon_ = loaded;
  }

  void free_icon() {
    if (own_icon_ && icon_) ::DestroyIcon(icon_);
    icon_ = nullptr;
    own_icon_ = false;
  }

  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = TRAY_ID;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    data.uCallbackMessage = TRAY_MESSAGE;
    data.hIcon = icon_;
    std::wstring tip = wide(tray_.tooltip);
    tip.resize(std::min<std::size_t>(tip.size(), std::size(data.szTip) - 1));
    std::copy(tip.begin(), tip.end(), data.szTip);
    return data;
  }

  bool add_tray() {
    NOTIFYICONDATAW data = icon_data();
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // Menu events as WM_CONTEXTMENU, with the icon's position.
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    tray_shown_ = true;
    return true;
  }

  void remove_tray() {
    if (!tray_shown_) return;
    NOTIFYICONDATAW data = icon_data();
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    tray_shown_ = false;
  }

  void show_menu(POINT at) {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    for (std::size_t i = 0; i < tray_.menu.size(); ++i) {
      const MenuItem& item = tray_.menu[i];
      UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
      ::AppendMenuW(menu, flags, i + 1, wide(item.text).c_str());
    }
    // The menu closes when the user clicks elsewhere only if our window is
    // in the foreground while it shows.
    ::SetForegroundWindow(hwnd_);
    UINT chosen = static_cast<UINT>(
        ::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, hwnd_, nullptr));
    ::PostMessageW(hwnd_, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    if (chosen >= 1 && chosen <= tray_.menu.size() && on_menu_) on_menu_(tray_.menu[chosen - 1].id);
  }

  void run_posted() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard hold(lock_);
      work.swap(posted_);
    }
    for (auto& job : work) job();
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == TRAY_MESSAGE) {
      UINT event = LOWORD(lparam);
      // A click (or Enter on the focused icon) opens the window; the menu
      // is the right button's.
      if (event == NIN_SELECT || event == NIN_KEYSELECT) {
        if (on_menu_) on_menu_("open");
        return 0;
      }
      if (event == WM_CONTEXTMENU || event == WM_RBUTTONUP) {
        POINT at{anchor_x(wparam), anchor_y(wparam)};
        if (event == WM_RBUTTONUP) ::GetCursorPos(&at);
        show_menu(at);
      }
      return 0;
    }
    if (message == POSTED_WORK) {
      run_posted();
      return 0;
    }
    if (message == EXIT_LOOP) {
      exit_status_ = static_cast<int>(wparam);
      ::PostQuitMessage(exit_status_);
      return 0;
    }
    if (open_window_ && message == open_window_) {
      // Another launch of Glimmet found this one and ended.
      if (on_menu_) on_menu_("open");
      return 0;
    }
    if (taskbar_created_ && message == taskbar_created_) {
      // Explorer started (again), perhaps at another scaling: the icon has to
      // be added anew.
      tray_shown_ = false;
      free_icon();
      load_icon();
      if (tray_wanted_) add_tray();
      return 0;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  // Where the menu belongs (version 4 events): screen coordinates in wParam.
  static int anchor_x(WPARAM value) { return static_cast<int>(static_cast<short>(LOWORD(value))); }
  static int anchor_y(WPARAM value) { return static_cast<int>(static_cast<short>(HIWORD(value))); }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!shell || !shell->hwnd_) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return shell->handle(message, wparam, lparam);
  }

  AppConfig config_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  bool own_icon_ = false;
  UINT taskbar_created_ = 0;
  UINT open_window_ = 0;
  TrayConfig tray_;
  std::function<void(const std::string&)> on_menu_;
  bool tray_wanted_ = false;
  bool tray_shown_ = false;
  bool visible_ = false;
  bool running_ = false;
  int exit_status_ = 0;
  std::mutex lock_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace

Result<std::unique_ptr<WindowShell>> load_desktop_shell() {
  return std::unique_ptr<WindowShell>(std::make_unique<Win32Shell>());
}

}  // namespace glimmet::shell
