#include "brellix/format/decode.hpp"

#include <algorithm>
#include <array>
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
        // NaN and infinities included: what becomes of them is the reader's business (the
        // book keeps such rows, the page and the order paths refuse to price from them).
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

bool decode_entries(Fields& f, std::string_view field, std::vector<SnapshotEntry>& out);

// A field's value under the cursor, by the member's type.
bool read_value(Fields& f, std::string_view name, std::string& out) {
  return f.text(name, out);
}
bool read_value(Fields& f, std::string_view name, std::optional<std::string>& out) {
  return f.optional_text(name, out);
}
bool read_value(Fields& f, std::string_view name, double& out) {
  return f.f64(name, out);
}
bool read_value(Fields& f, std::string_view name, std::int64_t& out) {
  return f.i64(name, out);
}
bool read_value(Fields& f, std::string_view name, std::int32_t& out) {
  return f.i32(name, out);
}
bool read_value(Fields& f, std::string_view name, std::vector<SnapshotEntry>& out) {
  return decode_entries(f, name, out);
}

// One field of a record: its key, whether it must be given, and the reader of its member.
template <class M>
struct FieldSpec {
  std::string_view name;
  bool required;
  bool (*read)(Fields&, std::string_view, M&);
};

template <class M, auto Member>
bool read_member(Fields& f, std::string_view name, M& m) {
  return read_value(f, name, m.*Member);
}

template <class M, auto Member>
constexpr FieldSpec<M> field(std::string_view name, bool required = true) {
  return {name, required, &read_member<M, Member>};
}

// A record's fields in their fixed order (the order of the array form, for entries).
template <class M, std::size_t N>
using FieldTable = std::array<FieldSpec<M>, N>;

template <class M, std::size_t N>
int find_field(const FieldTable<M, N>& table, std::string_view key) {
  for (std::size_t k = 0; k < N; ++k) {
    if (table[k].name == key)
      return static_cast<int>(k);
  }
  return -1;
}

// Reads field `index` of the table into the record.
template <class M, std::size_t N>
bool read_field(Fields& f, const FieldTable<M, N>& table, int index, M& m) {
  const FieldSpec<M>& spec = table[static_cast<std::size_t>(index)];
  return spec.read(f, spec.name, m);
}

// Tracks which fields were given: a repeated one fails, a missing required one fails at the end.
template <class M, std::size_t N>
class Seen {
  static_assert(N <= 32);

 public:
  explicit Seen(const FieldTable<M, N>& table) : table_(table) {}

  bool mark(Fields& f, int index) {
    const std::uint32_t bit = 1u << index;
    if (mask_ & bit)
      return f.fail("duplicate field " + quoted(table_[static_cast<std::size_t>(index)].name));
    mask_ |= bit;
    return true;
  }
  bool complete(Fields& f) const {
    for (std::size_t k = 0; k < N; ++k) {
      if (table_[k].required && !(mask_ & (1u << k))) {
        return f.fail("missing field " + quoted(table_[k].name));
      }
    }
    return true;
  }

 private:
  const FieldTable<M, N>& table_;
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

// Walks the held envelope entries (all but `type`), reading each known field into the record.
template <class M, std::size_t N>
bool decode_held(Fields& f, const HeldEntries& held, std::size_t type_index,
                 const FieldTable<M, N>& table, M& m) {
  Seen<M, N> seen(table);
  UnknownKeys unknown;
  for (std::size_t k = 0; k < held.size(); ++k) {
    if (k == type_index)
      continue;
    const int index = find_field(table, held[k].key);
    if (index < 0) {
      unknown.add(held[k].key);  // its value was checked while skipping it
      continue;
    }
    if (!seen.mark(f, index))
      return false;
    f.reader().seek(held[k].value_offset);
    if (!read_field(f, table, index, m))
      return false;
  }
  return unknown.unique(f) && seen.complete(f);
}

using E = SnapshotEntry;
constexpr FieldTable<E, 5> kEntryFields{
    field<E, &E::position>("position"), field<E, &E::side>("side"), field<E, &E::price>("price"),
    field<E, &E::size>("size"), field<E, &E::exchange>("exchange", false)};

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
      if (!read_field(f, kEntryFields, static_cast<int>(k), e))
        return false;
    }
    return true;
  }
  if (h.form != Form::kMap) {
    return f.fail("invalid type for snapshot entry: expected map or array, found " +
                  std::string(detail::form_name(h.form)));
  }
  Seen<E, 5> seen(kEntryFields);
  UnknownKeys unknown;
  for (std::uint64_t k = 0; k < h.length; ++k) {
    std::string_view key;
    if (!read_key(r, key))
      return false;
    const int index = find_field(kEntryFields, key);
    if (index < 0) {
      if (!r.skip_value(level + 1))
        return false;
      unknown.add(key);
      continue;
    }
    if (!seen.mark(f, index))
      return false;
    if (!read_field(f, kEntryFields, index, e))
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

// The fields of every kind, in the order of the records.
constexpr FieldTable<L2Depth, 7> kDepthFields{
    field<L2Depth, &L2Depth::symbol>("symbol"),
    field<L2Depth, &L2Depth::position>("position"),
    field<L2Depth, &L2Depth::operation>("operation"),
    field<L2Depth, &L2Depth::side>("side"),
    field<L2Depth, &L2Depth::price>("price"),
    field<L2Depth, &L2Depth::size>("size"),
    field<L2Depth, &L2Depth::exchange>("exchange", false)};
constexpr FieldTable<L2Trade, 5> kTradeFields{
    field<L2Trade, &L2Trade::symbol>("symbol"), field<L2Trade, &L2Trade::time>("time"),
    field<L2Trade, &L2Trade::price>("price"), field<L2Trade, &L2Trade::size>("size"),
    field<L2Trade, &L2Trade::exchange>("exchange", false)};
constexpr FieldTable<L2RtVolume, 3> kRtVolumeFields{
    field<L2RtVolume, &L2RtVolume::symbol>("symbol"),
    field<L2RtVolume, &L2RtVolume::total_volume>("total_volume"),
    field<L2RtVolume, &L2RtVolume::vwap>("vwap")};
constexpr FieldTable<L2ContractInfo, 4> kContractInfoFields{
    field<L2ContractInfo, &L2ContractInfo::symbol>("symbol"),
    field<L2ContractInfo, &L2ContractInfo::long_name>("long_name"),
    field<L2ContractInfo, &L2ContractInfo::industry>("industry"),
    field<L2ContractInfo, &L2ContractInfo::category>("category")};
constexpr FieldTable<L2Snapshot, 3> kSnapshotFields{
    field<L2Snapshot, &L2Snapshot::symbol>("symbol"), field<L2Snapshot, &L2Snapshot::bids>("bids"),
    field<L2Snapshot, &L2Snapshot::asks>("asks")};
constexpr FieldTable<L2DepthStatus, 2> kDepthStatusFields{
    field<L2DepthStatus, &L2DepthStatus::symbol>("symbol"),
    field<L2DepthStatus, &L2DepthStatus::message>("message")};
constexpr FieldTable<L2Luld, 4> kLuldFields{field<L2Luld, &L2Luld::symbol>("symbol"),
                                            field<L2Luld, &L2Luld::limit_up>("limit_up"),
                                            field<L2Luld, &L2Luld::limit_down>("limit_down"),
                                            field<L2Luld, &L2Luld::indicator>("indicator", false)};

template <class M, std::size_t N>
bool decode_record(Fields& f, const HeldEntries& held, std::size_t ti,
                   const FieldTable<M, N>& table, L2Message& out) {
  M m;
  if (!decode_held(f, held, ti, table, m))
    return false;
  out = std::move(m);
  return true;
}

bool decode_kind(Fields& f, std::string_view type, const HeldEntries& held, std::size_t ti,
                 L2Message& out) {
  if (type == "depth")
    return decode_record(f, held, ti, kDepthFields, out);
  if (type == "trade")
    return decode_record(f, held, ti, kTradeFields, out);
  if (type == "rt_volume")
    return decode_record(f, held, ti, kRtVolumeFields, out);
  if (type == "contract_info")
    return decode_record(f, held, ti, kContractInfoFields, out);
  if (type == "snapshot")
    return decode_record(f, held, ti, kSnapshotFields, out);
  if (type == "depth_status")
    return decode_record(f, held, ti, kDepthStatusFields, out);
  if (type == "luld")
    return decode_record(f, held, ti, kLuldFields, out);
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
