// http_httplib.cc: the tool's HTTP server: connections, bounds and TLS of
// its own in front of Debian's cpp-httplib, which parses each request and
// writes each answer.
//
// cpp-httplib 0.11 gives every connection a thread of its pool for as long
// as the client takes, and keeps every header line it is sent: a few slow
// clients stop the pages for everyone, one request of many long header
// lines takes hundreds of megabytes. So the library never sees a socket
// here. One thread owns every connection, without blocking: it accepts
// (a bounded number per client address and in all), does the TLS
// handshake, reads a request's head up to its blank line within a size,
// a line count and a time, and sends the answers. Only a complete head
// goes to a worker, which hands it to the library as a stream in memory
// and collects the library's answer the same way; no worker ever waits on
// a client. The pages that read audit logs have workers of their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "console/cli/host.h"
#include "console/cli/request_head.h"

namespace cli {

namespace {

// ---------------------------------------------------------------------------
// Bounds

// Workers for the quick pages (overview, status, metrics, assets) and for
// the pages that read audit logs.
constexpr size_t kQuickWorkers = 4;
constexpr size_t kSlowWorkers = 4;
// Connections at once, in all (fewer when the process may open fewer
// files) and from one client address (an IPv6 client: its /64).
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxPerClient = 64;
// A request's head: its bytes and header lines. Browsers send about 1 KB.
constexpr HeadLimits kHeadLimits{32 * 1024, 100};
// From a connection's start (TLS handshake included), or from the end of
// its last answer, to the last byte of the next head; an idle connection
// is closed then.
constexpr int64_t kHeadMs = 5000;
// To send one answer.
constexpr int64_t kSendMs = 10000;
// After a last answer, what the client still sends (a body never read) is
// read and dropped for this long, at most kDrainBytes, before the close:
// closing with unread bytes would reset the connection and could destroy
// the answer before the client read it.
constexpr int64_t kDrainMs = 2000;
constexpr size_t kDrainBytes = 64 * 1024;
// Requests on one connection before it is closed.
constexpr size_t kRequestsPerConnection = 100;
constexpr int kBacklog = 128;
// A full file table pauses accepting for this long.
constexpr int64_t kAcceptPauseMs = 100;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------
// Answers made here

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// A whole answer on a connection that closes after it.
std::string closing_answer(const HttpResponse& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                    reason_phrase(r.status) + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) +
         "\r\nConnection: close\r\n\r\n" + r.body;
  return out;
}

std::string refusal(const HttpSite& site, int status, const std::string& text) {
  HttpResponse r;
  r.status = status;
  r.headers = site.headers;
  r.content_type = "text/plain; charset=utf-8";
  r.body = text + "\n";
  return closing_answer(r);
}

// ---------------------------------------------------------------------------
// The library, over streams in memory

// A request's head as the library reads it, and its answer as the library
// writes it.
class MemoryStream : public httplib::Stream {
 public:
  MemoryStream(const std::string& in, std::string* out, const std::string& ip,
               int port, const std::string& local_ip, int local_port)
      : in_(in), out_(out), ip_(ip), port_(port), local_ip_(local_ip),
        local_port_(local_port) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_->append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ip_;
    port = port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  const std::string& in_;
  size_t pos_ = 0;
  std::string* out_;
  std::string ip_;
  int port_;
  std::string local_ip_;
  int local_port_;
};

// The library's request handling without its sockets.
class PageServer : public httplib::Server {
 public:
  explicit PageServer(const HttpSite& site) {
    httplib::Headers every;
    for (const auto& [name, value] : site.headers) every.emplace(name, value);
    set_default_headers(every);
    set_keep_alive_timeout(kHeadMs / 1000);
    set_keep_alive_max_count(kRequestsPerConnection);
    // Every request goes to the pages before the library reads a body.
    set_pre_routing_handler([&site](const httplib::Request& req,
                                    httplib::Response& res) {
      HttpRequest r;
      r.method = req.method;
      r.path = req.path;
      for (const auto& [key, value] : req.params) r.params.emplace(key, value);
      r.authorization = req.get_header_value("Authorization");
      HttpResponse out = site.handle(r);
      res.headers.clear();  // the pages give every header they want
      res.status = out.status;
      for (const auto& [name, value] : out.headers) res.set_header(name, value);
      res.set_content(out.body, out.content_type.c_str());
      return HandlerResponse::Handled;
    });
    set_exception_handler([](const httplib::Request&, httplib::Response& res,
                             std::exception_ptr) {
      res.status = 500;
      res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
    });
  }

  // Answers the request whose head is `head`; *closed when the client asked
  // for the connection to close.
  std::string answer(const std::string& head, bool close, bool* closed,
                     const std::string& ip, int port,
                     const std::string& local_ip, int local_port) {
    std::string out;
    MemoryStream stream(head, &out, ip, port, local_ip, local_port);
    bool asked_close = false;
    process_request(stream, close, asked_close, nullptr);
    *closed = asked_close;
    return out;
  }
};

// ---------------------------------------------------------------------------
// Workers

struct Job {
  uint64_t connection;
  std::string head;
  HeadFacts facts;
  bool last;  // the connection closes after this answer
  std::string ip, local_ip;
  int port, local_port;
};

struct Done {
  uint64_t connection;
  std::string answer;
  bool close;
};

// The answers the workers finished, for the connections' thread, which a
// byte on the pipe wakes.
struct DoneQueue {
  std::mutex mu;
  std::vector<Done> list;
  int wake_fd = -1;

  void put(Done d) {
    {
      std::lock_guard<std::mutex> hold(mu);
      list.push_back(std::move(d));
    }
    char one = 1;
    (void)!::write(wake_fd, &one, 1);
  }
  std::vector<Done> take() {
    std::lock_guard<std::mutex> hold(mu);
    std::vector<Done> out;
    out.swap(list);
    return out;
  }
};

class Workers {
 public:
  Workers(const HttpSite& site, PageServer& pages, DoneQueue& done)
      : site_(site), pages_(pages), done_(done) {}

  void start(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      std::thread([this] { run(); }).detach();
    }
  }

  void push(Job job) {
    std::lock_guard<std::mutex> hold(mu_);
    jobs_.push_back(std::move(job));
    cv_.notify_one();
  }


 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> hold(mu_);
        cv_.wait(hold, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Done done{job.connection, "", job.last};
      if (job.facts.method == "GET" || job.facts.method == "HEAD") {
        bool asked_close = false;
        done.answer = pages_.answer(job.head, job.last, &asked_close, job.ip,
                                    job.port, job.local_ip, job.local_port);
        done.close = job.last || asked_close;
      } else {
        // Methods the library does not know it would refuse with a bare
        // 400; the pages refuse every method but GET and HEAD as they
        // document. The body, if any, is never read: the connection closes.
        HttpRequest r;
        r.method = job.facts.method;
        r.path = job.facts.target.substr(0, job.facts.target.find('?'));
        done.answer = closing_answer(site_.handle(r));
        done.close = true;
      }
      done_.put(std::move(done));
    }
  }

  const HttpSite& site_;
  PageServer& pages_;
  DoneQueue& done_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
};

// ---------------------------------------------------------------------------
// TLS

std::string tls_error_text() {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return e ? buf : "unknown error";
}

SSL_CTX* tls_context(const HttpListen& listen, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    *error = "cannot set up TLS: " + tls_error_text();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Idle connections give their buffers back: a handshake's or a head's
  // wait costs little memory.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS |
                            SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, listen.tls_cert.c_str()) != 1) {
    *error = "cannot use the certificate " + listen.tls_cert + ": " + tls_error_text();
  } else if (SSL_CTX_use_PrivateKey_file(ctx, listen.tls_key.c_str(),
                                         SSL_FILETYPE_PEM) != 1) {
    // The key is checked against the certificate as it is loaded.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      *error = "the private key " + listen.tls_key +
               " does not belong to the certificate " + listen.tls_cert;
    } else {
      *error = "cannot use the private key " + listen.tls_key + ": " + tls_error_text();
    }
  } else {
    return ctx;
  }
  SSL_CTX_free(ctx);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Connections

enum class Stage { kHandshake, kHead, kWork, kSend, kDrain };

struct Connection {
  uint64_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  std::string client;  // the key its bound is counted under
  std::string ip, local_ip;
  int port = 0, local_port = 0;
  Stage stage = Stage::kHead;
  int64_t since = 0;     // when the stage began (the oldest goes first)
  int64_t deadline = 0;  // when the stage's time is up
  bool tls_wants_write = false;  // the pending TLS call waits to write
  std::string in;  // bytes of the head (and of any head after it)
  HeadScan scan;
  std::string out;
  size_t sent = 0;
  bool close_after = false;
  size_t requests = 0;
  size_t drained = 0;
};

// A key per client: its IPv4 address, or its IPv6 /64 (one machine may hold
// a whole /64), IPv4 clients of an IPv6 socket as IPv4.
void describe_peer(const sockaddr_storage& a, std::string* ip, int* port,
                   std::string* client) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    *port = ntohs(in.sin_port);
    *ip = *client = text;
  } else if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    *port = ntohs(in6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, text, sizeof text);
      *ip = *client = text;
    } else {
      inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
      *ip = text;
      in6_addr prefix = in6.sin6_addr;
      std::memset(prefix.s6_addr + 8, 0, 8);
      inet_ntop(AF_INET6, &prefix, text, sizeof text);
      *client = std::string(text) + "/64";
    }
  } else {
    *ip = *client = "?";
    *port = 0;
  }
}

class Loop {
 public:
  Loop(const HttpSite& site, SSL_CTX* tls, int listen_fd, size_t max_connections)
      : site_(site), tls_(tls), listen_fd_(listen_fd),
        max_connections_(max_connections), pages_(site) {}

  // Runs until the listening socket fails; false with *error then.
  bool run(std::string* error);

 private:
  void accept_all(int64_t now);
  bool evict_oldest();
  void close_connection(uint64_t id);
  // Moves a connection on as far as it can go without waiting; false when
  // it is to be closed.
  bool advance(Connection& c, int64_t now);
  bool handshake(Connection& c);
  bool read_head(Connection& c, int64_t now);
  bool send_out(Connection& c, int64_t now);
  bool drain(Connection& c);
  void start_send(Connection& c, std::string answer, bool close, int64_t now);
  void start_head(Connection& c, int64_t now);
  void dispatch(Connection& c);
  // Reads or writes through TLS when the connection has it: the bytes, 0 at
  // the end of the stream, -1 on an error, -2 when it would block.
  long receive(Connection& c, char* buf, size_t size);
  long transmit(Connection& c, const char* buf, size_t size);

  const HttpSite& site_;
  SSL_CTX* tls_;
  int listen_fd_;
  size_t max_connections_;
  PageServer pages_;
  int wake_[2] = {-1, -1};
  DoneQueue done_;
  std::unique_ptr<Workers> quick_, slow_;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::map<std::string, size_t> per_client_;
  uint64_t next_id_ = 1;
  int64_t accept_paused_until_ = 0;
};

long Loop::receive(Connection& c, char* buf, size_t size) {
  c.tls_wants_write = false;
  if (!c.ssl) {
    ssize_t n = ::recv(c.fd, buf, size, 0);
    if (n >= 0) return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -2 : -1;
  }
  ERR_clear_error();
  size_t got = 0;
  if (SSL_read_ex(c.ssl, buf, size, &got) == 1) return static_cast<long>(got);
  switch (SSL_get_error(c.ssl, 0)) {
    case SSL_ERROR_WANT_READ: return -2;
    case SSL_ERROR_WANT_WRITE: c.tls_wants_write = true; return -2;
    case SSL_ERROR_ZERO_RETURN: return 0;
    default: return -1;
  }
}

long Loop::transmit(Connection& c, const char* buf, size_t size) {
  c.tls_wants_write = true;
  if (!c.ssl) {
    ssize_t n = ::send(c.fd, buf, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -2 : -1;
  }
  ERR_clear_error();
  size_t put = 0;
  if (SSL_write_ex(c.ssl, buf, size, &put) == 1) return static_cast<long>(put);
  switch (SSL_get_error(c.ssl, 0)) {
    case SSL_ERROR_WANT_WRITE: return -2;
    case SSL_ERROR_WANT_READ: c.tls_wants_write = false; return -2;
    default: return -1;
  }
}

void Loop::start_head(Connection& c, int64_t now) {
  c.stage = Stage::kHead;
  c.since = now;
  c.deadline = now + kHeadMs;
  c.scan = HeadScan();
  c.out.clear();
  c.out.shrink_to_fit();
  c.sent = 0;
}

void Loop::start_send(Connection& c, std::string answer, bool close, int64_t now) {
  c.stage = Stage::kSend;
  c.since = now;
  c.deadline = now + kSendMs;
  c.out = std::move(answer);
  c.sent = 0;
  c.close_after = close;
  c.tls_wants_write = true;
}

void Loop::dispatch(Connection& c) {
  Job job;
  job.connection = c.id;
  job.head = c.in.substr(c.scan.start, c.scan.pos - c.scan.start);
  c.in.erase(0, c.scan.pos);
  job.facts = head_facts(job.head);
  // A body is never read: the bytes after the head would be taken for the
  // next request.
  job.last = job.facts.body || ++c.requests >= kRequestsPerConnection;
  job.ip = c.ip;
  job.port = c.port;
  job.local_ip = c.local_ip;
  job.local_port = c.local_port;
  c.stage = Stage::kWork;
  std::string path = job.facts.target.substr(0, job.facts.target.find('?'));
  bool slow = site_.slow && site_.slow(path);
  (slow ? slow_ : quick_)->push(std::move(job));
}

bool Loop::handshake(Connection& c) {
  ERR_clear_error();
  int r = SSL_do_handshake(c.ssl);
  if (r == 1) {
    c.stage = Stage::kHead;  // the head's time started with the connection
    return true;
  }
  switch (SSL_get_error(c.ssl, r)) {
    case SSL_ERROR_WANT_READ: c.tls_wants_write = false; return true;
    case SSL_ERROR_WANT_WRITE: c.tls_wants_write = true; return true;
    default: return false;  // not TLS, or a handshake that failed
  }
}

bool Loop::read_head(Connection& c, int64_t now) {
  for (;;) {
    switch (scan_head(&c.scan, c.in, kHeadLimits)) {
      case HeadStatus::kComplete:
        dispatch(c);
        return true;
      case HeadStatus::kTooLarge:
        c.in.clear();
        start_send(c, refusal(site_, 431, "Request Header Fields Too Large"),
                   true, now);
        return true;
      case HeadStatus::kMore:
        break;
    }
    char buf[4096];
    size_t room = std::min(sizeof buf, kHeadLimits.max_bytes - c.in.size());
    long n = receive(c, buf, room);
    if (n == -2) return true;
    if (n <= 0) return false;  // the client left, or its connection failed
    c.in.append(buf, static_cast<size_t>(n));
  }
}

bool Loop::send_out(Connection& c, int64_t now) {
  while (c.sent < c.out.size()) {
    long n = transmit(c, c.out.data() + c.sent, c.out.size() - c.sent);
    if (n == -2) return true;
    if (n <= 0) return false;
    c.sent += static_cast<size_t>(n);
  }
  if (!c.close_after) {
    start_head(c, now);
    return true;
  }
  if (c.ssl) {
    ERR_clear_error();
    SSL_shutdown(c.ssl);  // close_notify, if it fits; nothing waits for it
  }
  ::shutdown(c.fd, SHUT_WR);
  c.stage = Stage::kDrain;
  c.since = now;
  c.deadline = now + kDrainMs;
  c.in.clear();
  c.in.shrink_to_fit();
  return true;
}

bool Loop::drain(Connection& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.drained += static_cast<size_t>(n);
    if (c.drained > kDrainBytes) return false;
  }
}

bool Loop::advance(Connection& c, int64_t now) {
  // A stage may finish and the next go on at once (a head already read
  // behind the last answer).
  for (;;) {
    Stage before = c.stage;
    bool ok = true;
    switch (c.stage) {
      case Stage::kHandshake: ok = handshake(c); break;
      case Stage::kHead: ok = read_head(c, now); break;
      case Stage::kSend: ok = send_out(c, now); break;
      case Stage::kDrain: return drain(c);
      case Stage::kWork: return true;
    }
    if (!ok) return false;
    if (c.stage == before || c.stage == Stage::kWork) return true;
  }
}

void Loop::close_connection(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (c.ssl) SSL_free(c.ssl);
  ::close(c.fd);
  auto pc = per_client_.find(c.client);
  if (pc != per_client_.end() && --pc->second == 0) per_client_.erase(pc);
  connections_.erase(it);
}

bool Loop::evict_oldest() {
  Connection* oldest = nullptr;
  for (auto& [id, c] : connections_) {
    if (c->stage == Stage::kWork) continue;
    if (!oldest || c->since < oldest->since) oldest = c.get();
  }
  if (!oldest) return false;
  close_connection(oldest->id);
  return true;
}

void Loop::accept_all(int64_t now) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        accept_paused_until_ = now + kAcceptPauseMs;
      }
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    describe_peer(peer, &c->ip, &c->port, &c->client);
    sockaddr_storage local{};
    len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      std::string unused;
      describe_peer(local, &c->local_ip, &c->local_port, &unused);
    }
    auto mine = per_client_.find(c->client);
    if ((mine != per_client_.end() && mine->second >= kMaxPerClient) ||
        (connections_.size() >= max_connections_ && !evict_oldest())) {
      if (!tls_) {
        std::string no = refusal(site_, 503, "Service Unavailable: too many connections");
        (void)!::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      ::close(fd);
      continue;
    }
    ++per_client_[c->client];
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    c->id = next_id_++;
    c->since = now;
    c->deadline = now + kHeadMs;
    c->stage = Stage::kHead;
    if (tls_) {
      c->ssl = SSL_new(tls_);
      if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
        if (c->ssl) SSL_free(c->ssl);
        ::close(fd);
        if (--per_client_[c->client] == 0) per_client_.erase(c->client);
        continue;
      }
      SSL_set_accept_state(c->ssl);
      c->stage = Stage::kHandshake;
    }
    uint64_t id = c->id;
    Connection& ref = *c;
    connections_.emplace(id, std::move(c));
    if (!advance(ref, now)) close_connection(id);
  }
}

bool Loop::run(std::string* error) {
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::string("cannot make the workers' pipe: ") + std::strerror(errno);
    return false;
  }
  done_.wake_fd = wake_[1];
  quick_ = std::make_unique<Workers>(site_, pages_, done_);
  slow_ = std::make_unique<Workers>(site_, pages_, done_);
  quick_->start(kQuickWorkers);
  slow_->start(kSlowWorkers);
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  for (;;) {
    int64_t now = now_ms();
    fds.clear();
    ids.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    bool accepting = now >= accept_paused_until_;
    fds.push_back({listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    int64_t wait_until = accepting ? now + 60000 : accept_paused_until_;
    for (auto& [id, c] : connections_) {
      if (c->stage == Stage::kWork) continue;
      // What the connection waits for; TLS may want to write while it
      // reads (and the other way round).
      bool out = c->stage == Stage::kSend ? !c->ssl || c->tls_wants_write
                                          : c->ssl && c->tls_wants_write &&
                                                c->stage != Stage::kDrain;
      short events = out ? POLLOUT : POLLIN;
      fds.push_back({c->fd, events, 0});
      ids.push_back(id);
      wait_until = std::min(wait_until, c->deadline);
    }
    int timeout = static_cast<int>(std::max<int64_t>(0, wait_until - now));
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      *error = std::string("the server's poll failed: ") + std::strerror(errno);
      return false;
    }
    now = now_ms();
    if (fds[0].revents) {
      char drop[256];
      while (::read(wake_[0], drop, sizeof drop) > 0) {
      }
      for (Done& d : done_.take()) {
        auto it = connections_.find(d.connection);
        if (it == connections_.end()) continue;
        Connection& c = *it->second;
        start_send(c, std::move(d.answer), d.close, now);
        if (!advance(c, now)) close_connection(d.connection);
      }
    }
    if (fds[1].revents & (POLLERR | POLLNVAL)) {
      *error = "the listening socket failed";
      return false;
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      auto it = connections_.find(ids[i]);
      if (it == connections_.end()) continue;  // evicted meanwhile
      Connection& c = *it->second;
      if (c.stage == Stage::kWork) continue;
      if (fds[i + 2].revents) {
        if (!advance(c, now)) {
          close_connection(ids[i]);
          continue;
        }
      }
      if (c.stage != Stage::kWork && now >= c.deadline) {
        // A head begun but not ended in time hears why; an idle connection
        // just closes, as do a send or a drain out of time.
        bool begun = c.stage == Stage::kHead && c.scan.started;
        if (begun) {
          c.in.clear();
          start_send(c, refusal(site_, 408, "Request Timeout"), true, now);
          if (!advance(c, now)) close_connection(ids[i]);
        } else {
          close_connection(ids[i]);
        }
      }
    }
    if (accepting && (fds[1].revents & POLLIN)) accept_all(now);
  }
}

// ---------------------------------------------------------------------------
// Listening

int listen_socket(const HttpListen& listen, int* port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(listen.port);
  int rc = ::getaddrinfo(listen.address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    *error = "cannot listen on " + listen.address + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  int last_errno = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      last_errno = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot listen on " + listen.address + ":" + service + ": " +
             std::strerror(last_errno);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  std::string ip, client;
  describe_peer(bound, &ip, port, &client);
  return fd;
}

// As many connections as the file table allows, next to the files the
// pages open; the soft limit is raised to the hard one first.
size_t connection_bound() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 64;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = std::min<rlim_t>(r.rlim_max, kMaxConnections + 256);
    if (raised.rlim_cur > r.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      r = raised;
    }
  }
  constexpr rlim_t kForFiles = 64;
  if (r.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  if (r.rlim_cur <= kForFiles + 16) return 16;
  return std::min<size_t>(kMaxConnections, r.rlim_cur - kForFiles);
}

int serve(const HttpListen& listen, const HttpSite& site,
          const std::function<void(int)>& listening, std::string* error) {
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* tls = nullptr;
  if (!listen.tls_cert.empty()) {
    tls = tls_context(listen, error);
    if (!tls) return 1;
  }
  int port = listen.port;
  int fd = listen_socket(listen, &port, error);
  if (fd < 0) return 1;
  listening(port);
  // Never freed: its workers run until the process ends.
  Loop* loop = new Loop(site, tls, fd, connection_bound());
  loop->run(error);
  return 1;
}

}  // namespace

void init_http(Host* host) { host->serve_http = serve; }

}  // namespace cli
