#pragma once
// The connection behind every Client handle: socket and handshake, a writer thread with its
// outbox, a reader thread, and the routing of answers to the streams of open requests.
//
// No stream push, close or waker runs under the routing lock, so a waker may call back into
// the client or drop its last handle. The reader thread keeps the connection alive while it
// runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/rt/result.hpp"
#include "platform/tws/client.hpp"
#include "platform/tws/detail/socket.hpp"
#include "platform/tws/detail/stream.hpp"
#include "platform/tws/error.hpp"
#include "platform/tws/messages.hpp"
#include "platform/tws/wire.hpp"

namespace morvalen::tws::detail {

struct Route {
  enum class Kind { Request, Positions, OpenOrders, OrderUpdates, OrderWaiter, Accounts };
  Kind kind = Kind::Request;
  int id = -1;
  Fields cancel;              // sent on release while the request is still live at TWS
  bool end_on_error = false;  // a TWS error about the request ends its answers
  std::function<bool(const Message&)> ends;  // the answer that completes the request
  std::shared_ptr<Stream> stream = std::make_shared<Stream>();
  bool finished = false;  // guarded by Core::mu_
  bool released = false;  // guarded by Core::mu_
};

// What routing decided under the lock, carried out after it: a message for a stream, or
// (without one) the stream's end.
struct Delivery {
  std::shared_ptr<Stream> stream;
  std::optional<Message> message;
};
using Deliveries = std::vector<Delivery>;

class Core : public std::enable_shared_from_this<Core> {
 public:
  // Requests waiting for the writer beyond this many bytes mean TWS stopped reading.
  static constexpr std::size_t kMaxOutboxBytes = 16u << 20;
  // How long a closing connection waits for its outbox to go out.
  static constexpr std::chrono::seconds kDrainLimit{2};

  static Result<std::shared_ptr<Core>, Error> open(const std::string& address, int client_id,
                                                   const ConnectOptions& options,
                                                   const Lookup& lookup = system_lookup());
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Hands the request to the writer thread without waiting; fails at once on a dead
  // connection or a full outbox. A write that fails later ends the connection.
  Result<void, Error> post(const Fields& fields);
  // As post, then waits until the bytes are out (or the write failed).
  Result<void, Error> send(const Fields& fields);
  // Registers the route; fails at once on a dead connection. Exclusive kinds (positions, open
  // orders) wait until the previous holder is gone.
  Result<void, Error> add(const std::shared_ptr<Route>& route);
  // Ends the route's answers and posts its cancel while the request is live at TWS.
  void release(const std::shared_ptr<Route>& route);
  // Closes the socket and ends every stream; waits for the threads (not for the reader when
  // called on it).
  void shutdown();

  bool alive() const;
  // "TWS connection closed", with the reason when the connection failed on our side.
  Error closed_error() const;
  int server_version() const { return server_version_; }
  int client_id() const { return client_id_; }
  const std::string& connection_time() const { return connection_time_; }
  const ConnectOptions& options() const { return options_; }
  int next_request_id() { return next_request_id_++; }
  int next_order_id();

 private:
  Core() = default;
  Result<void, Error> handshake(int client_id, Clock::time_point deadline);
  // Queues the frame; its number in the outbox's order.
  Result<std::uint64_t, Error> enqueue(const Fields& fields);
  void start_threads();
  void reader_loop();
  // Routes answers until the connection ends; how TWS ended it, or nothing when this side
  // failed it (the reason is then in end_reason_).
  std::string read_frames();
  void writer_loop();
  void fail(std::string reason);
  Error closed_error_locked() const;
  // Routes one answer: decides under the lock, delivers after it.
  void route(Message&& m);
  void route_locked(Message&& m, Deliveries& out);
  void route_order_kinds(const Message& m, std::optional<int> order_id, Deliveries& out);
  void finish_locked(const std::shared_ptr<Route>& r, Deliveries& out);
  void detach_locked(const std::shared_ptr<Route>& r);
  void end_all();

  int fd_ = -1;
  int server_version_ = 0;
  int client_id_ = 0;
  std::string connection_time_;
  ConnectOptions options_;
  std::thread reader_;
  std::thread writer_;
  FrameBuffer frames_;          // the reader's only
  std::vector<Message> early_;  // answers read during the handshake, routed once it is done

  // The outbox: frames in order, taken by the writer thread.
  std::mutex out_mu_;
  std::condition_variable out_cv_;
  std::deque<std::string> outbox_;
  std::size_t outbox_bytes_ = 0;
  std::uint64_t posted_ = 0;
  std::uint64_t written_ = 0;
  bool write_failed_ = false;
  bool writer_stop_ = false;
  bool writer_done_ = false;

  mutable std::mutex mu_;
  std::condition_variable slot_cv_;
  bool alive_ = false;
  bool stopping_ = false;
  std::string end_reason_;  // why the connection failed on our side; guarded by mu_
  int next_order_id_ = 0;   // guarded by mu_
  std::atomic<int> next_request_id_{1000000000};
  std::map<int, std::shared_ptr<Route>> requests_;
  std::shared_ptr<Route> positions_;
  std::shared_ptr<Route> open_orders_;
  std::vector<std::shared_ptr<Route>> order_updates_;
  std::multimap<int, std::shared_ptr<Route>> order_waiters_;
  std::vector<std::shared_ptr<Route>> accounts_waiters_;
};

// Carries out routing decisions; runs caller code (wakers), so never under a lock.
void deliver(Deliveries& out);

}  // namespace morvalen::tws::detail
