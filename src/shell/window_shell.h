#pragma once
// The window shell: one webview window showing the built-in page, a tray icon
// with a menu, named commands the page can invoke, and the main loop. The
// interface is what the application needs of a desktop toolkit, so a shell for
// another platform can stand beside the GTK one; nothing here knows of cameras.
//
// Threads: build, run and the window/tray operations belong to the main thread
// (the one that calls run). `post` and `exit`, and the Reply handed to a
// command, may be used from any thread.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glimmet::shell {

using Json = nlohmann::json;

// One file of the page, served to the webview under the shell's page origin.
struct PageFile {
  std::string_view path;       // "index.html", "app.js", ...
  std::string_view mime_type;  // "text/html", ...
  std::string_view bytes;      // static storage: the shell never copies it
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Glimmet";
  int width = 760;  // logical pixels
  int height = 720;
  int min_width = 420;
  int min_height = 480;
  std::string start_page = "index.html";
};

struct AppConfig {
  std::string app_id = "glimmet";  // icon name and tray id
  WindowConfig window;
  std::vector<PageFile> pages;
  std::string_view icon_svg;  // the application's icon (window default and tray)
};

// Delivers a command's outcome to the page: the JSON result, or the error text
// the page's promise is rejected with. Call it exactly once, from any thread.
using Reply = std::function<void(Result<Json>)>;
// A named command: the page's JSON arguments (an object) and the reply.
using Command = std::function<void(const Json& args, Reply reply)>;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<MenuItem> menu;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // The origin under which the page files are served, as the page's requests
  // name it in their `Origin` header.
  virtual std::string page_origin() const = 0;

  // Registers a command the page can invoke by name. Before build.
  virtual void register_command(const std::string& name, Command command) = 0;

  // Connects to the desktop and prepares the window from `config`; the cause
  // when that is impossible (no display, for one).
  virtual Status build(const AppConfig& config) = 0;

  // Runs the event loop on the calling thread: creates the window shown, runs
  // `setup` once, then dispatches events until `exit`. A failed setup ends the
  // loop with status 1 after writing its cause to standard error. Returns the
  // status given to `exit`.
  virtual int run(std::function<Status()> setup) = 0;

  // The tray icon with the application's icon, a tooltip and a menu;
  // `on_menu` receives the chosen item's id on the main thread.
  virtual Status create_tray(const TrayConfig& config,
                             std::function<void(const std::string& id)> on_menu) = 0;

  // Window operations by label; false when there is no such window.
  virtual bool has_window(const std::string& label) const = 0;
  virtual Status show_window(const std::string& label) = 0;
  virtual Status hide_window(const std::string& label) = 0;
  virtual Status unminimise_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  // `handler` runs when the user asks to close the window; returning true
  // prevents the close.
  virtual void on_close_requested(const std::string& label, std::function<bool()> handler) = 0;

  // Runs `work` on the main thread, soon. Any thread.
  virtual void post(std::function<void()> work) = 0;
  // Ends the event loop; run returns `status`. Any thread.
  virtual void exit(int status) = 0;
};

// The desktop's shell. Linux: loaded from its module, glimmet-gtk.so beside
// the executable, else in ../lib/glimmet/ (an installed layout); the loader's
// text when the module is missing or does not load. Windows: the tray shell
// linked into the program.
Result<std::unique_ptr<WindowShell>> load_desktop_shell();

// The one symbol the module exports: a new shell, owned by the caller.
inline constexpr const char* SHELL_FACTORY_SYMBOL = "glimmet_make_window_shell";
using ShellFactory = WindowShell* (*)();

}  // namespace glimmet::shell
