#include <gtest/gtest.h>

#include "app/market_data/connect_common.hpp"

namespace morvalen::app::market_data {
namespace {

TEST(ServiceUrl, HostOfTheUrl) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"quic://depth-service.invalid:4433", "depth-service.invalid"},
      {"wss://DEPTH-SERVICE.INVALID./api/ws/l2?x=1", "depth-service.invalid"},
      {"wss://user:pw@Host.example:443/p", "host.example"},
      {"quic://[::1]:4433", "::1"},
      {"127.0.0.1:9", "127.0.0.1"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(ServiceUrl, ThePlaceholderHostIsRefusedByItsSetting) {
  auto r = check_service_url("wss://depth-service.invalid/api/ws/l2", "remote");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Set the depth service's address in the l2 setting remote: depth-service.invalid is a "
            "placeholder that reaches no server");
  EXPECT_TRUE(check_service_url("quic://depth.example.com:4433", "quic_url"));
  EXPECT_TRUE(check_service_url("quic://depth-service.invalid.example.com", "quic_url"));
}

TEST(ServiceUrl, LogLinesNeverShowTheKey) {
  EXPECT_EQ(loggable_url("wss://h.example/l2?api_key=s3cret&x=1", std::string("s3cret")),
            "wss://h.example/l2?api_key=***&x=1");
  EXPECT_EQ(loggable_url("quic://s3cret@h.example", std::string("s3cret")), "quic://***@h.example");
  EXPECT_EQ(loggable_url("quic://h.example:4433", std::nullopt), "quic://h.example:4433");
}

}  // namespace
}  // namespace morvalen::app::market_data
