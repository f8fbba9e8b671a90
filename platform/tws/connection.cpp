// The TWS connection: API handshake, writer and reader threads, shutdown.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>

#include <poll.h>

#include "platform/rt/log_target.hpp"
#include "platform/rt/quantity_text.hpp"
#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/encode.hpp"
#include "platform/tws/detail/protocol.hpp"

namespace morvalen::tws::detail {

namespace {

// Opens a socket to TWS, agrees on a server version, and then runs one writer and one reader
// thread over it. Requests are encoded by the caller, queued in the outbox and sent in order by
// the writer; the reader splits incoming bytes into frames, decodes them and routes each message.
// The mutex out_mu_ guards the outbox and its counters, mu_ guards the end reason, the stop flag
// and the order id, and the functions here never hold both at once. The handshake must finish
// before the threads start, because it reads the socket and fills shared fields without a lock.
Error early_eof() {
  // Both phrasings: retry rules look for "early eof", connect hints for "fill whole buffer".
  return Error{Error::Kind::Handshake,
               "early eof: TWS closed the connection during the handshake (failed to fill whole "
               "buffer)",
               0, true};
}

}  // namespace

Result<std::shared_ptr<Core>, Error> Core::open(const std::string& address, int client_id,
                                                const ConnectOptions& options,
                                                const Lookup& lookup) {
  // One deadline covers resolving, connecting and the handshake: with a 10 s timeout, a connect
  // that takes 4 s leaves 6 s for the rest.
  const auto deadline = Clock::now() + options.handshake_timeout;
  const auto hp = split_address(address);
  if (!hp) {
    return err(Error{Error::Kind::Connect, "invalid TWS address: expected host:port"});
  }
  auto list = resolve(*hp, deadline, lookup);
  if (!list) {
    return err(std::move(list).error());
  }
  auto fd = connect_any(list->get(), deadline);
  if (!fd) {
    return err(std::move(fd).error());
  }
  std::shared_ptr<Core> core(new Core());
  // From here the core owns the descriptor, so an early return below closes it through the
  // destructor.
  core->fd_ = *fd;
  core->client_id_ = client_id;
  core->options_ = options;
  if (auto r = core->handshake(client_id, deadline); !r) {
    return err(std::move(r).error());
  }
  // Set before the threads exist, so no lock is needed; enqueue() refuses every request while this
  // is false.
  core->alive_ = true;
  core->start_threads();
  return core;
}

Result<void, Error> Core::handshake(int client_id, Clock::time_point deadline) {
  const std::string version_range =
      "v" + std::to_string(kMinServerVersion) + ".." + std::to_string(kMaxServerVersion);
  // The explicit length 4 keeps the zero byte, which a plain C string would drop. The greeting
  // goes out ahead of the framed version range.
  if (!send_all(fd_, std::string("API\0", 4) + encode_frame_payload(version_range))) {
    return err(Error{Error::Kind::Handshake, "could not send the API greeting"});
  }
  // Reads one frame's fields within the deadline.
  auto read_frame = [&]() -> Result<Fields, Error> {
    // Looks in the buffer before the socket, since one recv() can bring several frames. Bytes
    // beyond the frame returned stay in frames_ for the next call, and after the handshake for the
    // reader thread.
    for (;;) {
      auto next = frames_.next();
      if (!next) {
        return err(Error{Error::Kind::Handshake, "TWS handshake failed: " + next.error()});
      }
      if (*next) {
        auto fields = split_fields(**next);
        if (!fields) {
          return err(Error{Error::Kind::Handshake, "TWS handshake failed: " + fields.error()});
        }
        return std::move(*fields);
      }
      pollfd p{fd_, POLLIN, 0};
      const int rc = ::poll(&p, 1, remaining_ms(deadline));
      if (rc < 0 && errno == EINTR) {
        continue;
      }
      if (rc <= 0) {
        return err(Error{Error::Kind::Timeout, "TWS handshake timed out"});
      }
      char buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n == 0) {
        return err(early_eof());
      }
      if (n < 0) {
        // errno is copied first because building the message may change it, and it is needed
        // twice.
        const int e = errno;
        return err(Error{Error::Kind::Handshake, "TWS handshake failed: " + errno_text(e), 0,
                         e == ECONNRESET});
      }
      frames_.append(buf, static_cast<std::size_t>(n));
    }
  };

  auto first = read_frame();
  if (!first) {
    return err(std::move(first).error());
  }
  if (first->empty()) {
    return err(Error{Error::Kind::Handshake, "TWS handshake failed: empty server answer"});
  }
  int version = 0;
  const auto& vtext = (*first)[0];
  auto [p, ec] = std::from_chars(vtext.data(), vtext.data() + vtext.size(), version);
  // The whole field must be digits: "176x" parses as 176 but leaves p short of the end, so it is
  // refused.
  if (ec != std::errc() || p != vtext.data() + vtext.size()) {
    return err(
        Error{Error::Kind::Handshake, "TWS handshake failed: server version is not a number"});
  }
  if (version < kMinServerVersion) {
    return err(Error{Error::Kind::Version, "TWS server version " + std::to_string(version) +
                                               " is too old: this client needs version " +
                                               std::to_string(kMinServerVersion) + " or later"});
  }
  if (version > kMaxServerVersion) {
    return err(Error{Error::Kind::Version, "TWS server version " + std::to_string(version) +
                                               " is outside the range this client asked for"});
  }
  server_version_ = version;
  connection_time_ = first->size() > 1 ? (*first)[1] : std::string();

  if (!send_all(fd_, encode_frame(enc_start_api(client_id)))) {
    const int e = errno;
    return err(Error{Error::Kind::Handshake, "could not send the API start", 0,
                     e == ECONNRESET || e == EPIPE});
  }
  bool have_id = false;
  bool have_accounts = false;
  // TWS refuses a client (326, for one) with an error and then closes the socket; the error
  // is the better report than the end of stream that follows it.
  std::optional<TwsError> refusal;
  // The two answers may come in either order, and other messages may come between them. Those are
  // kept in early_ so that the reader can route them later.
  while (!have_id || !have_accounts) {
    auto fields = read_frame();
    if (!fields) {
      // A refusal replaces whatever ended the wait, a timeout included. If both answers still
      // arrive after the error, the handshake succeeds and the error is routed like other early
      // messages.
      if (refusal) {
        return err(Error{Error::Kind::Tws, refusal->display(), refusal->code});
      }
      return err(std::move(fields).error());
    }
    Message m = decode_message(*fields, server_version_);
    if (auto* e = std::get_if<TwsError>(&m); e && e->request_id == -1 && !refusal) {
      refusal = *e;
    }
    if (auto* id = std::get_if<NextValidId>(&m)) {
      next_order_id_ = id->order_id;
      have_id = true;
    } else if (std::holds_alternative<ManagedAccounts>(m)) {
      have_accounts = true;
    } else {
      early_.push_back(std::move(m));
    }
  }
  return {};
}

void Core::start_threads() {
  writer_ = std::thread([this] { writer_loop(); });
  // The reader holds the connection: a waker it runs may drop the last handle.
  reader_ = std::thread([self = shared_from_this()] { self->reader_loop(); });
}

// Keeps the first reason given, since later failures tend to be consequences of it. Shutting the
// socket down wakes a thread blocked on it; the descriptor stays open until the destructor, so its
// number cannot be reused while a thread still holds it.
void Core::fail(std::string reason) {
  {
    std::lock_guard lock(mu_);
    if (end_reason_.empty()) {
      end_reason_ = std::move(reason);
    }
  }
  ::shutdown(fd_, SHUT_RDWR);
}

void Core::reader_loop() {
  std::string lost;
  try {
    // A text comes back when the read itself ended; it is empty when fail() has already stored the
    // reason.
    lost = read_frames();
  } catch (const std::exception& e) {
    fail(std::string("the reader stopped: ") + e.what());
  } catch (...) {
    fail("the reader stopped on an unknown error");
  }
  ::shutdown(fd_, SHUT_RDWR);
  {
    // The flag changes under out_mu_ so that a thread about to wait on out_cv_ cannot miss it.
    std::lock_guard lock(out_mu_);
    write_failed_ = true;  // nothing more goes out on a connection that cannot answer
  }
  out_cv_.notify_all();
  {
    std::lock_guard lock(mu_);
    // A stored reason outranks the local text: after fail() shuts the socket down, the reader may
    // see only an end of stream.
    if (!end_reason_.empty()) {
      lost = end_reason_;
    }
    if (stopping_) {
      lost.clear();  // closed by this side on purpose
    }
  }
  if (!lost.empty()) {
    // Its users see only that their answers ended; the cause is said here, once.
    rt::target_logger("morvalen2::tws")->warn("[tws] connection to TWS lost: {}", lost);
  }
  end_all();
}

namespace {

std::string incomplete_text(const FrameBuffer& frames, std::chrono::milliseconds bound) {
  std::string out = "a message from TWS did not complete within " + rt::duration_text(bound) + ": ";
  // Once the length is known, the 4 prefix bytes are taken off the count: 34 pending bytes of a
  // 100-byte message read as "30 of 100 bytes arrived".
  if (auto length = frames.announced()) {
    return out + std::to_string(frames.pending() - 4) + " of " + std::to_string(*length) +
           " bytes arrived";
  }
  return out + std::to_string(frames.pending()) + " of the 4 length bytes arrived";
}

}  // namespace

// Routes the handshake's leftovers, then loops: drain the complete frames, check the time limits,
// wait for bytes until the nearest limit. Returns the reason the connection ended, or an empty
// text if fail() has recorded it.
std::string Core::read_frames() {
  auto early = std::move(early_);
  for (auto& m : early) {
    route(std::move(m));
  }
  const auto frame_bound = options_.frame_timeout;
  const auto idle_probe = options_.idle_probe;
  const auto probe_bound = options_.probe_timeout;
  auto last_message = Clock::now();
  std::optional<Clock::time_point> frame_began;  // of the incomplete frame in frames_
  std::optional<Clock::time_point> probe_due;    // the current-time request's answer deadline
  char buf[65536];
  for (;;) {
    bool got_message = false;
    for (;;) {
      auto next = frames_.next();
      if (!next) {
        fail("TWS sent " + next.error());  // an oversized frame: the stream is lost
        return {};
      }
      if (!*next) {
        break;
      }
      got_message = true;
      auto fields = split_fields(**next);
      if (!fields) {
        // The frame's bounds were sound, so the stream is still in step and only this message is
        // lost.
        route(Undecodable{0, std::nullopt, fields.error()});
        continue;
      }
      route(decode_message(*fields, server_version_));
    }
    // Taken after routing, so time spent delivering messages does not count as silence from TWS.
    const auto now = Clock::now();
    if (got_message) {
      // Any message shows that TWS reads and answers; the probe's own answer is one.
      last_message = now;
      probe_due.reset();
    }
    if (frames_.empty()) {
      frame_began.reset();
    } else if (got_message || !frame_began) {
      // The clock restarts only when a complete frame came out, because the remainder then belongs
      // to a new frame. Further bytes of the same frame do not extend its limit, so a slow trickle
      // still runs out.
      frame_began = now;
    }

    // A bound of zero or less is off.
    std::optional<Clock::time_point> deadline;
    if (frame_began && frame_bound.count() > 0) {
      if (now - *frame_began >= frame_bound) {
        fail(incomplete_text(frames_, frame_bound));
        return {};
      }
      deadline = *frame_began + frame_bound;
    }
    if (probe_due) {
      if (now >= *probe_due) {
        fail("TWS did not answer a current-time request within " + rt::duration_text(probe_bound));
        return {};
      }
      // While a probe is unanswered no second one is sent; the wait ends at whichever limit comes
      // first.
      deadline = deadline ? std::min(*deadline, *probe_due) : *probe_due;
    } else if (idle_probe.count() > 0 && probe_bound.count() > 0) {
      if (now - last_message >= idle_probe) {
        // Queues without waiting for the write: a reader blocked on the writer could not take in
        // what TWS sends.
        if (auto sent = post(enc_req_current_time()); !sent) {
          // A full outbox is the cause; otherwise a failed write has ended the connection.
          if (sent.error().text != closed_error().text) {
            fail(sent.error().text);
            return {};
          }
          return "a write to TWS failed";
        }
        probe_due = now + probe_bound;
        continue;
      }
      const auto probe_at = last_message + idle_probe;
      deadline = deadline ? std::min(*deadline, probe_at) : probe_at;
    }

    pollfd p{fd_, POLLIN, 0};
    // With no deadline the wait is unlimited, yet a shutdown of the socket still ends it.
    const int rc = ::poll(&p, 1, deadline ? remaining_ms(*deadline) : -1);
    if (rc == 0 || (rc < 0 && errno == EINTR)) {
      continue;
    }
    if (rc < 0) {
      return errno_text(errno);  // a blocking recv() would wait past every deadline
    }
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      return "TWS closed the connection";
    }
    if (n < 0) {
      return errno_text(errno);
    }
    frames_.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends one queued message at a time until told to stop and the outbox is empty, or until a write
// fails. After a stop request, three queued messages still take three more passes before the loop
// ends.
void Core::writer_loop() {
  std::unique_lock lock(out_mu_);
  for (;;) {
    out_cv_.wait(lock, [&] { return writer_stop_ || write_failed_ || !outbox_.empty(); });
    // On a shutdown the outbox still goes out (a released request's cancel, for one).
    if (write_failed_ || outbox_.empty()) {
      break;
    }
    std::string bytes = std::move(outbox_.front());
    outbox_.pop_front();
    outbox_bytes_ -= bytes.size();
    // Unlocked during the send, so callers can go on queueing while TWS is slow to read.
    lock.unlock();
    const bool ok = send_all(fd_, bytes);
    lock.lock();
    if (!ok) {
      write_failed_ = true;
      lock.unlock();
      ::shutdown(fd_, SHUT_RDWR);  // the reader then ends every stream
      lock.lock();
    } else {
      // Counts in the same order as posted_, which lets send() recognise its own message by
      // number.
      ++written_;
    }
    out_cv_.notify_all();
  }
  // After a failed write the rest is discarded; writer_done_ then releases those who wait in
  // send() or shutdown().
  outbox_.clear();
  outbox_bytes_ = 0;
  writer_done_ = true;
  out_cv_.notify_all();
}

// The caller must hold mu_, which guards end_reason_.
Error Core::closed_error_locked() const {
  if (end_reason_.empty()) {
    return Error{Error::Kind::Closed, "TWS connection closed"};
  }
  return Error{Error::Kind::Closed, "TWS connection closed: " + end_reason_};
}

Error Core::closed_error() const {
  std::lock_guard lock(mu_);
  return closed_error_locked();
}

Result<void, Error> Core::post(const Fields& fields) {
  if (auto r = enqueue(fields); !r) {
    return err(std::move(r).error());
  }
  return {};
}

// Returns the message's place in the send order. The outbox is first in, first out, so the message
// numbered 3 is out once written_ reaches 3.
Result<std::uint64_t, Error> Core::enqueue(const Fields& fields) {
  if (!alive()) {
    return err(closed_error());
  }
  std::string bytes = encode_frame(fields);
  std::unique_lock lock(out_mu_);
  if (write_failed_ || writer_stop_) {
    // Released first because closed_error() takes mu_, and the two locks are not nested.
    lock.unlock();
    return err(closed_error());
  }
  // Tested before anything is added, so a refused request leaves the queue and the numbering as
  // they were.
  if (outbox_bytes_ + bytes.size() > kMaxOutboxBytes) {
    return err(Error{Error::Kind::Closed, "TWS is not reading: too many requests wait to be sent"});
  }
  outbox_bytes_ += bytes.size();
  outbox_.push_back(std::move(bytes));
  const auto seq = ++posted_;
  out_cv_.notify_all();
  return seq;
}

// Success means the bytes were handed to the socket, not that TWS accepted the request.
Result<void, Error> Core::send(const Fields& fields) {
  auto seq = enqueue(fields);
  if (!seq) {
    return err(std::move(seq).error());
  }
  const auto mine = *seq;
  std::unique_lock lock(out_mu_);
  out_cv_.wait(lock, [&] { return written_ >= mine || write_failed_ || writer_done_; });
  // Tested before the failure flags: a message that went out counts as sent even if the connection
  // broke right after.
  if (written_ >= mine) {
    return {};
  }
  lock.unlock();
  return err(closed_error());
}

bool Core::alive() const {
  std::lock_guard lock(mu_);
  return alive_;
}

int Core::next_order_id() {
  std::lock_guard lock(mu_);
  return next_order_id_++;
}

// The order matters: drain the outbox, shut the socket down, then join. The socket shutdown frees
// a writer stuck in a send and a reader waiting for bytes, without which the joins could hang. A
// second call returns at once, even while the first is still draining.
void Core::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  if (writer_.joinable()) {
    // What was posted still goes out, unless TWS takes too long to read it.
    std::unique_lock lock(out_mu_);
    writer_stop_ = true;
    out_cv_.notify_all();
    out_cv_.wait_for(lock, kDrainLimit, [&] { return writer_done_; });
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
  if (writer_.joinable()) {
    writer_.join();
  }
  if (reader_.joinable()) {
    // A thread cannot join itself, so on the reader thread the handle is let go instead.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // a waker dropped the last handle; the reader ends on its own
    } else {
      reader_.join();
    }
  }
  end_all();
}

Core::~Core() {
  shutdown();
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace morvalen::tws::detail
