/*
 * Turns one compile-time table of fields per record into readers, writers and debug printers.
 * Control starts at the entry points at the bottom, which create an empty result and call the
 * outermost kind. OptionalKind, ListKind, MapKind and RecordKind then call the kinds they wrap,
 * and RecordKind walks the RecordInfo tuple to reach each member. A reader that fails returns
 * false, which is passed straight up, with the message left in err or in the parser; the output
 * may be half filled by then and the entry points drop it.
 */
#pragma once
// The record engine: a record declares its fields once (JSON key, member, value kind, what a
// missing key or a short array gives) and this header reads it from a parsed value or from
// JSON text, in object or positional array form, and writes it as compact JSON text, as a
// JSON value and as debug text. Readers report the first fault as one error text.
//
// A record R opts in with a specialisation of RecordInfo<R>:
//   template <> struct RecordInfo<Quote> {
//     static constexpr std::string_view name = "Quote";
//     static constexpr auto fields = std::make_tuple(
//         field<OptText, &Quote::symbol>("symbol", "symbol"), ...);
//   };

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/json_writer.hpp"
#include "platform/json/text_parser.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

// Left undefined, so using a type without its specialisation stops at compile time. The
// specialisation has to be visible before the first use that needs it.
template <class R>
struct RecordInfo;  // specialised per record

// What a key missing from the object form, or a position missing at the end of the array
// form, gives.
enum class Missing : uint8_t { Default, Required };

// Kind and member are part of the type, so the code for each field is chosen at compile time,
// while key, name and flags are ordinary values inside the tuple.
template <class K, auto Member>
struct Field {
  using kind = K;
  // A pointer to member, applied as out.*(F::member). The readers bind the member by reference to
  // K::type, so the two types have to agree.
  static constexpr auto member = Member;
  std::string_view key;   // JSON key
  std::string_view name;  // member name, for debug text
  // Default leaves the member as the new record had it, for instance an empty optional; Required
  // makes the gap an error. This flag covers the object form and short_array the array form, so a
  // field can be optional in one and required in the other.
  Missing absent = Missing::Default;
  Missing short_array = Missing::Default;
  // False keeps the field out of JSON text and JSON values. It is still read and still shown in
  // debug text.
  bool written = true;
};

// Lets a table entry state just its kind, member and names: the uid entry of Position is thereby
// optional in both forms and written.
template <class K, auto Member>
constexpr Field<K, Member> field(std::string_view key, std::string_view name,
                                 Missing absent = Missing::Default,
                                 Missing short_array = Missing::Default, bool written = true) {
  return Field<K, Member>{key, name, absent, short_array, written};
}

namespace record_detail {

// decay_t removes the const that constexpr adds to the tuple's type.
template <class R>
constexpr size_t field_count = std::tuple_size_v<std::decay_t<decltype(RecordInfo<R>::fields)>>;

// Index of the field whose key equals `key`, or -1.
template <class R, size_t... Is>
int match_impl(std::string_view key, std::index_sequence<Is...>) {
  // The fold stops at the first match, so of two fields with the same key the earlier one wins.
  // For Position, accountId differs from field 0, equals field 1 and gives 1.
  int found = -1;
  (void)((std::get<Is>(RecordInfo<R>::fields).key == key ? (found = static_cast<int>(Is), true)
                                                         : false) ||
         ...);
  return found;
}

// Calls f(field) for the field with index i.
template <class R, class F, size_t... Is>
bool with_field_impl(size_t i, F&& f, std::index_sequence<Is...>) {
  // The true after the comma ends the fold once the index matches, even if f returned false; f's
  // own answer travels in result. An index outside the table calls nothing and gives false.
  bool result = false;
  (void)((i == Is ? (result = f(std::get<Is>(RecordInfo<R>::fields)), true) : false) || ...);
  return result;
}

// Turns a run-time index into a call with the matching field type. f is compiled for every field
// although it runs for one, so it has to be generic and return something usable as bool.
template <class R, class F>
bool with_field(size_t i, F&& f) {
  return with_field_impl<R>(i, std::forward<F>(f), std::make_index_sequence<field_count<R>>{});
}

template <class R, class F>
void for_each_field(F&& f) {
  // Visits the fields in declaration order and cannot be stopped early, so callers that may fail
  // keep an ok flag and do nothing more once it is false.
  std::apply([&](const auto&... fs) { (f(fs), ...); }, RecordInfo<R>::fields);
}

// The arguments "null" and "f64" give "invalid type: null, expected f64".
inline std::string invalid_type(std::string what, std::string_view expected) {
  std::string m = "invalid type: ";
  m += what;
  m += ", expected ";
  m += expected;
  return m;
}

std::string array_expectation(std::string_view record, size_t count);

}  // namespace record_detail

// Index of the field of R whose JSON key is `key` (exact, case-sensitive), or -1.
template <class R>
int record_field_index(std::string_view key) {
  return record_detail::match_impl<R>(key,
                                      std::make_index_sequence<record_detail::field_count<R>>{});
}

// ---- Value kinds ---------------------------------------------------------------------------
// Each kind K has `type`, from_value (parsed value), from_text (JSON text, parser at the
// value after blanks), write (text), to_value (JSON value) and debug (debug text).

void debug_quoted(std::string& out, std::string_view s);

// Refuses null, as the other plain scalar kinds do; wrap the kind in OptionalKind to accept it.
// The expected text goes straight into error messages.
struct TextKind {
  using type = std::string;
  static constexpr std::string_view expected = "a string";
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.string(v); }
  static nlohmann::json to_value(const type& v) { return json::json_string(v); }
  static void debug(std::string& out, const type& v) { debug_quoted(out, v); }
};

struct NumberKind {
  using type = double;
  static constexpr std::string_view expected = "f64";
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.number(v); }
  static nlohmann::json to_value(const type& v) { return json::json_number(v); }
  static void debug(std::string& out, const type& v);
};

struct IntegerKind {
  using type = int64_t;
  static constexpr std::string_view expected = "i64";
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.integer(v); }
  static nlohmann::json to_value(const type& v) { return v; }
  static void debug(std::string& out, const type& v) { out += std::to_string(v); }
};

// The narrower range matters only on reading; an int32_t is written through the same call as the
// 64-bit kind.
struct Integer32Kind {
  using type = int32_t;
  static constexpr std::string_view expected = "i32";
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.integer(v); }
  static nlohmann::json to_value(const type& v) { return v; }
  static void debug(std::string& out, const type& v) { out += std::to_string(v); }
};

// Covers whole numbers from 9223372036854775808 upwards, which IntegerKind refuses as out of
// range, but takes no negative ones.
struct UnsignedKind {
  using type = uint64_t;
  static constexpr std::string_view expected = "u64";
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.unsigned_integer(v); }
  static nlohmann::json to_value(const type& v) { return v; }
  static void debug(std::string& out, const type& v) { out += std::to_string(v); }
};

struct FlagKind {
  using type = bool;
  static constexpr std::string_view expected = "a boolean";
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.boolean(v); }
  static nlohmann::json to_value(const type& v) { return v; }
  static void debug(std::string& out, const type& v) { out += v ? "true" : "false"; }
};

// Any JSON value, null included.
struct AnyKind {
  using type = nlohmann::json;
  static bool from_value(const nlohmann::json& v, type& out, std::string&) {
    out = v;
    return true;
  }
  static bool from_text(json::TextParser& p, type& out) { return p.parse_value(out); }
  static void write(json::JsonWriter& w, const type& v) { w.value(v); }
  static nlohmann::json to_value(const type& v);
  // Shows the held value as JSON, so a null inside appears in JSON form and not as None.
  static void debug(std::string& out, const type& v) { json::append_json_value(out, v); }
};

// Any JSON value; a number gives its double, everything else (strings included) none.
struct LenientNumberKind {
  using type = std::optional<double>;
  // No parsed value is refused, so err is left untouched and the result is true for any input.
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.number_or_null(v); }
  static nlohmann::json to_value(const type& v) { return v ? json::json_number(*v) : nullptr; }
  static void debug(std::string& out, const type& v);
};

// parse_nan_tolerant_number as a field kind.
struct NanTolerantNumberKind {
  using type = std::optional<double>;
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.number_or_null(v); }
  static nlohmann::json to_value(const type& v) { return v ? json::json_number(*v) : nullptr; }
  static void debug(std::string& out, const type& v) { LenientNumberKind::debug(out, v); }
};

// parse_lenient_text as a field kind.
struct LenientTextKind {
  using type = std::optional<std::string>;
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v) { w.string_or_null(v); }
  static nlohmann::json to_value(const type& v) { return v ? json::json_string(*v) : nullptr; }
  static void debug(std::string& out, const type& v);
};

// Adds null to another kind: null becomes an empty optional and other input goes to K, whose
// errors are passed on. Around AnyKind this means that reading never leaves a held null.
template <class K>
struct OptionalKind {
  using type = std::optional<typename K::type>;
  static bool from_value(const nlohmann::json& v, type& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    // emplace creates a new inner value first, so after a failure in K the optional is set but
    // incomplete.
    return K::from_value(v, out.emplace(), err);
  }
  static bool from_text(json::TextParser& p, type& out) {
    // No other JSON value starts with n, so this one character decides, and parse_literal then
    // checks the rest of the word.
    if (p.peek() == 'n') {
      out.reset();
      return p.parse_literal("null");
    }
    return K::from_text(p, out.emplace());
  }
  // An empty optional is written as null and not skipped, since a record has already written the
  // key by now.
  static void write(json::JsonWriter& w, const type& v) {
    if (v)
      K::write(w, *v);
    else
      w.null();
  }
  static nlohmann::json to_value(const type& v) { return v ? K::to_value(*v) : nullptr; }
  static void debug(std::string& out, const type& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    K::debug(out, *v);
    out += ')';
  }
};

template <class K>
struct ListKind {
  using type = std::vector<typename K::type>;
  // The vector is cleared first, so earlier contents never mix with the new elements, and the
  // first element that fails ends the read.
  static bool from_value(const nlohmann::json& v, type& out, std::string& err) {
    if (!v.is_array()) {
      err = record_detail::invalid_type(json::describe_value(v), "a sequence");
      return false;
    }
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      if (!K::from_value(element, out.emplace_back(), err))
        return false;
    }
    return true;
  }
  static bool from_text(json::TextParser& p, type& out) {
    if (p.peek() != '[')
      return p.invalid_type("a sequence");
    // A successful read pairs enter with leave. The error paths return without leave, because
    // parsing ends there.
    if (!p.enter())
      return false;
    p.advance();
    out.clear();
    bool first = true;
    while (true) {
      // Negative means a fault, 0 the end of the array, and 1 that an element follows.
      int r = p.next_array_element(first);
      if (r < 0)
        return false;
      if (r == 0)
        break;
      // Kinds expect the parser to stand on the value itself, so blanks are passed first. The
      // reference to the new slot is used for this one call only, as later growth may move the
      // elements.
      p.skip_ws();
      if (!K::from_text(p, out.emplace_back()))
        return false;
    }
    p.leave();
    return true;
  }
  static void write(json::JsonWriter& w, const type& v) {
    w.begin_array();
    for (const auto& e : v)
      K::write(w, e);
    w.end_array();
  }
  static nlohmann::json to_value(const type& v) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v)
      a.push_back(K::to_value(e));
    return a;
  }
  static void debug(std::string& out, const type& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first)
        out += ", ";
      first = false;
      K::debug(out, e);
    }
    out += ']';
  }
};

// std::map sorts its entries, so output follows key order and not the order of the input.
template <class K>
struct MapKind {
  using type = std::map<std::string, typename K::type>;
  static bool from_value(const nlohmann::json& v, type& out, std::string& err) {
    if (!v.is_object()) {
      err = record_detail::invalid_type(json::describe_value(v), "a map");
      return false;
    }
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A new value for each entry keeps data of one entry from showing up in the next when K
      // leaves some members untouched.
      typename K::type value{};
      if (!K::from_value(it.value(), value, err))
        return false;
      out.insert_or_assign(it.key(), std::move(value));
    }
    return true;
  }
  static bool from_text(json::TextParser& p, type& out) {
    if (p.peek() != '{')
      return p.invalid_type("a map");
    if (!p.enter())
      return false;
    p.advance();
    out.clear();
    bool first = true;
    std::string key;
    while (true) {
      int r = p.next_object_member(first);
      if (r < 0)
        return false;
      if (r == 0)
        break;
      if (!p.parse_string(key) || !p.colon())
        return false;
      p.skip_ws();
      typename K::type value{};
      if (!K::from_text(p, value))
        return false;
      // The value is stored only after it was read in full, so a failing entry is never added.
      out.insert_or_assign(key, std::move(value));  // a repeated key keeps its last value
    }
    p.leave();
    return true;
  }
  static void write(json::JsonWriter& w, const type& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      K::write(w, e);
    }
    w.end_object();
  }
  static nlohmann::json to_value(const type& v) {
    // Keys are turned into valid UTF-8 on the way in. Two keys that become equal by this share one
    // member, and the later one stays.
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v)
      o[json::to_valid_utf8(k)] = K::to_value(e);
    return o;
  }
  static void debug(std::string& out, const type& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first)
        out += ", ";
      first = false;
      debug_quoted(out, k);
      out += ": ";
      K::debug(out, e);
    }
    out += '}';
  }
};

// A nested record.
template <class R>
struct RecordKind {
  using type = R;
  static bool from_value(const nlohmann::json& v, type& out, std::string& err);
  static bool from_text(json::TextParser& p, type& out);
  static void write(json::JsonWriter& w, const type& v);
  static nlohmann::json to_value(const type& v);
  static void debug(std::string& out, const type& v);
};

// Common spellings.
using OptText = OptionalKind<TextKind>;
using OptNumber = OptionalKind<NumberKind>;
using OptInteger = OptionalKind<IntegerKind>;
using OptInteger32 = OptionalKind<Integer32Kind>;
using OptFlag = OptionalKind<FlagKind>;

// ---- Record reading and writing ------------------------------------------------------------

template <class R>
bool RecordKind<R>::from_value(const nlohmann::json& v, R& out, std::string& err) {
  using namespace record_detail;
  constexpr size_t N = field_count<R>;
  // seen holds one bit per field, and shifting a 64-bit value by 64 or more is undefined.
  static_assert(N <= 64, "records have at most 64 fields");
  if (v.is_object()) {
    uint64_t seen = 0;
    // nlohmann::json keeps object keys sorted, so with two bad members the first by key is
    // reported, whereas from_text reports the first in the text.
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Unknown keys are passed over, so input may carry members the record does not declare.
      int idx = record_field_index<R>(it.key());
      if (idx < 0)
        continue;
      // For Position, costBasis has index 5 and sets the bit worth 32.
      seen |= uint64_t{1} << idx;
      const nlohmann::json& member = it.value();
      bool ok = with_field<R>(static_cast<size_t>(idx), [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        return F::kind::from_value(member, out.*(F::member), err);
      });
      if (!ok)
        return false;
    }
    // Absent fields are judged only after all members were read, so a bad value is reported before
    // a missing one. Of several missing required fields the first in the table is named.
    bool ok = true;
    size_t i = 0;
    for_each_field<R>([&](const auto& f) {
      if (ok && f.absent == Missing::Required && !(seen & (uint64_t{1} << i))) {
        err = "missing field `" + std::string(f.key) + "`";
        ok = false;
      }
      ++i;
    });
    return ok;
  }
  if (v.is_array()) {
    // Element i belongs to field i of the table, and null elements are left to the field's kind,
    // so an optional field can be skipped by position with null.
    const size_t n = v.size();
    bool ok = true;
    size_t i = 0;
    for_each_field<R>([&](const auto& f) {
      using F = std::decay_t<decltype(f)>;
      if (!ok)
        return;
      if (i < n) {
        ok = F::kind::from_value(v[i], out.*(F::member), err);
      } else if (f.short_array == Missing::Required) {
        // The number is the position of the first required field without an element, not the
        // array's length. With 2 elements, an optional field 2 and a required field 3, it reads
        // "invalid length 3".
        err = "invalid length " + std::to_string(i) + ", expected " +
              array_expectation(RecordInfo<R>::name, N);
        ok = false;
      }
      ++i;
    });
    // Position has 14 fields, so 15 elements give "invalid length 15". A bad element among the
    // first 14 is reported in preference to this.
    if (ok && n > N) {
      err = "invalid length " + std::to_string(n) + ", expected fewer elements in array";
      ok = false;
    }
    return ok;
  }
  err = invalid_type(json::describe_value(v), "struct " + std::string(RecordInfo<R>::name));
  return false;
}

// Follows the rules of from_value but fills the members directly from the text, without first
// building a JSON tree for the record. Repeated keys and arrays that are too long are treated
// differently, as noted below.
template <class R>
bool RecordKind<R>::from_text(json::TextParser& p, R& out) {
  using namespace record_detail;
  constexpr size_t N = field_count<R>;
  static_assert(N <= 64, "records have at most 64 fields");
  const char c = p.peek();
  if (c == '{') {
    if (!p.enter())
      return false;
    p.advance();
    uint64_t seen = 0;
    bool first = true;
    std::string scratch;
    while (true) {
      int r = p.next_object_member(first);
      if (r < 0)
        return false;
      if (r == 0)
        break;
      // Treat key as usable only until the next parse_key call, which gets the same scratch buffer
      // again.
      std::string_view key;
      if (!p.parse_key(key, scratch))
        return false;
      int idx = record_field_index<R>(key);
      // The value has to be passed over to reach the next member. Unknown keys set no bit, so
      // repeating one is not an error.
      if (idx < 0) {
        if (!p.colon() || !p.skip_value())
          return false;
        continue;
      }
      // A parsed object has unique keys, but text can repeat one. The second sighting of a known
      // key fails here, before its value is read, where MapKind would keep the last value.
      const uint64_t bit = uint64_t{1} << idx;
      if (seen & bit)
        return p.fail_here("duplicate field `" + std::string(key) + "`");
      seen |= bit;
      if (!p.colon())
        return false;
      p.skip_ws();
      bool ok = with_field<R>(static_cast<size_t>(idx), [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        return F::kind::from_text(p, out.*(F::member));
      });
      if (!ok)
        return false;
    }
    // The object is complete at this point; what remains is the check for required fields, made
    // with the same bits as in from_value.
    p.leave();
    bool ok = true;
    size_t i = 0;
    for_each_field<R>([&](const auto& f) {
      if (ok && f.absent == Missing::Required && !(seen & (uint64_t{1} << i))) {
        ok = p.fail_here("missing field `" + std::string(f.key) + "`");
      }
      ++i;
    });
    return ok;
  }
  if (c == '[') {
    if (!p.enter())
      return false;
    p.advance();
    bool ok = true;
    bool ended = false;
    bool first = true;
    size_t i = 0;
    for_each_field<R>([&](const auto& f) {
      using F = std::decay_t<decltype(f)>;
      if (!ok)
        return;
      // Once the array has ended the parser is not asked for further elements. The remaining
      // fields are only checked for being required, and i keeps counting so that the error names
      // the right position.
      if (!ended) {
        int r = p.next_array_element(first);
        if (r < 0) {
          ok = false;
          return;
        }
        if (r == 1) {
          p.skip_ws();
          ok = F::kind::from_text(p, out.*(F::member));
          ++i;
          return;
        }
        ended = true;
      }
      if (f.short_array == Missing::Required) {
        ok = p.fail_here("invalid length " + std::to_string(i) + ", expected " +
                         array_expectation(RecordInfo<R>::name, N));
      }
      ++i;
    });
    if (!ok)
      return false;
    if (!ended) {
      // Every field is read: only the closing bracket may follow.
      p.skip_ws();
      // At this point each field took an element, so the closing bracket is still unread. In the
      // other case next_array_element has already dealt with it, which is why this block depends
      // on ended.
      if (p.at_end())
        return p.fail_next("EOF while parsing a list");
      char d = p.peek();
      if (d == ']') {
        p.advance();
      } else if (d == ',') {
        p.advance();
        p.skip_ws();
        // An extra element fails with other words than in from_value: a comma followed by the
        // bracket is a trailing comma, and a comma followed by anything else is trailing
        // characters.
        return p.fail_next(p.peek() == ']' ? "trailing comma" : "trailing characters");
      } else {
        return p.fail_next("expected `,` or `]`");
      }
    }
    p.leave();
    return true;
  }
  return p.invalid_type("struct " + std::string(RecordInfo<R>::name));
}

// Keys come out in declaration order, so the table also fixes the layout of the text.
template <class R>
void RecordKind<R>::write(json::JsonWriter& w, const R& v) {
  w.begin_object();
  record_detail::for_each_field<R>([&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    if (!f.written)
      return;
    w.key(f.key);
    F::kind::write(w, v.*(F::member));
  });
  w.end_object();
}

// nlohmann::json sorts object keys, so dumping this value orders them differently from write: a
// Position starts with accountId here and with uid there.
template <class R>
nlohmann::json RecordKind<R>::to_value(const R& v) {
  nlohmann::json o = nlohmann::json::object();
  record_detail::for_each_field<R>([&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    if (!f.written)
      return;
    o[std::string(f.key)] = F::kind::to_value(v.*(F::member));
  });
  return o;
}

// Prints member names instead of JSON keys and includes fields that are not written, as in
// PositionKey { instrument_id: Some("7"), position_code: None }.
template <class R>
void RecordKind<R>::debug(std::string& out, const R& v) {
  out += RecordInfo<R>::name;
  out += " { ";
  bool first = true;
  record_detail::for_each_field<R>([&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    if (!first)
      out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    F::kind::debug(out, v.*(F::member));
  });
  out += " }";
}

// ---- Entry points --------------------------------------------------------------------------

// Reads a value of kind K from a parsed value.
template <class K>
Result<typename K::type, std::string> read_json_value(const nlohmann::json& v) {
  // The braces value-initialise the result, so a member the reader does not touch holds its
  // default and not an indeterminate number.
  typename K::type out{};
  std::string error;
  if (!K::from_value(v, out, error))
    return morvalen::err(std::move(error));
  return out;
}

// Reads a value of kind K from JSON text that must hold exactly that one value.
template <class K>
Result<typename K::type, std::string> read_json_text(std::string_view text) {
  json::TextParser p(text);
  typename K::type out{};
  // Leading blanks are passed here because from_text expects to start on the value.
  p.skip_ws();
  if (!K::from_text(p, out))
    return morvalen::err(p.error_text());
  p.skip_ws();
  // Without this test the text "1 2" would read as the number 1; it fails as trailing characters
  // instead.
  if (!p.at_end()) {
    p.fail_next("trailing characters");
    return morvalen::err(p.error_text());
  }
  return out;
}

template <class R>
Result<R, std::string> read_record(const nlohmann::json& v) {
  return read_json_value<RecordKind<R>>(v);
}
template <class R>
Result<R, std::string> read_record_text(std::string_view text) {
  return read_json_text<RecordKind<R>>(text);
}
// One bad element fails the whole list, and the records read before it are dropped with the
// result.
template <class R>
Result<std::vector<R>, std::string> read_record_list(const nlohmann::json& v) {
  return read_json_value<ListKind<RecordKind<R>>>(v);
}
template <class R>
Result<std::vector<R>, std::string> read_record_list_text(std::string_view text) {
  return read_json_text<ListKind<RecordKind<R>>>(text);
}

// Appends the record's compact JSON text: every written key in declaration order.
template <class R>
void write_record(std::string& out, const R& v) {
  json::JsonWriter w(out);
  RecordKind<R>::write(w, v);
}
// Writes the record as the next value of an enclosing writer (inside an object after key(),
// or as an array element).
template <class R>
void write_record(json::JsonWriter& w, const R& v) {
  RecordKind<R>::write(w, v);
}
template <class R>
std::string record_to_json_text(const R& v) {
  // Starts from an empty string, so the result is this record alone, whereas write_record adds to
  // the caller's text.
  std::string out;
  write_record(out, v);
  return out;
}
// Compact JSON text of any value of kind K (a list of records, a list of texts, ...).
template <class K>
std::string value_to_json_text(const typename K::type& v) {
  // K has to be named in the call, because the compiler cannot deduce it from K::type.
  std::string out;
  json::JsonWriter w(out);
  K::write(w, v);
  return out;
}
template <class R>
nlohmann::json record_to_json_value(const R& v) {
  // Gives a tree that can be changed or placed in a larger value; for text alone,
  // record_to_json_text avoids building it.
  return RecordKind<R>::to_value(v);
}
template <class R>
std::string record_debug_text(const R& v) {
  std::string out;
  RecordKind<R>::debug(out, v);
  return out;
}

}  // namespace morvalen::core
