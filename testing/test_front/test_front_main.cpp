// The loopback test front: the real back end and the embedded page over 127.0.0.1, for
// browser tests. Never part of the shipped program. The first line on standard output is the
// page's address with the run's token; the console log follows.
//
//   test_front [--ca-file <PEM>] [--short-broker-waits] [--stream-ping-ms <ms>]

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <spdlog/spdlog.h>

#include "app/backend/backend_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/main/console_log.hpp"
#include "app/main/context.hpp"
#include "app/main/exit.hpp"
#include "app/main/setup.hpp"
#include "app/main/startup_steps.hpp"
#include "core/settings/settings.hpp"
#include "platform/rt/runtime.hpp"
#include "testing/test_front/loopback_front.hpp"

using namespace morvalen;

int main(int argc, char** argv) {
  std::string ca_file;
  bool short_waits = false;
  unsigned stream_ping_ms = 0;
  {
    CLI::App cli("Loopback test front of morvalen2", "test_front");
    cli.add_option("--ca-file", ca_file, "One extra trusted CA (PEM) for the test peers");
    cli.add_flag("--short-broker-waits", short_waits,
                 "Shortens the DXtrade connect's settling waits for fake peers");
    cli.add_option("--stream-ping-ms", stream_ping_ms,
                   "The DXtrade stream pings after this much silence and gives up as long later")
        ->check(CLI::Range(1u, 600'000u));
    try {
      cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      return cli.exit(e);
    }
  }
  if (!ca_file.empty() && !std::filesystem::is_regular_file(ca_file)) {
    std::cerr << "test_front: the CA file " << ca_file << " does not exist\n";
    return 2;
  }
  if (!ca_file.empty())
    ca_file = std::filesystem::absolute(ca_file).string();

  app::AppContext context = app::build_app_context();
  std::shared_ptr<app::dispatch::Dispatcher> dispatcher;
  testing::LoopbackFront::Options options;
  options.page = context.page;
  options.main_window = context.main_window;
  // Set before the event loop runs, which is the only place the probe is called.
  std::shared_ptr<app::BackendState> probed;
  options.l2_connects_waiting = [&probed]() -> std::size_t {
    return probed ? probed->l2_connect_lock.waiting() : 0;
  };
  options.on_command = [&dispatcher](shell::CommandCall call) {
    if (!dispatcher) {
      call.responder.reject("The back end is still starting");
      return;
    }
    app::dispatch::handle_command(*dispatcher, std::move(call));
  };
  testing::LoopbackFront front(std::move(options));
  if (auto r = front.listen(); !r) {
    std::cerr << "test_front: " << r.error() << "\n";
    return 101;
  }
  std::cout << front.page_url() << std::endl;

  app::install_console_log(app::console_colour_wanted());
  auto settings = core::Morvalen2Config::load();
  app::log_startup_lines(std::nullopt);
  app::apply_debug_settings(settings.debug);
  if (!ca_file.empty())
    spdlog::info("test peers' CA: {}", ca_file);

  rt::Runtime runtime(rt::RuntimeOptions{2});
  auto windows = front.windows();
  app::LiveSeamOptions seams;
  seams.ca_file = ca_file;
  if (short_waits) {
    // A fake answers at once: the waits that let a real server settle only slow the suite.
    dxtrade::DxTradeTimings t;
    t.handshake_read_timeout = std::chrono::milliseconds(300);  // the phases end at a read's end
    t.sync_phase_two = std::chrono::milliseconds(250);
    t.switch_settle = std::chrono::milliseconds(20);
    t.drain = std::chrono::milliseconds(250);
    t.drain_read_timeout = std::chrono::milliseconds(50);
    t.route_settle = std::chrono::milliseconds(20);
    seams.dxtrade_timings = t;
  }
  if (stream_ping_ms != 0) {
    dxtrade::DxTradeTimings t = seams.dxtrade_timings.value_or(dxtrade::DxTradeTimings{});
    t.ping_after_silence = std::chrono::milliseconds(stream_ping_ms);
    seams.dxtrade_timings = t;
  }
  auto state = app::setup_app(windows, std::move(settings), std::move(seams));
  probed = state;
  dispatcher = std::make_shared<app::dispatch::Dispatcher>(
      app::dispatch::DispatchEnv{windows, &runtime, state});
  app::end_process(*state, front.run());
}
