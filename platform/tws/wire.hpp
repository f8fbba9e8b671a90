#pragma once
// The TWS socket framing: a 4-byte big-endian length, then NUL-terminated text fields.
// Pure functions and small value types shared by the client and the fake server in tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/result.hpp"

namespace morvalen::tws {

using Fields = std::vector<std::string>;

// Largest frame we accept; TWS messages are far smaller, so anything above is a broken peer.
inline constexpr std::size_t kMaxFrameBytes = 16u * 1024u * 1024u;

// The four length bytes followed by the payload.
std::string encode_frame_payload(std::string_view payload);
// One frame holding each field followed by a NUL.
std::string encode_frame(const Fields& fields);

// Splits a frame payload into its fields. Every field must end with a NUL.
Result<Fields> split_fields(std::string_view payload);

// Collects bytes from a stream and hands out whole frame payloads.
class FrameBuffer {
 public:
  void append(const char* data, std::size_t size) { buf_.append(data, size); }
  // The next whole payload, nothing while a frame is incomplete, or an error for an
  // oversized length (the stream cannot be resynchronised after that).
  Result<std::optional<std::string>> next();
  bool empty() const { return buf_.size() == pos_; }
  // Bytes of the incomplete frame received so far, its length header included.
  std::size_t pending() const { return buf_.size() - pos_; }
  // The payload length the incomplete frame announces, once its header is in.
  std::optional<std::size_t> announced() const;

 private:
  std::string buf_;
  std::size_t pos_ = 0;
};

// Text forms of values as TWS expects them.
std::string format_double(double value);
std::string format_bool(bool value);

}  // namespace morvalen::tws
