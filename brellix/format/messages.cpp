/*
 * Looks up a message's kind text by variant index, so the table must keep L2Message's alternative
 * order.
 */
#include "brellix/format/messages.hpp"

#include <array>

namespace brellix {

std::string_view l2_kind_name(const L2Message& message) {
  static constexpr std::array<std::string_view, 7> names{
      "depth", "trade", "rt_volume", "contract_info", "snapshot", "depth_status", "luld"};
  return names[message.index()];
}

}  // namespace brellix
