#include "app/desktop.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/port.h"
#include "base/runtime.h"
#include "page/page_files.h"
#include "app/shell_commands.h"
#include "shell/window_shell.h"

namespace glimmet {
namespace {

constexpr const char* MAIN_WINDOW = "main";

shell::AppConfig app_config() {
  shell::AppConfig config;
  for (const auto& file : embedded_files()) {
    if (file.name == "glimmet.svg") config.icon_svg = file.bytes;
    else config.pages.push_back({file.name, file.mime_type, file.bytes});
  }
  return config;
}

// Replies of jobs that run off the main thread pass through the gate. The
// shell shuts it before it goes away; a job that finishes later (a sweep
// ending during Quit) drops its reply instead of posting to a shell that is
// no longer there.
struct ReplyGate {
  std::mutex lock;
  bool open = true;
};

void register_commands(shell::WindowShell& shell, const AppHandle& app, std::shared_ptr<ReplyGate> gate) {
  for (const ShellCommand& command : shell_commands()) {
    shell.register_command(command.name, [app, command, gate](const shell::Json& args, shell::Reply direct) {
      if (!command.blocking) {
        direct(command.run(*app, args));
        return;
      }
      shell::Reply reply = [gate, direct](Result<shell::Json> outcome) {
        std::lock_guard hold(gate->lock);
        if (gate->open) direct(std::move(outcome));
      };
      // Camera work (a stalled camera can take seconds, a sweep always does)
      // never holds up the main loop: it runs on the camera worker, after the
      // camera jobs before it, and replies from there.
      asio::post(app->runtime->camera(), [app, command, args, reply] {
        try {
          reply(command.run(*app, args));
        } catch (...) {
          reply(fail(job_failure_text(std::current_exception())));
        }
      });
    });
  }
}

// The tray menu: "open" brings the window back (each step's failure is
// ignored and the next still runs), "quit" ends the process with status 0.
void on_tray_menu(shell::WindowShell& shell, const std::string& id) {
  if (id == "open") {
    shell.post([&shell] {
      if (!shell.has_window(MAIN_WINDOW)) return;
      (void)shell.unminimise_window(MAIN_WINDOW);
      (void)shell.show_window(MAIN_WINDOW);
      (void)shell.focus_window(MAIN_WINDOW);
    });
  } else if (id == "quit") {
    shell.exit(0);
  }
}

Status setup_step(shell::WindowShell& shell, const AppHandle& app, const DesktopHooks& hooks) {
  bool start_minimised = app->settings.copy().startMinimised;
  std::uint16_t port = control_port();
  // The control plane binds in the background; the setup step never learns
  // whether it did (a failure writes its own line to standard error).
  if (hooks.start_control_plane) hooks.start_control_plane();
  if (app->settings.copy().focusOnStart && hooks.start_startup_focus) hooks.start_startup_focus();

  shell::TrayConfig tray{tray_tooltip(port), {{"open", "Open Glimmet", true}, {"quit", "Quit", true}}};
  if (auto made = shell.create_tray(tray, [&shell](const std::string& id) { on_tray_menu(shell, id); }); !made)
    return fail("Glimmet could not create its tray icon: " + made.error());

  if (shell.has_window(MAIN_WINDOW)) {
    if (start_minimised) (void)shell.hide_window(MAIN_WINDOW);
    // Closing only hides the window: the tray, the control plane and the
    // page's state all stay, and "Open Glimmet" shows the same page again.
    shell.on_close_requested(MAIN_WINDOW, [&shell] {
      shell.post([&shell] { (void)shell.hide_window(MAIN_WINDOW); });
      return true;
    });
  }
  return {};
}

}  // namespace

int run_desktop(AppHandle app, DesktopHooks hooks) {
  auto loaded = shell::load_desktop_shell();
  if (!loaded) {
    std::fprintf(stderr, "Glimmet failed to start: %s\n", loaded.error().c_str());
    return 1;
  }
  std::unique_ptr<shell::WindowShell> shell = std::move(*loaded);
  auto gate = std::make_shared<ReplyGate>();
  register_commands(*shell, app, gate);
  auto shut = [&gate] {
    std::lock_guard hold(gate->lock);
    gate->open = false;
  };
  if (auto built = shell->build(app_config()); !built) {
    shut();
    std::fprintf(stderr, "Glimmet failed to start: %s\n", built.error().c_str());
    return 1;
  }
  int status = shell->run([&] { return setup_step(*shell, app, hooks); });
  shut();
  return status;
}

}  // namespace glimmet
