#include "brellix/items/seq_gap.hpp"

#include "platform/rt/log_target.hpp"

namespace brellix {

std::optional<std::uint64_t> seq_gap_missed(std::uint64_t seq, std::uint64_t last) {
  // seq > last first: last + 1 wraps when last is the largest number.
  if (last != 0 && seq > last && seq - last > 1)
    return seq - last - 1;
  return std::nullopt;
}

void check_seq_gap(std::uint64_t seq, std::uint64_t& last) {
  if (auto missed = seq_gap_missed(seq, last)) {
    morvalen::rt::target_logger("brellix::quic_client")
        ->warn("L2 QUIC seq gap: {} messages missed (last={}, got={})", *missed, last, seq);
  }
  last = seq;
}

}  // namespace brellix
