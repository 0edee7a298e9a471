// The GTK backend's window record, shared by its source files.
#pragma once

#include "platform.h"
#include "window_state.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::platform {

// Answers a request of the application's scheme with `stream` (`size` bytes, -1 when not known),
// never to be cached; a non-empty `allow_origin` lets that origin read it. Takes no reference.
inline void finish_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, int status,
                          const char* type, const std::string& allow_origin = {}) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allow_origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

struct UploadSlot;  // sync_files.cpp

class Window {
 public:
  WindowOptions options;
  Handlers handlers;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Files of the drag currently over the window, offered to the page (file_drop.cpp).
  std::string drop_token;
  std::vector<std::string> drop_paths;
  const void* drop_context = nullptr;  // identity of the drag those files belong to
  // Files offered by offer_files, the latest few batches by token (file_drop.cpp).
  std::vector<std::pair<std::string, std::vector<std::string>>> offered;
  // Sync transfers (sync_files.cpp): open upload slots and downloads offered once, by token.
  std::vector<std::shared_ptr<UploadSlot>> uploads;
  std::vector<std::pair<std::string, std::string>> downloads;
  // The size and position to keep, and the pending write of them.
  window_state::State state;
  guint state_timer = 0;
};

// Dropped files: WebKitGTK hands the page a drop event whose DataTransfer holds the files'
// URIs but no File objects. The backend notes the local files of every drag that enters the
// view, serves them under <origin>/.velmora-drop/<token>/<n>, and a page script replaces such a
// drop with one that carries the files.
void install_file_drop(Window& w);
// Answers a request for a dropped or offered file; false when the URL is not one.
bool serve_dropped_file(Window& w, WebKitURISchemeRequest* request);

// Sync transfers: an upload slot's POST (its body streamed into a private file of the transfer
// folder, capped, hashed) and a downloaded file fetched once. False when the URL is not one.
bool serve_sync_transfer(Window& w, WebKitURISchemeRequest* request);
// Makes the transfer folder (0700) and removes what an earlier run left in it.
void prepare_transfer_dir(Window& w);

}  // namespace velmora::platform
