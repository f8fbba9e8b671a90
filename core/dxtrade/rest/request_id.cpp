/*
 * Deals the number in each request id from one process-wide deck and appends a suffix: the
 * caller's tracking id for orders, a fresh UUID for closes. Both kinds draw from the same deck, so
 * an order and a close never share a number within a round. The deck is seeded from
 * std::random_device, which also supplies the UUID bits.
 */
#include "core/dxtrade/rest/request_id.hpp"

#include <array>

namespace morvalen::dxtrade {
namespace {

std::uint64_t random_u64() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

RequestNumberDeck::RequestNumberDeck(std::uint64_t seed) : rng_(seed) {}

std::uint64_t RequestNumberDeck::draw() {
  std::lock_guard lock(mu_);
  if (left_.empty()) {
    for (std::uint64_t n = kLast; n >= kFirst; --n)
      left_.push_back(static_cast<std::uint16_t>(n));
  }
  // Built anew for each draw because the range shrinks; the refill above keeps size() - 1 from
  // wrapping.
  std::uniform_int_distribution<std::size_t> pick(0, left_.size() - 1);
  const std::size_t i = pick(rng_);
  const std::uint16_t n = left_[i];
  // The last number fills the gap, so removal takes constant time; order in left_ does not matter.
  left_[i] = left_.back();
  left_.pop_back();
  return n;
}

std::uint64_t next_request_number() {
  // Initialised once, even when threads race to the first call.
  static RequestNumberDeck deck(random_u64());
  return deck.draw();
}

std::string order_request_id(std::string_view tracking_id) {
  return "gwt-uid-" + std::to_string(next_request_number()) + "-" + std::string(tracking_id);
}

std::string close_request_id() {
  const std::uint64_t n = next_request_number();
  return "gwt-uid-" + std::to_string(n) + "-" + random_uuid_v4();
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  const std::uint64_t hi = random_u64();
  const std::uint64_t lo = random_u64();
  for (int i = 0; i < 8; ++i) {
    b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(hi >> (8 * i));
    b[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(lo >> (8 * i));
  }
  // Byte 6 gets version nibble 4 and byte 8 the variant bits 10, so 0xFF becomes 0x4F and 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give the groups 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

}  // namespace morvalen::dxtrade
