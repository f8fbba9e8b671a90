#include <gtest/gtest.h>

#include "core/dxtrade/session/wire_log.hpp"

namespace morvalen::dxtrade {
namespace {

std::string prefix_of(const std::string& s) {
  return s.substr(0, s.find('=') + 1);
}

TEST(WirePayload, TextAndEscapes) {
  EXPECT_EQ(format_wire_payload(""), "text=");
  EXPECT_EQ(format_wire_payload("a\r\nb"), "text=a\\r\\nb");
  EXPECT_EQ(format_wire_payload("tab\there \\ \"q\""), "text=tab\\u0009here \\ \"q\"");
  // No other control character reaches the log as it is: no forged line, no terminal escape.
  EXPECT_EQ(format_wire_payload(std::string("\x1b[2J\0\x7f\x01\x1f", 8)),
            "text=\\u001b[2J\\u0000\\u007f\\u0001\\u001f");
  EXPECT_EQ(format_wire_payload("h\xc3\xa9"), "text=h\xc3\xa9");
}

TEST(WirePayload, TextLimit) {
  const std::string exact(16384, 'a');
  EXPECT_EQ(format_wire_payload(exact), "text=" + exact);

  const std::string over(16385, 'a');
  EXPECT_EQ(format_wire_payload(over), "text(truncated 16384/16385)=" + exact);

  // 16380 bytes with six line feeds escape to 16386 bytes.
  std::string feeds(16374, 'b');
  feeds += std::string(6, '\n');
  const std::string out = format_wire_payload(feeds);
  EXPECT_EQ(prefix_of(out), "text(truncated 16384/16386)=");
  EXPECT_EQ(out.size() - prefix_of(out).size(), 16384u);

  // A two-byte character on bytes 16384 and 16385 is left out whole.
  std::string straddle(16383, 'c');
  straddle += "\xc3\xa9";
  straddle += "tail";
  const std::string cut = format_wire_payload(straddle);
  EXPECT_EQ(cut, "text(truncated 16384/16389)=" + std::string(16383, 'c'));
}

TEST(WirePayload, Hex) {
  EXPECT_EQ(format_wire_payload("\xff"), "hex=ff");
  EXPECT_EQ(format_wire_payload(std::string("\x00\x01\xfe", 3)), "hex=0001fe");
  // Overlong, surrogate and out-of-range forms are not UTF-8.
  EXPECT_EQ(format_wire_payload("\xc0\xaf"), "hex=c0af");
  EXPECT_EQ(format_wire_payload("\xed\xa0\x80"), "hex=eda080");
  EXPECT_EQ(format_wire_payload("\xf4\x90\x80\x80"), "hex=f4908080");
  const std::string data(20000, '\xff');
  const std::string out = format_wire_payload(data);
  EXPECT_EQ(prefix_of(out), "hex(truncated 16384/20000)=");
  EXPECT_EQ(out.size() - prefix_of(out).size(), 32768u);
}

TEST(WirePayload, PasswordMasking) {
  struct Case {
    const char* body;
    const char* masked;
  };
  const Case cases[] = {
      {R"({"password":"p","username":"u"})", R"({"password":"<masked>","username":"u"})"},
      {R"({"password" : "a\"b\\", "x":1})", R"({"password" : "<masked>", "x":1})"},
      {R"({"password":12345})", R"({"password":"<masked>"})"},
      {R"({"user":"password"})", R"({"user":"password"})"},
      {R"({"a":{"password":"deep"}})", R"({"a":{"password":"<masked>"}})"},
      {"no json", "no json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mask_password_members(c.body), c.masked) << c.body;
}

TEST(WirePayload, CloseCodeNames) {
  struct Case {
    std::uint16_t code;
    const char* name;
  };
  const Case cases[] = {{1000, "Normal"},         {1001, "Away"},       {1002, "Protocol"},
                        {1003, "Unsupported"},    {1005, "Status"},     {1006, "Abnormal"},
                        {1007, "Invalid"},        {1008, "Policy"},     {1009, "Size"},
                        {1010, "Extension"},      {1011, "Error"},      {1012, "Restart"},
                        {1013, "Again"},          {1015, "Tls"},        {1004, "Bad(1004)"},
                        {1014, "Bad(1014)"},      {999, "Bad(999)"},    {1016, "Reserved(1016)"},
                        {2999, "Reserved(2999)"}, {3000, "Iana(3000)"}, {4001, "Library(4001)"},
                        {5000, "Bad(5000)"}};
  for (const auto& c : cases)
    EXPECT_EQ(close_code_name(c.code), c.name) << c.code;
  EXPECT_EQ(describe_close_frame({4001, "bye now"}), "code=Library(4001) reason=bye now");
}

TEST(WirePayload, HeaderList) {
  EXPECT_EQ(format_header_list({}), "");
  EXPECT_EQ(format_header_list({{"A", "1"}, {"B", ""}}), "A=1, B=");
  // The text as it is: the debug log escapes the whole line (wire_log_test).
  EXPECT_EQ(format_header_list({{"X-Note", "a\x1b[31m\nb"}}), "X-Note=a\x1b[31m\nb");
}

}  // namespace
}  // namespace morvalen::dxtrade
