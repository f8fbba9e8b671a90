/*
 * Gathers a line from one-byte reads that share a single deadline, fixed before the loop, so a
 * peer sending slowly cannot stretch the wait. UTF-8 is checked on the whole line because a
 * character may span several reads.
 */
#include "brellix/tunnel/response_line.hpp"

#include "platform/rt/utf8.hpp"

namespace brellix {

using morvalen::err;

boost::asio::awaitable<morvalen::Result<std::string>> read_response_line(
    const morvalen::quic::Stream& stream, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    std::uint8_t byte = 0;
    auto r = co_await stream.read_some(std::span<std::uint8_t>(&byte, 1), deadline);
    if (!r)
      co_return err("read_line failed: " + r.error());
    if (*r == 0)
      co_return err("read_line failed: stream ended before the end of the line");
    if (byte == '\n') {
      if (!morvalen::rt::is_valid_utf8(line))
        co_return err("reply line is not valid UTF-8");
      co_return line;
    }
    line.push_back(static_cast<char>(byte));
    // The 4097th byte fails; a newline after exactly 4096 is still accepted.
    if (line.size() > kMaxResponseLine)
      co_return err("Response too large");
  }
}

}  // namespace brellix
