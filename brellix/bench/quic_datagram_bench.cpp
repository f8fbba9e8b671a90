// Sustained depth datagrams through the QUIC depth client into the depth channel: the service
// sends at a fixed rate (or as fast as loopback allows) while a consumer drains the channel.
// Reports the rate that arrived, the backlog left in the channel, the datagrams the client had
// to drop, and the process CPU time per datagram (service, client and consumer together, so an
// upper bound for the client alone).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "brellix/quic_client/quic_client.hpp"
#include "platform/rt/rt.hpp"
#include "testing/fake_depth/fake_quic_service.hpp"
#include "testing/fake_depth/msgpack_writer.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace {

namespace asio = boost::asio;
namespace rt = morvalen::rt;
namespace mt = morvalen::testing;
using namespace std::chrono_literals;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_QuicDepthDatagrams(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));  // 0: as fast as possible
  const auto duration = 2s;
  rt::Runtime runtime(rt::RuntimeOptions{2});
  mt::FakeQuicService service(runtime, brellix::kDepthServiceAlpn);
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> done{false};
  rt::spawn(runtime, [&]() -> asio::awaitable<void> {
    auto conn = co_await service.accept();
    if (!conn)
      co_return;
    auto control = co_await mt::accept_control(*conn);
    if (!control) {
      done = true;
      co_return;
    }
    (void)co_await mt::read_line(control->stream);  // the subscription
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t seq = 0;
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (std::chrono::steady_clock::now() - start < duration) {
      double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::uint64_t due = rate > 0 ? static_cast<std::uint64_t>(elapsed * rate) : seq + 512;
      while (seq < due) {
        auto d = mt::depth_envelope(seq + 1, "AAPL", static_cast<std::int32_t>(seq % 10), 1,
                                    seq % 2 ? "ask" : "bid", 100.0 + (seq % 10) * 0.01, 100, "X");
        if (!mt::send_datagram(*conn, d))
          break;  // the congestion window is full: try again shortly
        ++seq;
      }
      sent = seq;
      tick.expires_after(200us);
      co_await tick.async_wait(asio::use_awaitable);
    }
    done = true;
    co_await conn->wait_closed();
  });

  rt::Watch<bool> stop(false);
  brellix::QuicDepthOptions options;
  options.ca_file = mt::test_ca_file();
  auto started = rt::spawn(runtime, [&]() -> asio::awaitable<brellix::DepthClientHandle> {
    co_return brellix::start_quic_depth_client(service.url(), "AAPL", std::string("bench"), false,
                                               false, stop.rx, options);
  });
  auto handle = std::move(*started.wait());
  std::uint64_t received = 0;
  double cpu0 = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Wait for the first item, then count until the service stops and the channel is quiet.
    if (handle.depth_rx.recv_for(10s))
      ++received;
    cpu0 = cpu_seconds();
    t0 = std::chrono::steady_clock::now();
    while (!done || handle.depth_rx.size() > 0) {
      if (handle.depth_rx.recv_for(50ms))
        ++received;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  state.counters["sent_per_s"] = static_cast<double>(sent) / 2.0;
  state.counters["received_per_s"] = static_cast<double>(received) / secs;
  state.counters["lost"] = static_cast<double>(sent) - static_cast<double>(received);
  state.counters["backlog_end"] = static_cast<double>(handle.depth_rx.size());
  state.counters["cpu_us_per_datagram"] = received ? cpu * 1e6 / static_cast<double>(received) : 0;
  stop.tx.send(true);
}

BENCHMARK(BM_QuicDepthDatagrams)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
