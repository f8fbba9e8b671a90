/*
 * Exercises the generic record layer, which reads and writes structs from a table of field
 * descriptions. Three local structs get such a table through RecordInfo, and the same templates
 * then drive reading from a parsed value, reading straight from text, writing, debug output and
 * key lookup. The two readers are run side by side on the same input: they should accept the same
 * records, but the text reader adds a line and column to its errors and stops at the first fault
 * it meets. Later tests cover single values, writer nesting and plain JSON parsing.
 */
#include "core/records/record.hpp"

#include <gtest/gtest.h>

using namespace morvalen::core;
using namespace morvalen::json;
using nlohmann::json;

namespace {

// code is required in both input forms and size falls back to 0, so this struct covers both the
// missing-field error and the default.
struct Level {
  std::string code;
  int64_t size = 0;
};

struct Book {
  std::optional<Level> current;
  std::vector<Level> levels;
};

// Has one field per kind under test. All but any are optionals, so a null can be told from a
// value; any holds JSON as it came, null included.
struct Mixed {
  std::optional<std::string> text;
  std::optional<double> number;
  std::optional<int64_t> integer;
  std::optional<int32_t> small;
  std::optional<bool> flag;
  std::optional<std::map<std::string, std::string>> map;
  nlohmann::json any;
};

}  // namespace

namespace morvalen::core {
// A specialization has to sit in the namespace of its primary template and come before the first
// use that instantiates it. The order of the tuple matters too: it is the order of array input and
// of written keys.
template <>
struct RecordInfo<Level> {
  static constexpr std::string_view name = "Level";
  // The first name is the JSON key and the second the one shown in debug text. The two Missing
  // settings cover object input first, then array input.
  static constexpr auto fields = std::make_tuple(
      field<TextKind, &Level::code>("exchangeCode", "code", Missing::Required, Missing::Required),
      field<IntegerKind, &Level::size>("size", "size"));
};
template <>
struct RecordInfo<Book> {
  static constexpr std::string_view name = "Book";
  // current may be left out of an object but not out of an array, so {} reads as an empty Book
  // while [] fails. levels defaults in both forms, which is why [null] is enough.
  static constexpr auto fields =
      std::make_tuple(field<OptionalKind<RecordKind<Level>>, &Book::current>(
                          "current", "current", Missing::Default, Missing::Required),
                      field<ListKind<RecordKind<Level>>, &Book::levels>("levels", "levels"));
};
template <>
struct RecordInfo<Mixed> {
  static constexpr std::string_view name = "Mixed";
  static constexpr auto fields =
      std::make_tuple(field<OptText, &Mixed::text>("text", "text"),
                      field<OptNumber, &Mixed::number>("number", "number"),
                      field<OptInteger, &Mixed::integer>("integer", "integer"),
                      field<OptInteger32, &Mixed::small>("small", "small"),
                      field<OptFlag, &Mixed::flag>("flag", "flag"),
                      field<OptionalKind<MapKind<TextKind>>, &Mixed::map>("map", "map"),
                      field<AnyKind, &Mixed::any>("any", "any"));
};
}  // namespace morvalen::core

namespace {

// Reads `text` both ways: as a parsed value (nlohmann) and straight from the text.
struct Both {
  morvalen::Result<Mixed, std::string> value;
  morvalen::Result<Mixed, std::string> text;
};
// json::parse throws on malformed text, so pass only well-formed JSON here. Syntax faults go to
// read_record_text alone, in the TextMode tests.
Both read_mixed(const std::string& text) {
  return {read_record<Mixed>(json::parse(text)), read_record_text<Mixed>(text)};
}

// Gives a marker for success, so that input accepted by mistake shows up as a mismatch instead of
// asking a successful result for its error.
std::string error_of(const morvalen::Result<Mixed, std::string>& r) {
  return r ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(RecordFieldKinds, ErrorsInValueAndTextMode) {
  struct Case {
    const char* text;
    const char* value_error;
    const char* text_error;
  };
  // Columns count from 1. For a scalar the error points at its last character: in {"text":7} the 7
  // is column 9. For a wrong array or object it points just before the opening bracket: in
  // {"text":[1]} the bracket is column 9 and the error says 8. An integer above the int64 range
  // but within uint64 is still an integer, hence "invalid value"; one below the int64 minimum has
  // already become a double, hence "invalid type". Eight elements for seven fields fail
  // differently: the value reader knows the length, the text reader just meets an unexpected
  // eighth element.
  const Case cases[] = {
      {R"({"text":7})", "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"text":[1]})", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"number":"1.5"})", "invalid type: string \"1.5\", expected f64",
       "invalid type: string \"1.5\", expected f64 at line 1 column 15"},
      {R"({"integer":10.0})", "invalid type: floating point `10.0`, expected i64",
       "invalid type: floating point `10.0`, expected i64 at line 1 column 15"},
      {R"({"integer":1e2})", "invalid type: floating point `100.0`, expected i64",
       "invalid type: floating point `100.0`, expected i64 at line 1 column 14"},
      {R"({"integer":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {R"({"integer":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 31"},
      {R"({"integer":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected i64",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 31"},
      {R"({"small":2147483648})", "invalid value: integer `2147483648`, expected i32",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
      {R"({"small":-2147483649})", "invalid value: integer `-2147483649`, expected i32",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 20"},
      {R"({"small":2.0})", "invalid type: floating point `2.0`, expected i32",
       "invalid type: floating point `2.0`, expected i32 at line 1 column 12"},
      {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean",
       "invalid type: string \"true\", expected a boolean at line 1 column 14"},
      {R"({"map":{"k":1}})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"map":[]})", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map at line 1 column 7"},
      {R"("x")", "invalid type: string \"x\", expected struct Mixed",
       "invalid type: string \"x\", expected struct Mixed at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct Mixed",
       "invalid type: boolean `true`, expected struct Mixed at line 1 column 4"},
      {"null", "invalid type: null, expected struct Mixed",
       "invalid type: null, expected struct Mixed at line 1 column 4"},
      {"[null,null,null,null,null,null,null,8]",
       "invalid length 8, expected fewer elements in array",
       "trailing characters at line 1 column 37"},
  };
  for (const auto& c : cases) {
    Both r = read_mixed(c.text);
    EXPECT_EQ(error_of(r.value), c.value_error) << c.text;
    EXPECT_EQ(error_of(r.text), c.text_error) << c.text;
  }
}

TEST(RecordFieldKinds, ValuesInRange) {
  // Puts the signed limits, a surrogate pair and an unknown key with nested content into one
  // input. skip has no field in Mixed and must be passed over without disturbing the rest.
  const char* text =
      R"({"text":"a\u00e9\ud83d\ude00","number":-3,"integer":-9223372036854775808,)"
      R"("small":-2147483648,"flag":false,"map":{"k":"v"},"any":{"x":[1,null]},"skip":{"a":[{}]}})";
  Both r = read_mixed(text);
  for (const auto* res : {&r.value, &r.text}) {
    ASSERT_TRUE(res->has_value()) << res->error();
    const Mixed& m = **res;
    EXPECT_EQ(m.text, "a\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(m.number, -3.0);
    EXPECT_EQ(m.integer, INT64_MIN);
    EXPECT_EQ(m.small, INT32_MIN);
    // Comparing the optional itself with false also proves it is set, since an empty optional does
    // not equal false.
    EXPECT_EQ(m.flag, false);
    EXPECT_EQ(m.map->at("k"), "v");
    EXPECT_EQ(m.any, json::parse(R"({"x":[1,null]})"));
  }
}

TEST(RecordFieldKinds, NullGivesNoneForOptionalsAndAnyKeepsNull) {
  Both r = read_mixed(R"({"text":null,"number":null,"flag":null,"map":null,"any":null})");
  for (const auto* res : {&r.value, &r.text}) {
    ASSERT_TRUE(res->has_value());
    EXPECT_FALSE((*res)->text || (*res)->number || (*res)->flag || (*res)->map);
    EXPECT_TRUE((*res)->any.is_null());
  }
}

TEST(RecordForms, RequiredFieldsObjectAndArray) {
  struct Case {
    const char* text;
    const char* value_error;  // nullptr: reads
    const char* text_error;
  };
  const Case cases[] = {
      {"{}", nullptr, nullptr},
      {"[]", "invalid length 0, expected struct Book with 2 elements",
       "invalid length 0, expected struct Book with 2 elements at line 1 column 2"},
      {"[null]", nullptr, nullptr},
      {R"({"current":{}})", "missing field `exchangeCode`",
       "missing field `exchangeCode` at line 1 column 13"},
      {R"({"current":{"size":1}})", "missing field `exchangeCode`",
       "missing field `exchangeCode` at line 1 column 21"},
      {R"({"current":["X"]})", nullptr, nullptr},
      {R"({"current":[]})", "invalid length 0, expected struct Level with 2 elements",
       "invalid length 0, expected struct Level with 2 elements at line 1 column 13"},
      {R"({"current":["X",1,2]})", "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 19"},
      {R"({"levels":{}})", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"levels":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"levels":[{"exchangeCode":"A"},5]})", "invalid type: integer `5`, expected struct Level",
       "invalid type: integer `5`, expected struct Level at line 1 column 33"},
      {"{\n  \"levels\": [\n    {\"size\": 2}\n  ]\n}", "missing field `exchangeCode`",
       "missing field `exchangeCode` at line 3 column 15"},
  };
  for (const auto& c : cases) {
    auto v = read_record<Book>(json::parse(c.text));
    auto t = read_record_text<Book>(c.text);
    if (!c.value_error) {
      // gtest evaluates the streamed message only when the check fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(v.has_value()) << c.text << ": " << v.error();
      EXPECT_TRUE(t.has_value()) << c.text << ": " << t.error();
      continue;
    }
    ASSERT_FALSE(v.has_value()) << c.text;
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.value_error);
    EXPECT_EQ(t.error(), c.text_error);
  }
}

TEST(RecordForms, ArrayFormFillsInOrder) {
  // Both levels of nesting use array form: ["A",3] fills current, and the second element is the
  // list of levels. ["B"] leaves out size, which therefore stays 0.
  auto r = read_record_text<Book>(R"([["A",3],[["B"],["C",4]]])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->current->code, "A");
  EXPECT_EQ(r->current->size, 3);
  ASSERT_EQ(r->levels.size(), 2u);
  EXPECT_EQ(r->levels[0].size, 0);
  EXPECT_EQ(r->levels[1].code, "C");
}

TEST(RecordForms, SingleFieldExpectationSaysElement) {
  // The count decides between "element" and "elements", so one field needs a case of its own.
  EXPECT_EQ(record_detail::array_expectation("UserSettingsBody", 1),
            "struct UserSettingsBody with 1 element");
}

TEST(TextMode, DuplicatesTrailingAndSyntax) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A repeated known key is an error at the closing quote of the second key, even if the first
  // value was null, so the reader has to track keys seen and not fields set. Unknown keys and keys
  // inside a map may repeat. A lone high surrogate fails once its four hex digits are read, at
  // column 15, and 1e400 is refused because it does not fit a double. Empty input reports column
  // 0, as nothing has been read yet.
  const Case cases[] = {
      {R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column 18"},
      {R"({"text":null,"text":"b"})", "duplicate field `text` at line 1 column 19"},
      {R"({"skip":1,"skip":2})", nullptr},
      {R"({"map":{"k":"a","k":"b"}})", nullptr},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {"{}\n\n  ", nullptr},
      {R"({"text":"a",})", "trailing comma at line 1 column 13"},
      {R"({"text" "a"})", "expected `:` at line 1 column 9"},
      {R"({"text":"a" "number":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({text:1})", "key must be a string at line 1 column 2"},
      {R"({"text":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"skip":01})", "invalid number at line 1 column 10"},
      {R"({"skip":tru})", "expected ident at line 1 column 12"},
      {R"({"skip":[1 2]})", "expected `,` or `]` at line 1 column 12"},
      {"{\"text\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string "
       "at line 1 column 11"},
      {"{\"text\":\"a\xff\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"text":"\ud800"})", "unexpected end of hex escape at line 1 column 15"},
      {R"({"number":1e400})", "number out of range at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_record_text<Mixed>(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto map = read_record_text<Mixed>(R"({"map":{"k":"a","k":"b"}})");
  // For a repeated map key the last value wins.
  EXPECT_EQ(map->map->at("k"), "b");
}

TEST(TextMode, NestingIsBounded) {
  // skip is an unknown key, so this shows that the depth limit also holds for values that are read
  // only to be thrown away. The brackets are balanced, leaving depth as the sole reason to fail.
  std::string deep = R"({"skip":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  auto r = read_record_text<Mixed>(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
  std::string any = R"({"any":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_FALSE(read_record_text<Mixed>(any));
}

TEST(RecordWriting, TextValueAndDebugForms) {
  Book b;
  b.current = Level{"X\"", 2};
  b.levels.push_back(Level{"Y", -1});
  // JSON uses the key exchangeCode while the debug text below uses the member name code. The quote
  // inside the text is escaped in both.
  EXPECT_EQ(
      record_to_json_text(b),
      R"({"current":{"exchangeCode":"X\"","size":2},"levels":[{"exchangeCode":"Y","size":-1}]})");
  // nlohmann compares objects by key and ignores order, so only the exact text above pins the
  // order of keys.
  EXPECT_EQ(record_to_json_value(b), json::parse(record_to_json_text(b)));
  EXPECT_EQ(record_debug_text(b),
            "Book { current: Some(Level { code: \"X\\\"\", size: 2 }), levels: [Level { code: "
            "\"Y\", size: -1 }] }");
}

TEST(RecordMatching, ExactKeysOnly) {
  // The result is the field's place in the RecordInfo tuple, or -1 when nothing matches. "code" is
  // only a debug name and so is not found.
  EXPECT_EQ(record_field_index<Level>("exchangeCode"), 0);
  EXPECT_EQ(record_field_index<Level>("size"), 1);
  EXPECT_EQ(record_field_index<Level>("Size"), -1);
  EXPECT_EQ(record_field_index<Level>("code"), -1);
}

TEST(NumberKinds, LimitsInBothModes) {
  struct Case {
    const char* text;
    std::optional<double> number;
    std::optional<int64_t> integer;
  };
  // Number fields take integers of any size by going over to double: 18446744073709551616 is one
  // more than the uint64 maximum and still reads. Each case fills one field and expects the other
  // to stay empty.
  const Case cases[] = {
      {R"({"number":18446744073709551615})", 18446744073709551615.0, std::nullopt},
      {R"({"number":18446744073709551616})", 18446744073709551616.0, std::nullopt},
      {R"({"number":-9223372036854775809})", -9223372036854775809.0, std::nullopt},
      {R"({"number":1e308})", 1e308, std::nullopt},
      {R"({"number":5e-324})", 5e-324, std::nullopt},
      {R"({"integer":9223372036854775807})", std::nullopt, INT64_MAX},
      {R"({"integer":-9223372036854775808})", std::nullopt, INT64_MIN},
      {R"({"integer":-0})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Both r = read_mixed(c.text);
    for (const auto* res : {&r.value, &r.text}) {
      ASSERT_TRUE(res->has_value()) << c.text << ": " << res->error();
      EXPECT_EQ((*res)->number, c.number) << c.text;
      EXPECT_EQ((*res)->integer, c.integer) << c.text;
    }
  }
  // This number is beyond uint64 as well, so it arrives as a double and is reported as a floating
  // point type, printed with its rounded digits.
  auto beyond = read_mixed(R"({"integer":18446744073709551616})");
  EXPECT_EQ(error_of(beyond.value),
            "invalid type: floating point `18446744073709552000.0`, expected i64");
  EXPECT_EQ(error_of(beyond.text),
            "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column "
            "31");
}

TEST(NumberKinds, UnsignedInBothModes) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;  // none: refused with `error`
    const char* error;
  };
  // -0 counts as zero, but -1 is an integer out of range and gives "invalid value". Fractions,
  // strings and null are the wrong type altogether.
  const Case cases[] = {
      {"0", 0u, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"-0", 0u, ""},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
      {"\"7\"", std::nullopt, "invalid type: string \"7\", expected u64"},
      {"null", std::nullopt, "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    auto from_value = read_json_value<UnsignedKind>(nlohmann::json::parse(c.text));
    auto from_text = read_json_text<UnsignedKind>(c.text);
    for (const auto* r : {&from_value, &from_text}) {
      if (c.value) {
        ASSERT_TRUE(*r) << c.text << ": " << r->error();
        EXPECT_EQ(**r, *c.value) << c.text;
      } else {
        ASSERT_FALSE(*r) << c.text;
        // Only the start is compared, because the text reader appends its position to the same
        // message.
        EXPECT_EQ(r->error().substr(0, std::string(c.error).size()), c.error) << c.text;
      }
    }
  }
  // A non-negative value built as a signed integer is still in range.
  auto built = read_json_value<UnsignedKind>(nlohmann::json(std::int64_t{42}));
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, 42u);
  EXPECT_EQ(value_to_json_text<UnsignedKind>(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(value_to_json_text<ListKind<TextKind>>({"a", "b\"c"}), R"(["a","b\"c"])");
}

TEST(RecordWriting, NestedInEnclosingWriter) {
  std::string out;
  // The writer appends to out and places the commas itself, so key, value and end calls must come
  // in JSON order. write_record can then add a whole object wherever a value is due.
  JsonWriter w(out);
  w.begin_object();
  w.key("first");
  write_record(w, Level{"A", 1});
  w.key("rest");
  w.begin_array();
  write_record(w, Level{"B", 2});
  // raw passes finished JSON through unchanged but still counts as an element, so it gets the
  // comma before it.
  w.raw("[1,2]");
  w.end_array();
  w.end_object();
  EXPECT_EQ(
      out,
      R"({"first":{"exchangeCode":"A","size":1},"rest":[{"exchangeCode":"B","size":2},[1,2]]})");
}

TEST(ParseJsonText, ValuesAndFaults) {
  auto v = parse_json_text(R"( {"b":[1,-2,2.5,true,null],"a":"x","a":"y"} )");
  ASSERT_TRUE(v) << v.error();
  // The output has a before b because nlohmann keeps object keys sorted, and the second "a" has
  // replaced the first.
  EXPECT_EQ(json_text(*v), R"({"a":"y","b":[1,-2,2.5,true,null]})");
  EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
  // is_number_integer is true for signed and unsigned integers alike; here it shows that -2 did
  // not become a double.
  EXPECT_TRUE((*v)["b"][1].is_number_integer());
  auto bad = parse_json_text("[1,]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "trailing comma at line 1 column 4");
  // 200 balanced levels are already too deep, and a second value after the first, as in "1 2", is
  // refused too.
  EXPECT_FALSE(parse_json_text(std::string(200, '[') + std::string(200, ']')));
  EXPECT_FALSE(parse_json_text("1 2"));
}
