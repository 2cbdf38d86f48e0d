// The window shell on Linux desktops: GTK 3 for the window and main loop,
// WebKitGTK for the page and its commands, Ayatana AppIndicator for the tray.
#include <glib.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <sstream>

#include "shell/window_shell.h"

namespace glimmet::shell {
namespace {

constexpr const char* SCHEME = "glimmet";
// Every page file lives under this prefix; the page's origin is the prefix
// without its final slash.
constexpr std::string_view PAGE_PREFIX = "glimmet://app/";

class GtkShell;

struct CommandBinding {
  GtkShell* shell;
  std::string name;
  Command command;
};

class GtkShell final : public WindowShell {
 public:
  std::string page_origin() const override { return std::string(PAGE_PREFIX.substr(0, PAGE_PREFIX.size() - 1)); }

  void register_command(const std::string& name, Command command) override {
    commands_.push_back(CommandBinding{this, name, std::move(command)});
  }

  Status build(const AppConfig& config) override;
  int run(std::function<Status()> setup) override;
  Status create_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu) override;

  bool has_window(const std::string& label) const override { return window_ && label == config_.window.label; }
  Status show_window(const std::string& label) override {
    if (!has_window(label)) return fail("no window " + label);
    gtk_widget_show(window_);
    return {};
  }
  Status hide_window(const std::string& label) override {
    if (!has_window(label)) return fail("no window " + label);
    gtk_widget_hide(window_);
    return {};
  }
  Status unminimise_window(const std::string& label) override {
    if (!has_window(label)) return fail("no window " + label);
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Status focus_window(const std::string& label) override {
    if (!has_window(label)) return fail("no window " + label);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  void on_close_requested(const std::string& label, std::function<bool()> handler) override {
    if (has_window(label)) close_handler_ = std::move(handler);
  }

  void post(std::function<void()> work) override {
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void exit(int status) override {
    exit_status_ = status;
    post([] { gtk_main_quit(); });
  }

 private:
  static void serve_page_file(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_command(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer binding);
  static void on_menu_item(GtkMenuItem* item, gpointer self);

  // True while the web view shows one of our own page files: commands are
  // answered only for the built-in page.
  bool page_is_own() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && std::string_view(uri).starts_with(PAGE_PREFIX);
  }

  std::string tray_icon_dir();

  AppConfig config_;
  std::list<CommandBinding> commands_;  // stable addresses for the signal handlers
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::function<bool()> close_handler_;
  std::function<void(const std::string&)> on_menu_;
  std::atomic<int> exit_status_{0};
};

bool is_page_uri(const char* uri) { return uri && std::string_view(uri).starts_with(PAGE_PREFIX); }

void GtkShell::serve_page_file(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (is_page_uri(uri)) {
    std::string_view path = std::string_view(uri).substr(PAGE_PREFIX.size());
    path = path.substr(0, path.find_first_of("?#"));
    for (const auto& file : shell->config_.pages) {
      if (file.path != path) continue;
      GInputStream* stream = g_memory_input_stream_new_from_data(file.bytes.data(), file.bytes.size(), nullptr);
      std::string mime(file.mime_type);
      webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file.bytes.size()), mime.c_str());
      g_object_unref(stream);
      return;
    }
  }
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", uri ? uri : "");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  return shell->close_handler_ && shell->close_handler_() ? TRUE : FALSE;
}

// The page never leaves its own origin: navigations elsewhere (a link, an
// injected frame) and new windows are refused, so nothing foreign ever runs
// where the commands are reachable.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_page_uri(uri) && std::string_view(uri ? uri : "") != "about:blank") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkShell::on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* binding = static_cast<CommandBinding*>(data);
  GtkShell* shell = binding->shell;
  if (!shell->page_is_own()) {
    webkit_script_message_reply_return_error_message(reply, "this command answers only Glimmet's own page");
    return TRUE;
  }
  Json args = Json::object();
  if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* text = jsc_value_to_json(value, 0);
    args = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
  }
  if (!args.is_object()) {
    std::string message = "invalid args for command `" + binding->name + "`: expected an object of named arguments";
    webkit_script_message_reply_return_error_message(reply, message.c_str());
    return TRUE;
  }

  // The reply may come from any thread; it is delivered on the main thread,
  // once, holding its own references to the reply and the script context.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply deliver = [shell, reply, context, answered](Result<Json> outcome) {
    if (answered->exchange(true)) return;
    shell->post([reply, context, outcome = std::move(outcome)] {
      if (outcome) {
        std::string text = outcome->dump();
        JSCValue* result = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  try {
    binding->command(args, deliver);
  } catch (const std::exception& error) {
    deliver(fail(std::string("command `") + binding->name + "` failed: " + error.what()));
  }
  return TRUE;
}

Status GtkShell::build(const AppConfig& config) {
  config_ = config;
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

  if (!config_.icon_svg.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(config_.icon_svg.data()),
                                      config_.icon_svg.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_default_icon(icon);
    g_object_unref(loader);
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, SCHEME, &GtkShell::serve_page_file, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (auto& binding : commands_) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, binding.name.c_str(), nullptr);
    std::string signal = "script-message-with-reply-received::" + binding.name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShell::on_command), &binding);
  }
  // Test-only: a script file run in the page after it loads (see DEVELOPERS.md).
  if (const char* path = std::getenv("GLIMMET_TEST_PAGE_SCRIPT"); path && *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    WebKitUserScript* script = webkit_user_script_new(text.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  return {};
}

int GtkShell::run(std::function<Status()> setup) {
  const auto& w = config_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  std::string start = std::string(PAGE_PREFIX) + w.start_page;
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);

  if (auto done = setup(); !done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  gtk_main();
  return exit_status_;
}

std::string GtkShell::tray_icon_dir() {
  // Tray hosts load icons by name from a theme path: the built-in icon is
  // written once to a private directory of the user's runtime directory.
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + config_.app_id + "-icons";
  std::string file = dir + "/" + config_.app_id + ".svg";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  if (!g_file_set_contents(file.c_str(), config_.icon_svg.data(), static_cast<gssize>(config_.icon_svg.size()),
                           nullptr))
    return {};
  return dir;
}

void GtkShell::on_menu_item(GtkMenuItem* item, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "glimmet-item-id"));
  if (shell->on_menu_ && id) shell->on_menu_(id);
}

Status GtkShell::create_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu) {
  on_menu_ = std::move(on_menu);
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return fail("the tray menu could not be created");
  for (const auto& entry : config.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return fail("the tray menu item " + entry.id + " could not be created");
    g_object_set_data_full(G_OBJECT(item), "glimmet-item-id", g_strdup(entry.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_connect(item, "activate", G_CALLBACK(&GtkShell::on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  indicator_ = app_indicator_new(config_.app_id.c_str(), config_.app_id.c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return fail("the tray icon could not be created");
  if (!config_.icon_svg.empty()) {
    if (std::string dir = tray_icon_dir(); !dir.empty()) app_indicator_set_icon_theme_path(indicator_, dir.c_str());
  }
  // Tray hosts show the indicator's title as its tooltip.
  app_indicator_set_title(indicator_, config.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace

}  // namespace glimmet::shell

// The module's entry point (see SHELL_FACTORY_SYMBOL); everything else in it is hidden.
extern "C" __attribute__((visibility("default"))) glimmet::shell::WindowShell* glimmet_make_window_shell() {
  return new glimmet::shell::GtkShell();
}
