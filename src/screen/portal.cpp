/*
 * Takes screen stills and opens screen streams through the desktop's ScreenCast portal on the
 * D-Bus session bus, with GLib loaded at run time. A Session holds a private bus connection, the
 * portal session path, a PipeWire remote descriptor, the stream's node and possibly a still
 * pipeline. It opens by CreateSession, SelectSources, Start and OpenPipeWireRemote, and
 * Session::request waits for each answer by iterating the session's own main context. One
 * process-wide Keeper holds at most one Session under a mutex; portal_still and portal_stream
 * reuse it while the bus address stays the same, and a detached thread closes it after PORTAL_IDLE
 * without use.
 */
#include "screen/glib_library.h"  // before any GLib header
#include "screen/portal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "screen/gst_pipeline.h"

namespace glimmet::screen {
namespace {

using namespace std::chrono_literals;

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SCREENCAST = "org.freedesktop.portal.ScreenCast";
// Bounds each synchronous method call itself, not the user's answer that follows it as a signal.
constexpr int CALL_TIMEOUT_MS = 10'000;
// How long the user may take over the desktop's permission dialog.
constexpr auto PORTAL_ANSWER_TIMEOUT = 120s;
// How long latest_still waits for the still pipeline's first frame.
constexpr auto FIRST_FRAME_TIMEOUT = 5s;
// Values sent to SelectSources as its types, cursor_mode and persist_mode options.
constexpr std::uint32_t SOURCE_MONITOR = 1;
constexpr std::uint32_t CURSOR_EMBEDDED = 2;
constexpr std::uint32_t PERSIST_UNTIL_REVOKED = 2;

// A value in a D-Bus address: bytes other than [-0-9A-Za-z_/.\*] as %XX.
std::string escape_address_value(std::string_view value) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  // Each other byte becomes % and two lowercase hex digits, high nibble first: "/tmp/my dir/bus"
  // becomes "/tmp/my%20dir/bus".
  for (unsigned char c : value) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
                 c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The session bus address, without X11 autolaunch: the environment's, else
// the user bus socket in XDG_RUNTIME_DIR when it exists. Needs no GLib.
std::optional<std::string> session_bus_address() {
  // A non-empty DBUS_SESSION_BUS_ADDRESS is used as it stands; an empty one counts as unset.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string path = std::string(runtime) + "/bus";
    struct stat st{};
    // Only an existing socket is used; the path is escaped because D-Bus addresses reserve
    // characters such as ',', ';' and '='.
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + escape_address_value(path);
  }
  return std::nullopt;
}

// Copies the message and frees the GError; a null error gives "no reason given", so callers can
// pass whatever the failed call left behind.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "no reason given";
  if (error) glib().error_free(error);
  return text;
}

// A private connection: it belongs to one portal session, and its closing
// tells the portal that the session's owner is gone.
Result<GDBusConnection*> connect_session_bus(const std::string& address) {
  GError* error = nullptr;
  // AUTHENTICATION_CLIENT with MESSAGE_BUS_CONNECTION makes a new, unshared connection that
  // authenticates and registers with the bus, so it gets its own unique name, which
  // Session::request uses to predict request paths.
  GDBusConnection* connection = glib().dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) return fail("could not reach the session bus: " + take_error(error));
  // With exit-on-close off, the bus closing this connection ends only this session and never
  // terminates the process.
  glib().dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

// The ScreenCast interface's version, or nothing when no portal answers.
std::optional<std::uint32_t> screencast_version(GDBusConnection* connection) {
  // Reads the property through org.freedesktop.DBus.Properties.Get with a 3 s timeout; a failed
  // call, including one where no portal owns the name, gives no version, and so does a value that
  // is not a uint32.
  GVariant* reply = glib().dbus_connection_call_sync(connection, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties",
                                                "Get", glib().variant_new("(ss)", SCREENCAST, "version"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  glib().variant_get(reply, "(v)", &value);
  std::optional<std::uint32_t> version;
  if (glib().variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = glib().variant_get_uint32(value);
  glib().variant_unref(value);
  glib().variant_unref(reply);
  return version;
}

// The same read for AvailableCursorModes; any failure gives 0, which leaves cursor_mode out of
// SelectSources.
std::uint32_t cursor_modes(GDBusConnection* connection) {
  GVariant* reply = glib().dbus_connection_call_sync(connection, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties",
                                                "Get", glib().variant_new("(ss)", SCREENCAST, "AvailableCursorModes"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (!reply) return 0;
  GVariant* value = nullptr;
  glib().variant_get(reply, "(v)", &value);
  std::uint32_t modes = glib().variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? glib().variant_get_uint32(value) : 0;
  glib().variant_unref(value);
  glib().variant_unref(reply);
  return modes;
}

// An open portal session and its stream; everything is released on
// destruction (the portal session closed, the bus connection closed).
class Session {
 public:
  // Pushed as the thread's default context while open runs, so the Response callbacks subscribed
  // in request are dispatched only when request iterates this context.
  GMainContext* context = glib().main_context_new();
  GDBusConnection* connection = nullptr;
  std::string handle;  // the portal's session object path
  int fd = -1;         // the PipeWire remote
  // The PipeWire node of the first shared stream, taken from Start's results.
  std::uint32_t node = 0;
  std::optional<std::string> restore_token;  // handed back by Start
  std::unique_ptr<Pipeline> stills;
  // The address the connection was made to; current_session compares it with the current one and
  // drops a session made on another bus.
  std::string bus_address;

  // The order matters: the still pipeline stops reading from the remote before its descriptor
  // closes, the portal session is closed with a call bounded to 2 s before the connection closes,
  // and the main context is released last.
  ~Session() {
    stills.reset();
    if (fd >= 0) ::close(fd);
    if (connection) {
      if (!handle.empty()) {
        GVariant* reply = glib().dbus_connection_call_sync(connection, PORTAL_NAME, handle.c_str(),
                                                      "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) glib().variant_unref(reply);
      }
      glib().dbus_connection_close_sync(connection, nullptr, nullptr);
      glib().object_unref(connection);
    }
    glib().main_context_unref(context);
  }

  Status open(const std::optional<std::string>& token);
  // A new connection to the session's PipeWire remote (each consumer needs
  // its own: a PipeWire connection cannot be shared by two clients).
  Result<int> open_remote();

 private:
  // Runs one portal method whose arguments `params` builds from the request token and `extra`; on
  // success the Response's results dictionary is returned, and the caller must unreference it.
  Result<GVariant*> request(const char* method, GVariant* (*params)(Session&, const std::string& token, const void* extra),
                            const void* extra, std::chrono::seconds answer_within);
  // Makes each handle_token unique within the process; request combines it with the pid.
  unsigned next_token_ = 0;
};

// Filled by on_response; response starts at 2, a value request treats as neither success nor
// refusal.
struct Waiter {
  bool answered = false;
  std::uint32_t response = 2;
  GVariant* results = nullptr;
};

// Only the first Response counts, so a later one cannot overwrite results, whose reference request
// then owns.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* waiter = static_cast<Waiter*>(data);
  if (waiter->answered) return;
  waiter->answered = true;
  glib().variant_get(parameters, "(u@a{sv})", &waiter->response, &waiter->results);
}

// The portal's request pattern: the answer arrives as a Response signal on a
// request object whose path follows from our unique name and handle_token.
// Subscribed before the call, so that no answer can be missed.
Result<GVariant*> Session::request(const char* method,
                                   GVariant* (*params)(Session&, const std::string& token, const void* extra),
                                   const void* extra, std::chrono::seconds answer_within) {
  // Example: in process 4242, the third request gets the token glimmet4242_2.
  std::string token = "glimmet" + std::to_string(::getpid()) + "_" + std::to_string(next_token_++);
  // A unique name such as ":1.42" becomes "1_42", the form used in request object paths, giving
  // /org/freedesktop/portal/desktop/request/1_42/glimmet4242_2.
  std::string sender = glib().dbus_connection_get_unique_name(connection) + 1;  // without the ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

  Waiter waiter;
  guint subscription =
      glib().dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiter, nullptr);
  GError* error = nullptr;
  GVariant* reply = glib().dbus_connection_call_sync(connection, PORTAL_NAME, PORTAL_PATH, SCREENCAST, method,
                                                params(*this, token, extra), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  // When the call itself fails, no Response will come, so the subscription is dropped before
  // returning.
  if (!reply) {
    glib().dbus_connection_signal_unsubscribe(connection, subscription);
    return fail(std::string("the screen-capture portal refused ") + method + ": " + take_error(error));
  }
  glib().variant_unref(reply);
  auto deadline = std::chrono::steady_clock::now() + answer_within;
  // Iterating with FALSE dispatches what is pending without blocking; when nothing was dispatched
  // the loop sleeps 5 ms instead of spinning, until an answer comes or the deadline passes.
  while (!waiter.answered && std::chrono::steady_clock::now() < deadline) {
    if (!glib().main_context_iteration(context, FALSE)) std::this_thread::sleep_for(5ms);
  }
  // After unsubscribing, pending sources are dispatched so that no queued callback refers to the
  // waiter after this frame ends.
  glib().dbus_connection_signal_unsubscribe(connection, subscription);
  while (glib().main_context_iteration(context, FALSE)) {
  }
  // Without an answer, the request object is closed so the portal abandons it; the outcome of that
  // close is ignored.
  if (!waiter.answered) {
    GVariant* closed = glib().dbus_connection_call_sync(connection, PORTAL_NAME, path.c_str(), "org.freedesktop.portal.Request",
                                                   "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                   nullptr);
    if (closed) glib().variant_unref(closed);
    return fail(std::string("the screen-capture portal did not answer ") + method + " within " +
                std::to_string(answer_within.count()) +
                " s; if a screen-sharing dialog is open on the desktop, ask the user to answer it, then ask again");
  }
  // Only response 0 passes, handing the results reference to the caller; 1 is reported as the
  // user's refusal and any other value as an ended request.
  if (waiter.response == 1) {
    if (waiter.results) glib().variant_unref(waiter.results);
    return fail(
        "the user refused screen sharing in the desktop's dialog; ask the user to allow Glimmet to share the screen, "
        "then ask again");
  }
  if (waiter.response != 0) {
    if (waiter.results) glib().variant_unref(waiter.results);
    return fail(std::string("the screen-capture portal ended ") + method +
                " without sharing the screen; check that the desktop allows screen sharing, then ask again");
  }
  return waiter.results;
}

// handle_token fixes the request path that request subscribed to; the same token is also offered
// as session_handle_token for the session object.
GVariant* create_session_params(Session&, const std::string& token, const void*) {
  GVariantBuilder options;
  glib().variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  glib().variant_builder_add(&options, "{sv}", "handle_token", glib().variant_new_string(token.c_str()));
  glib().variant_builder_add(&options, "{sv}", "session_handle_token", glib().variant_new_string(token.c_str()));
  return glib().variant_new("(a{sv})", &options);
}

struct SelectOptions {
  std::uint32_t version;
  std::uint32_t cursor_modes;
  const std::optional<std::string>* token;
};

// Asks for one monitor; cursor_mode is sent only when the CURSOR_EMBEDDED bit is set in the
// reported modes, so modes of 7 include it and modes of 1 leave it out.
GVariant* select_sources_params(Session& session, const std::string& token, const void* extra) {
  const auto& select = *static_cast<const SelectOptions*>(extra);
  GVariantBuilder options;
  glib().variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  glib().variant_builder_add(&options, "{sv}", "handle_token", glib().variant_new_string(token.c_str()));
  glib().variant_builder_add(&options, "{sv}", "types", glib().variant_new_uint32(SOURCE_MONITOR));
  glib().variant_builder_add(&options, "{sv}", "multiple", glib().variant_new_boolean(FALSE));
  if (select.cursor_modes & CURSOR_EMBEDDED)
    glib().variant_builder_add(&options, "{sv}", "cursor_mode", glib().variant_new_uint32(CURSOR_EMBEDDED));
  // Persistence came with version 4 of the interface.
  if (select.version >= 4) {
    glib().variant_builder_add(&options, "{sv}", "persist_mode", glib().variant_new_uint32(PERSIST_UNTIL_REVOKED));
    // An empty stored token counts as none, so no restore_token is sent.
    if (*select.token && !(*select.token)->empty())
      glib().variant_builder_add(&options, "{sv}", "restore_token", glib().variant_new_string((*select.token)->c_str()));
  }
  return glib().variant_new("(oa{sv})", session.handle.c_str(), &options);
}

GVariant* start_params(Session& session, const std::string& token, const void*) {
  GVariantBuilder options;
  glib().variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  glib().variant_builder_add(&options, "{sv}", "handle_token", glib().variant_new_string(token.c_str()));
  // The empty string passes no parent window for the dialog.
  return glib().variant_new("(osa{sv})", session.handle.c_str(), "", &options);
}

// The Pop guard pops the pushed context on every return path, so the signal subscriptions made in
// request attach to this session's context and the thread's default is restored afterwards.
Status Session::open(const std::optional<std::string>& token) {
  glib().main_context_push_thread_default(context);
  struct Pop {
    GMainContext* context;
    ~Pop() { glib().main_context_pop_thread_default(context); }
  } pop{context};

  // Both values are read before CreateSession because SelectSources needs them; with no version
  // there is no portal, and nothing is created.
  auto version = screencast_version(connection);
  if (!version) return fail("no screen-capture portal answers on the session bus");
  SelectOptions select{*version, cursor_modes(connection), &token};

  // CreateSession gets 30 s, while SelectSources and Start get the longer PORTAL_ANSWER_TIMEOUT
  // for the user's answer to the dialog.
  auto created = request("CreateSession", create_session_params, nullptr, 30s);
  if (!created) return fail(created.error());
  const gchar* session_handle = nullptr;
  // "&s" borrows the string from the dictionary, so it is copied into handle before the dictionary
  // is released.
  if (glib().variant_lookup(*created, "session_handle", "&s", &session_handle)) handle = session_handle;
  glib().variant_unref(*created);
  if (handle.empty()) return fail("the screen-capture portal opened a session without naming it");

  auto selected = request("SelectSources", select_sources_params, &select, PORTAL_ANSWER_TIMEOUT);
  if (!selected) return fail(selected.error());
  glib().variant_unref(*selected);

  auto started = request("Start", start_params, nullptr, PORTAL_ANSWER_TIMEOUT);
  if (!started) return fail(started.error());
  // Only the first stream's node is kept, since SelectSources asked for a single monitor.
  GVariant* streams = glib().variant_lookup_value(*started, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  bool has_stream = streams && glib().variant_n_children(streams) > 0;
  if (has_stream) {
    GVariant* first = glib().variant_get_child_value(streams, 0);
    glib().variant_get_child(first, 0, "u", &node);
    glib().variant_unref(first);
  }
  if (streams) glib().variant_unref(streams);
  const gchar* new_token = nullptr;
  // Kept when the portal returns one, so the caller can pass it back when a later session is
  // opened.
  if (glib().variant_lookup(*started, "restore_token", "&s", &new_token)) restore_token = new_token;
  glib().variant_unref(*started);
  if (!has_stream) return fail("the screen-capture portal shared no screen; ask the user to pick a screen, then ask again");

  // The session keeps this PipeWire connection for its still pipeline; portal_stream asks for a
  // separate one.
  auto remote = open_remote();
  if (!remote) return fail(remote.error());
  fd = *remote;
  return {};
}

// OpenPipeWireRemote replies with an index into the descriptor list attached to the message, not
// with a descriptor; unix_fd_list_get turns that index into a descriptor this process owns.
Result<int> Session::open_remote() {
  GVariantBuilder options;
  glib().variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = glib().dbus_connection_call_with_unix_fd_list_sync(
      connection, PORTAL_NAME, PORTAL_PATH, SCREENCAST, "OpenPipeWireRemote",
      glib().variant_new("(oa{sv})", handle.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      CALL_TIMEOUT_MS, nullptr, &fds, nullptr, &error);
  if (!reply) return fail("the screen-capture portal did not open the screen stream: " + take_error(error));
  gint32 index = -1;
  glib().variant_get(reply, "(h)", &index);
  glib().variant_unref(reply);
  int remote = -1;
  if (fds) {
    remote = glib().unix_fd_list_get(fds, index, nullptr);  // a close-on-exec duplicate of our own
    glib().object_unref(fds);
  }
  // A reply without a descriptor list, or with an index the list rejects, leaves remote at -1.
  if (remote < 0) return fail("the screen-capture portal opened the screen stream without handing it over");
  return remote;
}

// The connection is stored in the session before open runs, so a failed open still closes it when
// the shared_ptr is released.
Result<std::shared_ptr<Session>> open_session(const std::optional<std::string>& token) {
  auto address = session_bus_address();
  if (!address) return fail("no session bus to reach the screen-capture portal");
  auto session = std::make_shared<Session>();
  session->bus_address = *address;
  auto connection = connect_session_bus(*address);
  if (!connection) return fail(connection.error());
  session->connection = *connection;
  if (auto opened = session->open(token); !opened) return fail(opened.error());
  return session;
}

// The one open session, closed PORTAL_IDLE after its last use by a thread
// that lives as long as the process. Deliberately never destroyed: the
// closer thread may still be waiting when static objects are torn down.
struct Keeper {
  std::mutex mutex;  // guards everything below; held while a session opens or a still is taken
  std::condition_variable used;
  std::shared_ptr<Session> session;
  std::chrono::steady_clock::time_point last_use;
  bool closer_started = false;

  // Starts the closer on first use only. It waits while there is no session, and otherwise until
  // last_use plus PORTAL_IDLE, checking again after each wake because current_session may have
  // moved last_use later.
  void start_closer() {
    if (closer_started) return;
    closer_started = true;
    std::thread([this] {
      std::unique_lock lock(mutex);
      for (;;) {
        if (!session) {
          used.wait(lock);
          continue;
        }
        auto close_at = last_use + PORTAL_IDLE;
        if (std::chrono::steady_clock::now() >= close_at) {
          // Moving the session out clears k.session first, so a caller that takes the lock in the
          // meantime opens a new session instead of using the one being closed.
          auto closing = std::move(session);
          lock.unlock();
          closing.reset();  // the portal calls happen outside the lock
          lock.lock();
          continue;
        }
        // Returns at close_at or on a notify; either way the loop recomputes close_at from the
        // current last_use.
        used.wait_until(lock, close_at);
      }
    }).detach();
  }
};

Keeper& keeper() {
  static Keeper* instance = new Keeper;
  return *instance;
}

// The open session, or a new one; its token when it is new. Under the keeper's lock.
Result<std::shared_ptr<Session>> current_session(Keeper& k, const std::optional<std::string>& token, bool& opened) {
  // opened tells the caller whether this call opened a new session with its token, so a new
  // restore token is returned only then.
  opened = false;
  // A session opened for a different bus address than the environment now names is dropped and
  // replaced.
  if (k.session && k.session->bus_address != session_bus_address().value_or("")) k.session.reset();
  if (!k.session) {
    auto session = open_session(token);
    if (!session) return fail(session.error());
    k.session = *session;
    opened = true;
  }
  k.last_use = std::chrono::steady_clock::now();
  k.start_closer();
  // Wakes the closer so that it recomputes its deadline from the new last_use, or starts timing a
  // session it was not yet waiting on.
  k.used.notify_all();
  return k.session;
}

// Example: fd 37 and node 58 give "pipewiresrc fd=37 path=58 always-copy=true ! videoconvert ! "
// followed by STILL_CAPS and the sink. The fakesink keeps its newest sample for latest_still, and
// sync=false lets it take frames as they arrive.
std::string stills_pipeline(int fd, std::uint32_t node) {
  return "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(node) +
         " always-copy=true ! videoconvert ! " + STILL_CAPS + " ! fakesink name=sink sync=false enable-last-sample=true";
}

}  // namespace

// False without a bus address or when GLib does not load. A kept session on the current bus
// answers true with no D-Bus call; otherwise a throwaway connection probes for the ScreenCast
// version, and that answer is cached per address for 5 s.
bool portal_available() {
  static std::mutex mutex;
  static std::string checked_address;
  static std::chrono::steady_clock::time_point checked_at;
  static bool answer = false;
  auto address = session_bus_address();
  if (!address || !load_glib()) return false;
  {
    // The keeper's lock is held only for this check and released before the probe, so a slow probe
    // does not hold up stills.
    std::lock_guard lock(keeper().mutex);
    if (keeper().session && keeper().session->bus_address == *address) return true;
  }
  std::lock_guard lock(mutex);
  auto now = std::chrono::steady_clock::now();
  if (*address == checked_address && now - checked_at < 5s) return answer;
  auto connection = connect_session_bus(*address);
  answer = connection && screencast_version(*connection).has_value();
  if (connection) {
    glib().dbus_connection_close_sync(*connection, nullptr, nullptr);
    glib().object_unref(*connection);
  }
  checked_address = *address;
  // Stamped after the probe, so the 5 s count from the moment the answer was known.
  checked_at = std::chrono::steady_clock::now();
  return answer;
}

// Checks for the needed GStreamer elements before contacting the portal, then takes a still from
// the kept session's pipeline, building and starting that pipeline on first use. The keeper's lock
// is held throughout, so stills and session openings happen one at a time.
Result<PortalStill> portal_still(const std::optional<std::string>& restore_token) {
  if (auto loaded = load_glib(); !loaded) return fail(loaded.error());
  if (auto ok = require_elements({"pipewiresrc", "videoconvert", "fakesink"},
                                 "gstreamer1.0-pipewire and gstreamer1.0-plugins-base");
      !ok)
    return fail(ok.error());
  Keeper& k = keeper();
  std::lock_guard lock(k.mutex);
  // A session the portal or the user ended fails at its first still: it is
  // dropped and one new session is tried.
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool opened = false;
    auto session = current_session(k, restore_token, opened);
    if (!session) return fail(session.error());
    Session& s = **session;
    if (!s.stills) {
      auto pipeline = Pipeline::launch(stills_pipeline(s.fd, s.node));
      if (!pipeline) return fail(pipeline.error());
      if (auto playing = (*pipeline)->play(); !playing) return fail(playing.error());
      s.stills = std::move(*pipeline);
    }
    auto image = s.stills->latest_still(FIRST_FRAME_TIMEOUT);
    // The restore token comes back only with the still whose call opened the session; a reused
    // session gives nullopt.
    if (image) return PortalStill{std::move(*image), opened ? s.restore_token : std::nullopt};
    failure = image.error();
    // Dropping the session here, under the lock, also stops its pipeline and closes the portal
    // session.
    k.session.reset();
    if (opened) break;  // a fresh session failing is not retried
  }
  return fail(failure);
}

// Opens a new PipeWire remote on the kept session, and the caller owns its descriptor. The result
// also holds a shared_ptr to the session, so the session stays open while the stream is in use,
// even after the keeper has dropped it.
Result<PortalStream> portal_stream(const std::optional<std::string>& restore_token) {
  if (auto loaded = load_glib(); !loaded) return fail(loaded.error());
  Keeper& k = keeper();
  std::lock_guard lock(k.mutex);
  bool opened = false;
  auto session = current_session(k, restore_token, opened);
  if (!session) return fail(session.error());
  auto fd = (*session)->open_remote();
  if (!fd) return fail(fd.error());
  return PortalStream{*fd, (*session)->node, opened ? (*session)->restore_token : std::nullopt, *session};
}

}  // namespace glimmet::screen
