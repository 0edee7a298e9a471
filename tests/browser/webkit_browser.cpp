// velmora-webkit-browser: the smallest WebKitGTK browser WebKitWebDriver can drive, for the
// browser tests in WebKitGTK (tests/browser/webkit.mjs). Started by the driver with
// --automation; every window it asks for is a web view controlled by automation in the profile
// folder $VELMORA_WEBKIT_PROFILE (fresh for each browser; an ephemeral profile would keep the
// console messages off standard output), with the page's console messages and uncaught errors written to standard
// output (the harness reads them from there), windows opened by pages allowed and wheel turns
// scrolling at once rather than animated, as in the Chromium the same tests run in. With
// VELMORA_COMPOSITING=off it draws without compositing, as the program does on a machine without
// a GPU device (for benchmarks; WebDriver's screenshots of some pages hang in that mode).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

WebKitWebContext* g_context = nullptr;
int g_windows = 0;
bool g_started = false;

WebKitWebView* new_view(WebKitWebView* related);

void window_destroyed(GtkWidget*, gpointer) {
  if (--g_windows == 0) gtk_main_quit();
}

void view_closed(WebKitWebView* view, gpointer) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void view_ready(WebKitWebView* view, gpointer) {
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

GtkWidget* create_for_page(WebKitWebView* view, WebKitNavigationAction*, gpointer) {
  return GTK_WIDGET(new_view(view));
}

/** A web view in a window of its own (shown at once, or on ready-to-show for a page's popup). */
WebKitWebView* new_view(WebKitWebView* related) {
  WebKitWebView* view;
  if (related) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                        webkit_web_view_get_settings(related), "is-controlled-by-automation", TRUE,
                                        nullptr));
  } else {
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "enable-html5-local-storage", TRUE, "enable-write-console-messages-to-stdout",
        TRUE, "javascript-can-open-windows-automatically", TRUE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-smooth-scrolling", FALSE, nullptr);
    if (g_strcmp0(g_getenv("VELMORA_COMPOSITING"), "off") == 0)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "settings", settings,
                                        "is-controlled-by-automation", TRUE, nullptr));
    g_object_unref(settings);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  ++g_windows;
  g_started = true;
  g_signal_connect(window, "destroy", G_CALLBACK(window_destroyed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(view_closed), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(create_for_page), nullptr);
  if (related) {
    g_signal_connect(view, "ready-to-show", G_CALLBACK(view_ready), nullptr);
  } else {
    gtk_widget_show_all(window);
  }
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

WebKitWebView* create_for_automation(WebKitAutomationSession*, gpointer) { return new_view(nullptr); }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "velmora-webkit-browser");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_for_automation), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
  if (!automation) {
    g_printerr("velmora-webkit-browser: only for WebKitWebDriver (--automation)\n");
    return 2;
  }
  const char* profile = g_getenv("VELMORA_WEBKIT_PROFILE");
  if (!profile || !*profile) {
    g_printerr("velmora-webkit-browser: VELMORA_WEBKIT_PROFILE names no profile folder\n");
    return 2;
  }
  gchar* cache = g_build_filename(profile, "cache", nullptr);
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", profile, "base-cache-directory", cache, nullptr));
  g_free(cache);
  g_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_automation_allowed(g_context, TRUE);
  g_signal_connect(g_context, "automation-started", G_CALLBACK(automation_started), nullptr);
  // The driver asks for the first window through the automation session; until then the program
  // waits without a window, and it ends with its last window.
  g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    if (!g_started) {
      g_printerr("velmora-webkit-browser: no automation session started\n");
      gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  g_object_unref(g_context);
  return 0;
}
