/*
 * Checks decode_l2_envelope against named binary messages loaded once from a text file. Three
 * tables divide the fixture names by outcome: accepted() holds the exact envelope, non_finite()
 * holds envelopes with one NaN or infinite figure, and refused() holds the exact error text. The
 * first test ties the tables to the file, so a new fixture needs its name in exactly one table.
 * The later tests walk the tables, or cut, corrupt and overwrite chosen fixtures to probe
 * truncated input, damaged input and ownership of the decoded texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brellix/format/decode.hpp"

namespace brellix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each line of the file is a name, white space, then the message in hex. The map is built on first
// use and lives until the program ends, so references into it stay valid between tests.
const std::map<std::string, Bytes>& fixtures() {
  static const std::map<std::string, Bytes> all = [] {
    std::map<std::string, Bytes> out;
    std::ifstream in(BRELLIX_L2_FIXTURES);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a lambda that returns the map. An unopened file therefore yields an empty map,
    // which the first test refuses.
    EXPECT_TRUE(in) << "cannot open " << BRELLIX_L2_FIXTURES;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name, hex;
      // A line with a name alone leaves hex empty and so gives a message of no bytes.
      fields >> name >> hex;
      Bytes bytes;
      // Two digits make one byte: "82a3" gives 0x82 at k = 0 and 0xa3 at k = 2. Writing the bound
      // as k + 1 < size avoids the unsigned wrap of size - 1 on an empty string, and leaves an odd
      // last digit unread.
      for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
      }
      out.emplace(name, std::move(bytes));
    }
    return out;
  }();
  return all;
}

// An unknown name records a failure but does not stop the caller, which goes on with an empty
// message. The static none gives the returned reference something that outlives the call.
const Bytes& fixture(const std::string& name) {
  static const Bytes none;
  auto it = fixtures().find(name);
  if (it == fixtures().end()) {
    ADD_FAILURE() << "no fixture " << name;
    return none;
  }
  return it->second;
}

L2Depth base_depth() {
  return {"AAPL", 3, 1, "bid", 189.25, 300, "NSDQ"};
}

// Lets change edit a copy of base_depth(), so an expectation names just what differs. The
// parameter is a plain function pointer, which a lambda converts to only when it captures nothing.
L2Envelope depth_with(void (*change)(L2Depth&), std::uint64_t seq = 1) {
  L2Depth d = base_depth();
  change(d);
  return {seq, d};
}

L2Envelope depth_env(L2Depth d, std::uint64_t seq = 1) {
  return {seq, std::move(d)};
}

L2Envelope with_seq(std::uint64_t seq) {
  return depth_env(base_depth(), seq);
}
L2Envelope with_size(std::int64_t size) {
  L2Depth d = base_depth();
  d.size = size;
  return depth_env(d);
}
L2Envelope with_position(std::int32_t position) {
  L2Depth d = base_depth();
  d.position = position;
  return depth_env(d);
}
L2Envelope with_price(double price) {
  L2Depth d = base_depth();
  d.price = price;
  return depth_env(d);
}
L2Envelope with_symbol(std::string symbol) {
  L2Depth d = base_depth();
  d.symbol = std::move(symbol);
  return depth_env(d);
}

const SnapshotEntry kB1{0, "bid", 10.0, 300, "A"};
const SnapshotEntry kB2{1, "bid", 9.99, 500, "B"};
const SnapshotEntry kA1{0, "ask", 10.01, 200, "C"};

L2Envelope snapshot(std::vector<SnapshotEntry> bids, std::vector<SnapshotEntry> asks) {
  return {9, L2Snapshot{"AAPL", std::move(bids), std::move(asks)}};
}

L2Envelope luld(std::optional<std::string> indicator) {
  return {11, L2Luld{"AAPL", 200.5, 180.25, std::move(indicator)}};
}

const std::map<std::string, L2Envelope>& accepted() {
  static const std::map<std::string, L2Envelope> table = [] {
    std::map<std::string, L2Envelope> t;
    // These fixtures share one expected record: going by their names, key order, map and text
    // encodings, skipped keys and trailing bytes must not alter the result.
    for (const char* name :
         {"depth_full", "depth_type_first", "depth_type_middle", "depth_type_last",
          "depth_keys_and_texts_bin", "depth_map16", "depth_map32", "depth_symbol_str8",
          "depth_symbol_str16", "depth_symbol_str32", "depth_symbol_bin8", "depth_symbol_bin16",
          "depth_symbol_bin32", "unknown_keys_skipped", "other_kinds_fields_skipped",
          "unknown_nested_1023", "unknown_nested_1023_ext", "trailing_bytes"}) {
      t[name] = depth_env(base_depth());
    }
    t["depth_no_exchange"] = depth_with([](L2Depth& d) { d.exchange.clear(); });
    // An exchange left out and one sent as empty text give the same record, so a reader of it
    // cannot tell them apart.
    t["depth_empty_exchange"] = t["depth_no_exchange"];
    t["depth_price_int"] = with_price(101.0);
    t["depth_price_negative_int"] = with_price(-7.0);
    t["depth_price_float32"] = with_price(1.5);
    // An integer price becomes a double. 18446744073709551615 has no exact double, so this literal
    // rounds to 18446744073709551616; the int64 minimum on the next line is a power of two and
    // exact.
    t["depth_price_uint64_max"] = with_price(18446744073709551615.0);
    t["depth_price_int64_min"] = with_price(-9223372036854775808.0);
    // Operation codes are kept as sent, so users of the record must cope with values they do not
    // know.
    t["depth_operation_7"] = depth_with([](L2Depth& d) { d.operation = 7; });
    t["depth_operation_minus_1"] = depth_with([](L2Depth& d) { d.operation = -1; });
    t["depth_position_i32_min"] = with_position(std::numeric_limits<std::int32_t>::min());
    t["depth_position_i32_max"] = with_position(std::numeric_limits<std::int32_t>::max());
    t["depth_size_i64_min"] = with_size(std::numeric_limits<std::int64_t>::min());
    t["depth_size_i64_max"] = with_size(std::numeric_limits<std::int64_t>::max());
    // The text mixes UTF-8 lengths: Ü takes two bytes, € three and 𝄞 four.
    t["depth_symbol_utf8"] = with_symbol("Ünïcödé €𝄞");
    t["depth_symbol_str8_long"] = with_symbol(std::string(40, 'X'));
    t["depth_symbol_str16_long"] = with_symbol(std::string(300, 'Y'));
    // Each suffix names an integer encoding of the value 5, tried in three fields, which makes 27
    // entries. The encoding must not matter: even the unsigned seq takes a signed form while the
    // value is not negative.
    for (const char* form : {"fixint", "u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64"}) {
      t[std::string("seq_") + form] = with_seq(5);
      t[std::string("size_") + form] = with_size(5);
      t[std::string("position_") + form] = with_position(5);
    }
    // Only size and position are tried with -5, because seq is unsigned and refused() expects an
    // error for a negative one.
    for (const char* form : {"negfixint", "i8", "i16", "i32", "i64"}) {
      t[std::string("size_neg_") + form] = with_size(-5);
      t[std::string("position_neg_") + form] = with_position(-5);
    }
    t["seq_u64_max"] = with_seq(std::numeric_limits<std::uint64_t>::max());
    t["trade_full"] = {7, L2Trade{"AAPL", "09:30:00.123", 189.5, 100, "ARCA"}};
    t["trade_no_exchange"] = {7, L2Trade{"AAPL", "09:30:00.123", 189.5, 100, ""}};
    t["rt_volume"] = {8, L2RtVolume{"AAPL", 1234567.0, 189.123}};
    t["contract_info"] = {10, L2ContractInfo{"AAPL", "Apple Inc.", "Technology", "Computers"}};
    t["snapshot_maps"] = snapshot({kB1, kB2}, {kA1});
    // The second bid has no exchange: an entry sent as an array may have four or five elements,
    // and a missing fifth becomes empty text.
    t["snapshot_arrays"] = snapshot({kB1, {1, "bid", 9.99, 500, ""}}, {kA1});
    SnapshotEntry ask_as_bid = kA1;
    // The entry stays in the asks list while its side reads bid, because the decoder reports the
    // side as sent and does not adjust it to the list.
    ask_as_bid.side = "bid";
    t["snapshot_ask_list_bid_side"] = snapshot({}, {ask_as_bid});
    t["snapshot_empty"] = snapshot({}, {});
    t["snapshot_array16_array32"] = snapshot({kB1, kB2}, {kA1});
    t["snapshot_nested_1023_inside_entry"] = snapshot({kB1}, {});
    t["depth_status"] = {12, L2DepthStatus{"AAPL", "Depth feed delayed"}};
    t["luld_indicator"] = luld("A");
    t["luld_no_indicator"] = luld(std::nullopt);
    t["luld_nil_indicator"] = luld(std::nullopt);
    return t;
  }();
  return table;
}

// Messages with a NaN or infinite figure: kept as sent, the rest of the message with them.
struct NonFinite {
  L2Envelope expected;
  // Picks out the one figure that needs its own comparison. It returns a reference so that the
  // test can read the figure and then overwrite it.
  double& (*figure)(L2Envelope&);
};

// std::get throws when the envelope holds another kind, so a message decoded as the wrong kind
// fails the test instead of being misread.
template <class Kind>
Kind& kind_of(L2Envelope& e) {
  return std::get<Kind>(e.message);
}

const std::map<std::string, NonFinite>& non_finite() {
  static const std::map<std::string, NonFinite> table = [] {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The spelled-out double& return type is needed: a deduced one would be plain double, and the
    // lambda would no longer convert to the pointer type of NonFinite::figure.
    auto depth_price = [](L2Envelope& e) -> double& { return kind_of<L2Depth>(e).price; };
    std::map<std::string, NonFinite> t;
    t["depth_price_nan_float32"] = {with_price(nan), depth_price};
    t["depth_price_inf_float64"] = {with_price(inf), depth_price};
    t["depth_price_minus_inf_float32"] = {with_price(-inf), depth_price};
    t["trade_price_nan"] = {{7, L2Trade{"AAPL", "09:30:00.123", nan, 100, "ARCA"}},
                            [](L2Envelope& e) -> double& { return kind_of<L2Trade>(e).price; }};
    t["rt_volume_vwap_inf"] = {{8, L2RtVolume{"AAPL", 1.0, inf}}, [](L2Envelope& e) -> double& {
                                 return kind_of<L2RtVolume>(e).vwap;
                               }};
    t["luld_limit_down_nan"] = {
        {11, L2Luld{"AAPL", 200.5, nan, std::nullopt}},
        [](L2Envelope& e) -> double& { return kind_of<L2Luld>(e).limit_down; }};
    SnapshotEntry b1 = kB1;
    b1.price = nan;
    t["snapshot_entry_price_nan"] = {snapshot({b1}, {}), [](L2Envelope& e) -> double& {
                                       return kind_of<L2Snapshot>(e).bids.at(0).price;
                                     }};
    t["snapshot_entry_array_price_inf"] = {
        snapshot({}, {{0, "ask", inf, 1, ""}}),
        [](L2Envelope& e) -> double& { return kind_of<L2Snapshot>(e).asks.at(0).price; }};
    return t;
  }();
  return table;
}

// Each refusal with its exact display text.
const std::map<std::string, std::string>& refused() {
  // Texts are compared whole, so rewording a decoder message means editing it here. The table also
  // fixes which error wins: with seq and type both absent, seq is named. A repeated key is a
  // duplicate field when the message kind reads it, otherwise a duplicate key. Integer limits are
  // tested one step past the type: size refuses 9223372036854775808, which is 2^63, and position
  // refuses 2147483648, which is 2^31. Nesting is refused at 1024 levels, while accepted() holds
  // the 1023 cases.
  static const std::map<std::string, std::string> table{
      {"empty", "unexpected end of input at offset 0"},
      {"first_array", "message is not a map: found array"},
      {"first_int", "message is not a map: found integer"},
      {"first_nil", "message is not a map: found nil"},
      {"first_reserved", "reserved byte 0xc1 at offset 0"},
      {"reserved_in_unknown", "reserved byte 0xc1 at offset 102"},
      {"reserved_in_nested_unknown", "reserved byte 0xc1 at offset 104"},
      {"missing_seq", "missing field `seq`"},
      {"missing_seq_and_type", "missing field `seq`"},
      {"missing_type", "missing field `type`"},
      {"seq_minus_1", "field `seq` out of range: -1"},
      {"seq_i8_minus_1", "field `seq` out of range: -1"},
      {"seq_str", "invalid type for field `seq`: expected unsigned integer, found str"},
      {"seq_float", "invalid type for field `seq`: expected unsigned integer, found float 64"},
      {"seq_nil", "invalid type for field `seq`: expected unsigned integer, found nil"},
      {"duplicate_seq", "duplicate field `seq`"},
      {"duplicate_type", "duplicate field `type`"},
      {"duplicate_price", "duplicate field `price`"},
      {"duplicate_exchange", "duplicate field `exchange`"},
      {"unknown_key_repeated", "duplicate key \"note\""},
      {"other_kind_key_repeated", "duplicate key \"time\""},
      {"type_capital", "unknown message type \"Depth\""},
      {"type_unknown", "unknown message type \"quote\""},
      {"type_int", "invalid type for field `type`: expected text, found integer"},
      {"type_nil", "invalid type for field `type`: expected text, found nil"},
      {"type_bad_utf8", "invalid UTF-8 in field `type`"},
      {"exchange_nil", "invalid type for field `exchange`: expected text, found nil"},
      {"size_float", "invalid type for field `size`: expected integer, found float 64"},
      {"size_u64_over", "field `size` out of range: 9223372036854775808"},
      {"position_over", "field `position` out of range: 2147483648"},
      {"position_under", "field `position` out of range: -2147483649"},
      {"operation_float", "invalid type for field `operation`: expected integer, found float 64"},
      {"price_str", "invalid type for field `price`: expected number, found str"},
      {"price_nil", "invalid type for field `price`: expected number, found nil"},
      {"price_bool", "invalid type for field `price`: expected number, found bool"},
      {"price_map", "invalid type for field `price`: expected number, found map"},
      {"symbol_int", "invalid type for field `symbol`: expected text, found integer"},
      {"symbol_bad_utf8", "invalid UTF-8 in field `symbol`"},
      {"symbol_overlong_utf8", "invalid UTF-8 in field `symbol`"},
      {"symbol_surrogate_utf8", "invalid UTF-8 in field `symbol`"},
      {"symbol_truncated_utf8", "invalid UTF-8 in field `symbol`"},
      {"symbol_bin_bad_utf8", "invalid UTF-8 in field `symbol`"},
      {"key_array", "map key must be text, found array at offset 96"},
      {"key_map", "map key must be text, found map at offset 96"},
      {"key_ext", "map key must be text, found ext at offset 96"},
      {"key_int", "map key must be text, found integer at offset 96"},
      {"key_nil", "map key must be text, found nil at offset 96"},
      {"key_bad_utf8", "invalid UTF-8 in map key at offset 96"},
      {"missing_price", "missing field `price`"},
      {"missing_position_and_price", "missing field `position`"},
      {"trade_missing_time", "missing field `time`"},
      {"rt_volume_vwap_str", "invalid type for field `vwap`: expected number, found str"},
      {"contract_info_missing_category", "missing field `category`"},
      {"snapshot_missing_asks", "missing field `asks`"},
      {"snapshot_bids_map", "invalid type for field `bids`: expected array, found map"},
      {"snapshot_entry_3", "bids entry 0: snapshot entry array has 3 elements, expected 4 or 5"},
      {"snapshot_entry_6", "asks entry 0: snapshot entry array has 6 elements, expected 4 or 5"},
      {"snapshot_entry_int",
       "bids entry 1: invalid type for snapshot entry: expected map or array, found integer"},
      {"snapshot_entry_missing_size", "bids entry 1: missing field `size`"},
      {"snapshot_entry_duplicate_key", "asks entry 0: duplicate field `price`"},
      {"snapshot_entry_unknown_key_repeated", "asks entry 0: duplicate key \"note\""},
      {"snapshot_entry_array_price_str",
       "bids entry 0: invalid type for field `price`: expected number, found str"},
      {"snapshot_entry_exchange_nil",
       "bids entry 0: invalid type for field `exchange`: expected text, found nil"},
      {"luld_indicator_int", "invalid type for field `indicator`: expected text, found integer"},
      {"str32_length_beyond_input", "unexpected end of input at offset 29"},
      {"bin32_length_beyond_input", "unexpected end of input at offset 16"},
      {"ext32_length_beyond_input", "unexpected end of input at offset 16"},
      {"map32_count_beyond_input", "unexpected end of input at offset 5"},
      {"array32_count_beyond_input", "unexpected end of input at offset 42"},
      {"unknown_nested_1024", "containers nested deeper than 1023 levels at offset 1123"},
      {"unknown_nested_1024_map", "containers nested deeper than 1023 levels at offset 1123"},
      {"unknown_nested_1024_ext", "containers nested deeper than 1023 levels at offset 1123"},
      {"snapshot_nested_1024_inside_entry",
       "containers nested deeper than 1023 levels at offset 1118"},
  };
  return table;
}

TEST(DecodeL2Envelope, EveryFixtureHasAnExpectation) {
  ASSERT_FALSE(fixtures().empty());
  for (const auto& [name, bytes] : fixtures()) {
    // The sum is 1 only when exactly one table knows the name: 0 means a fixture without an
    // expectation, and more than 1 means competing ones.
    EXPECT_EQ(accepted().count(name) + non_finite().count(name) + refused().count(name), 1u)
        << name;
  }
  // With one table entry per fixture established, equal totals rule out the reverse mistake: a
  // table name with no message in the file would make the left side larger.
  EXPECT_EQ(accepted().size() + non_finite().size() + refused().size(), fixtures().size());
}

// Not decode failures: a VWAP that is infinite no longer costs the valid volume beside it.
TEST(DecodeL2Envelope, NonFiniteFiguresAreKeptAsSent) {
  for (const auto& [name, want] : non_finite()) {
    SCOPED_TRACE(name);
    auto result = decode_l2_envelope(fixture(name));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    L2Envelope got = *result;
    L2Envelope expected = want.expected;
    double& g = want.figure(got);
    double& e = want.figure(expected);
    // NaN is unequal to itself, so == alone would fail on a correct result. Infinities compare
    // equal only with the same sign, so a lost minus is caught too.
    EXPECT_TRUE(std::isnan(e) ? std::isnan(g) : g == e) << g;
    // With both figures set to the same number, operator== can check the rest of the message; two
    // envelopes still holding NaN would compare unequal.
    g = e = 0;
    EXPECT_EQ(got, expected);
  }
}

TEST(DecodeL2Envelope, AcceptedForms) {
  for (const auto& [name, expected] : accepted()) {
    const Bytes& bytes = fixture(name);
    auto result = decode_l2_envelope(bytes);
    // ASSERT, because the next line reads *result, which needs a value. One refused fixture
    // therefore ends the loop, and later names go unchecked in that run.
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error().text;
    EXPECT_EQ(*result, expected) << name;
  }
}

TEST(DecodeL2Envelope, Refusals) {
  for (const auto& [name, text] : refused()) {
    const Bytes& bytes = fixture(name);
    auto result = decode_l2_envelope(bytes);
    ASSERT_FALSE(result.has_value()) << name << " decoded as " << l2_kind_name(result->message);
    // An error inside a snapshot entry starts with its list and an index counted from zero, so
    // "bids entry 1" is the second bid.
    EXPECT_EQ(result.error().text, text) << name;
  }
}

// Cutting a message anywhere, in a marker, a length, a number or a body, is truncated input.
TEST(DecodeL2Envelope, EveryStrictPrefixIsTruncated) {
  // A fixture belongs in this list only if its last byte is part of the message: a cut that
  // removed just surplus bytes would leave a message that still decodes.
  for (const char* name :
       {"depth_full", "depth_map32", "trade_full", "snapshot_maps", "snapshot_arrays",
        "luld_indicator", "depth_keys_and_texts_bin", "unknown_keys_skipped"}) {
    const Bytes& bytes = fixture(name);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto result = decode_l2_envelope(bytes.data(), n);
      ASSERT_FALSE(result.has_value()) << name << " cut at " << n;
      // rfind with start position 0 can match only at the front, so this tests how the text
      // begins; the offset that follows depends on the cut and is not checked.
      EXPECT_EQ(result.error().text.rfind("unexpected end of input at offset ", 0), 0u)
          << name << " cut at " << n << ": " << result.error().text;
    }
  }
}

// Corrupting any one byte gives a decoded message or an error with a text, never a crash or a
// read outside the input (the sanitizer build checks the latter).
TEST(DecodeL2Envelope, CorruptedBytesAreHandled) {
  const std::uint8_t replacements[] = {0x00, 0x7f, 0x80, 0xc0, 0xc1, 0xc6,
                                       0xc9, 0xcf, 0xdb, 0xdd, 0xdf, 0xff};
  for (const char* name : {"depth_full", "snapshot_maps", "snapshot_arrays", "luld_indicator",
                           "unknown_keys_skipped", "depth_map32"}) {
    const Bytes& original = fixture(name);
    for (std::size_t at = 0; at < original.size(); ++at) {
      for (std::uint8_t b : replacements) {
        // A fresh copy for each replacement keeps the damage to one byte. When b equals the byte
        // already there the message is intact, so success has to be allowed.
        Bytes bytes = original;
        bytes[at] = b;
        auto result = decode_l2_envelope(bytes);
        if (!result.has_value()) {
          EXPECT_FALSE(result.error().text.empty()) << name << " byte " << at;
        }
      }
    }
  }
}

TEST(DecodeL2Envelope, KindNames) {
  // One fixture stands for each of the seven kinds in accepted(), so a new kind needs a row here
  // too.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"depth_full", "depth"},       {"trade_full", "trade"},
      {"rt_volume", "rt_volume"},    {"contract_info", "contract_info"},
      {"snapshot_maps", "snapshot"}, {"depth_status", "depth_status"},
      {"luld_indicator", "luld"}};
  for (const auto& [name, kind] : cases) {
    auto result = decode_l2_envelope(fixture(name));
    ASSERT_TRUE(result.has_value()) << name;
    EXPECT_EQ(l2_kind_name(result->message), kind);
  }
}

// The record owns its texts: it survives the input buffer.
TEST(DecodeL2Envelope, ResultOutlivesInput) {
  L2Envelope env;
  {
    Bytes copy = fixture("snapshot_maps");
    auto result = decode_l2_envelope(copy);
    ASSERT_TRUE(result.has_value());
    env = std::move(*result);
    // Freed memory often keeps its old content, which could hide a text still pointing into the
    // buffer. Zeroing the buffer first makes such a text differ.
    std::fill(copy.begin(), copy.end(), 0);
  }
  EXPECT_EQ(env, accepted().at("snapshot_maps"));
}

// Long unknown kind names are cut and control characters hidden before they reach a log line.
TEST(DecodeL2Envelope, UnknownKindNameIsShownSafely) {
  // A map of two pairs written by hand: seq is 1, and type is a text whose length byte, 70, must
  // match the number of characters appended below.
  Bytes msg{0x82, 0xa3, 's', 'e', 'q', 0x01, 0xa4, 't', 'y', 'p', 'e', 0xd9, 70};
  for (int k = 0; k < 70; ++k)
    msg.push_back(k == 1 ? '\n' : 'x');
  auto result = decode_l2_envelope(msg);
  ASSERT_FALSE(result.has_value());
  // 64 of the 70 characters are shown: one x, a question mark in place of the newline, and 62 more
  // x. The dots mark the cut.
  EXPECT_EQ(result.error().text, "unknown message type \"x?" + std::string(62, 'x') + "...\"");
}

}  // namespace
}  // namespace brellix
