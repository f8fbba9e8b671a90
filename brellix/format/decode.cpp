#include "brellix/format/decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "brellix/format/detail/reader.hpp"

namespace brellix {
namespace {

using detail::Form;
using detail::Header;
using detail::Reader;

constexpr int kEnvelopeLevel = 1;

// An entry of the envelope held until the map ends, since `type` may come last.
struct Held {
  std::string_view key;
  std::size_t value_offset;
};

// A few inline entries cover every message the service sends; more spill to the heap.
class HeldEntries {
 public:
  void push(Held h) {
    if (count_ < inline_.size()) {
      inline_[count_] = h;
    } else {
      if (spill_.empty())
        spill_.reserve(inline_.size());
      spill_.push_back(h);
    }
    ++count_;
  }
  std::size_t size() const { return count_; }
  const Held& operator[](std::size_t k) const {
    return k < inline_.size() ? inline_[k] : spill_[k - inline_.size()];
  }

 private:
  std::array<Held, 16> inline_;
  std::vector<Held> spill_;
  std::size_t count_ = 0;
};

std::string quoted(std::string_view name) {
  std::string s;
  s.reserve(name.size() + 2);
  s += '`';
  s += name;
  s += '`';
  return s;
}

// Field conversions: each takes the value under the reader and the field's name for errors.
class Fields {
 public:
  explicit Fields(Reader& r) : r_(r) {}

  // Errors inside a snapshot entry name the list and the entry; built only on failure.
  void enter_entry(std::string_view list, std::uint64_t index) {
    entry_list_ = list;
    entry_index_ = index;
  }
  void leave_entry() { entry_list_ = {}; }

  bool fail(std::string text) {
    if (entry_list_.empty())
      return r_.fail(std::move(text));
    return r_.fail(std::string(entry_list_) + " entry " + std::to_string(entry_index_) + ": " +
                   text);
  }
  bool wrong_form(std::string_view field, std::string_view expected, const Header& h) {
    return fail("invalid type for field " + quoted(field) + ": expected " + std::string(expected) +
                ", found " + std::string(detail::form_name(h.form)));
  }
  bool out_of_range(std::string_view field, const Header& h) {
    const std::string v = h.negative ? std::to_string(h.i) : std::to_string(h.u);
    return fail("field " + quoted(field) + " out of range: " + v);
  }

  bool not_finite(std::string_view field, double v) {
    return fail("field " + quoted(field) + " is not a finite number: " +
                (std::isnan(v) ? "nan"
                 : v > 0       ? "inf"
                               : "-inf"));
  }

  bool u64(std::string_view field, std::uint64_t& out) {
    Header h;
    if (!r_.next(h))
      return false;
    if (h.form != Form::kInt)
      return wrong_form(field, "unsigned integer", h);
    if (h.negative)
      return out_of_range(field, h);
    out = h.u;
    return true;
  }

  bool i64(std::string_view field, std::int64_t& out) {
    Header h;
    if (!r_.next(h))
      return false;
    if (h.form != Form::kInt)
      return wrong_form(field, "integer", h);
    if (h.negative) {
      out = h.i;
    } else if (h.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(h.u);
    } else {
      return out_of_range(field, h);
    }
    return true;
  }

  bool i32(std::string_view field, std::int32_t& out) {
    Header h;
    if (!r_.next(h))
      return false;
    if (h.form != Form::kInt)
      return wrong_form(field, "integer", h);
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    if (h.negative ? h.i < lo : h.u > static_cast<std::uint64_t>(hi))
      return out_of_range(field, h);
    out = h.negative ? static_cast<std::int32_t>(h.i) : static_cast<std::int32_t>(h.u);
    return true;
  }

  bool f64(std::string_view field, double& out) {
    Header h;
    if (!r_.next(h))
      return false;
    switch (h.form) {
      case Form::kFloat64:
      case Form::kFloat32:
        // A NaN or infinite figure has no place in a book or a band: refused like a number
        // out of its field's range.
        if (!std::isfinite(h.f))
          return not_finite(field, h.f);
        out = h.f;
        return true;
      case Form::kInt:
        out = h.negative ? static_cast<double>(h.i) : static_cast<double>(h.u);
        return true;
      default:
        return wrong_form(field, "number", h);
    }
  }

  // A text as a view into the input; the caller copies it into the record.
  bool text_view(std::string_view field, std::string_view& out, const Header& h) {
    if (h.form != Form::kStr && h.form != Form::kBin)
      return wrong_form(field, "text", h);
    if (!detail::valid_utf8(h.bytes, h.length)) {
      return fail("invalid UTF-8 in field " + quoted(field));
    }
    out = std::string_view(reinterpret_cast<const char*>(h.bytes), h.length);
    return true;
  }

  bool text(std::string_view field, std::string& out) {
    Header h;
    if (!r_.next(h))
      return false;
    std::string_view v;
    if (!text_view(field, v, h))
      return false;
    out.assign(v);
    return true;
  }

  bool optional_text(std::string_view field, std::optional<std::string>& out) {
    Header h;
    if (!r_.next(h))
      return false;
    if (h.form == Form::kNil) {
      out.reset();
      return true;
    }
    std::string_view v;
    if (!text_view(field, v, h))
      return false;
    out.emplace(v);
    return true;
  }

  Reader& reader() { return r_; }

 private:
  Reader& r_;
  std::string_view entry_list_;
  std::uint64_t entry_index_ = 0;
};

// At most 64 bytes of a text from the input, cut on a character boundary, control characters
// shown as '?', for an error text that ends up in a log line.
std::string printable(std::string_view text) {
  std::size_t n = std::min<std::size_t>(text.size(), 64);
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  std::string out(text.substr(0, n));
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      c = '?';
  }
  if (n < text.size())
    out += "...";
  return out;
}

// Reads a map key at the cursor: str, or bin holding UTF-8.
bool read_key(Reader& r, std::string_view& key) {
  Header h;
  if (!r.next(h))
    return false;
  if (h.form != Form::kStr && h.form != Form::kBin) {
    return r.fail("map key must be text, found " + std::string(detail::form_name(h.form)) +
                  " at offset " + std::to_string(h.offset));
  }
  if (!detail::valid_utf8(h.bytes, h.length)) {
    return r.fail("invalid UTF-8 in map key at offset " + std::to_string(h.offset));
  }
  key = std::string_view(reinterpret_cast<const char*>(h.bytes), h.length);
  return true;
}

// The names of one record's fields in their fixed order, and which are required.
template <std::size_t N>
struct FieldTable {
  std::array<std::string_view, N> names;
  std::uint32_t required;  // bit k set: names[k] is required

  int find(std::string_view key) const {
    for (std::size_t k = 0; k < N; ++k) {
      if (names[k] == key)
        return static_cast<int>(k);
    }
    return -1;
  }
};

// Tracks which fields were given: a repeated one fails, a missing required one fails at the end.
template <std::size_t N>
class Seen {
 public:
  explicit Seen(const FieldTable<N>& table) : table_(table) {}

  bool mark(Fields& f, int index) {
    const std::uint32_t bit = 1u << index;
    if (mask_ & bit)
      return f.fail("duplicate field " + quoted(table_.names[index]));
    mask_ |= bit;
    return true;
  }
  bool complete(Fields& f) const {
    for (std::size_t k = 0; k < N; ++k) {
      const std::uint32_t bit = 1u << k;
      if ((table_.required & bit) && !(mask_ & bit)) {
        return f.fail("missing field " + quoted(table_.names[k]));
      }
    }
    return true;
  }

 private:
  const FieldTable<N>& table_;
  std::uint32_t mask_ = 0;
};

// Keys that name no field: skipped, but each may be given once only, like any key.
class UnknownKeys {
 public:
  void add(std::string_view key) { keys_.push_back(key); }
  // Sorted rather than compared pairwise, so that many keys cannot make this quadratic.
  bool unique(Fields& f) {
    if (keys_.size() < 2)
      return true;
    std::sort(keys_.begin(), keys_.end());
    auto twice = std::adjacent_find(keys_.begin(), keys_.end());
    if (twice == keys_.end())
      return true;
    return f.fail("duplicate key \"" + printable(*twice) + "\"");
  }

 private:
  std::vector<std::string_view> keys_;
};

// Walks the held envelope entries (all but `type`), handing each known field to `read`.
template <std::size_t N, class ReadField>
bool decode_held(Fields& f, const HeldEntries& held, std::size_t type_index,
                 const FieldTable<N>& table, ReadField&& read) {
  Seen<N> seen(table);
  UnknownKeys unknown;
  for (std::size_t k = 0; k < held.size(); ++k) {
    if (k == type_index)
      continue;
    const int index = table.find(held[k].key);
    if (index < 0) {
      unknown.add(held[k].key);  // its value was checked while skipping it
      continue;
    }
    if (!seen.mark(f, index))
      return false;
    f.reader().seek(held[k].value_offset);
    if (!read(index))
      return false;
  }
  return unknown.unique(f) && seen.complete(f);
}

constexpr FieldTable<5> kEntryFields{{"position", "side", "price", "size", "exchange"}, 0b01111};

bool read_entry_field(Fields& f, SnapshotEntry& e, int index) {
  switch (index) {
    case 0:
      return f.i32("position", e.position);
    case 1:
      return f.text("side", e.side);
    case 2:
      return f.f64("price", e.price);
    case 3:
      return f.i64("size", e.size);
    default:
      return f.text("exchange", e.exchange);
  }
}

// One snapshot entry at the cursor, a map or an array of four or five elements, on `level`.
bool decode_entry(Fields& f, int level, SnapshotEntry& e) {
  Reader& r = f.reader();
  Header h;
  if (!r.next(h))
    return false;
  if (!r.check_level(h, level))
    return false;
  if (h.form == Form::kArray) {
    if (h.length < 4 || h.length > 5) {
      return f.fail("snapshot entry array has " + std::to_string(h.length) +
                    " elements, expected 4 or 5");
    }
    for (std::uint64_t k = 0; k < h.length; ++k) {
      if (!read_entry_field(f, e, static_cast<int>(k)))
        return false;
    }
    return true;
  }
  if (h.form != Form::kMap) {
    return f.fail("invalid type for snapshot entry: expected map or array, found " +
                  std::string(detail::form_name(h.form)));
  }
  Seen<5> seen(kEntryFields);
  UnknownKeys unknown;
  for (std::uint64_t k = 0; k < h.length; ++k) {
    std::string_view key;
    if (!read_key(r, key))
      return false;
    const int index = kEntryFields.find(key);
    if (index < 0) {
      if (!r.skip_value(level + 1))
        return false;
      unknown.add(key);
      continue;
    }
    if (!seen.mark(f, index))
      return false;
    if (!read_entry_field(f, e, index))
      return false;
  }
  return unknown.unique(f) && seen.complete(f);
}

// `bids` or `asks` at the cursor: an array of entries on level 2, entries on level 3.
bool decode_entries(Fields& f, std::string_view field, std::vector<SnapshotEntry>& out) {
  Reader& r = f.reader();
  Header h;
  if (!r.next(h))
    return false;
  if (h.form != Form::kArray)
    return f.wrong_form(field, "array", h);
  // Reserve no more than the input can fill: an entry takes at least five bytes.
  const std::uint64_t fillable = r.remaining() / 5;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({h.length, fillable, 1024})));
  for (std::uint64_t k = 0; k < h.length; ++k) {
    f.enter_entry(field, k);
    SnapshotEntry e;
    if (!decode_entry(f, kEnvelopeLevel + 2, e))
      return false;
    out.push_back(std::move(e));
  }
  f.leave_entry();
  return true;
}

bool decode_kind(Fields& f, std::string_view type, const HeldEntries& held, std::size_t ti,
                 L2Message& out) {
  if (type == "depth") {
    static constexpr FieldTable<7> table{
        {"symbol", "position", "operation", "side", "price", "size", "exchange"}, 0b0111111};
    L2Depth m;
    if (!decode_held(f, held, ti, table, [&](int k) {
          switch (k) {
            case 0:
              return f.text("symbol", m.symbol);
            case 1:
              return f.i32("position", m.position);
            case 2:
              return f.i32("operation", m.operation);
            case 3:
              return f.text("side", m.side);
            case 4:
              return f.f64("price", m.price);
            case 5:
              return f.i64("size", m.size);
            default:
              return f.text("exchange", m.exchange);
          }
        })) {
      return false;
    }
    out = std::move(m);
    return true;
  }
  if (type == "trade") {
    static constexpr FieldTable<5> table{{"symbol", "time", "price", "size", "exchange"}, 0b01111};
    L2Trade m;
    if (!decode_held(f, held, ti, table, [&](int k) {
          switch (k) {
            case 0:
              return f.text("symbol", m.symbol);
            case 1:
              return f.text("time", m.time);
            case 2:
              return f.f64("price", m.price);
            case 3:
              return f.i64("size", m.size);
            default:
              return f.text("exchange", m.exchange);
          }
        })) {
      return false;
    }
    out = std::move(m);
    return true;
  }
  if (type == "rt_volume") {
    static constexpr FieldTable<3> table{{"symbol", "total_volume", "vwap"}, 0b111};
    L2RtVolume m;
    if (!decode_held(f, held, ti, table, [&](int k) {
          switch (k) {
            case 0:
              return f.text("symbol", m.symbol);
            case 1:
              return f.f64("total_volume", m.total_volume);
            default:
              return f.f64("vwap", m.vwap);
          }
        })) {
      return false;
    }
    out = std::move(m);
    return true;
  }
  if (type == "contract_info") {
    static constexpr FieldTable<4> table{{"symbol", "long_name", "industry", "category"}, 0b1111};
    L2ContractInfo m;
    if (!decode_held(f, held, ti, table, [&](int k) {
          switch (k) {
            case 0:
              return f.text("symbol", m.symbol);
            case 1:
              return f.text("long_name", m.long_name);
            case 2:
              return f.text("industry", m.industry);
            default:
              return f.text("category", m.category);
          }
        })) {
      return false;
    }
    out = std::move(m);
    return true;
  }
  if (type == "snapshot") {
    static constexpr FieldTable<3> table{{"symbol", "bids", "asks"}, 0b111};
    L2Snapshot m;
    if (!decode_held(f, held, ti, table, [&](int k) {
          switch (k) {
            case 0:
              return f.text("symbol", m.symbol);
            case 1:
              return decode_entries(f, "bids", m.bids);
            default:
              return decode_entries(f, "asks", m.asks);
          }
        })) {
      return false;
    }
    out = std::move(m);
    return true;
  }
  if (type == "depth_status") {
    static constexpr FieldTable<2> table{{"symbol", "message"}, 0b11};
    L2DepthStatus m;
    if (!decode_held(f, held, ti, table, [&](int k) {
          return k == 0 ? f.text("symbol", m.symbol) : f.text("message", m.message);
        })) {
      return false;
    }
    out = std::move(m);
    return true;
  }
  if (type == "luld") {
    static constexpr FieldTable<4> table{{"symbol", "limit_up", "limit_down", "indicator"}, 0b0111};
    L2Luld m;
    if (!decode_held(f, held, ti, table, [&](int k) {
          switch (k) {
            case 0:
              return f.text("symbol", m.symbol);
            case 1:
              return f.f64("limit_up", m.limit_up);
            case 2:
              return f.f64("limit_down", m.limit_down);
            default:
              return f.optional_text("indicator", m.indicator);
          }
        })) {
      return false;
    }
    out = std::move(m);
    return true;
  }
  return f.fail("unknown message type \"" + printable(type) + "\"");
}

bool decode(Reader& r, L2Envelope& env) {
  Header top;
  if (!r.next(top))
    return false;
  if (top.form != Form::kMap) {
    return r.fail("message is not a map: found " + std::string(detail::form_name(top.form)));
  }
  Fields f(r);
  bool have_seq = false;
  HeldEntries held;
  for (std::uint64_t k = 0; k < top.length; ++k) {
    std::string_view key;
    if (!read_key(r, key))
      return false;
    if (key == "seq") {
      if (have_seq)
        return f.fail("duplicate field `seq`");
      if (!f.u64("seq", env.seq))
        return false;
      have_seq = true;
      continue;
    }
    held.push({key, r.offset()});
    if (!r.skip_value(kEnvelopeLevel + 1))
      return false;
  }
  if (!have_seq)
    return f.fail("missing field `seq`");

  std::size_t type_index = held.size();
  for (std::size_t k = 0; k < held.size(); ++k) {
    if (held[k].key != "type")
      continue;
    if (type_index != held.size())
      return f.fail("duplicate field `type`");
    type_index = k;
  }
  if (type_index == held.size())
    return f.fail("missing field `type`");
  r.seek(held[type_index].value_offset);
  Header th;
  if (!r.next(th))
    return false;
  std::string_view type;
  if (!f.text_view("type", type, th))
    return false;
  return decode_kind(f, type, held, type_index, env.message);
}

}  // namespace

L2DecodeResult decode_l2_envelope(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  L2Envelope env;
  if (!decode(r, env))
    return morvalen::err(L2DecodeError{r.error()});
  return env;
}

L2DecodeResult decode_l2_envelope(std::span<const std::uint8_t> bytes) {
  return decode_l2_envelope(bytes.data(), bytes.size());
}

}  // namespace brellix
