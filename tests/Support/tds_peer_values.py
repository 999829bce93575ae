"""Result sets of the scripted TDS peer (tds_peer.py): column descriptions, values written as a server
writes them in ROW tokens, the canned result with every common type, and generated results whose rows
are made from their number as they are sent."""

import array
import datetime
import decimal
import re
import struct
import sys
import uuid

# Latin1_General_CI_AS: LCID 0x0409, case/kana/width-insensitive, sort order 52.
DEFAULT_COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])


class PeerError(Exception):
    pass


def b_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<B", len(data) // 2) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


class Sleep:
    """A pause between tokens of a reply."""

    def __init__(self, milliseconds):
        self.seconds = milliseconds / 1000


class Close:
    """Drops the connection after what came before."""


# ----------------------------------------------------------------------------------------------------
# Values and result sets


def _scale_length(scale):
    """Bytes of a time part with the given fractional-second scale."""
    if scale <= 2:
        return 3
    if scale <= 4:
        return 4
    return 5


def _parse_time(text):
    """'HH:MM:SS[.fffffff]' -> (seconds, fraction digits as text)."""
    match = re.fullmatch(r"(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,7}))?", text)
    if not match:
        raise PeerError(f"not a time: {text!r}")
    hours, minutes, seconds = (int(match.group(i)) for i in (1, 2, 3))
    return hours * 3600 + minutes * 60 + seconds, match.group(4) or ""


def _time_ticks(text, scale):
    seconds, fraction = _parse_time(text)
    fraction = (fraction + "0" * 7)[:7]
    ticks_7 = seconds * 10_000_000 + int(fraction)
    return ticks_7 // (10 ** (7 - scale))


def _date_days(text):
    return (datetime.date.fromisoformat(text) - datetime.date(1, 1, 1)).days


def _split_datetime(text):
    date_part, _, time_part = text.partition("T")
    if not time_part:
        date_part, _, time_part = text.partition(" ")
    return date_part, time_part or "00:00:00"


class Column:
    """One result column: its TYPE_INFO and how its values are written in a ROW."""

    def __init__(self, definition):
        self.name = definition["name"]
        self.kind = definition["type"]
        self.nullable = definition.get("nullable", True)
        self.length = definition.get("length", 50)
        self.precision = definition.get("precision", 18)
        self.scale = definition.get("scale", 7 if self.kind in ("time", "datetime2", "datetimeoffset") else 0)
        # varchar: the collation's five bytes (hex) and the Python codec its values are written in
        self.collation = bytes.fromhex(definition["collation"]) if "collation" in definition else DEFAULT_COLLATION
        self.encoding = definition.get("encoding", "cp1252")
        if self.kind not in _VALUE_WRITERS:
            raise PeerError(f"unknown column type {self.kind!r}")

    def type_info(self):
        kind = self.kind
        fixed = {"bit": (0x68, 1), "tinyint": (0x26, 1), "smallint": (0x26, 2), "int": (0x26, 4),
                 "bigint": (0x26, 8), "real": (0x6D, 4), "float": (0x6D, 8), "money": (0x6E, 8),
                 "smallmoney": (0x6E, 4), "uniqueidentifier": (0x24, 16), "datetime": (0x6F, 8)}
        if kind in fixed:
            type_id, size = fixed[kind]
            return bytes([type_id, size])
        if kind in ("decimal", "numeric"):
            return bytes([0x6A if kind == "decimal" else 0x6C, self._decimal_size(), self.precision, self.scale])
        if kind == "nvarchar":
            return bytes([0xE7]) + struct.pack("<H", self.length * 2) + DEFAULT_COLLATION
        if kind == "varchar":
            return bytes([0xA7]) + struct.pack("<H", self.length) + self.collation
        if kind == "varbinary":
            return bytes([0xA5]) + struct.pack("<H", self.length)
        if kind == "date":
            return bytes([0x28])
        if kind == "xml":
            return bytes([0xF1, 0x00])  # no schema collection
        if kind == "json":
            return bytes([0xF4])
        return bytes([{"time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B}[kind], self.scale])

    def metadata(self):
        flags = 0x0001 if self.nullable else 0x0000
        return struct.pack("<IH", 0, flags) + self.type_info() + b_varchar(self.name)

    def _decimal_size(self):
        if self.precision <= 9:
            return 5
        if self.precision <= 19:
            return 9
        if self.precision <= 28:
            return 13
        return 17

    def value(self, value):
        return _VALUE_WRITERS[self.kind](self, value)


def _null_for(column):
    if column.kind in ("nvarchar", "varchar", "varbinary"):
        return b"\xff\xff"
    return b"\x00"


def _write_int(column, value):
    if value is None:
        return _null_for(column)
    size = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}[column.kind]
    signed = column.kind != "tinyint"
    return bytes([size]) + int(value).to_bytes(size, "little", signed=signed)


def _write_bit(column, value):
    if value is None:
        return b"\x00"
    return b"\x01" + (b"\x01" if value else b"\x00")


def _write_float(column, value):
    if value is None:
        return b"\x00"
    return (b"\x04" + struct.pack("<f", value)) if column.kind == "real" else (b"\x08" + struct.pack("<d", value))


def _write_money(column, value):
    if value is None:
        return b"\x00"
    units = int(decimal.Decimal(str(value)).scaleb(4).to_integral_value())
    if column.kind == "smallmoney":
        return b"\x04" + struct.pack("<i", units)
    # money is two 32-bit halves, the high half first.
    return b"\x08" + struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)


def _write_decimal(column, value):
    if value is None:
        return b"\x00"
    number = decimal.Decimal(str(value))
    magnitude = int(abs(number).scaleb(column.scale).to_integral_value())
    size = column._decimal_size()
    return bytes([size, 0 if number < 0 else 1]) + magnitude.to_bytes(size - 1, "little")


def _write_nvarchar(column, value):
    if value is None:
        return b"\xff\xff"
    data = str(value).encode("utf-16-le")
    return struct.pack("<H", len(data)) + data


def _write_varchar(column, value):
    if value is None:
        return b"\xff\xff"
    data = str(value).encode(column.encoding)
    return struct.pack("<H", len(data)) + data


def _write_varbinary(column, value):
    if value is None:
        return b"\xff\xff"
    data = bytes.fromhex(value)
    return struct.pack("<H", len(data)) + data


def _write_plp(column, value):
    """A partially length-prefixed value: its total length, one chunk, the terminator. xml travels as
    UTF-16LE, json as UTF-8."""
    if value is None:
        return b"\xff" * 8
    data = str(value).encode("utf-16-le" if column.kind == "xml" else "utf-8")
    body = (struct.pack("<I", len(data)) + data) if data else b""
    return struct.pack("<Q", len(data)) + body + b"\x00\x00\x00\x00"


def _write_guid(column, value):
    if value is None:
        return b"\x00"
    return b"\x10" + uuid.UUID(value).bytes_le


def _write_date(column, value):
    if value is None:
        return b"\x00"
    return b"\x03" + _date_days(value).to_bytes(3, "little")


def _write_time(column, value):
    if value is None:
        return b"\x00"
    size = _scale_length(column.scale)
    return bytes([size]) + _time_ticks(value, column.scale).to_bytes(size, "little")


def _write_datetime2(column, value):
    if value is None:
        return b"\x00"
    date_part, time_part = _split_datetime(value)
    size = _scale_length(column.scale)
    body = _time_ticks(time_part, column.scale).to_bytes(size, "little") + _date_days(date_part).to_bytes(3, "little")
    return bytes([len(body)]) + body


def _write_datetimeoffset(column, value):
    """The date and time are stored in UTC, followed by the offset in minutes."""
    if value is None:
        return b"\x00"
    match = re.fullmatch(r"(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(\.\d{1,7})?([+-])(\d{2}):(\d{2})", value)
    if not match:
        raise PeerError(f"not a datetimeoffset: {value!r}")
    offset_minutes = (int(match.group(5)) * 60 + int(match.group(6))) * (-1 if match.group(4) == "-" else 1)
    local = datetime.datetime.fromisoformat(f"{match.group(1)}T{match.group(2)}")
    utc = local - datetime.timedelta(minutes=offset_minutes)
    time_text = utc.strftime("%H:%M:%S") + (match.group(3) or "")
    size = _scale_length(column.scale)
    body = (_time_ticks(time_text, column.scale).to_bytes(size, "little")
            + _date_days(utc.date().isoformat()).to_bytes(3, "little") + struct.pack("<h", offset_minutes))
    return bytes([len(body)]) + body


def _write_datetime(column, value):
    if value is None:
        return b"\x00"
    date_part, time_part = _split_datetime(value)
    days = (datetime.date.fromisoformat(date_part) - datetime.date(1900, 1, 1)).days
    seconds, fraction = _parse_time(time_part)
    milliseconds = seconds * 1000 + int((fraction + "000")[:3])
    return b"\x08" + struct.pack("<iI", days, round(milliseconds * 300 / 1000))


_VALUE_WRITERS = {
    "bit": _write_bit, "tinyint": _write_int, "smallint": _write_int, "int": _write_int, "bigint": _write_int,
    "real": _write_float, "float": _write_float, "money": _write_money, "smallmoney": _write_money,
    "decimal": _write_decimal, "numeric": _write_decimal, "nvarchar": _write_nvarchar,
    "varchar": _write_varchar, "varbinary": _write_varbinary, "uniqueidentifier": _write_guid,
    "date": _write_date, "time": _write_time, "datetime2": _write_datetime2,
    "datetimeoffset": _write_datetimeoffset, "datetime": _write_datetime, "xml": _write_plp, "json": _write_plp,
}

# The canned result with every common value type: ordinary values, extreme ones, and all NULLs.
TYPES_RESULT = {
    "columns": [
        {"name": "i", "type": "int"},
        {"name": "bi", "type": "bigint"},
        {"name": "nv", "type": "nvarchar", "length": 40},
        {"name": "v", "type": "varchar", "length": 40},
        {"name": "d", "type": "decimal", "precision": 18, "scale": 6},
        {"name": "dt2", "type": "datetime2", "scale": 7},
        {"name": "dto", "type": "datetimeoffset", "scale": 7},
        {"name": "da", "type": "date"},
        {"name": "t", "type": "time", "scale": 7},
        {"name": "b", "type": "bit"},
        {"name": "f", "type": "float"},
        {"name": "m", "type": "money"},
        {"name": "g", "type": "uniqueidentifier"},
        {"name": "vb", "type": "varbinary", "length": 40},
    ],
    "rows": [
        [42, 9007199254740993, "Grüße ✓ 𝄞", "plain ascii", "12345.678901", "2024-02-29T13:45:10.1234567",
         "2024-02-29T13:45:10.1234567-03:30", "2024-02-29", "23:59:59.9999999", True, 3.5, "922337203685477.5807",
         "6F9619FF-8B86-D011-B42D-00C04FC964FF", "deadbeef"],
        [-2147483648, -9223372036854775808, "", "", "-0.000001", "0001-01-01T00:00:00",
         "9999-12-31T23:59:59.9999999+14:00", "9999-12-31", "00:00:00", False, -1.25e-300,
         "-922337203685477.5808", "00000000-0000-0000-0000-000000000000", ""],
        [None] * 14,
    ],
}


def result_tokens(result):
    if result == "types":
        result = TYPES_RESULT
    columns = [Column(c) for c in result["columns"]]
    out = bytearray(b"\x81" + struct.pack("<H", len(columns)))
    for column in columns:
        out += column.metadata()
    for row in result.get("rows", []):
        if len(row) != len(columns):
            raise PeerError("a row has not one value per column")
        out += b"\xd1"
        for column, value in zip(columns, row):
            out += column.value(value)
    return bytes(out)


# ----------------------------------------------------------------------------------------------------
# Generated rows: row i (from 1) of a column holds a value made from i, so a result of any size is
# written without being held.


_EPOCH_2000 = _date_days("2000-01-01")


def _generated_writer(column):
    """A function from the row number to the column's bytes in a ROW."""
    kind = column.kind
    if kind in ("tinyint", "smallint", "int"):
        size = {"tinyint": 1, "smallint": 2, "int": 4}[kind]
        fmt = struct.Struct({1: "<BB", 2: "<Bh", 4: "<Bi"}[size])
        limit = 1 << (8 * size - (0 if size == 1 else 1))
        return lambda i: fmt.pack(size, i % limit)
    if kind == "bigint":
        fmt = struct.Struct("<Bq")
        return lambda i: fmt.pack(8, i * 4294967296)
    if kind == "bit":
        return lambda i: b"\x01\x01" if i % 2 else b"\x01\x00"
    if kind == "float":
        fmt = struct.Struct("<Bd")
        return lambda i: fmt.pack(8, i / 4)
    if kind in ("nvarchar", "varchar"):
        encoding = "utf-16-le" if kind == "nvarchar" else "cp1252"
        length = struct.Struct("<H")

        def text(i):
            data = f"row {i}".encode(encoding)
            return length.pack(len(data)) + data
        return text
    if kind in ("decimal", "numeric"):
        size = column._decimal_size()
        head = bytes([size, 1])
        multiplier = 10 ** column.scale
        if column.scale >= 2:
            factor = multiplier // 100
            return lambda i: head + (i * factor).to_bytes(size - 1, "little")
        return lambda i: head + (i * multiplier // 100).to_bytes(size - 1, "little")
    if kind == "datetime2":
        size = _scale_length(column.scale)
        ticks_per_second = 10 ** column.scale
        head = bytes([size + 3])

        def datetime2(i):
            days, seconds = divmod(i, 86400)
            return (head + (seconds * ticks_per_second).to_bytes(size, "little")
                    + (_EPOCH_2000 + days).to_bytes(3, "little"))
        return datetime2
    if kind == "date":
        return lambda i: b"\x03" + (_EPOCH_2000 + i).to_bytes(3, "little")
    raise PeerError(f"the peer does not generate {kind} values")


# Rows are written in runs that share one layout: every value of a run's rows has the same length and
# only some of its bytes differ from row to row. A run is its first row repeated, with each differing
# byte then written for all its rows at once (an extended slice), so the work per row stays in C and
# the peer keeps up with the socket.
GENERATED_ROWS_PER_RUN = 4096


_BYTES = bytes(range(256))
_DIGITS = b"0123456789"
_periods = {}


def _counting(first, count, base, places, symbols):
    """Place p (from the least significant) of the numbers first, first + 1, ... (count of them) in the
    base, spelled by `symbols`: one bytes per place, or None where all the numbers share that digit.
    Each is made of a repeated period or of runs of one digit, never number by number."""
    last = first + count - 1
    digits = []
    for place in range(places):
        unit = base ** place
        if first // unit == last // unit:
            digits.append(None)
            continue
        if base * unit <= 4 * count:
            key = (base, unit, symbols)
            if key not in _periods:
                _periods[key] = b"".join(symbols[d:d + 1] * unit for d in range(base))
            period = _periods[key]
            offset = first % len(period)
            digits.append((period * ((offset + count) // len(period) + 1))[offset:offset + count])
            continue
        parts = []
        n = first
        while n <= last:
            end = min(last + 1, (n // unit + 1) * unit)
            digit = n // unit % base
            parts.append(symbols[digit:digit + 1] * (end - n))
            n = end
        digits.append(b"".join(parts))
    return digits


def _spread_counting(buffer, at, stride, first, count, width):
    """Writes first, first + 1, ... little-endian in `width` bytes, the k-th at at + k * stride; bytes
    that all of them share are left as they are."""
    for j, data in enumerate(_counting(first, count, 256, width, _BYTES)):
        if data is not None:
            buffer[at + j::stride] = data


def _spread(buffer, at, stride, values, width, typecode="Q"):
    """Writes the low `width` bytes (little-endian) of each value, the k-th value's at at + k * stride."""
    items = array.array(typecode, values)
    if sys.byteorder == "big":
        items.byteswap()
    data = items.tobytes()
    size = items.itemsize
    for j in range(width):
        buffer[at + j::stride] = data[j::size]


class _Run:
    """How a column's values change across a run: `end(i)` is the first row after row i that may have
    another layout, or that the run's arithmetic cannot reach; `fill(buffer, at, stride, start, stop)`
    writes the bytes of rows start..stop-1 that differ from row start's."""

    def __init__(self, fill, end=None):
        self.fill = fill
        self.end = end or (lambda i: sys.maxsize)


def _generated_run(column, count):
    """The column's run writer, or None when its values are written row by row."""
    kind = column.kind
    if kind in ("tinyint", "smallint", "int"):
        size = {"tinyint": 1, "smallint": 2, "int": 4}[kind]
        limit = 1 << (8 * size - (0 if size == 1 else 1))

        def fill_int(buffer, at, stride, start, stop):
            _spread_counting(buffer, at + 1, stride, start % limit, stop - start, size)
        # The value wraps at the limit.
        return _Run(fill_int, lambda i: (i // limit + 1) * limit)
    if kind == "bigint":
        if count >= 1 << 31:
            return None
        # i * 2^32: the low four bytes stay 0, the high four count.
        return _Run(lambda buffer, at, stride, start, stop:
                    _spread_counting(buffer, at + 5, stride, start, stop - start, 4))
    if kind == "bit":
        def fill_bit(buffer, at, stride, start, stop):
            pattern = b"\x00\x01" * ((stop - start) // 2 + 2)
            buffer[at + 1::stride] = pattern[start % 2:start % 2 + stop - start]
        return _Run(fill_bit)
    if kind == "float":
        return _Run(lambda buffer, at, stride, start, stop:
                    _spread(buffer, at + 1, stride, map((0.25).__mul__, range(start, stop)), 8, "d"))
    if kind in ("nvarchar", "varchar"):
        unit = 2 if kind == "nvarchar" else 1
        prefix = len("row ")

        def fill_text(buffer, at, stride, start, stop):
            width = len(str(start))
            for place, digits in enumerate(_counting(start, stop - start, 10, width, _DIGITS)):
                if digits is not None:
                    buffer[at + 2 + (prefix + width - 1 - place) * unit::stride] = digits
        # The text gets longer at each power of ten.
        return _Run(fill_text, lambda i: 10 ** len(str(i)))
    if kind in ("decimal", "numeric"):
        width = min(column._decimal_size() - 1, 8)
        if column.scale >= 2:
            factor = 10 ** (column.scale - 2)
            if count * factor >= 1 << (8 * width):
                return None
            if factor == 1:
                return _Run(lambda buffer, at, stride, start, stop:
                            _spread_counting(buffer, at + 2, stride, start, stop - start, width))
            return _Run(lambda buffer, at, stride, start, stop:
                        _spread(buffer, at + 2, stride, range(start * factor, stop * factor, factor), width))
        divisor = 100 // 10 ** column.scale
        if count // divisor >= 1 << (8 * width):
            return None
        return _Run(lambda buffer, at, stride, start, stop:
                    _spread(buffer, at + 2, stride, map(divisor.__rfloordiv__, range(start, stop)), width))
    if kind == "datetime2":
        size = _scale_length(column.scale)
        ticks_per_second = 10 ** column.scale
        # The time part of every second of a day, made at the first run.
        day = []

        def fill_datetime2(buffer, at, stride, start, stop):
            if not day:
                ticks = array.array("Q", range(0, 86400 * ticks_per_second, ticks_per_second))
                if sys.byteorder == "big":
                    ticks.byteswap()
                day.append(ticks.tobytes())
            first = start % 86400 * 8
            for j in range(size):
                buffer[at + 1 + j::stride] = day[0][first + j:first + (stop - start) * 8:8]
        # The date part changes at midnight.
        return _Run(fill_datetime2, lambda i: (i // 86400 + 1) * 86400)
    if kind == "date":
        return _Run(lambda buffer, at, stride, start, stop:
                    _spread_counting(buffer, at + 1, stride, _EPOCH_2000 + start, stop - start, 3))
    return None


def generated_rows(result):
    """COLMETADATA, then the rows in chunks of whole rows."""
    columns = [Column(c) for c in result["columns"]]
    yield result_tokens({"columns": result["columns"], "rows": []})
    writers = [_generated_writer(column) for column in columns]
    count = int(result["generate"])
    runs = [_generated_run(column, count) for column in columns]
    if None in runs:
        yield from _rows_one_by_one(writers, count)
        return
    start = 1
    while start <= count:
        stop = min([start + GENERATED_ROWS_PER_RUN, count + 1] + [run.end(start) for run in runs])
        values = [write(start) for write in writers]
        first = b"\xd1" + b"".join(values)
        chunk = bytearray(first) * (stop - start)
        at = 1
        for run, value in zip(runs, values):
            run.fill(chunk, at, len(first), start, stop)
            at += len(value)
        yield chunk
        start = stop


def _rows_one_by_one(writers, count):
    join = b"".join
    for start in range(1, count + 1, 512):
        chunk = []
        for i in range(start, min(start + 512, count + 1)):
            chunk.append(b"\xd1")
            chunk += [write(i) for write in writers]
        yield join(chunk)
