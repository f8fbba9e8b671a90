/*
 * Opens a bidirectional stream, sends the auth line and hands the stream back only once the
 * service's reply accepts it.
 */
#include "brellix/tunnel/control_auth.hpp"

#include <string>

#include "brellix/tunnel/response_line.hpp"
#include "brellix/tunnel/service_lines.hpp"

namespace brellix {

using morvalen::err;
using morvalen::Result;

boost::asio::awaitable<Result<morvalen::quic::Stream>> open_authenticated_control(
    const morvalen::quic::Connection& conn, std::string_view api_key,
    std::chrono::milliseconds reply_timeout, std::string_view who) {
  auto control = co_await conn.open_bidi();
  if (!control)
    co_return err(std::move(control).error());
  const std::string line = auth_line(api_key);
  if (auto w = co_await control->write_all(line); !w)
    co_return err(std::move(w).error());
  // The time-out covers this read alone, not the opening or the write before it.
  auto reply = co_await read_response_line(*control, reply_timeout);
  if (!reply)
    co_return err(std::move(reply).error());
  // The error quotes the reply, which can echo the key, so the QUIC task masks it before logging.
  if (!reply_accepts(*reply, "ok"))
    co_return err(std::string(who) + " auth failed: " + *reply);
  co_return std::move(*control);
}

}  // namespace brellix
