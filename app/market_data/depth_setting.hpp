#pragma once
// The page's set_l2_depth: ladder levels per side (10 to 30), kept in the state and the
// settings file, asked of a depth-service client, or applied by reconnecting the active symbol
// at level 2 when the connection has no client to ask.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "app/backend/command_context.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::market_data {

inline constexpr std::uint64_t kMinDepth = 10;
inline constexpr std::uint64_t kMaxDepth = 30;
inline constexpr const char* kMaxDepthError = "Maximum depth is 30 levels";

boost::asio::awaitable<Result<void>> set_l2_depth(CommandContext ctx, std::uint64_t depth);

}  // namespace morvalen::app::market_data
