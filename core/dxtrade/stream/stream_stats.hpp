#pragma once
// StreamStats: the counters one stream thread keeps for its diagnostic lines (messages, bytes,
// pings, keep-alives, gaps between messages, messages per kind), and the pure rules that count
// a message and write the statistics line.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/dxtrade/ws/message.hpp"
#include "platform/net/websocket.hpp"

namespace morvalen::dxtrade {

using StreamClock = std::chrono::steady_clock;

// At most this many distinct type texts of unknown messages are counted by name; the rest
// count under "other", so a server cannot grow the map without bound.
inline constexpr std::size_t kMaxUnknownKinds = 64;

struct StreamStats {
  StreamClock::time_point session_start;
  std::optional<StreamClock::time_point> last_recv;
  std::optional<StreamClock::time_point> last_send;
  std::optional<StreamClock::time_point> last_X;
  std::uint64_t msgs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t pings = 0;
  std::uint64_t X_sent = 0;
  std::uint64_t X_fail = 0;
  // < 1 s, 1-5, 5-15, 15-30, 30-60, >= 60 s
  std::array<std::uint64_t, 6> gaps{};
  std::map<std::string, std::uint64_t> type_counts;
  std::size_t unknown_kinds = 0;  // entries of type_counts made for unknown messages
};

// The kind a message counts under: its variant's name ("Orders", "Quotes", ...), or for an
// unknown message the type text the server sent.
struct MessageKind {
  std::string_view name;
  bool server_text = false;
};
MessageKind message_kind(const DxTradeMessage& message);

// Counts one message received at `now`: its gap since the previous one, its bytes and, with a
// kind, one more of that kind.
void record_received_message(StreamStats& stats, std::optional<MessageKind> kind,
                             std::uint64_t bytes, StreamClock::time_point now);

// Whole seconds from `from` to `now`.
std::int64_t whole_secs(StreamClock::time_point from, StreamClock::time_point now);

// "[ws/diag] {tag} session_age=..s last_recv_age=..s ... top_types=[A=3,B=1]".
std::string format_stream_stats(const StreamStats& stats, std::string_view tag,
                                StreamClock::time_point now);

// The category of a read error in the disconnect line: "ConnectionClosed", "AlreadyClosed",
// "Io/<kind>" or the error's kind name.
std::string read_error_category(const net::WsError& error);

}  // namespace morvalen::dxtrade
