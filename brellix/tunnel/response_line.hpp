#pragma once
// read_response_line: one reply line from a QUIC stream, read a byte at a time so that nothing
// after the newline is consumed.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "platform/quic/connection.hpp"
#include "platform/rt/result.hpp"

namespace brellix {

inline constexpr std::size_t kMaxResponseLine = 4096;
inline constexpr std::chrono::milliseconds kResponseLineTimeout{10'000};

// The bytes before the first newline (a carriage return is kept), valid UTF-8, at most 4096 of
// them ("Response too large"); "read_line failed: {}" when the stream fails, ends or stays
// silent past `timeout`.
boost::asio::awaitable<morvalen::Result<std::string>> read_response_line(
    const morvalen::quic::Stream& stream, std::chrono::milliseconds timeout = kResponseLineTimeout);

}  // namespace brellix
