#pragma once
// Client: a shared handle to one TWS connection, in blocking form. Copies share the connection;
// it closes when the last Client copy is released. Subscription: the answers of one request;
// releasing it sends the request's cancel to TWS.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/result.hpp"
#include "platform/tws/error.hpp"
#include "platform/tws/messages.hpp"
#include "platform/tws/types.hpp"

namespace morvalen::tws {

namespace detail {
class Core;
class Stream;
struct Route;
}  // namespace detail

struct ConnectOptions {
  // Limit on the TCP connect and API handshake together.
  std::chrono::milliseconds handshake_timeout{20000};
  // Limit on requests that expect a single answer (managed accounts, matching symbols,
  // contract details, the cancel confirmation), so a silent TWS cannot block a caller for good.
  std::chrono::milliseconds reply_timeout{60000};
  // A message that has begun must be complete within this: a TWS stuck inside one holds back
  // every answer behind it, so the connection counts as lost.
  std::chrono::milliseconds frame_timeout{30000};
  // After this long without a message the client sends a current-time request, and takes no
  // message within probe_timeout as a lost connection. A live TWS answers it at once, so a
  // quiet market never ends the connection.
  std::chrono::milliseconds idle_probe{30000};
  std::chrono::milliseconds probe_timeout{30000};
};

// What a read without waiting found.
enum class ReadState { Item, Empty, Ended };
struct TryRead {
  ReadState state = ReadState::Empty;
  std::optional<Message> item;
};

class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // The request id TWS knows the request by, -1 for requests without one.
  int request_id() const;
  // Waits for the next answer; nothing once the answers have ended (the request finished, the
  // subscription was released or the connection closed).
  std::optional<Message> next();
  // As next(), but gives up after the time-out (Empty).
  TryRead next_for(std::chrono::milliseconds timeout);
  // As next(), but gives up at the deadline (Empty).
  TryRead next_until(std::chrono::steady_clock::time_point deadline);
  // Takes an answer that is already waiting, without blocking.
  TryRead try_next();
  // Cancels the request at TWS (when it has a cancel) and ends the answers. Idempotent.
  void release();

  // Used by the async form: calls wake once when an answer or the end is available.
  void set_waker(std::function<void()> wake);

 private:
  friend class Client;
  Subscription(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::Stream> stream,
               std::shared_ptr<detail::Route> route);
  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::Stream> stream_;
  std::shared_ptr<detail::Route> route_;
};

class Client {
 public:
  // Opens a TCP connection to "host:port" (every resolved address in turn), performs the API
  // handshake with the client id and waits for the managed accounts and the next order id.
  static Result<Client, Error> connect(const std::string& address, int client_id,
                                       const ConnectOptions& options = {});

  int server_version() const;
  const std::string& connection_time() const;
  int client_id() const;
  bool is_connected() const;
  // The error calls fail with once the connection is gone: "TWS connection closed", with the
  // reason when it failed on this side.
  Error closed_error() const;

  // Fresh ids: request ids and order ids come from separate per-connection counters.
  int next_request_id();
  int next_order_id();

  // Managed accounts, in the order TWS sends them.
  Result<std::vector<std::string>, Error> managed_accounts();
  // AccountSummaryRow ... AccountSummaryEnd, then updates until released. A TWS error about the
  // request is delivered and ends the answers (likewise for pnl).
  Result<Subscription, Error> account_summary(const std::string& group, const std::string& tags);
  // PositionRow ... PositionEnd. One positions request runs at a time per connection; a second
  // caller waits until the first subscription is released.
  Result<Subscription, Error> positions();
  // OpenOrder / OrderStatus / notices ... OpenOrderEnd, after which the answers end. One at a
  // time per connection, like positions.
  Result<Subscription, Error> all_open_orders();
  // Every open order, order status, execution and commission report of this connection, plus
  // the errors about orders; sends nothing to TWS.
  Result<Subscription, Error> order_updates();
  // Pnl updates of an account (model code may be empty).
  Result<Subscription, Error> pnl(const std::string& account, const std::string& model_code);

  Result<void, Error> place_order(int order_id, const Contract& contract, const Order& order);
  // Sends the cancel; the subscription carries the answers about that order and ends at a
  // final status (Cancelled, ApiCancelled, Filled, Inactive), a TWS error about the order, or
  // the reply time-out.
  Result<Subscription, Error> cancel_order(int order_id);

  Result<std::vector<ContractDescription>, Error> matching_symbols(const std::string& pattern);
  // ContractDetailsItem ... ContractDetailsEnd, then the answers end; an error ends them too.
  Result<Subscription, Error> request_contract_details(const Contract& contract);
  // All contract details up to the end marker; a TWS error fails the call.
  Result<std::vector<ContractDetails>, Error> contract_details(const Contract& contract);

  // DepthRow items (and errors or notices) until released.
  Result<Subscription, Error> market_depth(const Contract& contract, int rows, bool smart_depth);
  // TickByTickTrade items for "Last" / "AllLast".
  Result<Subscription, Error> tick_by_tick(const Contract& contract, const std::string& tick_type,
                                           int number_of_ticks, bool ignore_size);
  // Ticks of streaming market data with the generic tick list (for example "233").
  Result<Subscription, Error> market_data(const Contract& contract,
                                          const std::string& generic_ticks, bool snapshot,
                                          bool regulatory_snapshot);

 private:
  struct Owner;
  explicit Client(std::shared_ptr<Owner> owner);
  Result<Subscription, Error> open(std::shared_ptr<detail::Route> route, const Fields& request);
  detail::Core& core() const;
  std::shared_ptr<Owner> owner_;
};

}  // namespace morvalen::tws
