// The tunnel's accept loop with the process out of file descriptors. A program of the plain
// build: while no descriptor is free, the sanitizers' memory probe (a pipe) fails and their
// check of virtual calls reports sound calls.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "brellix/tunnel/tunnel.hpp"
#include "platform/rt/rt.hpp"
#include "testing/fake_depth/log_capture.hpp"

namespace brellix {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace rt = morvalen::rt;
namespace mt = morvalen::testing;
using tcp = asio::ip::tcp;

class TunnelOutOfDescriptors : public ::testing::Test {
 protected:
  // No session is ever started here, so the service's address is never dialled.
  tcp::endpoint bind() {
    auto h = rt::spawn(runtime_, [this]() -> asio::awaitable<morvalen::Result<tcp::endpoint>> {
      co_return co_await bind_tunnel_listener("quic://127.0.0.1:9", "tunnel-key", "ibkr", stop_.rx);
    });
    auto r = h.wait_for(10s);
    EXPECT_TRUE(r && *r && **r);
    return ***r;
  }

  mt::LogCapture logs_{{"brellix::tunnel_client"}};
  rt::Runtime runtime_{rt::RuntimeOptions{2}};
  rt::Watch<bool> stop_{false};
};

// The descriptor of this process's listening socket on 127.0.0.1:`port`, or -1.
int listener_fd(unsigned short port) {
  int found = -1;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir)
    return -1;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (e->d_name[0] != '.' && fd != ::dirfd(dir) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 && listening)
      found = fd;
  }
  ::closedir(dir);
  return found;
}

// Uses up every descriptor the process may open until it ends.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(probe) + 64;  // above every descriptor open now
    ::close(probe);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        break;
      held_.push_back(fd);
    }
  }
  ~NoFreeDescriptors() {
    for (int fd : held_)
      ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// Out of descriptors, every accept fails at once and the loop pauses after it. A stop that
// came during that pause, once descriptors were free and the connection that woke the loop was
// gone, used to wait for the next connection.
TEST_F(TunnelOutOfDescriptors, AStopDuringThePauseAfterAResourceErrorEndsTheLoop) {
  tcp::endpoint at = bind();
  const int listening = listener_fd(at.port());
  ASSERT_GE(listening, 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  {
    NoFreeDescriptors none;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(at.port());
    a.sin_addr.s_addr = htonl(0x7f000001);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(logs_.wait_for("Tunnel accept error: "));
    // Another process, with descriptors of its own to spare, takes the waiting connection off
    // the shared listener, so nothing is left for the loop to accept.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(client);
      int taken = ::accept(listening, nullptr, nullptr);
      ::_exit(taken >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Descriptors are free again and nothing waits on the listener; the loop is in its pause.
  stop_.tx.send(true);
  EXPECT_TRUE(logs_.wait_for("Tunnel accept loop shutting down"));
  ::close(client);
  EXPECT_EQ(logs_.count("Tunnel accepted TCP"), 0u);
  // The listener is gone with the loop, whose end follows its last line.
  bool refused = false;
  for (int i = 0; i < 3000 && !refused; ++i) {
    asio::io_context io;
    tcp::socket late(io);
    boost::system::error_code ec;
    late.connect(at, ec);
    refused = static_cast<bool>(ec);
    if (!refused)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace brellix
