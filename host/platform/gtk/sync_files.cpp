// Sync transfers between the page and the host. Bridge messages are small (64 KiB), so book
// files and long texts travel as plain requests on the application origin:
//  - upload: the host opens a slot, <origin>/.velmora-sync/up/<token>; the page POSTs the bytes
//    there in one or more parts, each as <address>?offset=<bytes sent before it>; the bodies are
//    streamed into a private file of the transfer folder (capped at webdav::kMaxFileBytes, the
//    SHA-256 computed on the way) and each answer is {size, sha256} of all received so far; the
//    bridge command that sends the file to the server then takes it. (WebKitGTK 2.50 crashes
//    reading a Blob request body on a private scheme: the page sends ArrayBuffer parts);
//  - download: a file the transport saved is served once at <origin>/.velmora-sync/down/<token>
//    and removed as it is opened.
// Tokens are random; only the latest few slots and offers stay open.
#include "window_gtk.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform {

struct UploadSlot {
  std::string token;
  std::string path;  // the received file, from the first part on
  bool receiving = false;
  bool received = false;  // at least one part came in whole
  bool closed = false;    // dropped for newer slots, taken, or a part failed
  uint64_t size = 0;
  GChecksum* sum = nullptr;  // of all parts so far
  ~UploadSlot() {
    if (sum) g_checksum_free(sum);
  }
};

namespace {

constexpr const char* kUploadPath = "/.velmora-sync/up/";
constexpr const char* kDownloadPath = "/.velmora-sync/down/";
constexpr size_t kKeptSlots = 8;
constexpr gsize kChunk = 64 * 1024;

std::string new_token() {
  gchar* t = g_uuid_string_random();
  std::string s = t;
  g_free(t);
  return s;
}

void respond(WebKitURISchemeRequest* request, int status, const std::string& type, const std::string& text) {
  auto* body = new std::string(text);
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_stream(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), status, type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One POST body being received into a slot's file.
struct Receive {
  std::shared_ptr<UploadSlot> slot;
  WebKitURISchemeRequest* request = nullptr;
  GInputStream* in = nullptr;
  GFile* file = nullptr;
  GOutputStream* out = nullptr;
  GBytes* pending = nullptr;
};

std::string digest(GChecksum* sum) {
  GChecksum* copy = g_checksum_copy(sum);  // reading a checksum closes it: the slot's goes on
  std::string out = g_checksum_get_string(copy);
  g_checksum_free(copy);
  return out;
}

void end_receive(Receive* r, int status, const std::string& message) {
  if (r->pending) g_bytes_unref(r->pending);
  bool ok = status == 200;
  GError* e = nullptr;
  if (r->out && !g_output_stream_close(r->out, nullptr, &e)) ok = false;
  if (e) g_error_free(e);
  if (r->out) g_object_unref(r->out);
  if (r->in) g_object_unref(r->in);
  UploadSlot& slot = *r->slot;
  slot.receiving = false;
  if (ok && !slot.closed) {
    slot.received = true;
    respond(r->request, 200, "application/json",
            "{\"size\":" + std::to_string(slot.size) + ",\"sha256\":\"" + digest(slot.sum) + "\"}");
  } else {
    // A failed part spoils the slot: its file goes.
    g_file_delete(r->file, nullptr, nullptr);
    slot.closed = true;
    respond(r->request, ok ? 410 : status == 200 ? 500 : status, "text/plain",
            ok ? "the upload slot was closed" : message);
  }
  g_object_unref(r->file);
  g_object_unref(r->request);
  delete r;
}

void receive_next(Receive* r);

void chunk_written(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Receive*>(data);
  g_bytes_unref(r->pending);
  r->pending = nullptr;
  GError* e = nullptr;
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &e)) {
    const std::string message = e ? e->message : "the file could not be written";
    if (e) g_error_free(e);
    end_receive(r, 500, message);
    return;
  }
  receive_next(r);
}

void chunk_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Receive*>(data);
  GError* e = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &e);
  if (!bytes) {
    const std::string message = e ? e->message : "the upload could not be read";
    if (e) g_error_free(e);
    end_receive(r, 400, message);
    return;
  }
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  if (n == 0) {
    g_bytes_unref(bytes);
    end_receive(r, 200, "");
    return;
  }
  r->slot->size += n;
  if (r->slot->size > webdav::kMaxFileBytes) {
    g_bytes_unref(bytes);
    end_receive(r, 413, "the upload is larger than " + std::to_string(webdav::kMaxFileBytes) + " bytes");
    return;
  }
  g_checksum_update(r->slot->sum, reinterpret_cast<const guchar*>(p), static_cast<gssize>(n));
  r->pending = bytes;
  g_output_stream_write_all_async(r->out, p, n, G_PRIORITY_DEFAULT, nullptr, chunk_written, r);
}

void receive_next(Receive* r) {
  if (!r->in) {  // an empty body
    end_receive(r, 200, "");
    return;
  }
  g_input_stream_read_bytes_async(r->in, kChunk, G_PRIORITY_DEFAULT, nullptr, chunk_read, r);
}

// The offset a part says it starts at: "offset=<n>" in the query, 0 without one.
std::optional<uint64_t> part_offset(const char* uri) {
  const char* query = uri ? std::strchr(uri, '?') : nullptr;
  if (!query) return 0;
  const std::string q = query + 1;
  if (q.compare(0, 7, "offset=") != 0 || q.size() == 7 || q.size() > 7 + 12 ||
      q.find_first_not_of("0123456789", 7) != std::string::npos)
    return std::nullopt;
  return std::stoull(q.substr(7));
}

bool serve_upload(Window& w, WebKitURISchemeRequest* request, const std::string& token) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const auto it = std::find_if(w.uploads.begin(), w.uploads.end(), [&](const auto& s) { return s->token == token; });
  if (it == w.uploads.end() || (*it)->closed) {
    respond(request, 404, "text/plain", "no such upload slot");
    return true;
  }
  if (!method || std::string(method) != "POST") {
    respond(request, 405, "text/plain", "an upload slot takes POST");
    return true;
  }
  auto slot = *it;
  const auto offset = part_offset(webkit_uri_scheme_request_get_uri(request));
  if (slot->receiving || !offset || *offset != slot->size) {
    respond(request, 409, "text/plain", "the part does not follow the bytes received (" + std::to_string(slot->size) + ")");
    return true;
  }
  auto* r = new Receive;
  r->slot = slot;
  r->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  GError* e = nullptr;
  GFileOutputStream* out = nullptr;
  if (slot->path.empty()) {
    gchar* path = g_build_filename(w.options.transfer_dir.c_str(), ("upload-" + new_token()).c_str(), nullptr);
    slot->path = path;
    g_free(path);
    slot->sum = g_checksum_new(G_CHECKSUM_SHA256);
    r->file = g_file_new_for_path(slot->path.c_str());
    out = g_file_create(r->file, G_FILE_CREATE_PRIVATE, nullptr, &e);
  } else {
    r->file = g_file_new_for_path(slot->path.c_str());
    out = g_file_append_to(r->file, G_FILE_CREATE_PRIVATE, nullptr, &e);
  }
  slot->receiving = true;
  if (!out) {
    const std::string message = e ? e->message : "the upload file could not be made";
    if (e) g_error_free(e);
    end_receive(r, 500, message);
    return true;
  }
  r->out = G_OUTPUT_STREAM(out);
  r->in = webkit_uri_scheme_request_get_http_body(request);
  receive_next(r);
  return true;
}

bool serve_download(Window& w, WebKitURISchemeRequest* request, const std::string& token) {
  const auto it = std::find_if(w.downloads.begin(), w.downloads.end(), [&](const auto& d) { return d.first == token; });
  if (it == w.downloads.end()) {
    respond(request, 404, "text/plain", "no such download");
    return true;
  }
  const std::string path = it->second;
  w.downloads.erase(it);  // once only
  GFile* file = g_file_new_for_path(path.c_str());
  GError* e = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &e);
  GFileInfo* info =
      stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr) : nullptr;
  g_object_unref(file);
  g_unlink(path.c_str());  // the open stream stays readable
  if (!stream) {
    respond(request, 410, "text/plain", e ? e->message : "the download is gone");
    if (e) g_error_free(e);
    return true;
  }
  const gint64 size = info ? g_file_info_get_size(info) : -1;
  if (info) g_object_unref(info);
  finish_stream(request, G_INPUT_STREAM(stream), size, 200, "application/octet-stream");
  g_object_unref(stream);
  return true;
}

}  // namespace

bool serve_sync_transfer(Window& w, WebKitURISchemeRequest* request) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  if (!p || w.options.transfer_dir.empty()) return false;
  const std::string path = p;
  const auto token_after = [&path](const char* prefix) -> std::optional<std::string> {
    const std::string start = prefix;
    if (path.compare(0, start.size(), start) != 0) return std::nullopt;
    return path.substr(start.size());
  };
  if (const auto token = token_after(kUploadPath)) return serve_upload(w, request, *token);
  if (const auto token = token_after(kDownloadPath)) return serve_download(w, request, *token);
  return false;
}

void prepare_transfer_dir(Window& w) {
  const std::string& dir = w.options.transfer_dir;
  if (dir.empty()) return;
  g_mkdir_with_parents(dir.c_str(), 0700);
  g_chmod(dir.c_str(), 0700);
  GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
  if (!d) return;
  while (const char* name = g_dir_read_name(d)) {
    if (!g_str_has_prefix(name, "upload-") && !g_str_has_prefix(name, "download-")) continue;
    gchar* full = g_build_filename(dir.c_str(), name, nullptr);
    g_unlink(full);
    g_free(full);
  }
  g_dir_close(d);
}

std::string open_upload_slot(Window& w, std::string& token) {
  auto slot = std::make_shared<UploadSlot>();
  slot->token = token = new_token();
  w.uploads.push_back(slot);
  while (w.uploads.size() > kKeptSlots) {
    auto& old = *w.uploads.front();
    old.closed = true;  // one still receiving removes its file when it ends
    if (old.received) g_unlink(old.path.c_str());
    w.uploads.erase(w.uploads.begin());
  }
  return w.options.app_origin + kUploadPath + token;
}

std::optional<Upload> take_upload(Window& w, const std::string& token) {
  const auto it = std::find_if(w.uploads.begin(), w.uploads.end(), [&](const auto& s) { return s->token == token; });
  if (it == w.uploads.end() || !(*it)->received || (*it)->receiving || (*it)->closed) return std::nullopt;
  auto slot = *it;
  w.uploads.erase(it);
  slot->closed = true;
  return Upload{slot->path, slot->size, digest(slot->sum)};
}

std::string offer_download(Window& w, const std::string& path) {
  const std::string token = new_token();
  w.downloads.emplace_back(token, path);
  while (w.downloads.size() > kKeptSlots) {
    g_unlink(w.downloads.front().second.c_str());
    w.downloads.erase(w.downloads.begin());
  }
  return w.options.app_origin + kDownloadPath + token;
}

}  // namespace velmora::platform
