#pragma once
// The connection behind every Client handle: socket, reader thread and the routing of answers
// to the streams of open requests.

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "platform/tws/error.hpp"
#include "platform/tws/messages.hpp"
#include "platform/tws/wire.hpp"

namespace morvalen::tws::detail {

// The answers of one request: a queue that ends once closed and drained.
class Stream {
 public:
  void push(Message m);
  void close();
  TryRead pop_wait(std::optional<std::chrono::steady_clock::time_point> until);
  TryRead try_pop();
  // After this instant the stream reads as ended (a request whose answer never came).
  void set_deadline(std::chrono::steady_clock::time_point at);
  void set_waker(std::function<void()> wake);

 private:
  void wake_locked(std::unique_lock<std::mutex>& lock);
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> items_;
  bool closed_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<void()> waker_;
};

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

class Core {
 public:
  static Result<std::shared_ptr<Core>, Error> open(const std::string& address, int client_id,
                                                   const ConnectOptions& options);
  ~Core();

  Result<void, Error> send(const Fields& fields);
  // Registers the route; fails at once on a dead connection. Exclusive kinds (positions, open
  // orders) wait until the previous holder is gone.
  Result<void, Error> add(const std::shared_ptr<Route>& route);
  void release(const std::shared_ptr<Route>& route);
  // Closes the socket and ends every stream; waits for the reader thread.
  void shutdown();

  bool alive() const;
  int server_version() const { return server_version_; }
  int client_id() const { return client_id_; }
  const std::string& connection_time() const { return connection_time_; }
  const ConnectOptions& options() const { return options_; }
  int next_request_id() { return next_request_id_++; }
  int next_order_id();

 private:
  Core() = default;
  Result<void, Error> handshake(int client_id, std::chrono::steady_clock::time_point deadline);
  void start_reader();
  void reader_loop();
  void route(Message&& m);
  void finish_locked(const std::shared_ptr<Route>& r);
  void detach_locked(const std::shared_ptr<Route>& r);
  void end_all();

  int fd_ = -1;
  int server_version_ = 0;
  int client_id_ = 0;
  std::string connection_time_;
  ConnectOptions options_;
  std::thread reader_;
  FrameBuffer frames_;
  std::vector<Message> early_;  // answers read during the handshake, routed once it is done

  std::mutex write_mu_;
  mutable std::mutex mu_;
  std::condition_variable slot_cv_;
  bool alive_ = false;
  bool stopping_ = false;
  int next_order_id_ = 0;  // guarded by mu_
  std::atomic<int> next_request_id_{1000000000};
  std::map<int, std::shared_ptr<Route>> requests_;
  std::shared_ptr<Route> positions_;
  std::shared_ptr<Route> open_orders_;
  std::vector<std::shared_ptr<Route>> order_updates_;
  std::multimap<int, std::shared_ptr<Route>> order_waiters_;
  std::vector<std::shared_ptr<Route>> accounts_waiters_;
};

}  // namespace morvalen::tws::detail
