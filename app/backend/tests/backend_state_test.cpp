/*
 * Checks what a newly built BackendState holds and how it answers when its seams were left empty.
 * The first test reads the fields through blocking_lock(), which needs no runtime, and compares
 * them with the loaded settings and the start values. The second supplies just a credential store
 * and calls the seams the constructor filled in; the awaitable ones are driven to their result on
 * a small runtime.
 */
#include "app/backend/backend_state.hpp"

#include <gtest/gtest.h>

#include "core/credentials/memory_store.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/tests/test_util.hpp"
#include "testing/recording_emitter/recording_emitter.hpp"

namespace morvalen::app {
namespace {

TEST(BackendState, StartsFromTheLoadedSettings) {
  core::Morvalen2Config loaded;
  // Differs from the field's own default of 10, so the check below fails if the constructor does
  // not take the depth from the settings.
  loaded.l2.depth = 25;
  loaded.theme = "dark";
  // Passed as a copy, which leaves `loaded` intact for the comparison with the stored settings.
  auto state = make_backend_state(loaded);

  EXPECT_EQ(*state->l2_depth.blocking_lock(), 25u);
  EXPECT_EQ(*state->settings.blocking_lock(), loaded);
  // A null handle is what makes broker commands answer "Not connected".
  EXPECT_EQ(state->broker.blocking_lock()->get(), nullptr);
  EXPECT_FALSE(state->trading_state.blocking_lock()->has_value());
  EXPECT_FALSE(*state->broker_connected.blocking_lock());
  EXPECT_FALSE(*state->disconnect_requested.blocking_lock());
  EXPECT_FALSE(*state->l2_stream_live.blocking_lock());
  EXPECT_FALSE(state->l2_symbol.blocking_lock()->has_value());
  EXPECT_FALSE(state->l2_status.blocking_lock()->has_value());
  EXPECT_FALSE(state->streamer_handle.blocking_lock()->has_value());
  EXPECT_FALSE(state->l2_shutdown.blocking_lock()->has_value());
  EXPECT_FALSE(state->depth_task.blocking_lock()->has_value());
  for (const auto& h : *state->l2_task_handles.blocking_lock())
    EXPECT_FALSE(h.has_value());
  EXPECT_FALSE(state->luld_task.blocking_lock()->has_value());
  EXPECT_FALSE(state->l2_aux_shutdown.blocking_lock()->has_value());
  EXPECT_FALSE(state->depth_command_tx.blocking_lock()->has_value());
  EXPECT_EQ(state->ibkr_depth_client.blocking_lock()->get(), nullptr);
  EXPECT_FALSE(state->broker_tunnel_shutdown.blocking_lock()->has_value());
  EXPECT_FALSE(state->order_log_tx.blocking_lock()->has_value());
  EXPECT_EQ(*state->total_volume.blocking_lock(), 0.0);
  EXPECT_EQ(*state->vwap.blocking_lock(), 0.0);
  EXPECT_EQ(*state->vwap_notional.blocking_lock(), 0.0);
  EXPECT_EQ(*state->vwap_volume.blocking_lock(), 0.0);
  EXPECT_FALSE(state->depth_refresh.load());
  // Zero means that no broker connection has been numbered yet.
  EXPECT_EQ(state->broker_generation.load(), 0u);

  // This guard is held to the end of the test; the metrics read below have their own lock, so the
  // two do not block each other.
  auto book = state->order_book.blocking_lock();
  EXPECT_EQ(book->symbol, "");
  EXPECT_EQ(book->update_count, 0u);
  EXPECT_FALSE(brellix::book_best_bid(*book).has_value());
  EXPECT_FALSE(brellix::book_best_ask(*book).has_value());
  EXPECT_FALSE(state->pressure_metrics.blocking_lock()->last_best_bid.has_value());
}

TEST(BackendState, SeamsLeftEmptyAnswerNotAvailable) {
  // Declared before the state, which keeps just a raw pointer to it, so the store is destroyed
  // last.
  core::MemoryCredentialStore store;
  BackendSeams seams;
  seams.credentials = &store;
  auto state = make_backend_state(core::Morvalen2Config{}, std::move(seams));
  // A seam the caller did set must survive the filling of the empty ones.
  EXPECT_EQ(state->seams.credentials, &store);

  auto dx = state->seams.connect_dxtrade(core::Config{});
  ASSERT_FALSE(dx);
  EXPECT_EQ(dx.error().display(), "config error: DXtrade connect is not available in this build");
  auto ib = state->seams.connect_ibkr(core::Config{});
  ASSERT_FALSE(ib);
  EXPECT_EQ(ib.error().display(), "config error: IBKR connect is not available in this build");

  rt::Runtime runtime({.worker_threads = 2});
  auto emitter = std::make_shared<testing::RecordingEmitter>();
  CommandContext ctx{state, emitter, "main"};
  // The closure is a temporary that lasts until this whole expression ends, so its by-reference
  // captures stay valid while run() waits for the result.
  auto tunnel = rt::testing::run(
      runtime, [&]() -> boost::asio::awaitable<Result<TunnelEndpoint, std::string>> {
        rt::Watch<bool> stop(false);
        co_return co_await state->seams.bind_tunnel_listener("quic://127.0.0.1:1", "k", "ibkr",
                                                             stop.rx);
      }());
  // The tunnel binds its loopback listener at once; its connection is made per session.
  ASSERT_TRUE(tunnel) << tunnel.error();
  EXPECT_EQ(tunnel->ip, "127.0.0.1");
  // The port is chosen at binding, so the test can only require that it is not zero.
  EXPECT_NE(tunnel->port, 0);
  auto l2 = rt::testing::run(runtime, state->seams.connect_l2_for_symbol(ctx, "AAPL"));
  ASSERT_FALSE(l2);
  EXPECT_EQ(l2.error(), "Market data is not available in this build");
  // The refused market-data connect reports through its result alone and sends nothing to the
  // page.
  EXPECT_TRUE(emitter->emissions().empty());
}

}  // namespace
}  // namespace morvalen::app
