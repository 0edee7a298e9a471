// Files dropped on the window reach the page as a standard drop event carrying the files.
//
// WebKitGTK delivers a file drag to the page with the files' URIs only: the DataTransfer of the
// drop event lists "text/uri-list" and no File objects. So the backend watches the drag data
// the view receives, keeps the local files of the current drag (a dropped folder gives its
// files), and offers them to a page script; on a drop without files that script stops the
// event, fetches the files from <origin>/.velmora-drop/<token>/<n> and dispatches the same drop
// again with a DataTransfer holding them. Only files of the latest drag are served, under a
// fresh random token, and only to the application's own pages.
//
// Files handed to the program on its command line (or by a later start) are offered the same
// way, under <origin>/.velmora-open/<token>/<n>; the page fetches them when it is told.
#include "window_gtk.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora::platform {

namespace {

constexpr const char* kDropPath = "/.velmora-drop/";
constexpr const char* kOpenPath = "/.velmora-open/";
constexpr size_t kMaxDroppedFiles = 20000;
constexpr size_t kKeptOffers = 8;

// Page side, top frame only, before the page's scripts. Names: `__velmoraOfferDrop` is how
// the host hands over the current drag's files; nothing else is exposed.
constexpr const char* kPageScript = R"JS((() => {
  let offered = [];
  Object.defineProperty(window, '__velmoraOfferDrop', { value: list => { offered = list; } });
  addEventListener('drop', async event => {
    const data = event.dataTransfer;
    if (!event.isTrusted || !data || data.files.length || !offered.length) return;
    const list = offered;
    offered = [];
    event.preventDefault();
    event.stopImmediatePropagation();
    const target = event.target;
    const init = {
      bubbles: true, cancelable: true, composed: true,
      clientX: event.clientX, clientY: event.clientY, screenX: event.screenX, screenY: event.screenY,
      ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
    };
    const files = new DataTransfer();
    for (const f of list) {
      try {
        const blob = await (await fetch(f.url)).blob();
        files.items.add(new File([blob], f.name, { lastModified: f.modified }));
      } catch (e) {
        console.warn('dropped file could not be read:', f.name, e);
      }
    }
    target.dispatchEvent(new DragEvent('drop', { ...init, dataTransfer: files }));
  }, true);
})();)JS";

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// Regular files at `path`, folders walked depth-first in name order.
void collect_files(GFile* file, std::vector<std::string>& out) {
  if (out.size() >= kMaxDroppedFiles) return;
  const GFileType type = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr);
  if (type == G_FILE_TYPE_REGULAR) {
    if (char* p = g_file_get_path(file)) {
      out.emplace_back(p);
      g_free(p);
    }
    return;
  }
  if (type != G_FILE_TYPE_DIRECTORY) return;
  GFileEnumerator* e = g_file_enumerate_children(file, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                                 G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  if (!e) return;
  std::vector<std::string> names;
  while (GFileInfo* info = g_file_enumerator_next_file(e, nullptr, nullptr)) {
    names.emplace_back(g_file_info_get_name(info));
    g_object_unref(info);
  }
  g_object_unref(e);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n.empty() || n[0] == '.') continue;
    GFile* child = g_file_get_child(file, n.c_str());
    collect_files(child, out);
    g_object_unref(child);
  }
}

// WebKitGTK does not run a page function called without a completion callback.
void finish_call(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

// {"name", "url", "modified"} for the file at `path`, served under <origin><prefix><token>/<n>.
std::string file_entry(const Window& w, const std::string& path, const char* prefix, const std::string& token, size_t n) {
  char* base = g_path_get_basename(path.c_str());
  GFile* f = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_TIME_MODIFIED, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  const double modified =
      info ? 1000.0 * static_cast<double>(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED)) : 0;
  if (info) g_object_unref(info);
  g_object_unref(f);
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict on chains of operator+.
  std::string url = w.options.app_origin;
  url.append(prefix).append(token).append("/").append(std::to_string(n));
  std::string entry = "{\"name\":";
  entry.append(json_string(base)).append(",\"url\":").append(json_string(url));
  entry.append(",\"modified\":").append(std::to_string(static_cast<long long>(modified))).append("}");
  g_free(base);
  return entry;
}

void offer(Window& w) {
  std::string list = "[";
  for (size_t i = 0; i < w.drop_paths.size(); ++i) {
    if (i) list.append(",");
    list.append(file_entry(w, w.drop_paths[i], kDropPath, w.drop_token, i));
  }
  list += "]";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "list", g_variant_new_string(list.c_str()));
  webkit_web_view_call_async_javascript_function(
      w.view, "if (typeof __velmoraOfferDrop === 'function') __velmoraOfferDrop(JSON.parse(list));", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, finish_call, nullptr);
}

// Runs before the web view's own handling of the same data, which goes on unchanged.
void drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                        gpointer user) {
  auto* w = static_cast<Window*>(user);
  char* target = gdk_atom_name(gtk_selection_data_get_target(data));
  const bool uri_list = target && std::string(target) == "text/uri-list";
  g_free(target);
  if (!uri_list) return;
  std::vector<std::string> paths;
  if (char** uris = gtk_selection_data_get_uris(data)) {
    for (char** u = uris; *u; ++u) {
      GFile* f = g_file_new_for_uri(*u);
      if (g_file_is_native(f)) collect_files(f, paths);
      g_object_unref(f);
    }
    g_strfreev(uris);
  }
  // The view asks for the data several times per drag: the same files keep their token so
  // that fetches already under way stay valid; they are offered again every time, since the
  // page may have been (re)loaded since the last offer.
  if (paths != w->drop_paths || w->drop_token.empty()) {
    char* token = g_uuid_string_random();
    w->drop_token = token;
    g_free(token);
    w->drop_paths = std::move(paths);
  }
  offer(*w);
}

// A new drag starts with no files: a drag of text or links after a file drag must not be
// turned into a drop of the earlier files.
gboolean drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
  auto* w = static_cast<Window*>(user);
  if (w->drop_context != context) {
    w->drop_context = context;
    w->drop_token.clear();
    w->drop_paths.clear();
    offer(*w);
  }
  return FALSE;  // the web view handles the motion as usual
}

}  // namespace

void install_file_drop(Window& w) {
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(drag_motion), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(drag_data_received), &w);
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
}

std::string offer_files(Window& w, const std::vector<std::string>& paths) {
  char* token = g_uuid_string_random();
  std::vector<std::string> files;
  std::string list = "[";
  for (const std::string& path : paths) {
    GFile* f = g_file_new_for_path(path.c_str());
    const GFileType type = g_file_query_file_type(f, G_FILE_QUERY_INFO_NONE, nullptr);
    const size_t before = files.size();
    if (type == G_FILE_TYPE_REGULAR || type == G_FILE_TYPE_DIRECTORY) collect_files(f, files);
    g_object_unref(f);
    if (type != G_FILE_TYPE_REGULAR && type != G_FILE_TYPE_DIRECTORY) {
      char* base = g_path_get_basename(path.c_str());
      if (list.size() > 1) list.append(",");
      list.append("{\"name\":").append(json_string(base)).append(",\"error\":");
      list.append(json_string(type == G_FILE_TYPE_UNKNOWN ? "missing" : "not a file")).append("}");
      g_free(base);
      continue;
    }
    for (size_t i = before; i < files.size(); ++i) {
      if (list.size() > 1) list.append(",");
      list.append(file_entry(w, files[i], kOpenPath, token, i));
    }
  }
  list += "]";
  w.offered.emplace_back(token, std::move(files));
  if (w.offered.size() > kKeptOffers) w.offered.erase(w.offered.begin());
  g_free(token);
  return list;
}

bool serve_dropped_file(Window& w, WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // <origin><prefix><token>/<n>: the n-th file of the drag or offer with that token
  const auto lookup = [&uri, &w](const char* prefix, const std::string& token,
                                 const std::vector<std::string>& paths) -> const std::string* {
    const std::string start = w.options.app_origin + prefix;
    if (token.empty() || uri.compare(0, start.size(), start) != 0) return nullptr;
    const std::string rest = uri.substr(start.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.substr(0, slash) != token) return nullptr;
    const std::string index_text = rest.substr(slash + 1);
    if (index_text.empty() || index_text.find_first_not_of("0123456789") != std::string::npos ||
        index_text.size() > 9)
      return nullptr;
    const size_t index = std::stoul(index_text);
    return index < paths.size() ? &paths[index] : nullptr;
  };
  const std::string* path = lookup(kDropPath, w.drop_token, w.drop_paths);
  for (const auto& [token, paths] : w.offered)
    if (!path) path = lookup(kOpenPath, token, paths);
  if (!path) return false;

  GFile* file = g_file_new_for_path(path->c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)
                           : nullptr;
  g_object_unref(file);
  if (!stream) {
    // The file went away or is unreadable: the page's fetch fails and it reports that.
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return true;
  }
  const gint64 size = info ? g_file_info_get_size(info) : -1;
  if (info) g_object_unref(info);
  finish_stream(request, G_INPUT_STREAM(stream), size, 200, "application/octet-stream", w.options.app_origin);
  g_object_unref(stream);
  return true;
}

}  // namespace velmora::platform
