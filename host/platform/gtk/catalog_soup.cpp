// The catalog transport on libsoup 3: one SoupSession per catalog; Digest or Basic
// authentication answered from the `authenticate` signal with the stored password once, on the
// catalog's own origin only (a second challenge, or one from elsewhere, ends as the server's
// 401); redirects handled here by catalog::redirect_target (libsoup follows none); a connect and
// an I/O time-out; answers read without blocking, capped and type-checked; downloads streamed
// into a private file with progress; any request cancellable.
#include "platform.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstring>
#include <map>
#include <utility>

namespace velmora::platform {

namespace {

// Time from sending until the request headers are written; cleared by wrote_headers or by sent.
constexpr guint kConnectTimeoutSeconds = 15;
// The session's own I/O time-out, which governs waits once the connect timer is gone.
constexpr guint kIoTimeoutSeconds = 30;
// Bytes asked for per read of the answer body.
constexpr gsize kChunk = 64 * 1024;
// Progress reports are spaced at least 100 ms apart, except those forced with last.
constexpr gint64 kProgressEveryUs = 100 * 1000;

}  // namespace

// One per catalog, shared by its jobs through shared_ptr so it outlives any request still running;
// holds the origin and credentials that authenticate checks.
class CatalogSession {
 public:
  CatalogSession(const catalog::Origin& o, const std::string& u, const std::string& p)
      : origin(o), user(u), password(p) {
    session = soup_session_new_with_options("timeout", kIoTimeoutSeconds, "idle-timeout", 60, "user-agent",
                                            "velmora-catalog", "max-conns-per-host", 6, nullptr);
  }
  // Aborts messages still in flight before the session is released, and overwrites the password's
  // bytes.
  ~CatalogSession() {
    soup_session_abort(session);
    g_object_unref(session);
    std::fill(password.begin(), password.end(), '\0');
  }
  CatalogSession(const CatalogSession&) = delete;
  CatalogSession& operator=(const CatalogSession&) = delete;

  catalog::Origin origin;
  std::string user, password;
  SoupSession* session = nullptr;
};

namespace {

// One request across all its redirect hops. Allocated in catalog_send and deleted only in finish.
// message, cancellable, connect_timer and in belong to the current hop and are released by
// drop_hop; out_file, out and pending last for the whole job.
struct Job {
  uint64_t id = 0;
  std::shared_ptr<CatalogSession> cat;
  CatalogRequest request;
  std::function<void(CatalogResponse)> done;
  CatalogResponse response;
  std::string url;
  // Redirects followed so far, compared with catalog::kMaxRedirects.
  int hops = 0;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;  // of the current hop
  guint connect_timer = 0;
  bool timed_out = false, cancelled = false;
  GInputStream* in = nullptr;
  GFile* out_file = nullptr;
  GOutputStream* out = nullptr;
  GBytes* pending = nullptr;
  // limit comes from catalog::max_bytes for the kind; total is the declared Content-Length, or -1
  // when none.
  uint64_t limit = 0;
  int64_t total = -1;
  gint64 last_progress = 0;
};

// Live jobs by id, so catalog_cancel can reach one; finish erases the entry before deleting the
// job, so a stale id finds nothing.
std::map<uint64_t, Job*>& jobs() {
  static std::map<uint64_t, Job*> all;
  return all;
}

// Releases one hop's resources; called before following a redirect and from finish. Disconnecting
// the handlers keeps the message's signals from reaching a deleted job.
void drop_hop(Job* job) {
  if (job->connect_timer) {
    g_source_remove(job->connect_timer);
    job->connect_timer = 0;
  }
  if (job->in) {
    g_cancellable_cancel(job->cancellable);  // abandons a body not read to its end
    g_object_unref(job->in);
    job->in = nullptr;
  }
  if (job->message) {
    g_signal_handlers_disconnect_by_data(job->message, job);
    g_object_unref(job->message);
    job->message = nullptr;
  }
  if (job->cancellable) g_object_unref(job->cancellable);
  job->cancellable = nullptr;
}

// The single exit of every job. A download whose response.file was never set (or was cleared by
// fail) has its partial file deleted. done is moved out before delete, so the callback runs with
// the job already gone and may call catalog_send or catalog_cancel.
void finish(Job* job) {
  jobs().erase(job->id);
  if (job->pending) g_bytes_unref(job->pending);
  drop_hop(job);
  if (job->out) {
    g_output_stream_close(job->out, nullptr, nullptr);
    g_object_unref(job->out);
  }
  if (job->out_file) {
    if (job->response.file.empty()) g_file_delete(job->out_file, nullptr, nullptr);  // partial: removed
    g_object_unref(job->out_file);
  }
  auto done = std::move(job->done);
  CatalogResponse response = std::move(job->response);
  delete job;
  done(std::move(response));
}

// Status, body and file are cleared so the caller sees only the failure; clearing file also makes
// finish delete a partly written download.
void fail(Job* job, catalog::Failure f) {
  job->response.status = 0;
  job->response.failure = std::move(f);
  job->response.body.clear();
  job->response.file.clear();
  finish(job);
}

// Cancelling by catalog_cancel and the connect time-out both end the operation through the
// cancellable, so the flags decide which reason the page gets.
void fail_error(Job* job, const GError* e) {
  if (job->cancelled) fail(job, catalog::failure("cancelled"));
  else if (job->timed_out) fail(job, catalog::failure("timeout"));
  else fail(job, catalog::transport_failure(e));
}

void start(Job* job);

// Sets timed_out before cancelling, so the send that then fails is reported by fail_error as
// "timeout". connect_timer is zeroed because the source is removed by returning G_SOURCE_REMOVE,
// and drop_hop must not remove it again.
gboolean connect_timed_out(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->connect_timer = 0;
  job->timed_out = true;
  g_cancellable_cancel(job->cancellable);
  return G_SOURCE_REMOVE;
}

// Once the request headers are out, the connect phase is over and the timer is stopped.
void wrote_headers(SoupMessage*, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->connect_timer) {
    g_source_remove(job->connect_timer);
    job->connect_timer = 0;
  }
}

// A challenge: the stored credentials, once, and only to the catalog's own origin.
gboolean authenticate(SoupMessage* message, SoupAuth* auth, gboolean retrying, gpointer data) {
  auto* job = static_cast<Job*>(data);
  // retrying means the stored credentials were already refused: returning FALSE lets that 401
  // through. Proxy challenges and empty credentials are never answered.
  if (retrying || soup_auth_is_for_proxy(auth) || job->cat->user.empty() || job->cat->password.empty()) return FALSE;
  GUri* uri = soup_message_get_uri(message);
  gchar* text = g_uri_to_string(uri);
  // The message's current address is checked, which after a redirect may be another origin than
  // the first.
  const auto origin = catalog::origin_of(text ? text : "");
  g_free(text);
  if (!origin || !(*origin == job->cat->origin)) return FALSE;
  soup_auth_authenticate(auth, job->cat->user.c_str(), job->cat->password.c_str());
  return TRUE;
}

// Reports bytes received so far and the declared total (-1 when unknown).
void progress(Job* job, bool last) {
  if (!job->request.progress) return;
  const gint64 now = g_get_monotonic_time();
  if (!last && now - job->last_progress < kProgressEveryUs) return;
  job->last_progress = now;
  job->request.progress(job->response.size, job->total);
}

// End of the body. For a download the output must close without error before its path is put in
// response.file; only a set path keeps the file in finish.
void body_read(Job* job) {
  if (job->out) {
    GError* e = nullptr;
    if (!g_output_stream_close(job->out, nullptr, &e)) {
      fail(job, catalog::failure("local"));
      if (e) g_error_free(e);
      return;
    }
    progress(job, true);
    gchar* path = g_file_get_path(job->out_file);
    job->response.file = path ? path : "";
    g_free(path);
  }
  finish(job);
}

void read_next(Job* job);

// pending keeps alive the GBytes whose data was handed to the write, until the write completes
// here. A failed write after catalog_cancel reports "cancelled", otherwise "local".
void chunk_written(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* e = nullptr;
  g_bytes_unref(job->pending);
  job->pending = nullptr;
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &e)) {
    if (job->cancelled) fail(job, catalog::failure("cancelled"));
    else fail(job, catalog::failure("local"));
    if (e) g_error_free(e);
    return;
  }
  progress(job, false);
  read_next(job);
}

// A read of zero bytes is the end of the body.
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
  const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  if (n == 0) {
    g_bytes_unref(bytes);
    body_read(job);
    return;
  }
  // Checked after adding, which also covers bodies without a declared length. Example: limit 100,
  // size 90, a 20-byte chunk makes 110 and fails as "too-large".
  job->response.size += n;
  if (job->response.size > job->limit) {
    g_bytes_unref(bytes);
    fail(job, catalog::failure("too-large"));
    return;
  }
  // Downloads are written before the next read, so only one chunk is held in memory at a time.
  if (job->out) {
    job->pending = bytes;
    g_output_stream_write_all_async(job->out, p, n, G_PRIORITY_DEFAULT, job->cancellable, chunk_written, job);
    return;
  }
  job->response.body.append(p, n);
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
  // The connect timer stops here whether the send succeeded or not.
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
  const catalog::Kind kind = job->request.kind;
  // Every 3xx but 304 is a redirect. hops starts at 0 and grows per redirect followed, so
  // kMaxRedirects are followed and the next one fails as "redirect", as does a missing Location or
  // one redirect_target refuses.
  if (status >= 300 && status < 400 && status != 304) {
    const char* location = soup_message_headers_get_one(headers, "Location");
    std::optional<std::string> next;
    if (location && job->hops < catalog::kMaxRedirects)
      next = catalog::redirect_target(job->cat->origin, job->url, location);
    if (!next) {
      fail(job, catalog::failure("redirect"));
      return;
    }
    ++job->hops;
    job->url = *next;
    // The old hop is released before start builds a new message and cancellable.
    drop_hop(job);
    start(job);
    return;
  }
  job->response.status = static_cast<int>(status);
  job->response.url = job->url;
  const char* type = soup_message_headers_get_one(headers, "Content-Type");
  job->response.type = type ? type : "";
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  job->response.disposition = disposition ? disposition : "";
  // The status is kept and the body left unread.
  if (status == 401 || status == 403) {
    job->response.failure = catalog::failure("auth");
    finish(job);
    return;
  }
  const bool success = status >= 200 && status < 300;
  // Other failing statuses come back with their status but no body.
  if (!success && kind != catalog::Kind::Feed) {  // only a feed's error page is of use
    finish(job);
    return;
  }
  // The type is checked only on success; a feed's error page is read whatever its type.
  if (success && !catalog::type_allowed(kind, job->response.type)) {
    fail(job, catalog::failure("type"));
    return;
  }
  job->limit = catalog::max_bytes(kind);
  // A declared length over the limit fails before any byte is read.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    job->total = soup_message_headers_get_content_length(headers);
    if (static_cast<uint64_t>(job->total) > job->limit) {
      fail(job, catalog::failure("too-large"));
      return;
    }
  }
  // A random name under save_dir; g_file_create refuses an existing file and G_FILE_CREATE_PRIVATE
  // keeps it to the owner. The forced progress call reports 0 bytes and the total at once.
  if (kind == catalog::Kind::Download) {
    gchar* token = g_uuid_string_random();
    gchar* path = g_build_filename(job->request.save_dir.c_str(), (std::string("download-") + token).c_str(), nullptr);
    g_free(token);
    job->out_file = g_file_new_for_path(path);
    g_free(path);
    GFileOutputStream* out = g_file_create(job->out_file, G_FILE_CREATE_PRIVATE, nullptr, &e);
    if (!out) {
      g_object_unref(job->out_file);
      job->out_file = nullptr;
      if (e) g_error_free(e);
      fail(job, catalog::failure("local"));
      return;
    }
    job->out = G_OUTPUT_STREAM(out);
    progress(job, true);
  }
  read_next(job);
}

void start(Job* job) {
  // soup_message_new gives null for an address it cannot parse, reported as "scope".
  job->message = soup_message_new("GET", job->url.c_str());
  if (!job->message) {
    fail(job, catalog::failure("scope"));
    return;
  }
  // A new cancellable per hop; timed_out is reset so a previous hop's time-out does not stick.
  job->cancellable = g_cancellable_new();
  // libsoup follows no redirect, so each 3xx reaches sent and passes through redirect_target.
  soup_message_add_flags(job->message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* h = soup_message_get_request_headers(job->message);
  const char* accept = job->request.kind == catalog::Kind::Feed
                           ? "application/atom+xml, application/opds+json, application/xml;q=0.9, application/json;q=0.9, text/*;q=0.5"
                       : job->request.kind == catalog::Kind::Cover ? "image/*"
                                                                   : "*/*";
  soup_message_headers_replace(h, "Accept", accept);
  g_signal_connect(job->message, "authenticate", G_CALLBACK(authenticate), job);
  g_signal_connect(job->message, "wrote-headers", G_CALLBACK(wrote_headers), job);
  job->timed_out = false;
  job->connect_timer = g_timeout_add_seconds(kConnectTimeoutSeconds, connect_timed_out, job);
  soup_session_send_async(job->cat->session, job->message, G_PRIORITY_DEFAULT, job->cancellable, sent, job);
}

}  // namespace

std::shared_ptr<CatalogSession> catalog_session(const catalog::Origin& origin, const std::string& user,
                                                const std::string& password) {
  return std::make_shared<CatalogSession>(origin, user, password);
}

// On a scope refusal done runs inside this call, before the caller has the id; the id is copied
// first because fail deletes the job.
uint64_t catalog_send(const std::shared_ptr<CatalogSession>& session, CatalogRequest request,
                      std::function<void(CatalogResponse)> done) {
  static uint64_t next_id = 0;
  auto* job = new Job;
  job->id = ++next_id;
  job->cat = session;
  job->url = request.url;
  job->request = std::move(request);
  job->done = std::move(done);
  jobs()[job->id] = job;
  // The callers check addresses with catalog::scoped_url: this is a guard, not a path the page can take.
  if (!catalog::scoped_url(session->origin, job->url)) {
    const uint64_t id = job->id;
    fail(job, catalog::failure("scope"));
    return id;
  }
  start(job);
  return job->id;
}

// True only for a live job. The flag is set before cancelling, and the result arrives later
// through the pending callback as "cancelled".
bool catalog_cancel(uint64_t request) {
  const auto it = jobs().find(request);
  if (it == jobs().end()) return false;
  Job* job = it->second;
  job->cancelled = true;
  if (job->cancellable) g_cancellable_cancel(job->cancellable);
  return true;
}

}  // namespace velmora::platform
