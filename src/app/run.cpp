#include "app/run.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "api/server.h"
#include "base/standard_output.h"
#include "base/version.h"
#include "state/app.h"
#include "base/port.h"
#include "base/runtime.h"
#include "base/spawn.h"
#include "net_cam/rtsp_snapshot.h"
#include "app/desktop.h"
#include "app/options.h"
#include "app/startup_focus.h"
#include "app/system.h"

namespace glimmet {
namespace {

// Spawns the control plane on the runtime and returns at once; a control plane
// that stops (a bind that failed) writes one line and the rest keeps running.
void start_control_plane(asio::io_context& io, std::shared_ptr<api::ControlPlane> plane) {
  std::uint16_t port = control_port();
  asio::co_spawn(io, api::serve_control_plane(std::move(plane), port),
                 [](std::exception_ptr error, std::string why) {
                   if (error) why = job_failure_text(error);
                   std::fprintf(stderr, "[glimmet] the control plane could not start: %s\n", why.c_str());
                   std::fflush(stderr);
                 });
}

// How long Quit waits for the camera to be free to close a warm one (a sweep
// holds it for seconds); past that, the end of the process releases it.
constexpr auto CAMERA_CLOSE_PATIENCE = std::chrono::seconds(1);

// The one way out once the runtime is up (Quit in the tray, or a stop request
// of the system: SIGINT or SIGTERM, Ctrl+C or the console closing): a warm
// camera is closed, the children's process groups are ended and the
// directories of unfinished RTSP runs removed, then the process exits at once.
// Nothing is flushed: the files are written when they change.
[[noreturn]] void exit_now(App& app, int status) {
  app.cameras->shut_down(CAMERA_CLOSE_PATIENCE);
  end_all_children();
  net_cam::remove_unfinished_rtsp_runs();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int run(int argc, char** argv, Launch launch) {
  Options options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (options.error.empty() && launch == Launch::Tray && options.headless)
    options.error = "glimmetw.exe runs the tray and the window; for a server without them run glimmet.exe --headless";
  if (!options.error.empty()) {
    std::cerr << "glimmet: " << options.error << "\n\n" << USAGE;
    return 2;
  }
  if (options.help) {
    std::cout << USAGE;
    return exit_status_after_output(0, "glimmet");
  }
  if (options.version) {
    std::cout << "glimmet " << VERSION << "\n";
    return exit_status_after_output(0, "glimmet");
  }
  if (!options.end_running_in.empty()) return end_running_copies(options.end_running_in, std::cout, std::cerr);
  bool windowed = !options.headless && has_display();
  // A second tray of the same user hands over to the first and ends.
  if (windowed && !claim_desktop_run(control_port())) return 0;

  tune_allocator();

  // The runtime: the io_context, the pool for blocking network work and the
  // camera worker. It lives until the process ends.
  auto app = std::make_shared<App>(std::make_shared<Runtime>());
  asio::io_context& io = app->runtime->io();
  remove_stale_write_files();
  net_cam::remove_stale_rtsp_runs();
  if (options.demo_camera) app->cameras = demo_cameras();
  app->settings.replace(load_settings());
  app->store.replace(load_store());
  auto plane = std::make_shared<api::ControlPlane>(app);

  // The io_context runs the listeners and background tasks; connections run
  // on the runtime's own connection threads.
  auto work = asio::make_work_guard(io);

  if (windowed) {
    // Windowed: the runtime runs on a thread of its own beside GTK's main loop,
    // which owns the main thread until Quit. Nothing is flushed at exit; the
    // files are written when they change.
    // A stop request ends the windowed run the way Quit does: children and
    // their run directories go first.
    on_stop_request(io, [app] { exit_now(*app, 0); });
    leave_own_console();
    std::thread runtime_thread([&io] { io.run(); });
    DesktopHooks hooks;
    hooks.start_control_plane = [&io, plane] { start_control_plane(io, plane); };
    hooks.start_startup_focus = [app] { startup_focus(app->cameras); };
    exit_now(*app, run_desktop(app, std::move(hooks)));
  }

  start_control_plane(io, plane);
  if (app->settings.copy().focusOnStart) startup_focus(app->cameras);

  // Headless: the main thread joins the runtime until a stop request.
  // Nothing is flushed at exit: the files are written when they change.
  on_stop_request(io, [app] { exit_now(*app, 0); });
  io.run();
  return 0;
}

}  // namespace glimmet
