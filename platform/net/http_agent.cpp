/*
 * Runs each request as a loop of single hops over curl, and keeps redirects and cookies in its own
 * hands instead of curl's. send carries the method, URL, body and one deadline from hop to hop;
 * Shared::hop builds a fresh easy handle for each, and on_header and on_body fill a HopResult
 * while curl_easy_perform blocks. Concurrent sends meet only in Shared: options that stay fixed
 * after create, the curl share behind its lock callbacks, and the cookie store. A hop's cookies
 * are stored before its redirect is judged, so the next hop already sends them.
 */
#include "platform/net/http_agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/net/cookie_store.hpp"
#include "platform/net/url_origin.hpp"
#include "platform/net/url_text.hpp"
#include "platform/rt/ascii.hpp"

namespace morvalen::net {
namespace {

void global_init_once() {
  static std::once_flag once;
  // curl_global_init is not thread-safe on every build, so agents created on several threads at
  // once must go through a single call; call_once also makes the late ones wait until it has
  // finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next)
    return false;
  // curl_slist_append returns the head of the list, which is the old pointer again unless the list
  // was empty. The owner must let go of it first, or reset would free the very list it is about to
  // hold. On failure the old list is still owned and intact.
  list.release();
  list.reset(next);
  return true;
}

struct HopResult {
  std::uint16_t status = 0;
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::size_t max_body = 0;
  bool body_too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<HopResult*>(user);
  // body.size() never exceeds max_body, so the subtraction cannot wrap, whereas adding the chunk
  // to the size first could. With a limit of 2048 and 2000 bytes held, a chunk of 48 fits and one
  // of 49 stops the transfer. curl hands over decoded data, so the limit counts bytes after gzip
  // or br is undone.
  if (size * n > hop->max_body - hop->body.size()) {
    hop->body_too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  hop->body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<HopResult*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    hop->headers.clear();  // an interim (1xx) answer precedes the final one
    return size * n;
  }
  // The blank line closing a header block arrives here as well. Dropping it first also guarantees
  // that line.front() below has a character to read.
  if (trim(line).empty())
    return size * n;
  // A line that starts with white space continues the previous value: "X-A: one" followed by "
  // two" is kept as "one two".
  if ((line.front() == ' ' || line.front() == '\t') && !hop->headers.empty()) {
    auto& value = hop->headers.back().second;
    value += ' ';
    value += trim(line);
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos)
    return size * n;
  hop->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
  return size * n;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// State common to all requests of one agent, held by shared_ptr so that its address stays put when
// the HttpAgent is moved; curl keeps that address as the callbacks' user pointer. There is one
// mutex for each kind of data curl can ask to lock, and read access locks as exclusively as write
// access.
struct HttpAgent::Shared {
  HttpAgentOptions options;
  CURLSH* share = nullptr;
  CookieStore cookies;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    // share is null when curl_share_init failed. The cleanup itself calls the lock callbacks,
    // which works because the mutexes are members and outlive the destructor's body.
    if (share)
      curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  // `parts`: the URL split for the cookie store; null when it does not split (no cookies go).
  Result<HopResult, HttpTransportError> hop(const std::string& method, const std::string& url,
                                            const UrlParts* parts, const HttpHeaders& headers,
                                            const std::optional<std::string>& body,
                                            std::chrono::milliseconds remaining) const;
};

Result<HttpAgent> HttpAgent::create(HttpAgentOptions options) {
  global_init_once();
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->share = curl_share_init();
  if (!shared->share)
    return err("cannot create the HTTP share handle");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    if (curl_share_setopt(shared->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      return err("cannot share HTTP agent state");
    }
  }
  return HttpAgent(std::move(shared));
}

const HttpAgentOptions& HttpAgent::options() const {
  return shared_->options;
}

void HttpAgent::clear_cookies() const {
  shared_->cookies.clear();
}

Result<HopResult, HttpTransportError> HttpAgent::Shared::hop(
    const std::string& method, const std::string& url, const UrlParts* parts,
    const HttpHeaders& headers, const std::optional<std::string>& body,
    std::chrono::milliseconds remaining) const {
  Easy easy(curl_easy_init());
  if (!easy)
    return err(HttpTransportError{"cannot create an HTTP request handle"});
  CURL* e = easy.get();

  Slist list;
  for (const auto& [name, value] : headers) {
    // Each line reaches curl as a C string, so a NUL would cut it short, and a CR or LF would
    // start another header line. A colon inside the name would move the point where the value
    // begins.
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (name.empty() || std::any_of(name.begin(), name.end(), bad) ||
        name.find(':') != std::string::npos || std::any_of(value.begin(), value.end(), bad)) {
      return err(HttpTransportError{"invalid HTTP header: " + name});
    }
    // curl drops "Name:" and sends "Name;" as a header with an empty value.
    if (!append(list, value.empty() ? name + ";" : name + ": " + value)) {
      return err(HttpTransportError{"out of memory"});
    }
  }
  // The agent's own cookies come after the caller's headers, as a browser's would.
  if (parts) {
    const auto line = cookies.header_for(*parts, std::chrono::system_clock::now());
    if (!line.empty() && !append(list, "Cookie: " + line)) {
      return err(HttpTransportError{"out of memory"});
    }
  }
  // Only what the caller sets: no Expect, no form Content-Type, Accept or Accept-Encoding of
  // curl's own ("Name:" removes curl's header; decoding stays on either way).
  bool ok = append(list, "Expect:");
  // has_header looks at names only, so a header the caller set to an empty value still counts as
  // set and is not removed here.
  if (body && !has_header(headers, "Content-Type"))
    ok = ok && append(list, "Content-Type:");
  for (const char* own : {"Accept", "Accept-Encoding"}) {
    if (!has_header(headers, own))
      ok = ok && append(list, std::string(own) + ":");
  }
  if (!ok)
    return err(HttpTransportError{"out of memory"});

  HopResult out;
  out.max_body = options.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // decode every encoding curl knows
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);   // redirects are judged below
  // Signals belong to the whole process, and send may run on many threads, so curl must not use
  // them for its time-outs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Zero would mean no time limit to curl; send calls hop only with at least 1 ms remaining.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty())
    curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &out);

  if (body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The explicit size lets a body contain NUL bytes and makes an empty one go out with
    // Content-Length: 0. curl does not copy POSTFIELDS, so the caller's string must stay unchanged
    // until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(e);
  // Tested before rc, because stopping in on_body also sets rc, to a write error whose text would
  // not mention the limit. The message reads "64 MiB" for the default and "2048 bytes" for a limit
  // that is no whole number of MiB.
  if (out.body_too_large) {
    const auto limit = options.max_body_bytes;
    return err(HttpTransportError{"HTTP response body larger than " +
                                  (limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                           : std::to_string(limit) + " bytes")});
  }
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return err(HttpTransportError{std::move(text)});
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  out.status = static_cast<std::uint16_t>(status);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  // The effective URL belongs to the easy handle, so it is copied before the handle is freed on
  // return.
  out.url = effective ? effective : url;
  return out;
}

Result<HttpResponse, HttpTransportError> HttpAgent::send(const HttpRequest& request) const {
  using clock = std::chrono::steady_clock;
  const auto& opts = shared_->options;
  // One deadline covers every hop, on the steady clock so that a change of the system time cannot
  // move it. Cookie expiry is a calendar date and uses the system clock instead.
  const auto deadline = clock::now() + opts.timeout;

  std::string method = request.method;
  std::string url = request.url;
  std::optional<std::string> body = request.body;
  for (int redirects = 0;; ++redirects) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    // The cast drops fractions, so 0.4 ms left counts as 0 and ends here.
    if (remaining.count() <= 0) {
      return err(HttpTransportError{"request timed out after " +
                                    std::to_string(opts.timeout.count()) + " ms"});
    }
    // One split of the hop's URL serves both the cookies it sends and those it receives.
    const auto parts = split_url(url);
    const UrlParts* where = parts ? &*parts : nullptr;
    auto hop = shared_->hop(method, url, where, request.headers, body, remaining);
    if (!hop)
      return err(std::move(hop).error());
    // Every hop's cookies count, redirects included.
    if (where) {
      const auto now = std::chrono::system_clock::now();
      for (const auto& [name, value] : hop->headers) {
        if (rt::iequals(name, "Set-Cookie"))
          shared_->cookies.receive(*where, value, now);
      }
    }
    // Points into hop->headers, so it is valid only while those headers stay in place.
    const std::string* location = find_header(hop->headers, "Location");
    if (!is_redirect(hop->status) || !location || !request.follow_redirects) {
      return HttpResponse{hop->status, std::move(hop->url), std::move(hop->headers),
                          std::move(hop->body)};
    }
    // redirects counts those already followed: with a maximum of 10, ten are followed and the
    // eleventh redirect answer fails.
    if (redirects >= opts.max_redirects) {
      return err(HttpTransportError{"too many redirects (more than " +
                                    std::to_string(opts.max_redirects) + ") from " +
                                    url_for_text(url)});
    }
    auto next = resolve_location(url, *location);
    if (!next)
      return err(HttpTransportError{next.error()});
    auto from = url_origin(url);
    // The caller's headers, tokens included, are sent again on each hop, so the target must have
    // the same origin before the loop goes round. An origin that cannot be read is refused as
    // well.
    auto to = url_origin(*next);
    if (!from || !to || !same_origin(*from, *to)) {
      return err(HttpTransportError{"redirect from " + url_for_text(url) + " to " +
                                    url_for_text(*next) +
                                    " refused: it leaves the session's origin"});
    }
    // Browsers turn a redirected POST into a GET except for 307 and 308.
    if (hop->status == 303 || ((hop->status == 301 || hop->status == 302) && method == "POST")) {
      // A 303 changes PUT and DELETE to GET too, while a 301 or 302 leaves them and their body
      // alone. HEAD stays HEAD, since a GET would fetch a body nobody asked for.
      if (method != "HEAD")
        method = "GET";
      body.reset();
    }
    url = std::move(*next);
  }
}

}  // namespace morvalen::net
