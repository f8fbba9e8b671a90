/*
 * Writes MessagePack into a growing buffer and uses it to build depth, trade and volume messages
 * as maps. Map and array headers only state a count, so the caller must write exactly that many
 * entries after them. Each length or integer takes the shortest form or one wide form; the sizes
 * between are skipped, which is still valid MessagePack.
 */
#include "testing/fake_depth/msgpack_writer.hpp"

#include <cstring>

namespace morvalen::testing {

// Writes the low n bytes of v, highest first: be(258, 4) gives 00 00 01 02.
void MsgpackWriter::be(std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i)
    out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

MsgpackWriter& MsgpackWriter::map(std::uint32_t n) {
  // Counts pairs, not items: map(9) writes 89 and needs nine keys with nine values, while map(16)
  // writes df 00 00 00 10.
  if (n < 16) {
    out_.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else {
    out_.push_back(0xdf);
    be(n, 4);
  }
  return *this;
}

MsgpackWriter& MsgpackWriter::array(std::uint32_t n) {
  // Counts single elements: array(3) writes 93.
  if (n < 16) {
    out_.push_back(static_cast<std::uint8_t>(0x90 | n));
  } else {
    out_.push_back(0xdd);
    be(n, 4);
  }
  return *this;
}

MsgpackWriter& MsgpackWriter::str(std::string_view s) {
  // The length is in bytes, not characters: "seq" becomes a3 73 65 71.
  if (s.size() < 32) {
    out_.push_back(static_cast<std::uint8_t>(0xa0 | s.size()));
  } else {
    out_.push_back(0xdb);
    be(s.size(), 4);
  }
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}

MsgpackWriter& MsgpackWriter::integer(std::int64_t v) {
  // 0 to 127 are their own byte. Anything else, negatives included, takes a signed 64-bit form: -1
  // is d3 and eight ff bytes.
  if (v >= 0 && v < 128) {
    out_.push_back(static_cast<std::uint8_t>(v));
  } else {
    out_.push_back(0xd3);
    be(static_cast<std::uint64_t>(v), 8);
  }
  return *this;
}

MsgpackWriter& MsgpackWriter::f64(double v) {
  std::uint64_t bits;
  // Copies the bit pattern without converting the value; 1.0 is written as cb 3f f0 and six zero
  // bytes.
  std::memcpy(&bits, &v, 8);
  out_.push_back(0xcb);
  be(bits, 8);
  return *this;
}

MsgpackWriter& MsgpackWriter::nil() {
  out_.push_back(0xc0);
  return *this;
}

std::vector<std::uint8_t> depth_envelope(std::uint64_t seq, std::string_view symbol,
                                         std::int32_t position, std::int32_t operation,
                                         std::string_view side, double price, std::int64_t size,
                                         std::string_view exchange) {
  MsgpackWriter w;
  // The 9 must match the pairs written below; a field added without raising it would leave bytes
  // after the map.
  w.map(9).str("seq").integer(static_cast<std::int64_t>(seq)).str("type").str("depth");
  w.str("symbol").str(symbol).str("position").integer(position).str("operation").integer(operation);
  w.str("side").str(side).str("price").f64(price).str("size").integer(size);
  w.str("exchange").str(exchange);
  return w.take();
}

std::vector<std::uint8_t> trade_envelope(std::uint64_t seq, std::string_view symbol,
                                         std::string_view time, double price, std::int64_t size) {
  MsgpackWriter w;
  w.map(6).str("seq").integer(static_cast<std::int64_t>(seq)).str("type").str("trade");
  w.str("symbol").str(symbol).str("time").str(time).str("price").f64(price);
  w.str("size").integer(size);
  return w.take();
}

std::vector<std::uint8_t> volume_envelope(std::uint64_t seq, std::string_view symbol,
                                          double total_volume, double vwap) {
  MsgpackWriter w;
  // Five pairs, with the total volume written as a float, unlike the integer size of a trade.
  w.map(5).str("seq").integer(static_cast<std::int64_t>(seq)).str("type").str("rt_volume");
  w.str("symbol").str(symbol).str("total_volume").f64(total_volume).str("vwap").f64(vwap);
  return w.take();
}

}  // namespace morvalen::testing
