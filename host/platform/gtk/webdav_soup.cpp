// The WebDAV transport on libsoup 3: one SoupSession per server and account, basic
// authentication sent with every request (the password never logged), a connect time-out and
// an I/O time-out, redirects handled here by webdav::redirect_target (libsoup follows none),
// answers read without blocking and capped, book files streamed to a private file with their
// SHA-256 checked.
#include "platform.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstring>
#include <utility>

namespace velmora::platform {

namespace {

constexpr guint kConnectTimeoutSeconds = 15;
constexpr guint kIoTimeoutSeconds = 30;
constexpr gsize kChunk = 64 * 1024;
// Bodies of error and redirect answers are read (to keep the connection usable) up to this.
constexpr uint64_t kMaxDiscardedBytes = 1u << 20;

constexpr const char* kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getetag/><d:getcontentlength/>"
    "<d:getlastmodified/></d:prop></d:propfind>\n";

}  // namespace

class DavSession {
 public:
  DavSession(const webdav::Target& t, const std::string& user, const std::string& password) : target(t) {
    session = soup_session_new_with_options("timeout", kIoTimeoutSeconds, "idle-timeout", 60, "user-agent",
                                            "velmora-sync", "max-conns-per-host", 4, nullptr);
    // Credentials go with every request (basic authentication); libsoup's own handling of
    // challenges is off, so a 401 reaches the caller as it is.
    soup_session_remove_feature_by_type(session, SOUP_TYPE_AUTH_MANAGER);
    if (!user.empty()) {
      std::string pair = user + ":" + password;
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
      authorization = std::string("Basic ") + encoded;
      std::memset(encoded, 0, std::strlen(encoded));
      g_free(encoded);
      std::fill(pair.begin(), pair.end(), '\0');
    }
  }
  ~DavSession() {
    soup_session_abort(session);
    g_object_unref(session);
    std::fill(authorization.begin(), authorization.end(), '\0');
  }
  DavSession(const DavSession&) = delete;
  DavSession& operator=(const DavSession&) = delete;

  webdav::Target target;
  std::string authorization;
  SoupSession* session = nullptr;
};

namespace {

// One request in flight, across its redirects.
struct Job {
  std::shared_ptr<DavSession> dav;
  DavRequest request;
  std::function<void(DavResponse)> done;
  DavResponse response;
  std::string url;
  int hops = 0;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  guint connect_timer = 0;
  bool timed_out = false;
  GInputStream* in = nullptr;
  // Reading the body: into response.body, or into `out` (a new private file) with a checksum.
  GFile* out_file = nullptr;
  GOutputStream* out = nullptr;
  GChecksum* checksum = nullptr;
  uint64_t limit = 0;
  bool keep = false;      // the body is the answer's (not discarded)
  bool redirecting = false;
  bool eof = false;           // the body was read to its end
  GBytes* pending = nullptr;  // a chunk being written to `out`
};

// Drops the current message and its body stream. A body not read to its end is abandoned by
// cancelling the exchange first (closing it otherwise would read the rest).
void drop_message(Job* job) {
  if (job->in) {
    if (!job->eof) g_cancellable_cancel(job->cancellable);
    g_object_unref(job->in);
    job->in = nullptr;
  }
  if (job->message) {
    g_signal_handlers_disconnect_by_data(job->message, job);
    g_object_unref(job->message);
    job->message = nullptr;
  }
}

void finish(Job* job) {
  if (job->connect_timer) g_source_remove(job->connect_timer);
  if (job->pending) g_bytes_unref(job->pending);
  drop_message(job);
  if (job->out) {
    g_output_stream_close(job->out, nullptr, nullptr);
    g_object_unref(job->out);
  }
  if (job->out_file) {
    // A file that did not become the answer is removed.
    if (job->response.file.empty()) g_file_delete(job->out_file, nullptr, nullptr);
    g_object_unref(job->out_file);
  }
  if (job->checksum) g_checksum_free(job->checksum);
  g_object_unref(job->cancellable);
  auto done = std::move(job->done);
  DavResponse response = std::move(job->response);
  delete job;
  done(std::move(response));
}

void fail(Job* job, webdav::Failure f) {
  job->response.status = 0;
  job->response.failure = std::move(f);
  job->response.body.clear();
  job->response.file.clear();
  finish(job);
}

void fail_error(Job* job, const GError* e) {
  if (job->timed_out) fail(job, {"unreachable", "連不上伺服器（連線逾時）"});
  else fail(job, webdav::transport_failure(e));
}

void start(Job* job);

gboolean connect_timed_out(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->connect_timer = 0;
  job->timed_out = true;
  g_cancellable_cancel(job->cancellable);
  return G_SOURCE_REMOVE;
}

// The request went out: the connection (and TLS) stands, the connect time-out is over.
void wrote_headers(SoupMessage*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->connect_timer) {
    g_source_remove(job->connect_timer);
    job->connect_timer = 0;
  }
}

// After the body was read: a redirect is followed or refused; otherwise the answer is done.
void body_read(Job* job) {
  if (job->redirecting) {
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(job->message), "Location");
    const guint status = soup_message_get_status(job->message);
    const std::string& m = job->request.method;
    const bool safe = m == "GET" || m == "PROPFIND" || m == "OPTIONS";
    // 307 and 308 keep the method and body; 301 and 302 are followed only for reads, 303 only for GET.
    const bool method_ok = status == 307 || status == 308 || ((status == 301 || status == 302) && safe) ||
                           (status == 303 && m == "GET");
    std::optional<std::string> next;
    if (location && method_ok && job->hops < webdav::kMaxRedirects)
      next = webdav::redirect_target(job->dav->target, job->url, location, job->request.server_scope);
    if (!next) {
      fail(job, webdav::failure("redirect"));
      return;
    }
    ++job->hops;
    job->url = *next;
    job->redirecting = false;
    job->response.body.clear();
    job->response.size = 0;
    drop_message(job);
    job->eof = false;
    start(job);
    return;
  }
  if (job->out) {
    GError* e = nullptr;
    if (!g_output_stream_close(job->out, nullptr, &e)) {
      fail(job, webdav::failure("local", e ? e->message : ""));
      if (e) g_error_free(e);
      return;
    }
    const std::string sum = g_checksum_get_string(job->checksum);
    if (!job->request.sha256.empty() && sum != job->request.sha256) {
      fail(job, webdav::failure("hash"));
      return;
    }
    gchar* path = g_file_get_path(job->out_file);
    job->response.file = path ? path : "";
    g_free(path);
  }
  if (!job->keep) job->response.body.clear();
  finish(job);
}

void read_next(Job* job);

void chunk_written(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* e = nullptr;
  g_bytes_unref(job->pending);
  job->pending = nullptr;
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &e)) {
    fail(job, webdav::failure("local", e ? e->message : ""));
    if (e) g_error_free(e);
    return;
  }
  read_next(job);
}

void chunk_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* e = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &e);
  if (!bytes) {
    fail_error(job, e);
    if (e) g_error_free(e);
    return;
  }
  gsize n = 0;
  const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  if (n == 0) {
    g_bytes_unref(bytes);
    job->eof = true;
    body_read(job);
    return;
  }
  job->response.size += n;
  if (job->response.size > job->limit) {
    g_bytes_unref(bytes);
    if (!job->keep && !job->redirecting) {
      // An error page too long to keep: its status is what counts.
      job->response.body.clear();
      finish(job);
    } else {
      fail(job, webdav::failure("too_large"));
    }
    return;
  }
  if (job->out) {
    g_checksum_update(job->checksum, reinterpret_cast<const guchar*>(data_ptr), static_cast<gssize>(n));
    job->pending = bytes;
    g_output_stream_write_all_async(job->out, data_ptr, n, G_PRIORITY_DEFAULT, job->cancellable, chunk_written, job);
    return;
  }
  if (job->keep) job->response.body.append(data_ptr, n);
  g_bytes_unref(bytes);
  read_next(job);
}

void read_next(Job* job) {
  g_input_stream_read_bytes_async(job->in, kChunk, G_PRIORITY_DEFAULT, job->cancellable, chunk_read, job);
}

void sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* e = nullptr;
  job->in = soup_session_send_finish(SOUP_SESSION(source), result, &e);
  if (job->connect_timer) {
    g_source_remove(job->connect_timer);
    job->connect_timer = 0;
  }
  if (!job->in) {
    fail_error(job, e);
    if (e) g_error_free(e);
    return;
  }
  const guint status = soup_message_get_status(job->message);
  SoupMessageHeaders* headers = soup_message_get_response_headers(job->message);
  job->response.status = static_cast<int>(status);
  job->response.url = job->url;
  const char* etag = soup_message_headers_get_one(headers, "ETag");
  job->response.etag = etag ? webdav::normalize_etag(etag) : "";
  const char* dav = soup_message_headers_get_list(headers, "DAV");
  job->response.dav = dav ? dav : "";
  const bool success = status >= 200 && status < 300;
  job->redirecting = status >= 300 && status < 400 && status != 304;
  job->keep = success;
  const bool to_file = success && !job->request.save_dir.empty();
  job->limit = !success ? kMaxDiscardedBytes : to_file ? webdav::kMaxFileBytes : webdav::kMaxTextBytes;
  const goffset length = soup_message_headers_get_content_length(headers);
  if (success && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<uint64_t>(length) > job->limit) {
    fail(job, webdav::failure("too_large"));
    return;
  }
  if (to_file) {
    gchar* token = g_uuid_string_random();
    const std::string name = std::string("download-") + token;
    g_free(token);
    gchar* path = g_build_filename(job->request.save_dir.c_str(), name.c_str(), nullptr);
    job->out_file = g_file_new_for_path(path);
    g_free(path);
    GFileOutputStream* out = g_file_create(job->out_file, G_FILE_CREATE_PRIVATE, nullptr, &e);
    if (!out) {
      g_object_unref(job->out_file);
      job->out_file = nullptr;
      fail(job, webdav::failure("local", e ? e->message : ""));
      if (e) g_error_free(e);
      return;
    }
    job->out = G_OUTPUT_STREAM(out);
    job->checksum = g_checksum_new(G_CHECKSUM_SHA256);
  }
  read_next(job);
}

// Sends the current hop of a request.
void start(Job* job) {
  const DavRequest& r = job->request;
  job->message = soup_message_new(r.method.c_str(), job->url.c_str());
  if (!job->message) {
    fail(job, webdav::failure("local", "not an address: " + job->url));
    return;
  }
  soup_message_add_flags(job->message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* h = soup_message_get_request_headers(job->message);
  if (!job->dav->authorization.empty()) soup_message_headers_replace(h, "Authorization", job->dav->authorization.c_str());
  if (!r.if_match.empty()) soup_message_headers_replace(h, "If-Match", r.if_match.c_str());
  if (!r.if_none_match.empty()) soup_message_headers_replace(h, "If-None-Match", r.if_none_match.c_str());
  if (r.method == "PROPFIND") {
    soup_message_headers_replace(h, "Depth", r.depth == 0 ? "0" : "1");
    GBytes* body = g_bytes_new_static(kPropfindBody, std::strlen(kPropfindBody));
    soup_message_set_request_body_from_bytes(job->message, "application/xml; charset=utf-8", body);
    g_bytes_unref(body);
  } else if (r.method == "PUT" && !r.body_file.empty()) {
    GFile* file = g_file_new_for_path(r.body_file.c_str());
    GError* e = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &e);
    GFileInfo* info =
        stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &e) : nullptr;
    g_object_unref(file);
    if (!info) {
      if (stream) g_object_unref(stream);
      fail(job, webdav::failure("local", e ? e->message : ""));
      if (e) g_error_free(e);
      return;
    }
    soup_message_set_request_body(job->message, r.content_type.empty() ? "application/octet-stream" : r.content_type.c_str(),
                                  G_INPUT_STREAM(stream), g_file_info_get_size(info));
    g_object_unref(info);
    g_object_unref(stream);
  } else if (r.method == "PUT") {
    GBytes* body = g_bytes_new(r.body.data(), r.body.size());
    soup_message_set_request_body_from_bytes(
        job->message, r.content_type.empty() ? "application/octet-stream" : r.content_type.c_str(), body);
    g_bytes_unref(body);
  }
  g_signal_connect(job->message, "wrote-headers", G_CALLBACK(wrote_headers), job);
  job->timed_out = false;
  job->connect_timer = g_timeout_add_seconds(kConnectTimeoutSeconds, connect_timed_out, job);
  soup_session_send_async(job->dav->session, job->message, G_PRIORITY_DEFAULT, job->cancellable, sent, job);
}

}  // namespace

std::shared_ptr<DavSession> dav_session(const webdav::Target& target, const std::string& user,
                                        const std::string& password) {
  return std::make_shared<DavSession>(target, user, password);
}

void dav_send(const std::shared_ptr<DavSession>& session, DavRequest request, std::function<void(DavResponse)> done) {
  auto* job = new Job;
  job->dav = session;
  job->url = request.url;
  job->request = std::move(request);
  job->done = std::move(done);
  job->cancellable = g_cancellable_new();
  static const char* kMethods[] = {"OPTIONS", "PROPFIND", "GET", "PUT", "MKCOL", "DELETE"};
  bool known = false;
  for (const char* m : kMethods) known = known || job->request.method == m;
  if (!known || !webdav::in_scope(session->target, job->url, job->request.server_scope)) {
    // The callers build addresses with webdav.h: this is a guard, not a path the page can take.
    fail(job, webdav::failure("local", "the request is outside the sync folder"));
    return;
  }
  start(job);
}

}  // namespace velmora::platform
