#!/usr/bin/python3
"""Writes the depth-message fixtures for the decoder tests, one `name hex` line each.

Values are encoded by python3-msgpack; the few wire forms it never emits (non-minimal integer
and length forms, map/array 16/32 headers with small counts) are spelled out as raw bytes, and
every fixture meant to be well-formed is read back with msgpack's own unpacker as a check.
Run with Debian's interpreter: /usr/bin/python3 make_l2_fixtures.py OUT
"""

import struct
import sys

import msgpack


class Raw(bytes):
    """Bytes placed on the wire as they are."""


def pk(value, single_float=False):
    if isinstance(value, Raw):
        return bytes(value)
    return msgpack.packb(value, use_bin_type=True, use_single_float=single_float)


def env(pairs, header=None):
    """A map from (key, value) pairs; keys and values may be Raw."""
    packer = msgpack.Packer(use_bin_type=True)
    out = bytearray(header if header is not None else packer.pack_map_header(len(pairs)))
    for key, value in pairs:
        out += pk(key) + pk(value)
    return bytes(out)


def arr(items, header=None):
    packer = msgpack.Packer(use_bin_type=True)
    out = bytearray(header if header is not None else packer.pack_array_header(len(items)))
    for item in items:
        out += pk(item)
    return bytes(out)


def u8(v): return Raw(b"\xcc" + struct.pack(">B", v))
def u16(v): return Raw(b"\xcd" + struct.pack(">H", v))
def u32(v): return Raw(b"\xce" + struct.pack(">I", v))
def u64(v): return Raw(b"\xcf" + struct.pack(">Q", v))
def i8(v): return Raw(b"\xd0" + struct.pack(">b", v))
def i16(v): return Raw(b"\xd1" + struct.pack(">h", v))
def i32(v): return Raw(b"\xd2" + struct.pack(">i", v))
def i64(v): return Raw(b"\xd3" + struct.pack(">q", v))
def f32(v): return Raw(pk(v, single_float=True))
def str8(b): return Raw(b"\xd9" + struct.pack(">B", len(b)) + b)
def str16(b): return Raw(b"\xda" + struct.pack(">H", len(b)) + b)
def str32(b): return Raw(b"\xdb" + struct.pack(">I", len(b)) + b)
def bin8(b): return Raw(b"\xc4" + struct.pack(">B", len(b)) + b)
def bin16(b): return Raw(b"\xc5" + struct.pack(">H", len(b)) + b)
def bin32(b): return Raw(b"\xc6" + struct.pack(">I", len(b)) + b)
def fixstr_raw(b): return Raw(bytes([0xA0 | len(b)]) + b)


DEPTH = [("seq", 1), ("type", "depth"), ("symbol", "AAPL"), ("position", 3),
         ("operation", 1), ("side", "bid"), ("price", 189.25), ("size", 300),
         ("exchange", "NSDQ")]


def depth(**changes):
    """The depth message with fields replaced (value), removed (None) or added at the end."""
    pairs = []
    for key, value in DEPTH:
        if key in changes:
            if changes[key] is not None:
                pairs.append((key, changes[key]))
        else:
            pairs.append((key, value))
    for key, value in changes.items():
        if key not in dict(DEPTH) and value is not None:
            pairs.append((key, value))
    return env(pairs)


def without(pairs, *keys):
    return [(k, v) for k, v in pairs if k not in keys]


def moved(pairs, key, index):
    rest = [(k, v) for k, v in pairs if k != key]
    rest.insert(index, (key, dict(pairs)[key]))
    return rest


def nested(levels, inner=b"\x90"):
    """`levels` nested one-element arrays, the innermost holding `inner` (an empty array by
    default, itself one more level)."""
    return Raw(b"\x91" * levels + inner)


TRADE = [("seq", 7), ("type", "trade"), ("symbol", "AAPL"), ("time", "09:30:00.123"),
         ("price", 189.5), ("size", 100), ("exchange", "ARCA")]
B1 = {"position": 0, "side": "bid", "price": 10.0, "size": 300, "exchange": "A"}
B2 = {"position": 1, "side": "bid", "price": 9.99, "size": 500, "exchange": "B"}
A1 = {"position": 0, "side": "ask", "price": 10.01, "size": 200, "exchange": "C"}


def snapshot(bids, asks, **extra):
    pairs = [("seq", 9), ("type", "snapshot"), ("symbol", "AAPL")]
    if bids is not None:
        pairs.append(("bids", bids))
    if asks is not None:
        pairs.append(("asks", asks))
    pairs += list(extra.items())
    return env(pairs)


LULD = [("seq", 11), ("type", "luld"), ("symbol", "AAPL"), ("limit_up", 200.5),
        ("limit_down", 180.25)]

good = {}
bad = {}

# NaN and infinite figures are values like any other: kept as sent.
good["depth_price_nan_float32"] = depth(price=f32(float("nan")))
good["depth_price_inf_float64"] = depth(price=float("inf"))
good["depth_price_minus_inf_float32"] = depth(price=f32(float("-inf")))
good["trade_price_nan"] = env([(k, float("nan") if k == "price" else v) for k, v in TRADE])
good["rt_volume_vwap_inf"] = env([("seq", 8), ("type", "rt_volume"), ("symbol", "AAPL"),
                                 ("total_volume", 1.0), ("vwap", float("inf"))])
good["luld_limit_down_nan"] = env([(k, float("nan") if k == "limit_down" else v) for k, v in LULD])
good["snapshot_entry_price_nan"] = snapshot([dict(B1, price=float("nan"))], [])
good["snapshot_entry_array_price_inf"] = snapshot(
    [], Raw(arr([Raw(arr([0, "ask", f32(float("inf")), 1]))])))

# Accepted forms.
good["depth_full"] = env(DEPTH)
good["depth_type_first"] = env(moved(DEPTH, "type", 0))
good["depth_type_middle"] = env(moved(DEPTH, "type", 5))
good["depth_type_last"] = env(moved(DEPTH, "type", len(DEPTH) - 1))
good["depth_no_exchange"] = depth(exchange=None)
good["depth_empty_exchange"] = depth(exchange="")
good["depth_price_int"] = depth(price=101)
good["depth_price_negative_int"] = depth(price=-7)
good["depth_price_float32"] = depth(price=f32(1.5))
good["depth_price_uint64_max"] = depth(price=2**64 - 1)
good["depth_price_int64_min"] = depth(price=-2**63)
good["depth_operation_7"] = depth(operation=7)
good["depth_operation_minus_1"] = depth(operation=-1)
good["depth_position_i32_min"] = depth(position=-2**31)
good["depth_position_i32_max"] = depth(position=2**31 - 1)
good["depth_size_i64_min"] = depth(size=-2**63)
good["depth_size_i64_max"] = depth(size=u64(2**63 - 1))
good["depth_keys_and_texts_bin"] = env(
    [(k.encode(), v.encode() if isinstance(v, str) else v) for k, v in DEPTH])
good["depth_map16"] = env(DEPTH, header=b"\xde" + struct.pack(">H", len(DEPTH)))
good["depth_map32"] = env(DEPTH, header=b"\xdf" + struct.pack(">I", len(DEPTH)))
for label, form in [("str8", str8), ("str16", str16), ("str32", str32), ("bin8", bin8),
                    ("bin16", bin16), ("bin32", bin32)]:
    good["depth_symbol_" + label] = depth(symbol=form("AAPL".encode()))
good["depth_symbol_utf8"] = depth(symbol="Ünïcödé €𝄞")
good["depth_symbol_str8_long"] = depth(symbol="X" * 40)
good["depth_symbol_str16_long"] = depth(symbol="Y" * 300)
for label, form in [("fixint", lambda v: v), ("u8", u8), ("u16", u16), ("u32", u32),
                    ("u64", u64), ("i8", i8), ("i16", i16), ("i32", i32), ("i64", i64)]:
    good["seq_" + label] = depth(seq=form(5))
    good["size_" + label] = depth(size=form(5))
    good["position_" + label] = depth(position=form(5))
for label, form in [("negfixint", lambda v: v), ("i8", i8), ("i16", i16), ("i32", i32),
                    ("i64", i64)]:
    good["size_neg_" + label] = depth(size=form(-5))
    good["position_neg_" + label] = depth(position=form(-5))
good["seq_u64_max"] = depth(seq=2**64 - 1)
good["unknown_keys_skipped"] = depth(
    extra={"a": [1, {"b": None}], "t": True}, flag=False, blob=b"\x00\xff", ratio=0.5,
    ext=msgpack.ExtType(5, b"xyz"), nothing=None)
good["other_kinds_fields_skipped"] = depth(time="09:30", bids=[B1], message="x", limit_up="u")
good["unknown_nested_1023"] = depth(deep=nested(1021))  # envelope + 1022 arrays
good["unknown_nested_1023_ext"] = depth(deep=nested(1021, inner=bytes(pk(msgpack.ExtType(1, b"")))))
good["trailing_bytes"] = Raw(env(DEPTH) + b"\xc1\xff\x00")
good["trade_full"] = env(TRADE)
good["trade_no_exchange"] = env(without(TRADE, "exchange"))
good["rt_volume"] = env([("type", "rt_volume"), ("seq", 8), ("symbol", "AAPL"),
                         ("total_volume", 1234567), ("vwap", 189.123)])
good["contract_info"] = env([("seq", 10), ("type", "contract_info"), ("symbol", "AAPL"),
                             ("long_name", "Apple Inc."), ("industry", "Technology"),
                             ("category", "Computers")])
good["snapshot_maps"] = snapshot([B1, dict(B2, note=[1, 2])], [A1])
good["snapshot_arrays"] = snapshot([[0, "bid", 10.0, 300, "A"], [1, "bid", 9.99, 500]],
                                   [[0, "ask", 10.01, 200, "C"]])
good["snapshot_ask_list_bid_side"] = snapshot([], [dict(A1, side="bid")])
good["snapshot_empty"] = snapshot([], [])
good["snapshot_array16_array32"] = snapshot(
    Raw(arr([B1, B2], header=b"\xdc\x00\x02")), Raw(arr([A1], header=b"\xdd\x00\x00\x00\x01")))
good["snapshot_nested_1023_inside_entry"] = snapshot(
    Raw(arr([Raw(env(list(B1.items()) + [("extra", nested(1019))]))])), [])
good["depth_status"] = env([("seq", 12), ("type", "depth_status"), ("symbol", "AAPL"),
                            ("message", "Depth feed delayed")])
good["luld_indicator"] = env(LULD + [("indicator", "A")])
good["luld_no_indicator"] = env(LULD)
good["luld_nil_indicator"] = env(LULD + [("indicator", None)])

# Refusals.
bad["empty"] = b""
bad["first_array"] = pk([1, 2])
bad["first_int"] = pk(5)
bad["first_nil"] = pk(None)
bad["first_reserved"] = b"\xc1"
bad["reserved_in_unknown"] = depth(extra=Raw(b"\xc1"))
bad["reserved_in_nested_unknown"] = depth(extra=Raw(b"\x92\x01\xc1"))
bad["missing_seq"] = env(without(DEPTH, "seq"))
bad["missing_seq_and_type"] = env(without(DEPTH, "seq", "type"))
bad["missing_type"] = env(without(DEPTH, "type"))
bad["seq_minus_1"] = depth(seq=-1)
bad["seq_i8_minus_1"] = depth(seq=i8(-1))
bad["seq_str"] = depth(seq="5")
bad["seq_float"] = depth(seq=5.0)
bad["seq_nil"] = env([("seq", None)] + DEPTH[1:])
bad["duplicate_seq"] = env(DEPTH + [("seq", 2)])
bad["duplicate_type"] = env(DEPTH + [("type", "depth")])
bad["duplicate_price"] = env(DEPTH + [("price", 1.0)])
bad["duplicate_exchange"] = env(DEPTH + [("exchange", "ARCA")])
bad["unknown_key_repeated"] = env(DEPTH + [("note", 1), ("note", "again")])
bad["other_kind_key_repeated"] = env([("time", "09:30")] + DEPTH + [("time", "09:31")])
bad["snapshot_entry_unknown_key_repeated"] = snapshot(
    [], Raw(arr([Raw(env(list(A1.items()) + [("note", 1), ("note", 2)]))])))
bad["type_capital"] = depth(type="Depth")
bad["type_unknown"] = depth(type="quote")
bad["type_int"] = depth(type=0)
bad["type_nil"] = env([("seq", 1), ("type", None)] + DEPTH[2:])
bad["type_bad_utf8"] = depth(type=bin8(b"dep\xff"))
bad["exchange_nil"] = env(DEPTH[:-1] + [("exchange", None)])
bad["size_float"] = depth(size=100.0)
bad["size_u64_over"] = depth(size=2**63)
bad["position_over"] = depth(position=2**31)
bad["position_under"] = depth(position=-2**31 - 1)
bad["operation_float"] = depth(operation=1.0)
bad["price_str"] = depth(price="1.0")
bad["price_nil"] = env([(k, None if k == "price" else v) for k, v in DEPTH])
bad["price_bool"] = depth(price=True)
bad["price_map"] = depth(price={"v": 1})
bad["symbol_int"] = depth(symbol=5)
bad["symbol_bad_utf8"] = depth(symbol=fixstr_raw(b"AA\xffL"))
bad["symbol_overlong_utf8"] = depth(symbol=fixstr_raw(b"A\xc0\x80"))
bad["symbol_surrogate_utf8"] = depth(symbol=fixstr_raw(b"A\xed\xa0\x80"))
bad["symbol_truncated_utf8"] = depth(symbol=fixstr_raw(b"A\xe2\x82"))
bad["symbol_bin_bad_utf8"] = depth(symbol=bin8(b"\x80"))
bad["key_array"] = env(DEPTH + [(Raw(pk([1])), 1)])
bad["key_map"] = env(DEPTH + [(Raw(pk({"a": 1})), 1)])
bad["key_ext"] = env(DEPTH + [(Raw(pk(msgpack.ExtType(1, b"x"))), 1)])
bad["key_int"] = env(DEPTH + [(Raw(pk(3)), 1)])
bad["key_nil"] = env(DEPTH + [(Raw(pk(None)), 1)])
bad["key_bad_utf8"] = env(DEPTH + [(fixstr_raw(b"k\xff"), 1)])
bad["missing_price"] = depth(price=None)
bad["missing_position_and_price"] = depth(position=None, price=None)
bad["trade_missing_time"] = env(without(TRADE, "time"))
bad["rt_volume_vwap_str"] = env([("seq", 8), ("type", "rt_volume"), ("symbol", "AAPL"),
                                 ("total_volume", 1.0), ("vwap", "x")])
bad["contract_info_missing_category"] = env(
    [("seq", 10), ("type", "contract_info"), ("symbol", "AAPL"), ("long_name", "Apple Inc."),
     ("industry", "Technology")])
bad["snapshot_missing_asks"] = snapshot([B1], None)
bad["snapshot_bids_map"] = snapshot({"0": B1}, [])
bad["snapshot_entry_3"] = snapshot([[0, "bid", 10.0]], [])
bad["snapshot_entry_6"] = snapshot([], [[0, "ask", 10.0, 1, "A", "x"]])
bad["snapshot_entry_int"] = snapshot([B1, 5], [])
bad["snapshot_entry_missing_size"] = snapshot([B1, {"position": 1, "side": "bid", "price": 1.0}],
                                              [])
bad["snapshot_entry_duplicate_key"] = snapshot(
    [], Raw(arr([Raw(env(list(A1.items()) + [("price", 1.0)]))])))
bad["snapshot_entry_array_price_str"] = snapshot([[0, "bid", "10", 300]], [])
bad["snapshot_entry_exchange_nil"] = snapshot([dict(B1, exchange=None)], [])
bad["luld_indicator_int"] = env(LULD + [("indicator", 1)])
bad["str32_length_beyond_input"] = env([("seq", 1), ("type", "depth"),
                                        ("symbol", Raw(b"\xdb\xff\xff\xff\xffAAPL"))])
bad["bin32_length_beyond_input"] = Raw(
    env([("seq", 1)], header=b"\x82") + pk("blob") + b"\xc6\x7f\xff\xff\xffxyz")
bad["ext32_length_beyond_input"] = Raw(
    env([("seq", 1)], header=b"\x82") + pk("blob") + b"\xc9\x7f\xff\xff\xff\x01xyz")
bad["map32_count_beyond_input"] = Raw(b"\xdf\xff\xff\xff\xff" + pk("seq") + pk(1))
bad["array32_count_beyond_input"] = snapshot(Raw(b"\xdd\xff\xff\xff\xff\x90"), [])
bad["unknown_nested_1024"] = depth(deep=nested(1022))
bad["unknown_nested_1024_map"] = depth(deep=nested(1022, inner=b"\x80"))
bad["unknown_nested_1024_ext"] = depth(deep=nested(1022, inner=bytes(pk(msgpack.ExtType(1, b"")))))
bad["snapshot_nested_1024_inside_entry"] = snapshot(
    Raw(arr([Raw(env(list(B1.items()) + [("extra", nested(1020))]))])), [])  # envelope, bids, entry, then 1021 more levels


def wellformed(data):
    unpacker = msgpack.Unpacker(raw=True, strict_map_key=False)
    unpacker.feed(data)
    unpacker.unpack()


def main():
    out = sys.argv[1]
    for name, data in good.items():
        wellformed(bytes(data))
    lines = []
    for table in (good, bad):
        for name, data in table.items():
            lines.append("%s %s\n" % (name, bytes(data).hex()))
    with open(out, "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
