// The test front end to end over its bridge: its extra trusted CA reaches the DXtrade connect
// (HTTPS and the stream's WSS), and without it the connect fails on the certificate. Runs in
// a private D-Bus session with a throw-away keyring, which the front inherits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/credentials/credentials.hpp"
#include "core/dxtrade/broker/tests/connect_fixture.hpp"
#include "core/settings/settings.hpp"
#include "platform/json/text_parser.hpp"
#include "testing/fake_dxtrade/fake_dxtrade_world.hpp"
#include "testing/test_ca/test_ca.hpp"

// POSIX leaves the declaration of environ to the program. FrontProcess reads it to build the
// child's environment.
extern char** environ;

namespace morvalen::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The test front as a child process with its standard output read on a thread.
class FrontProcess {
 public:
  // Argument and environment arrays are finished before the fork, so the child calls nothing but
  // dup2, execve and _exit. Allocating there could hang if another thread held the heap's lock at
  // the fork.
  FrontProcess(std::vector<std::string> args, const std::filesystem::path& home) {
    int out[2];
    // O_CLOEXEC closes both pipe ends at the exec. The copy that dup2 puts on standard output does
    // not carry the flag, so it alone survives in the front.
    if (pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      // Inherited values of these three are dropped, because a name listed twice would leave it
      // open which entry the front reads.
      std::string_view v(*e);
      if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_DATA_HOME=") ||
          v.starts_with("NO_COLOR="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("NO_COLOR=1");
    args.insert(args.begin(), TEST_FRONT_EXE);
    // These pointers lead into the strings of args and env, so neither vector may change from here
    // until the fork.
    std::vector<char*> argv, envp;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      execve(argv[0], argv.data(), envp.data());
      // Reached only when execve failed; wait_exit then reports 127. _exit skips the exit handlers
      // and stdio buffers copied from the test process.
      _exit(127);
    }
    // The parent must give up its write end, or read would never report the end of the output and
    // joining the reader would block forever.
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
          break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
      close(fd);
    });
  }

  ~FrontProcess() {
    // Only a child that has not been reaped is killed: after that its pid may belong to another
    // process. The kill also closes the pipe's write end, which lets the join below finish.
    if (!exit_code_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
      reader_.join();
  }

  // The first line of standard output, once it is complete.
  std::optional<std::string> first_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // The exit is checked before the search. In the other order, a line written between the two
      // steps would be missed and the front taken for one that printed nothing.
      const bool ended = exited();  // then all it wrote has been read
      {
        std::lock_guard lock(mutex_);
        if (auto nl = output_.find('\n'); nl != std::string::npos)
          return output_.substr(0, nl);
      }
      if (ended)
        return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The exit code once the process ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // Still empty when the limit passed first, so comparing it with an expected code fails on a
    // timeout too.
    return exit_code_;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  // Polls without blocking and keeps the result, since a child can be reaped only once.
  bool exited() {
    if (exit_code_)
      return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A death by signal is reported as shells do: SIGKILL, number 9, gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The pipe may still hold its last lines: the reader ends at their end.
      if (reader_.joinable())
        reader_.join();
      return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  // Guards output_, which the reader fills while the test's thread looks at it. exit_code_ needs
  // no lock, as the reader never touches it.
  std::mutex mutex_;
  std::string output_;
};

// A page's bridge connection: commands by id, answers matched by id, events skipped.
class Bridge {
 public:
  explicit Bridge(const std::string& page_url) : ws_(io_) {
    // "http://127.0.0.1:<port>/index.html?token=<token>"
    auto host_start = page_url.find("//") + 2;
    auto host_end = page_url.find('/', host_start);
    std::string host = page_url.substr(host_start, host_end - host_start);
    std::string port = host.substr(host.find(':') + 1);
    std::string token = page_url.substr(page_url.find("token=") + 6);
    tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
    timeval tv{30, 0};
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // An upgrade that names no origin is refused with "missing Origin", so the handshake adds the
    // one a page of this host would send.
    ws_.set_option(websocket::stream_base::decorator([host](websocket::request_type& req) {
      req.set(beast::http::field::origin, "http://" + host);
    }));
    ws_.handshake(host, "/bridge?label=main&token=" + token);
  }

  // The answer envelope of one command.
  nlohmann::json call(const std::string& cmd) {
    std::uint64_t id = ++next_id_;
    // The command goes into the JSON unescaped, so it must be a plain name without quotes or
    // backslashes.
    std::string text = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":{}}";
    ws_.text(true);
    ws_.write(asio::buffer(text));
    for (;;) {
      // A fresh buffer for each message, because read appends to what the buffer already holds.
      beast::flat_buffer buffer;
      ws_.read(buffer);
      auto m = json::parse_json_text(beast::buffers_to_string(buffer.data()));
      if (m && m->is_object() && m->contains("id") && (*m)["id"] == id)
        return *m;
    }
  }

  // Does not wait for the answer, for a command after which the front may be gone; the test
  // watches the exit code instead.
  void send_only(const std::string& cmd) {
    std::string text = "{\"id\":999,\"cmd\":\"" + cmd + "\",\"args\":{}}";
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
};

// The name keeps tests of one process apart and the pid keeps processes apart. Removing the folder
// first clears what an earlier process with the same pid left.
std::filesystem::path fresh_home(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("morvalen-front-tls-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "data");
  return dir;
}

// The settings file of a front that connects to `world` as DXtrade.
void write_settings(const std::filesystem::path& home, const FakeDxtradeWorld& world) {
  // The old value is copied because setenv may invalidate the pointer getenv gave. The variable
  // points at the front's folder only around save(), and is put back before the assertion can
  // leave the function.
  std::string kept = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  core::Morvalen2Config settings;
  settings.broker.broker_type = core::BrokerType::DxTrade;
  settings.broker.base_url = world.base_url();
  auto saved = settings.save();
  if (kept.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  ASSERT_TRUE(saved) << saved.error();
}

std::string connect_stream_frame() {
  using namespace dxtrade::test;
  return frame(
      {kTid1, accounts_message("A1"), routes_message("A1", "R1"), destinations_message("LOC")});
}

// The name becomes both the test's suffix and part of its folder, so it must be unique and hold
// only letters, digits and underscores.
struct CaCase {
  const char* name;
  bool with_ca;
};

class FrontTls : public ::testing::TestWithParam<CaCase> {};

TEST_P(FrontTls, TheExtraCaDecidesWhetherTheBrokerConnectTrustsThePeer) {
  const CaCase& c = GetParam();
  auto saved = core::save_credentials("trader", "pw-1");
  ASSERT_TRUE(saved) << saved.error().display();
  FakeDxtradeWorld world;
  // The stream is scripted before the front starts, and its awaited route uses the same A1 and R1
  // that the first frame announces.
  world.add_stream({WsStep::send(connect_stream_frame()),
                    WsStep::await_text(dxtrade::test::save_route("A1", "R1")), WsStep::hold()});
  auto home = fresh_home(c.name);
  write_settings(home, world);

  std::vector<std::string> args;
  if (c.with_ca)
    args = {"--ca-file", test_ca_file(), "--short-broker-waits"};
  FrontProcess front(args, home);
  // The front prints its address only after listen() succeeded, so this line also tells that the
  // bridge can be connected.
  auto url = front.first_line(20s);
  ASSERT_TRUE(url) << front.output();
  Bridge bridge(*url);

  auto answer = bridge.call("connect_broker");
  if (c.with_ca) {
    EXPECT_EQ(answer["ok"], true) << answer.dump() << "\n" << front.output();
    EXPECT_FALSE(world.requests_to("/api/auth/login").empty());
    EXPECT_EQ(world.stream_connections(), 1u);  // the stream's WSS trusted the same CA
  } else {
    EXPECT_EQ(answer["ok"], false);
    std::string error = answer.value("error", "");
    EXPECT_TRUE(error.starts_with("Connection failed: ")) << error;
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    // A refused certificate ends the TLS handshake before any HTTP request is sent, so the fake
    // peer has recorded none.
    EXPECT_TRUE(world.requests().empty());
  }

  bridge.send_only("close_window");
  EXPECT_EQ(front.wait_exit(30s), 0) << front.output();
  std::filesystem::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontTls,
                         ::testing::Values(CaCase{"with_ca", true}, CaCase{"without_ca", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrontTlsOptions, AMissingCaFileStopsTheFrontBeforeItListens) {
  auto home = fresh_home("missing");
  FrontProcess front({"--ca-file", (home / "absent.pem").string()}, home);
  // wait_exit joins the reader once the process has ended, so the output compared next is
  // complete. The front's complaint goes to standard error, which the pipe does not carry.
  EXPECT_EQ(front.wait_exit(30s), 2);
  EXPECT_EQ(front.output(), "");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace morvalen::testing
