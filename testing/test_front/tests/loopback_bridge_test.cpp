// The loopback front's bridge over a real WebSocket: a malformed message is answered with its
// reason (or, without a call id, only logged), and the page's later calls are served; every
// page hears every event whole, and the front keeps none of them once sent.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/json/text_parser.hpp"
#include "testing/fake_depth/log_capture.hpp"
#include "testing/test_front/loopback_front.hpp"
#include "testing/test_front/request_checks.hpp"

namespace morvalen::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const shell::EmbeddedPage kNoFiles{};

class LoopbackBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fronts log through the program's default logger, "morvalen2".
    saved_default_ = spdlog::default_logger();
    spdlog::set_default_logger(spdlog::get("morvalen2"));
    LoopbackFront::Options o;
    o.page = &kNoFiles;
    o.main_window.label = "main";
    o.on_command = [](shell::CommandCall call) {
      if (call.name == "ping")
        call.responder.resolve("\"pong\"");
      else
        call.responder.reject("Command " + call.name + " not found");
    };
    front_ = std::make_unique<LoopbackFront>(std::move(o));
    ASSERT_TRUE(front_->listen());
    loop_ = std::thread([this] { front_->run(); });
    open_page(ws_);
  }
  // Opens the main window's bridge on `ws` as a page would.
  void open_page(websocket::stream<beast::tcp_stream>& ws) {
    const std::string url = front_->page_url();  // http://127.0.0.1:<port>/index.html?token=
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    const std::string token = url.substr(url.find("token=") + 6);
    tcp::resolver resolver(io_);
    beast::get_lowest_layer(ws).connect(
        resolver.resolve("127.0.0.1", host.substr(host.find(':') + 1)));
    ws.set_option(websocket::stream_base::decorator([host](websocket::request_type& req) {
      req.set(beast::http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/bridge?label=main&token=" + token);
    beast::get_lowest_layer(ws).expires_never();
  }
  void TearDown() override {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
    front_->windows()->request_exit(0);
    if (loop_.joinable())
      loop_.join();
    spdlog::set_default_logger(saved_default_);
  }

  // Sends one text and reads the next answer, which must come within 10 s.
  nlohmann::json call(const std::string& text) {
    ws_.write(asio::buffer(text));
    auto parsed = json::parse_json_text(next_text(ws_, text));
    return parsed ? *parsed : nlohmann::json();
  }
  // The next text the front sends on `ws`, which must come within 10 s.
  std::string next_text(websocket::stream<beast::tcp_stream>& ws, const std::string& after) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // The stream's time limit holds for asynchronous reads only.
    beast::get_lowest_layer(ws).expires_after(10s);
    ws.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
    io_.restart();
    io_.run();
    beast::get_lowest_layer(ws).expires_never();
    if (ec) {
      ADD_FAILURE() << "nothing after " << after << ": " << ec.message();
      return {};
    }
    return beast::buffers_to_string(buffer.data());
  }

  LogCapture logs_{{"morvalen2"}};
  std::shared_ptr<spdlog::logger> saved_default_;
  std::unique_ptr<LoopbackFront> front_;
  std::thread loop_;
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
};

TEST_F(LoopbackBridge, MalformedMessagesAreRefusedAndTheBridgeGoesOn) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"id":1,"cmd":5})", "the call names no command"},
      {R"({"id":2,"window":["setTitle"]})", "the call names no command"},
      {R"({"id":3})", "the call names no command"},
      {R"({"id":4,"window":"setSize","args":{"width":1e300,"height":1e300}})",
       "setSize needs width and height"},
      {R"({"id":5,"window":"setPosition","args":{"x":-1e300,"y":0}})", "setPosition needs x and y"},
      {R"({"id":6,"window":"setTitle","args":"main"})", "setTitle needs a text title"},
  };
  for (const auto& [text, why] : refused) {
    const auto answer = call(text);
    ASSERT_TRUE(answer.is_object()) << text;
    EXPECT_EQ(answer.value("ok", true), false) << text;
    EXPECT_EQ(answer.value("error", ""), why) << text;
  }
  // Without a call id there is nobody to answer: logged, and the next call is served.
  ws_.write(asio::buffer(std::string(R"({"cmd":"ping"})")));
  ws_.write(asio::buffer(std::string(R"({"id":-1,"cmd":"ping"})")));
  ws_.write(asio::buffer(std::string("[1,2,3]")));
  const auto pong = call(R"({"id":7,"cmd":"ping","args":{"extra":[1]}})");
  EXPECT_EQ(pong, nlohmann::json::parse(R"({"id":7,"ok":true,"value":"pong"})"));
  EXPECT_TRUE(
      logs_.wait_for("[bridge] refused a message from window main: it carries no call id", 3));
  EXPECT_EQ(logs_.count("[bridge] refused a message from window main: the call names no command"),
            3u);
}

TEST_F(LoopbackBridge, EveryPageHearsEveryEventWholeAndTheFrontKeepsNone) {
  websocket::stream<beast::tcp_stream> second{io_};
  open_page(second);
  // A call answered on the second page: both pages are admitted before the events go out.
  second.write(asio::buffer(std::string(R"({"id":1,"cmd":"ping"})")));
  ASSERT_EQ(next_text(second, "ping"), R"({"id":1,"ok":true,"value":"pong"})");
  const std::string big = "\"" + std::string(3u << 20, 'x') + "\"";  // a busy day's state
  const std::pair<std::string, std::string> events[] = {
      {"state-update", R"({"state":null})"},
      {"state-update", big},
      {"depth-update", "[1,2]"},
      {"trade-update", "{}"},
  };
  for (const auto& [event, payload] : events)
    ASSERT_TRUE(front_->windows()->emit_to("main", event, payload));
  for (auto* page : {&ws_, &second}) {
    for (const auto& [event, payload] : events) {
      const std::string text = next_text(*page, event);
      const std::string expected = R"({"event":")" + event + R"(","payload":)" + payload + "}";
      EXPECT_TRUE(text == expected) << event << ": " << text.substr(0, 80);
    }
  }
  EXPECT_TRUE(front_->windows()->emissions().empty());
  beast::error_code ignored;
  second.close(websocket::close_code::normal, ignored);
}

// Cut into many small frames, a whole state costs the page's browser several times as long to
// take in; the page must get each event as one frame.
TEST_F(LoopbackBridge, ABigEventGoesOutAsOneFrame) {
  websocket::stream<beast::tcp_stream> page{io_};
  open_page(page);
  page.write(asio::buffer(std::string(R"({"id":1,"cmd":"ping"})")));
  ASSERT_EQ(next_text(page, "ping"), R"({"id":1,"ok":true,"value":"pong"})");
  const std::string payload = "\"" + std::string(3u << 20, 'x') + "\"";
  ASSERT_TRUE(front_->windows()->emit_to("main", "state-update", payload));
  const std::string expected = R"({"event":"state-update","payload":)" + payload + "}";
  // Read past the WebSocket layer: the frame's own header, then its payload.
  auto& socket = beast::get_lowest_layer(page).socket();
  std::array<std::uint8_t, 10> head{};
  asio::read(socket, asio::buffer(head));
  EXPECT_EQ(head[0], 0x81) << "one final text frame";
  ASSERT_EQ(head[1], 127) << "a 64-bit length";
  std::uint64_t length = 0;
  for (int i = 2; i < 10; ++i)
    length = (length << 8) | head[i];
  ASSERT_EQ(length, expected.size());
  std::string body(length, '\0');
  asio::read(socket, asio::buffer(body));
  EXPECT_TRUE(body == expected);
  beast::get_lowest_layer(page).close();
}

}  // namespace
}  // namespace morvalen::testing
