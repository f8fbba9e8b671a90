#include <gtest/gtest.h>

#include "app/dispatch/args.hpp"
#include "platform/json/text_parser.hpp"

namespace morvalen::app::dispatch {
namespace {

shell::CommandPayload payload(const char* text) {
  return *json::parse_json_text(text);
}

std::string invalid(const char* key, const char* command, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

TEST(Args, UnsignedIntegers) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> value;
    std::string error;
  } cases[] = {
      {R"({"depth":12})", 12, ""},
      {R"({"depth":18446744073709551615})", 18446744073709551615ull, ""},
      {R"({"depth":12.5})", std::nullopt,
       invalid("depth", "set_l2_depth", "invalid type: floating point `12.5`, expected u64")},
      {R"({"depth":12.0})", std::nullopt,
       invalid("depth", "set_l2_depth", "invalid type: floating point `12.0`, expected u64")},
      {R"({"depth":-1})", std::nullopt,
       invalid("depth", "set_l2_depth", "invalid value: integer `-1`, expected u64")},
      {R"({"depth":"12"})", std::nullopt,
       invalid("depth", "set_l2_depth", "invalid type: string \"12\", expected u64")},
      {R"({"depth":null})", std::nullopt,
       invalid("depth", "set_l2_depth", "invalid type: null, expected u64")},
      {R"({})", std::nullopt,
       invalid("depth", "set_l2_depth", "command set_l2_depth missing required key depth")},
  };
  for (const auto& c : cases) {
    auto p = payload(c.json);
    Args args("set_l2_depth", p);
    auto r = args.unsigned_integer("depth");
    if (c.value) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, *c.value) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

TEST(Args, SignedIntegers) {
  auto p = payload(R"({"a":-5,"b":100.4,"c":9223372036854775808,"d":9223372036854775807})");
  Args args("request_short_locate", p);
  EXPECT_EQ(*args.signed_integer("a"), -5);
  EXPECT_EQ(
      args.signed_integer("b").error(),
      invalid("b", "request_short_locate", "invalid type: floating point `100.4`, expected i64"));
  EXPECT_EQ(args.signed_integer("c").error(),
            invalid("c", "request_short_locate",
                    "invalid value: integer `9223372036854775808`, expected i64"));
  EXPECT_EQ(*args.signed_integer("d"), 9223372036854775807ll);
}

TEST(Args, NumbersOptionalNumbersTextsBooleansLists) {
  auto p =
      payload(R"({"q":5,"f":1.25,"n":null,"s":"AAPL","b":true,"l":["A","B"],"bad":[1],"t":false})");
  Args args("place_order", p);
  EXPECT_EQ(*args.number("q"), 5.0);
  EXPECT_EQ(*args.number("f"), 1.25);
  EXPECT_EQ(args.number("s").error(),
            invalid("s", "place_order", "invalid type: string \"AAPL\", expected f64"));
  EXPECT_EQ(*args.optional_number("n"), std::nullopt);
  EXPECT_EQ(*args.optional_number("absent"), std::nullopt);
  EXPECT_EQ(*args.optional_number("f"), 1.25);
  EXPECT_EQ(args.optional_number("s").error(),
            invalid("s", "place_order", "invalid type: string \"AAPL\", expected f64"));
  EXPECT_EQ(*args.text("s"), "AAPL");
  EXPECT_EQ(args.text("n").error(),
            invalid("n", "place_order", "invalid type: null, expected a string"));
  EXPECT_EQ(args.text("q").error(),
            invalid("q", "place_order", "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(*args.boolean("b"), true);
  EXPECT_EQ(*args.boolean("t"), false);
  EXPECT_EQ(args.boolean("s").error(),
            invalid("s", "place_order", "invalid type: string \"AAPL\", expected a boolean"));
  EXPECT_EQ(*args.text_list("l"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(args.text_list("bad").error(),
            invalid("bad", "place_order", "invalid type: integer `1`, expected a string"));
  EXPECT_EQ(args.text_list("s").error(),
            invalid("s", "place_order", "invalid type: string \"AAPL\", expected a sequence"));
}

TEST(Args, BytesPayloadAndNonObject) {
  shell::CommandPayload bytes = shell::BytesPayload{{1, 2, 3}};
  Args a("diag_log", bytes);
  EXPECT_EQ(a.text("msg").error(),
            "command diag_log expected a value for key msg but the IPC call used a bytes payload");
  auto arr = payload("[1,2]");
  Args b("diag_log", arr);
  EXPECT_EQ(b.text("msg").error(),
            invalid("msg", "diag_log", "command diag_log missing required key msg"));
}

TEST(Args, RecordsReadByTheirOwnReader) {
  auto read_size = [](const nlohmann::json& v) -> Result<int, std::string> {
    if (!v.is_object() || !v.contains("size"))
      return err("missing field `size`");
    return v["size"].get<int>();
  };
  auto p = payload(R"({"good":{"size":3},"bad":{}})");
  Args args("save_settings", p);
  EXPECT_EQ(*args.record("good", read_size), 3);
  EXPECT_EQ(args.record("bad", read_size).error(),
            invalid("bad", "save_settings", "missing field `size`"));
  EXPECT_EQ(args.record("none", read_size).error(),
            invalid("none", "save_settings", "command save_settings missing required key none"));
}

}  // namespace
}  // namespace morvalen::app::dispatch
