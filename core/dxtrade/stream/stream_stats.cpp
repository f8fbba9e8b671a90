/*
 * Turns received messages into counters and the counters into one log line. message_kind picks the
 * name a message counts under, record_received_message adds it to a StreamStats, and
 * format_stream_stats reads that struct without changing it. The struct belongs to the caller and
 * is not locked here, so one thread has to own it. The time comes in as an argument, which keeps
 * results dependent on the inputs alone.
 */
#include "core/dxtrade/stream/stream_stats.hpp"

#include <algorithm>
#include <vector>

namespace morvalen::dxtrade {
namespace {

// Indexed by the variant's index(), so the order must match the alternatives of DxTradeMessage.
constexpr std::string_view kKindNames[] = {"Accounts",
                                           "AccountSwitched",
                                           "AccountMetrics",
                                           "Orders",
                                           "Positions",
                                           "Instruments",
                                           "Quotes",
                                           "Trades",
                                           "Summaries",
                                           "ShortLocateDestinations",
                                           "ShortLocateUpdate",
                                           "ShortLocateOrders",
                                           "DefaultRoutes",
                                           "UserSettings",
                                           "Ladder",
                                           "TimeAndSale",
                                           "OrderRejectReasons"};
// The one alternative without a name here is msg::Unknown, which message_kind handles before it
// indexes. The check catches a changed number of alternatives, but not a changed order.
static_assert(std::size(kKindNames) + 1 == std::variant_size_v<DxTradeMessage>);

// An event that has not happened yet prints as -1, which keeps it apart from an age of 0 seconds.
std::string age_text(const std::optional<StreamClock::time_point>& at,
                     StreamClock::time_point now) {
  return std::to_string(at ? whole_secs(*at, now) : -1);
}

}  // namespace

MessageKind message_kind(const DxTradeMessage& message) {
  // The returned name views the message's own text, so it must be used before the message is moved
  // or destroyed.
  if (const auto* unknown = std::get_if<msg::Unknown>(&message))
    return {unknown->msg_type, true};
  return {kKindNames[message.index()], false};
}

void record_received_message(StreamStats& stats, std::optional<MessageKind> kind,
                             std::uint64_t bytes, StreamClock::time_point now) {
  if (stats.last_recv) {
    const double gap = std::chrono::duration<double>(now - *stats.last_recv).count();
    static constexpr double kBounds[] = {1, 5, 15, 30, 60};
    std::size_t slot = 0;
    // A gap on a bound goes to the upper slot: 5.0 s passes 1 and 5 and lands in slot 2 (5-15),
    // while 75 s passes all five bounds and lands in slot 5, the last.
    while (slot < std::size(kBounds) && gap >= kBounds[slot])
      ++slot;
    ++stats.gaps[slot];
  }
  stats.last_recv = now;
  ++stats.msgs;
  stats.bytes += bytes;
  if (!kind)
    return;
  auto it = stats.type_counts.find(std::string(kind->name));
  if (it != stats.type_counts.end()) {
    ++it->second;
    return;
  }
  std::string name(kind->name);
  if (kind->server_text) {
    // Names already in the map returned above, so they keep counting after the cap; only new
    // unknown texts fall to "other".
    if (stats.unknown_kinds >= kMaxUnknownKinds) {
      name = "other";
    } else {
      ++stats.unknown_kinds;
    }
  }
  ++stats.type_counts[name];
}

std::int64_t whole_secs(StreamClock::time_point from, StreamClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - from).count();
}

std::string format_stream_stats(const StreamStats& stats, std::string_view tag,
                                StreamClock::time_point now) {
  std::vector<std::pair<std::string_view, std::uint64_t>> kinds(stats.type_counts.begin(),
                                                                stats.type_counts.end());
  // The map hands over its entries by name, and the stable sort keeps that order for equal counts:
  // A=1, B=3, C=1 becomes B=3, A=1, C=1.
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (kinds.size() > 8)
    kinds.resize(8);
  std::string top;
  for (const auto& [name, count] : kinds) {
    if (!top.empty())
      top += ',';
    top += name;  // an unknown kind is the server's own text
    top += '=';
    top += std::to_string(count);
  }
  std::string gaps = "[";
  for (std::size_t i = 0; i < stats.gaps.size(); ++i) {
    if (i)
      gaps += ", ";
    gaps += std::to_string(stats.gaps[i]);
  }
  gaps += ']';
  return "[ws/diag] " + std::string(tag) +
         " session_age=" + std::to_string(whole_secs(stats.session_start, now)) +
         "s last_recv_age=" + age_text(stats.last_recv, now) +
         "s last_send_age=" + age_text(stats.last_send, now) +
         "s last_X_age=" + age_text(stats.last_X, now) + "s msgs=" + std::to_string(stats.msgs) +
         " bytes=" + std::to_string(stats.bytes) + " pings=" + std::to_string(stats.pings) +
         " X_sent=" + std::to_string(stats.X_sent) + " X_fail=" + std::to_string(stats.X_fail) +
         " gaps[<1s,1-5,5-15,15-30,30-60,>60s]=" + gaps + " top_types=[" + top + "]";
}

std::string read_error_category(const net::WsError& error) {
  if (error.kind == net::WsErrorKind::Io)
    return std::string("Io/") + error.io_kind_name();
  return error.kind_name();
}

}  // namespace morvalen::dxtrade
