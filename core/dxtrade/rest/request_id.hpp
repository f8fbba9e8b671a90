#pragma once
// Request ids of order and close requests: "gwt-uid-<number>-<suffix>". The numbers are drawn
// at random from 1000..9999, none twice until all 9000 are used, so that two ids of one process
// do not repeat before that (a server that takes the id as the order's identity would drop the
// second order); then a new round begins.

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::dxtrade {

// One round after another of 1000..9999 in random order; draw() may be called from any thread.
class RequestNumberDeck {
 public:
  static constexpr std::uint64_t kFirst = 1000;
  static constexpr std::uint64_t kLast = 9999;

  explicit RequestNumberDeck(std::uint64_t seed);
  std::uint64_t draw();

 private:
  std::mutex mu_;
  std::mt19937_64 rng_;
  std::vector<std::uint16_t> left_;  // the numbers of this round not yet drawn
};

// From the process's deck.
std::uint64_t next_request_number();

// "gwt-uid-<n>-<tracking id>".
std::string order_request_id(std::string_view tracking_id);
// "gwt-uid-<n>-<random version 4 UUID>".
std::string close_request_id();

// A random version 4 UUID, 36 lower-case characters with hyphens.
std::string random_uuid_v4();

}  // namespace morvalen::dxtrade
