#pragma once
// AsyncClient: the asynchronous form of Client for tasks on the runtime. Copies share one
// connection, which closes when the last Client or AsyncClient copy is released.
// AsyncSubscription: the answers of one request, awaited without blocking a worker; releasing
// it sends the request's cancel.
//
//   auto c = co_await AsyncClient::connect("127.0.0.1:4001", 1100);
//   auto depth = co_await c->market_depth(stock_contract("XYZ"), 10, true);
//   while (auto m = co_await depth->next()) { ... }   // nothing: the answers ended

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/detail/waker.hpp"
#include "platform/rt/result.hpp"
#include "platform/tws/client.hpp"

namespace morvalen::tws {

class AsyncSubscription {
 public:
  AsyncSubscription() = default;
  explicit AsyncSubscription(Subscription sub) : sub_(std::move(sub)) {}

  int request_id() const { return sub_.request_id(); }
  // The next answer, or nothing once the answers have ended (the request finished, the
  // subscription was released or the connection closed). One waiter at a time.
  boost::asio::awaitable<std::optional<Message>> next();
  TryRead try_next();
  void release() {
    peeked_.reset();
    sub_.release();
  }

  // Source hooks for rt::wait_any (wait_any.hpp): ready when next() would not wait, so a task
  // can wait for an answer and for its own stop signal at once.
  bool poll_ready();
  void arm(const std::shared_ptr<rt::detail::Waker>& w);
  void disarm(const std::shared_ptr<rt::detail::Waker>& w);

 private:
  Subscription sub_;
  std::optional<TryRead> peeked_;  // taken by poll_ready, handed out first
};

// Collects the answers of a contract-details request up to TWS's end marker.
class ContractDetailsGather {
 public:
  // Takes one answer (nothing: the answers ended); true once the request is complete.
  bool feed(std::optional<Message> answer);
  // After completion: every contract details, or the error (a TWS error for the request, or
  // the connection closing).
  Result<std::vector<ContractDetails>, Error> take();

 private:
  std::vector<ContractDetails> found_;
  std::optional<Error> failure_;
};

class AsyncClient {
 public:
  explicit AsyncClient(Client client) : client_(std::move(client)) {}

  // Connects on the blocking pool of the calling task's runtime. Abandoning the wait drops
  // the connection once the attempt finishes.
  static boost::asio::awaitable<Result<AsyncClient, Error>> connect(std::string address,
                                                                    int client_id,
                                                                    ConnectOptions options = {});

  Client& blocking() { return client_; }
  int server_version() const { return client_.server_version(); }
  bool is_connected() const { return client_.is_connected(); }

  boost::asio::awaitable<Result<AsyncSubscription, Error>> market_depth(Contract contract, int rows,
                                                                        bool smart_depth);
  boost::asio::awaitable<Result<AsyncSubscription, Error>> tick_by_tick(Contract contract,
                                                                        std::string tick_type,
                                                                        int number_of_ticks,
                                                                        bool ignore_size);
  boost::asio::awaitable<Result<AsyncSubscription, Error>> market_data(Contract contract,
                                                                       std::string generic_ticks,
                                                                       bool snapshot,
                                                                       bool regulatory_snapshot);
  // Every contract details up to TWS's end marker, or the error (a TWS error for the request,
  // or the connection closing). No time limit of its own.
  boost::asio::awaitable<Result<std::vector<ContractDetails>, Error>> contract_details(
      Contract contract);
  // The same request as answers to read one by one (for a caller that also waits on something
  // else); feed each answer to ContractDetailsGather.
  boost::asio::awaitable<Result<AsyncSubscription, Error>> request_contract_details(
      Contract contract);

 private:
  Client client_;
};

}  // namespace morvalen::tws
