// GTK 3 + WebKitGTK 4.1 backend of the platform interface.
#include "platform.h"
#include "window_gtk.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Compiled-in window icons (host/icons, through glib-compile-resources).
extern "C" void velmora_icons_register_resource(void);

namespace velmora::platform {

namespace {

std::vector<std::unique_ptr<Window>> g_windows;
GtkApplication* g_app = nullptr;

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (serve_sync_transfer(*w, request) || serve_dropped_file(*w, request)) return;
  if (w->handlers.serve_async) {
    g_object_ref(request);
    const bool taken = w->handlers.serve_async(
        webkit_uri_scheme_request_get_uri(request), [request](int status, const std::string& type, std::string body) {
          auto* kept = new std::string(std::move(body));
          GBytes* bytes = g_bytes_new_with_free_func(
              kept->data(), kept->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
          GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
          finish_stream(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), status, type.c_str());
          g_object_unref(stream);
          g_bytes_unref(bytes);
          g_object_unref(request);
        });
    if (taken) return;
    g_object_unref(request);
  }
  const Answer a = w->handlers.serve(webkit_uri_scheme_request_get_uri(request));
  auto* body = new std::string(a.body);
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : a.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && navigation_allowed(uri, w->options.app_origin)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: the engine's defaults
  }
}

// No second window or web view is ever made.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_FINISHED && w->handlers.loaded) w->handlers.loaded(*w);
}

// The page's zoom stays at 100 %: no key or wheel zoom.
void keep_zoom(GObject* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0)
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
}

void bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Values JSON cannot hold (cycles, BigInt) give no text, and are refused as malformed.
  char* json = jsc_value_to_json(value, 0);
  const std::string text = json ? json : "";
  g_free(json);
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  w->handlers.message(*w, text, [reply, context](bool ok, const std::string& payload) {
    if (ok) {
      JSCValue* result = jsc_value_new_from_json(context, payload.c_str());
      if (!result) result = jsc_value_new_null(context);
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(reply, payload.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

// The page's web process ended (a crash, a kill, or memory pressure): without a new load the
// window would keep its last frame and no longer react. Loading the start page again brings
// the shelf back from the stored library; everything the reader owns is in the profile.
void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  g_message("the page's web process ended (%s); loading the start page again",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "terminated");
  webkit_web_view_load_uri(view, w->options.start_url.c_str());
}

// Downloads the page starts (the notes export, a Blob link with a file name): saved into the
// user's download folder (the home folder when there is none) under the suggested name, made
// unique with " (2)", " (3)", ... rather than failing on a file already there. The page's
// `__velmoraDownload` is then told the saved file's name, or that it could not be saved.
constexpr const char* kDownloadReceiver = "__velmoraDownload";

std::string unique_destination(const char* suggested) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir) dir = g_get_home_dir();
  g_mkdir_with_parents(dir, 0700);
  std::string name = suggested && *suggested ? suggested : "download";
  for (char& c : name) if (c == '/' || c == '\\') c = '_';
  if (name == "." || name == "..") name = "download";
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
  const std::string ext = dot != std::string::npos && dot > 0 ? name.substr(dot) : "";
  std::string path;
  for (int n = 1; n < 1000; n++) {
    const std::string file = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    gchar* full = g_build_filename(dir, file.c_str(), nullptr);
    path = full;
    g_free(full);
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) break;
  }
  return path;
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string path = unique_destination(suggested);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return FALSE;  // the engine's own choice
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// A JSON string literal of UTF-8 text.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      g_snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void report_download(Window* w, bool ok, const std::string& name_or_error) {
  if (!w->view) return;
  deliver_message(*w, kDownloadReceiver,
                  std::string("{\"ok\":") + (ok ? "true,\"name\":" : "false,\"error\":") + json_string(name_or_error) + "}");
}

void download_failed(WebKitDownload* download, GError* error, gpointer data) {
  g_object_set_data(G_OBJECT(download), "velmora-failed", GINT_TO_POINTER(1));
  report_download(static_cast<Window*>(data), false, error ? error->message : "the file could not be saved");
}

void download_finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), "velmora-failed")) return;
  const char* uri = webkit_download_get_destination(download);
  gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  gchar* name = path ? g_path_get_basename(path) : g_strdup("");
  report_download(static_cast<Window*>(data), true, name);
  g_free(name);
  g_free(path);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(download_finished), data);
}

// --- the window's size, position and maximised state between runs ------------------------

bool on_wayland(GtkWidget* widget) {
  // Wayland gives a window no position of its own: only its size and state are kept there.
  return g_str_has_prefix(G_OBJECT_TYPE_NAME(gtk_widget_get_display(widget)), "GdkWayland");
}

// Notes the window as it is now: size and position only while it is not maximised, so that
// restoring it later comes back to the size it had before.
void note_state(Window& w) {
  if (!w.window) return;
  GtkWindow* win = GTK_WINDOW(w.window);
  w.state.maximized = gtk_window_is_maximized(win);
  if (w.state.maximized) return;
  gtk_window_get_size(win, &w.state.width, &w.state.height);
  if (!on_wayland(w.window)) {
    gtk_window_get_position(win, &w.state.x, &w.state.y);
    w.state.has_position = true;
  }
}

void write_state(Window& w) {
  if (w.options.state_file.empty() || w.state.width <= 0 || w.state.height <= 0) return;
  gchar* dir = g_path_get_dirname(w.options.state_file.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  const std::string text = window_state::format(w.state);
  GError* error = nullptr;
  // Written to a temporary file and renamed: a crash never leaves half a file.
  if (!g_file_set_contents(w.options.state_file.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
    g_message("the window state could not be kept: %s", error->message);
    g_error_free(error);
  }
}

// Moves and resizes arrive in bursts: the state is noted once things settle (by then the
// maximised flag that may follow a configure event has arrived too) and written then.
gboolean state_settled(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->state_timer = 0;
  note_state(*w);
  write_state(*w);
  return G_SOURCE_REMOVE;
}

void state_changed(Window& w) {
  if (w.options.state_file.empty()) return;
  if (w.state_timer) g_source_remove(w.state_timer);
  w.state_timer = g_timeout_add(400, state_settled, &w);
}

gboolean configure_event(GtkWidget*, GdkEvent*, gpointer data) {
  state_changed(*static_cast<Window*>(data));
  return FALSE;
}

gboolean window_state_event(GtkWidget*, GdkEventWindowState*, gpointer data) {
  state_changed(*static_cast<Window*>(data));
  return FALSE;
}

// Reads the kept state and applies what the screen allows, before the window is shown.
void restore_state(Window& w, GtkWindow* win) {
  w.state.width = w.options.width;
  w.state.height = w.options.height;
  if (w.options.state_file.empty()) return;
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(w.options.state_file.c_str(), &text, &length, nullptr)) return;
  const auto saved = window_state::parse(std::string_view(text, length), w.options.min_width, w.options.min_height);
  g_free(text);
  if (!saved) return;
  w.state = *saved;
  gtk_window_set_default_size(win, saved->width, saved->height);
  std::vector<window_state::Rect> monitors;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    monitors.push_back({r.x, r.y, r.width, r.height});
  }
  if (window_state::position_usable(*saved, monitors)) gtk_window_move(win, saved->x, saved->y);
  else w.state.has_position = false;
  if (saved->maximized) gtk_window_maximize(win);
}

void window_destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->state_timer) {
    g_source_remove(w->state_timer);
    w->state_timer = 0;
  }
  w->window = nullptr;
  w->view = nullptr;
  if (w->handlers.closed) w->handlers.closed();
}

// Before the window goes: the latest state is written (the settle timer may still be pending).
gboolean window_closing(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  note_state(*w);
  write_state(*w);
  return FALSE;
}

void set_icons(GtkWindow* window, const std::string& icon_name) {
  GList* list = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string path = "/net/korvanex/velmora/icons/velmora-" + std::to_string(size) + ".png";
    if (GdkPixbuf* p = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) list = g_list_append(list, p);
  }
  if (list) {
    gtk_window_set_icon_list(window, list);
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
  } else if (!icon_name.empty()) {
    gtk_window_set_icon_name(window, icon_name.c_str());
  }
}

}  // namespace

int run_application(const std::string& app_id, const std::string& program, const std::vector<std::string>& args,
                    const instance::Hooks& hooks) {
  g_app = gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // Ended from outside (a logout, `kill`): closed as the user would close it.
  for (int signal : {SIGINT, SIGTERM})
    g_unix_signal_add(signal, [](gpointer) -> gboolean {
      quit();
      return G_SOURCE_CONTINUE;
    }, nullptr);
  const int status = instance::run(G_APPLICATION(g_app), program, args, hooks);
  g_object_unref(g_app);
  g_app = nullptr;
  return status;
}

bool init(std::string& error) {
  // GTK reads no arguments: the command line is the program's own (command_line.h).
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return false;
  }
  velmora_icons_register_resource();
  return true;
}

Window* create_window(const WindowOptions& options, Handlers handlers, std::string& error) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->options = options;
  w->handlers = std::move(handlers);
  if (!w->handlers.serve) {
    error = "no asset handler";
    return nullptr;
  }
  prepare_transfer_dir(*w);

  // The library (every book file) lives in the origin's IndexedDB: let it use most of the disk
  // instead of the engine's default share of the volume.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options.profile_dir.c_str(), "base-cache-directory",
      options.cache_dir.c_str(), "origin-storage-ratio", 0.9, "total-storage-ratio", 0.95, nullptr);
  if (!data) {
    error = "cannot create the web profile at " + options.profile_dir;
    return nullptr;
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!context) {
    error = "cannot create the web view runtime";
    return nullptr;
  }
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), w);
  webkit_web_context_register_uri_scheme(context, options.app_scheme.c_str(), serve_request, w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, options.app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.app_scheme.c_str());

  w->content = webkit_user_content_manager_new();
  if (w->handlers.message) {
    g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                     G_CALLBACK(bridge_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kBridgeChannel, nullptr);
    if (!options.bridge_script.empty()) {
      // Top frame of the application origin only: a book's frame never gets the bridge.
      const std::string pattern = options.app_origin + "/*";
      const char* allow[] = {pattern.c_str(), nullptr};
      WebKitUserScript* script = webkit_user_script_new(options.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(w->content, script);
      webkit_user_script_unref(script);
    }
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-html5-local-storage", TRUE,
      "enable-back-forward-navigation-gestures", FALSE, "javascript-can-open-windows-automatically", FALSE,
      nullptr);
  if (!options.composite)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         w->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);  // the view keeps it

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(refuse_new_view), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(load_changed), w);
  g_signal_connect(w->view, "notify::zoom-level", G_CALLBACK(keep_zoom), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(web_process_terminated), w);
  install_file_drop(*w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  if (g_app) gtk_application_add_window(g_app, win);  // the application runs while it is open
  gtk_window_set_title(win, options.title.c_str());
  gtk_window_set_role(win, options.label.c_str());
  gtk_window_set_default_size(win, options.width, options.height);
  restore_state(*w, win);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, TRUE);
  gtk_window_set_decorated(win, TRUE);
  set_icons(win, options.icon_name);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(window_destroyed), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(window_closing), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(configure_event), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(window_state_event), w);

  gtk_widget_show_all(w->window);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  webkit_web_view_load_uri(w->view, options.start_url.c_str());
  g_windows.push_back(std::move(owned));
  return w;
}

void present(Window& w) {
  if (w.window) gtk_window_present(GTK_WINDOW(w.window));
}

void add_page_script(Window& w, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
}

void deliver_message(Window& w, const std::string& receiver, const std::string& json) {
  if (!w.view) return;
  // `receiver` and `json` arrive as the function's named arguments.
  const char* body = "const f = globalThis[receiver]; if (typeof f === 'function') f(JSON.parse(json));";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "receiver", g_variant_new_string(receiver.c_str()));
  g_variant_builder_add(&args, "{sv}", "json", g_variant_new_string(json.c_str()));
  // A completion callback is needed: without one WebKitGTK does not run the function.
  webkit_web_view_call_async_javascript_function(
      w.view, body, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
}

void start_window_drag(Window& w) {
  if (!w.window || !gtk_widget_get_window(w.window)) return;
  GdkDisplay* display = gtk_widget_get_display(w.window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  // The request arrives after the press: if the button is up again (a click), a move started
  // now would follow the pointer until the next click, and swallow a double press's second one.
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gtk_widget_get_window(w.window), nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w.window), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

void toggle_maximized(Window& w) {
  if (!w.window) return;
  if (gtk_window_is_maximized(GTK_WINDOW(w.window))) gtk_window_unmaximize(GTK_WINDOW(w.window));
  else gtk_window_maximize(GTK_WINDOW(w.window));
}

void open_url(const std::string& url, std::function<void(bool, const std::string&)> done) {
  // GIO picks the desktop's default handler for the scheme, or asks the OpenURI portal when
  // the program runs sandboxed.
  auto* held = new std::function<void(bool, const std::string&)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, const std::string&)>> d(
            static_cast<std::function<void(bool, const std::string&)>*>(data));
        GError* e = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &e)) {
          (*d)(true, "");
          return;
        }
        (*d)(false, e ? e->message : "no program to open the address");
        if (e) g_error_free(e);
      },
      held);
}

void evaluate(Window& w, const std::string& function_body, Reply reply) {
  if (!w.view) {
    reply(false, "the window is closed");
    return;
  }
  auto* held = new Reply(std::move(reply));
  webkit_web_view_call_async_javascript_function(
      w.view, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> r(static_cast<Reply*>(data));
        GError* e = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &e);
        if (!value) {
          (*r)(false, e ? e->message : "evaluation failed");
          if (e) g_error_free(e);
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        (*r)(true, json ? json : "null");
        g_free(json);
        g_object_unref(value);
      },
      held);
}

void snapshot(Window& w, const std::string& png_path, std::function<void(bool, const std::string&)> done) {
  if (!w.view) {
    done(false, "the window is closed");
    return;
  }
  struct Job {
    std::string path;
    std::function<void(bool, const std::string&)> done;
  };
  auto* job = new Job{png_path, std::move(done)};
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> j(static_cast<Job*>(data));
        GError* e = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &e);
        if (!surface) {
          j->done(false, e ? e->message : "snapshot failed");
          if (e) g_error_free(e);
          return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface, j->path.c_str());
        cairo_surface_destroy(surface);
        if (status == CAIRO_STATUS_SUCCESS) j->done(true, "");
        else j->done(false, cairo_status_to_string(status));
      },
      job);
}

void quit() {
  for (const auto& w : g_windows)
    if (w->window) {
      window_closing(w->window, nullptr, w.get());
      gtk_widget_destroy(w->window);
    }
  if (g_app) g_application_quit(G_APPLICATION(g_app));
}

}  // namespace velmora::platform
