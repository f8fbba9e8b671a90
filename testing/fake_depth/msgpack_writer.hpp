#pragma once
// A small MessagePack writer for test messages of the depth service, plus envelopes of the
// common kinds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::testing {

class MsgpackWriter {
 public:
  MsgpackWriter& map(std::uint32_t entries);
  MsgpackWriter& array(std::uint32_t items);
  MsgpackWriter& str(std::string_view s);
  MsgpackWriter& integer(std::int64_t v);
  MsgpackWriter& f64(double v);
  MsgpackWriter& nil();
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void be(std::uint64_t v, int n);
  std::vector<std::uint8_t> out_;
};

std::vector<std::uint8_t> depth_envelope(std::uint64_t seq, std::string_view symbol,
                                         std::int32_t position, std::int32_t operation,
                                         std::string_view side, double price, std::int64_t size,
                                         std::string_view exchange = "");
std::vector<std::uint8_t> trade_envelope(std::uint64_t seq, std::string_view symbol,
                                         std::string_view time, double price, std::int64_t size);
std::vector<std::uint8_t> volume_envelope(std::uint64_t seq, std::string_view symbol,
                                          double total_volume, double vwap);

}  // namespace morvalen::testing
