#pragma once
// The sequence check a depth client applies to every decoded message on one connection. It
// only reports: the message is routed all the same and nothing is asked for again.

#include <cstdint>
#include <optional>

namespace brellix {

// How many messages were missed between `last` and `seq` (unsigned 64-bit arithmetic), or
// none when there is no gap; last 0 means nothing was seen yet on the connection.
std::optional<std::uint64_t> seq_gap_missed(std::uint64_t seq, std::uint64_t last);

// Warns under `brellix::quic_client` on a gap, then sets last to seq, also when seq went back.
void check_seq_gap(std::uint64_t seq, std::uint64_t& last);

}  // namespace brellix
