// Bytes from TWS after the handshake: framed, split into fields and decoded into answers.
//
// Input: one byte choosing the server version inside the range we announce, one byte the size
// of the reads the socket hands over, then the stream itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tws/detail/protocol.hpp"
#include "platform/tws/messages.hpp"
#include "platform/tws/wire.hpp"

namespace {

using namespace morvalen::tws;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct Framed {
  std::vector<std::string> payloads;
  bool refused = false;
};

// The payloads a stream gives when the socket hands it over `chunk` bytes at a time.
Framed frame(const char* data, std::size_t size, std::size_t chunk) {
  Framed out;
  FrameBuffer buffer;
  for (std::size_t at = 0; at < size && !out.refused; at += chunk) {
    buffer.append(data + at, std::min(chunk, size - at));
    for (;;) {
      auto next = buffer.next();
      if (!next) {
        if (next.error().empty())
          fault("a framing refusal without a text");
        out.refused = true;
        break;
      }
      if (!*next)
        break;
      if ((*next)->size() > kMaxFrameBytes)
        fault("a frame above the limit");
      out.payloads.push_back(std::move(**next));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  constexpr int span = detail::kMaxServerVersion - detail::kMinServerVersion + 1;
  const int version = detail::kMinServerVersion + data[0] % span;
  const std::size_t chunk = 1 + data[1];
  const char* stream = reinterpret_cast<const char*>(data + 2);
  const std::size_t length = size - 2;

  const Framed whole = frame(stream, length, length == 0 ? 1 : length);
  const Framed pieces = frame(stream, length, chunk);
  // How the socket cuts the stream never changes what is read from it.
  if (whole.payloads != pieces.payloads || whole.refused != pieces.refused)
    fault("framing depends on how the stream arrives");

  for (const std::string& payload : whole.payloads) {
    auto fields = split_fields(payload);
    if (!fields) {
      if (fields.error().empty())
        fault("a field refusal without a text");
      continue;
    }
    if (encode_frame(*fields) != encode_frame_payload(payload))
      fault("fields joined again differ from the payload");
    const Message message = decode_message(*fields, version);
    if (const auto* u = std::get_if<Undecodable>(&message); u && u->reason.empty())
      fault("an undecodable answer without a reason");
  }
  return 0;
}
