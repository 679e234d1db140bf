#!/usr/bin/python3
"""Writes the hostile-input corpus into a folder: damaged, malicious and absurd tables of every
kind the readers accept, plus a few well-formed controls that carry two vouchers (1,234.50 yuan)
so a test can tell "refused" from "read". Big files (bombs, the 10 MB line) are generated, never
committed: the test runs this script into a temporary folder.

    make_hostile.py OUT_DIR [NAME ...]     # all files, or only the named ones

Standard library only; deterministic output.
"""
import os
import struct
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fixtures import (CT, NS_MAIN, NS_R, REL, bof, cfb_pack, rec,  # noqa: E402
                           sheet_xml, u16str, short_str)

HEADER = ["日期", "凭证字号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额"]
VOUCHERS = [
    ["2024-01-05", "记-1", "计提研发人员工资", "530101", "研发支出-费用化支出-人员人工费用", 1000, ""],
    ["2024-02-05", "记-2", "领用研发材料", "530102", "研发支出-费用化支出-直接投入费用", 234.5, ""],
]

FILES = {}
MiB = 1 << 20


def corpus(fn):
    """Registers a builder; the file name is the function's, its last underscore made a dot
    (xlsx_bomb_sheet_xlsx writes "xlsx_bomb_sheet.xlsx")."""
    stem, ext = fn.__name__.rsplit("_", 1)
    FILES[f"{stem}.{ext}" if ext != "noext" else stem] = fn
    return fn


# --------------------------------------------------------------------------------------------
# Zip and .xlsx assembly

def _zip_entry(name, data=b"", method=zipfile.ZIP_DEFLATED, compressed=None, crc=None, size=None,
               declared_size=None):
    """Local header + data, and the matching central-directory record (offset patched later)."""
    raw = name.encode("utf-8")
    if compressed is None:
        if method == zipfile.ZIP_DEFLATED:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            compressed = c.compress(data) + c.flush()
        else:
            compressed = data
        crc = zlib.crc32(data)
        size = len(data)
    usize = size if declared_size is None else declared_size
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, method, 0, 0x5621, crc,
                        len(compressed), usize, len(raw), 0) + raw + compressed
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x0800, method, 0, 0x5621, crc,
                          len(compressed), usize, len(raw), 0, 0, 0, 0, 0, 0) + raw
    return local, central


def zip_bytes(entries):
    """entries: list of (name, bytes) or (name, dict of _zip_entry keywords)."""
    body, centrals = b"", []
    for name, data in entries:
        kw = data if isinstance(data, dict) else {"data": data}
        local, central = _zip_entry(name, **kw)
        centrals.append(central[:42] + struct.pack("<I", len(body)) + central[46:])
        body += local
    cd = b"".join(centrals)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(centrals), len(centrals), len(cd), len(body), 0)
    return body + cd + end


def workbook_parts(sheet, shared=None, workbook=None, sheets=None):
    """The parts of a one-sheet workbook (or of `sheets` titles all pointing at one part)."""
    titles = sheets or ["凭证"]
    rels = f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/>'
    if shared is not None:
        rels += f'<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>'
    entries = "".join(f'<sheet name="{t}" sheetId="{i + 1}" r:id="rId1"/>' for i, t in enumerate(titles))
    parts = [
        ("[Content_Types].xml", CT.encode()),
        ("_rels/.rels", ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                         f'relationships"><Relationship Id="rId1" Type="{REL}officeDocument" '
                         'Target="xl/workbook.xml"/></Relationships>').encode()),
        ("xl/_rels/workbook.xml.rels", ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                                        f'package/2006/relationships">{rels}</Relationships>').encode()),
        ("xl/workbook.xml", workbook if workbook is not None else
         (f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{NS_MAIN}" xmlns:r="{NS_R}">'
          f'<sheets>{entries}</sheets></workbook>').encode()),
        ("xl/worksheets/sheet1.xml", sheet),
    ]
    if shared is not None:
        parts.append(("xl/sharedStrings.xml", shared))
    return parts


def esc(s):
    return str(s).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def inline_row(r, values):
    cells = []
    for c, v in enumerate(values):
        ref = f"{col_name(c)}{r}"
        if isinstance(v, (int, float)):
            cells.append(f'<c r="{ref}"><v>{v}</v></c>')
        elif v != "":
            cells.append(f'<c r="{ref}" t="inlineStr"><is><t>{esc(v)}</t></is></c>')
    return f'<row r="{r}">' + "".join(cells) + "</row>"


def voucher_sheet():
    return sheet_xml("".join(inline_row(i + 1, row) for i, row in enumerate([HEADER] + VOUCHERS))).encode()


def simple_xlsx(rows_xml, **kw):
    return zip_bytes(workbook_parts(sheet_xml(rows_xml).encode(), **kw))


def deflate_bomb(unit, repeats, head=b"", tail=b""):
    """A deflate stream of head + unit * repeats + tail, built without inflating it here: the
    compressed unit is repeated after full flushes (each copy is then self-contained)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    start = c.compress(head) + c.flush(zlib.Z_FULL_FLUSH)
    piece = c.compress(unit) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(unit) + c.flush(zlib.Z_FULL_FLUSH)
    assert piece == again, "full flush must make the unit's code repeatable"
    end = c.compress(tail) + c.flush()
    crc = zlib.crc32(head)
    for _ in range(repeats):
        crc = zlib.crc32(unit, crc)
    crc = zlib.crc32(tail, crc)
    size = len(head) + len(unit) * repeats + len(tail)
    return {"compressed": start + piece * repeats + end, "crc": crc, "size": size}


def bomb_xlsx(part, head, unit, repeats, tail, declared_size=None):
    parts = workbook_parts(voucher_sheet(), shared=b"" if part == "xl/sharedStrings.xml" else None)
    out = []
    for name, data in parts:
        if name == part:
            kw = deflate_bomb(unit, repeats, head, tail)
            if declared_size is not None:
                kw["declared_size"] = declared_size
            out.append((name, kw))
        else:
            out.append((name, data))
    return zip_bytes(out)


SHEET_HEAD = f'<?xml version="1.0"?><worksheet xmlns="{NS_MAIN}"><sheetData>'.encode()
SHEET_TAIL = b"</sheetData></worksheet>"


# --------------------------------------------------------------------------------------------
# .xlsx: bombs, entities, references, indexes, broken containers

@corpus
def xlsx_control_xlsx():
    return zip_bytes(workbook_parts(voucher_sheet()))


@corpus
def xlsx_bomb_sheet_xlsx():
    # 3 GiB of row elements and the blanks between them, 3 MB on disk.
    unit = b'<row r="1"/>'.ljust(MiB, b" ")
    return bomb_xlsx("xl/worksheets/sheet1.xml", SHEET_HEAD, unit, (3 << 30) // len(unit), SHEET_TAIL)


@corpus
def xlsx_bomb_shared_strings_xlsx():
    # Two billion-odd bytes of tiny shared strings: each would cost far more held than read.
    unit = b"<si><t>a</t></si>" * (MiB // 17)
    head = f'<?xml version="1.0"?><sst xmlns="{NS_MAIN}">'.encode()
    return bomb_xlsx("xl/sharedStrings.xml", head, unit, (2 << 30) // len(unit), b"</sst>")


@corpus
def xlsx_bomb_lying_size_xlsx():
    # The directory claims a few hundred bytes; the data inflates to 1 GiB.
    unit = b'<row r="1"/>'.ljust(MiB, b" ")
    return bomb_xlsx("xl/worksheets/sheet1.xml", SHEET_HEAD, unit, (1 << 30) // len(unit), SHEET_TAIL,
                     declared_size=300)


@corpus
def xlsx_far_cells_xlsx():
    # 4,000 rows each with one cell in the last column: tiny XML, 65 million cell slots.
    rows = "".join(f'<row r="{r}"><c r="XFD{r}"><v>1</v></c></row>' for r in range(1, 4001))
    return simple_xlsx(rows)


@corpus
def xlsx_sheet_repeated_xlsx():
    # One worksheet part listed 3,000 times under different names.
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 2001))
    return zip_bytes(workbook_parts(sheet_xml(rows).encode(), sheets=[f"s{i}" for i in range(3000)]))


def _laughs(levels=10):
    ents = '<!ENTITY l0 "lol">' + "".join(
        f'<!ENTITY l{i} "{("&l" + str(i - 1) + ";") * 10}">' for i in range(1, levels))
    return f"<!DOCTYPE lolz [{ents}]>", f"&l{levels - 1};"


@corpus
def xlsx_billion_laughs_workbook_xlsx():
    dtd, ref = _laughs()
    wb = (f'<?xml version="1.0"?>{dtd}<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_R}"><sheets>'
          f'<sheet name="{ref}" sheetId="1" r:id="rId1"/></sheets></workbook>').encode()
    return zip_bytes(workbook_parts(voucher_sheet(), workbook=wb))


@corpus
def xlsx_billion_laughs_sheet_xlsx():
    dtd, ref = _laughs()
    sheet = (f'<?xml version="1.0"?>{dtd}<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1">'
             f'<c r="A1" t="inlineStr"><is><t>{ref}</t></is></c></row></sheetData></worksheet>').encode()
    return zip_bytes(workbook_parts(sheet))


@corpus
def xlsx_billion_laughs_shared_strings_xlsx():
    dtd, ref = _laughs()
    sst = f'<?xml version="1.0"?>{dtd}<sst xmlns="{NS_MAIN}"><si><t>{ref}</t></si></sst>'.encode()
    sheet = sheet_xml('<row r="1"><c r="A1" t="s"><v>0</v></c></row>').encode()
    return zip_bytes(workbook_parts(sheet, shared=sst))


@corpus
def xlsx_external_entity_xlsx():
    sheet = (f'<?xml version="1.0"?><!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
             f'<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&x;</t></is>'
             '</c></row></sheetData></worksheet>').encode()
    return zip_bytes(workbook_parts(sheet))


def _one_cell(ref, extra=""):
    return simple_xlsx(f'<row r="1"><c r="{ref}"{extra}><v>1</v></c></row>')


@corpus
def xlsx_ref_column_beyond_xlsx():
    return _one_cell("XFE1")


@corpus
def xlsx_ref_row_beyond_xlsx():
    return _one_cell("A1048577")


@corpus
def xlsx_ref_digits_overflow_xlsx():
    return _one_cell("A" + "9" * 40)


@corpus
def xlsx_ref_letters_overflow_xlsx():
    return _one_cell("Z" * 40 + "1")


@corpus
def xlsx_ref_malformed_xlsx():
    return _one_cell("1A")


@corpus
def xlsx_row_number_negative_xlsx():
    return simple_xlsx('<row r="-1"><c><v>1</v></c></row>')


@corpus
def xlsx_row_number_huge_xlsx():
    return simple_xlsx('<row r="99999999999999999999999"><c><v>1</v></c></row>')


@corpus
def xlsx_style_index_huge_xlsx():
    return _one_cell("A1", ' s="99999999999999999999"')


@corpus
def xlsx_shared_index_beyond_xlsx():
    sst = f'<sst xmlns="{NS_MAIN}"><si><t>only</t></si></sst>'.encode()
    return zip_bytes(workbook_parts(sheet_xml('<row r="1"><c r="A1" t="s"><v>1</v></c></row>').encode(), shared=sst))


@corpus
def xlsx_shared_index_negative_xlsx():
    sst = f'<sst xmlns="{NS_MAIN}"><si><t>only</t></si></sst>'.encode()
    return zip_bytes(workbook_parts(sheet_xml('<row r="1"><c r="A1" t="s"><v>-1</v></c></row>').encode(), shared=sst))


@corpus
def xlsx_shared_index_without_strings_xlsx():
    return simple_xlsx('<row r="1"><c r="A1" t="s"><v>0</v></c></row>')


@corpus
def xlsx_out_of_order_vouchers_xlsx():
    # The same two vouchers, rows and cells written back to front and one cell written twice:
    # every value must still land at its reference.
    rows = [HEADER] + VOUCHERS
    xml = []
    for r in range(len(rows), 0, -1):
        cells = [c for c in inline_row(r, rows[r - 1])[len(f'<row r="{r}">'):-len("</row>")].split("</c>") if c]
        xml.append(f'<row r="{r}">' + "".join(c + "</c>" for c in reversed(cells)) + "</row>")
    xml.insert(0, '<row r="3"><c r="F3"><v>999999</v></c></row>')  # overwritten below by the real row 3
    return simple_xlsx("".join(xml))


@corpus
def xlsx_row_inside_cell_xlsx():
    # A row opened before the cell ends: the cell has no column left to land in.
    return simple_xlsx('<row r="1"><c r="A1"><v>1</v><row r="2"></c></row>')


@corpus
def xlsx_invalid_utf8_text_xlsx():
    sheet = sheet_xml('<row r="1"><c r="A1" t="inlineStr"><is><t>\x00</t></is></c></row>').encode()
    return zip_bytes(workbook_parts(sheet.replace(b"\x00", b"\xff\xfe\xc0\xaf")))


@corpus
def xlsx_bad_character_reference_xlsx():
    return simple_xlsx('<row r="1"><c r="A1" t="inlineStr"><is><t>&#0;&#xD800;&#99999999999;</t></is></c></row>')


@corpus
def xlsx_deep_nesting_xlsx():
    wb = (f'<?xml version="1.0"?><workbook xmlns="{NS_MAIN}" xmlns:r="{NS_R}">' + "<a>" * 200000 +
          "</a>" * 200000 + "</workbook>").encode()
    return zip_bytes(workbook_parts(voucher_sheet(), workbook=wb))


@corpus
def xlsx_unterminated_tag_xlsx():
    # The worksheet ends inside a cell's tag, half-way through the vouchers.
    sheet = voucher_sheet()
    return zip_bytes(workbook_parts(sheet[: sheet.index(b"<c ", len(sheet) // 2) + 8]))


@corpus
def xlsx_huge_attribute_xlsx():
    # A 70 MB attribute value inside one tag.
    return zip_bytes(workbook_parts(SHEET_HEAD + b'<row r="1" x="' + b"a" * (70 * MiB) + b'"/>' + SHEET_TAIL))


@corpus
def xlsx_truncated_zip_xlsx():
    data = xlsx_control_xlsx()
    return data[: len(data) // 2]


@corpus
def xlsx_garbage_after_signature_xlsx():
    return b"PK\x03\x04" + bytes((i * 131 + 7) % 256 for i in range(4000))


@corpus
def xlsx_central_directory_out_of_file_xlsx():
    data = bytearray(xlsx_control_xlsx())
    end = data.rfind(b"PK\x05\x06")
    struct.pack_into("<I", data, end + 16, 0x7FFFFFF0)  # directory offset far beyond the end
    return bytes(data)


@corpus
def xlsx_entry_count_huge_xlsx():
    data = bytearray(xlsx_control_xlsx())
    end = data.rfind(b"PK\x05\x06")
    struct.pack_into("<HH", data, end + 8, 0xFFFF, 0xFFFF)
    return bytes(data)


@corpus
def xlsx_stored_method_unknown_xlsx():
    parts = workbook_parts(voucher_sheet())
    out = [(n, {"data": d, "method": 99, "compressed": d, "crc": zlib.crc32(d), "size": len(d)}) for n, d in parts]
    return zip_bytes(out)


@corpus
def xlsx_bad_crc_xlsx():
    parts = workbook_parts(voucher_sheet())
    out = []
    for n, d in parts:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        out.append((n, {"compressed": c.compress(d) + c.flush(), "crc": zlib.crc32(d) ^ 0xFFFF, "size": len(d)}))
    return zip_bytes(out)


@corpus
def xlsx_empty_file_xlsx():
    return b""


@corpus
def xlsx_relationship_loop_xlsx():
    # The workbook part is named by a chain of relationships that points back at itself.
    parts = dict(workbook_parts(voucher_sheet()))
    parts["_rels/.rels"] = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
                            f'2006/relationships"><Relationship Id="rId1" Type="{REL}officeDocument" '
                            'Target="../../../../_rels/.rels"/></Relationships>').encode()
    return zip_bytes(list(parts.items()))


# --------------------------------------------------------------------------------------------
# .xls: compound-file damage and BIFF records that lie

def biff_workbook(cells, sheets=1, sst=None, extra_globals=b"", sheet_pad=0):
    """A BIFF8 workbook stream: globals (BOUNDSHEETs for `sheets` names all pointing at one
    worksheet), then that worksheet holding `cells` (raw records)."""
    glob_head = bof(0x0005) + rec(0x0042, struct.pack("<H", 1200)) + extra_globals
    if sst is not None:
        glob_head += sst
    names = [f"表{i + 1}" if sheets == 1 else f"s{i}" for i in range(sheets)]
    bound_len = sum(len(rec(0x0085, b"\0" * 6 + short_str(n))) for n in names)
    pos = len(glob_head) + bound_len + len(rec(0x000A))
    bounds = b"".join(rec(0x0085, struct.pack("<IBB", pos, 0, 0) + short_str(n)) for n in names)
    sheet = bof(0x0010) + cells + rec(0x0000, b"\0" * 8) * sheet_pad + rec(0x000A)
    return glob_head + bounds + rec(0x000A) + sheet


def label(r, c, s):
    return rec(0x0204, struct.pack("<HHH", r, c, 0) + u16str(s))


def number(r, c, v):
    return rec(0x0203, struct.pack("<HHHd", r, c, 0, v))


def voucher_cells():
    out = b""
    for r, row in enumerate([HEADER] + VOUCHERS):
        for c, v in enumerate(row):
            if isinstance(v, (int, float)):
                out += number(r, c, float(v))
            elif v != "":
                out += label(r, c, v)
    return out


def xls_bytes(stream):
    # Padded past the mini-stream cut-off so the stream lies in ordinary sectors.
    return cfb_pack([("Workbook", stream.ljust(max(len(stream), 4096), b"\0"))])


def _header_fields(data):
    (nfat, dir_start) = struct.unpack_from("<II", data, 0x2C)
    return nfat, dir_start


def _sector(n):
    return 512 * (n + 1)


def _workbook_start(data):
    _, dir_start = _header_fields(data)
    entry = _sector(dir_start) + 128  # the root comes first, the workbook stream second
    return struct.unpack_from("<I", data, entry + 0x74)[0]


def _set_fat(data, n, value):
    fat0 = struct.unpack_from("<I", data, 0x4C)[0]
    struct.pack_into("<I", data, _sector(fat0) + 4 * n, value)


@corpus
def xls_control_xls():
    return xls_bytes(biff_workbook(voucher_cells()))


@corpus
def xls_fat_cycle_xls():
    data = bytearray(xls_control_xls())
    start = _workbook_start(data)
    _set_fat(data, start + 3, start + 1)  # the fourth sector leads back to the second
    return bytes(data)


@corpus
def xls_fat_self_loop_xls():
    data = bytearray(xls_control_xls())
    start = _workbook_start(data)
    _set_fat(data, start, start)
    return bytes(data)


@corpus
def xls_chain_beyond_file_xls():
    data = bytearray(xls_control_xls())
    _set_fat(data, _workbook_start(data), 0x00FFFFFF)
    return bytes(data)


@corpus
def xls_directory_cycle_xls():
    data = bytearray(xls_control_xls())
    _, dir_start = _header_fields(data)
    _set_fat(data, dir_start, dir_start)
    return bytes(data)


@corpus
def xls_difat_cycle_xls():
    # More FAT sectors claimed than the header holds, the DIFAT chain pointing at itself.
    data = bytearray(xls_control_xls())
    struct.pack_into("<III", data, 0x2C, 200, *struct.unpack_from("<II", data, 0x30))
    struct.pack_into("<II", data, 0x44, 1, 1)
    return bytes(data)


@corpus
def xls_fat_count_huge_xls():
    data = bytearray(xls_control_xls())
    struct.pack_into("<I", data, 0x2C, 0xFFFFFFFF)
    return bytes(data)


@corpus
def xls_stream_size_huge_xls():
    data = bytearray(xls_control_xls())
    _, dir_start = _header_fields(data)
    struct.pack_into("<I", data, _sector(dir_start) + 128 + 0x78, 0xFFFFFFF0)
    return bytes(data)


@corpus
def xls_bad_sector_shift_xls():
    data = bytearray(xls_control_xls())
    struct.pack_into("<H", data, 0x1E, 31)
    return bytes(data)


@corpus
def xls_truncated_xls():
    data = xls_control_xls()
    return data[: len(data) * 2 // 3]


@corpus
def xls_header_only_xls():
    return xls_control_xls()[:512]


@corpus
def xls_record_past_stream_xls():
    # The last record claims 60,000 bytes.
    return xls_bytes(biff_workbook(voucher_cells() + struct.pack("<HH", 0x0204, 60000) + b"\0" * 10))


@corpus
def xls_short_records_xls():
    # Cell records shorter than their fixed fields.
    cells = voucher_cells() + rec(0x0203, b"\1\0") + rec(0x027E, b"") + rec(0x00BD, b"\0\0") + rec(0x0006, b"\0" * 7)
    return xls_bytes(biff_workbook(cells))


@corpus
def xls_string_past_record_xls():
    # A LABEL whose character count runs far beyond the record.
    return xls_bytes(biff_workbook(voucher_cells() + rec(0x0204, struct.pack("<HHHHB", 5, 0, 0, 40000, 1) + b"ab")))


@corpus
def xls_truncated_continue_xls():
    # An SST whose strings cross into a CONTINUE record that stops half-way.
    strings = b"".join(struct.pack("<HB", 30, 1) + ("研发" * 15).encode("utf-16-le") for _ in range(4))
    sst = rec(0x00FC, struct.pack("<II", 8, 8) + strings[:70]) + rec(0x003C, b"\1" + strings[70:100])
    return xls_bytes(biff_workbook(voucher_cells() + rec(0x00FD, struct.pack("<HHHI", 9, 0, 0, 3)), sst=sst))


@corpus
def xls_sst_index_beyond_xls():
    sst = rec(0x00FC, struct.pack("<II", 1, 1) + struct.pack("<HB", 1, 0) + b"x")
    return xls_bytes(biff_workbook(voucher_cells() + rec(0x00FD, struct.pack("<HHHI", 9, 0, 0, 0xFFFFFFFF)), sst=sst))


@corpus
def xls_sst_count_huge_xls():
    sst = rec(0x00FC, struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF) + struct.pack("<HB", 1, 0) + b"x")
    return xls_bytes(biff_workbook(voucher_cells(), sst=sst))


@corpus
def xls_far_cells_xls():
    # One number in the last column of every row: 1,300 small records, a grid of 21 million slots.
    return xls_bytes(biff_workbook(b"".join(number(r, 16383, 1.0) for r in range(1300))))


@corpus
def xls_column_beyond_xls():
    return xls_bytes(biff_workbook(voucher_cells() + number(3, 40000, 1.0)))


@corpus
def xls_mulrk_beyond_xls():
    rks = b"".join(struct.pack("<HI", 0, 2 | (7 << 2)) for _ in range(2000))
    return xls_bytes(biff_workbook(voucher_cells() + rec(0x00BD, struct.pack("<HH", 3, 16000) + rks + b"\0\0")))


@corpus
def xls_sheet_repeated_xls():
    # 20,000 sheet entries all pointing at one worksheet of 20,000 padding records.
    return xls_bytes(biff_workbook(voucher_cells(), sheets=20000, sheet_pad=20000))


@corpus
def xls_sheet_offset_beyond_xls():
    stream = bytearray(biff_workbook(voucher_cells()))
    at = stream.find(struct.pack("<H", 0x0085))
    struct.pack_into("<I", stream, at + 4, 0x7FFFFFFF)
    return xls_bytes(bytes(stream))


@corpus
def xls_nested_bof_xls():
    # 5,000 nested substreams that never end.
    return xls_bytes(biff_workbook(bof(0x0010) * 5000))


# --------------------------------------------------------------------------------------------
# CSV / TXT

def csv_text(rows, sep=","):
    return "\n".join(sep.join(str(v) for v in row) for row in rows) + "\n"


@corpus
def csv_control_csv():
    return csv_text([HEADER] + VOUCHERS).encode("utf-8")


@corpus
def csv_utf16_odd_length_csv():
    return b"\xff\xfe" + csv_text([HEADER] + VOUCHERS).encode("utf-16-le") + b"\x00\xd8\x41"


@corpus
def csv_utf16_lone_surrogates_csv():
    return b"\xff\xfe" + ("\ud800x\udc00," * 1000).encode("utf-16-le", "surrogatepass")


@corpus
def csv_single_line_10mb_csv():
    return ("x" * 99 + ",") * (100 * 1024) + "\n"


@corpus
def csv_single_field_10mb_csv():
    return b"a" * (10 * MiB)


@corpus
def csv_delimiters_only_txt():
    return b"\t" * (4 * MiB)


@corpus
def csv_unbalanced_quotes_csv():
    rows = csv_text([HEADER] + VOUCHERS)
    return ('"' + rows + '\n"a""b,"c\n' * 2000 + '"never closed, ' + "z" * 100000).encode("utf-8")


@corpus
def csv_nul_bytes_csv():
    # NUL bytes inside text fields; the vouchers themselves are intact.
    rows = [HEADER] + [[v if i != 2 else v + "\0\0尾" for i, v in enumerate(r)] for r in VOUCHERS]
    return ("\0" + csv_text(rows)).encode("utf-8")


@corpus
def csv_invalid_utf8_csv():
    return bytes((i * 151 + 13) % 256 for i in range(200000))


@corpus
def csv_blank_lines_txt():
    return b"\r\n" * (3 * MiB)


@corpus
def csv_huge_summary_csv():
    # The two vouchers, one with a 4 MB summary: every text stage meets it.
    rows = [HEADER, VOUCHERS[0], VOUCHERS[1][:2] + ["材料" * (2 * MiB // 3)] + VOUCHERS[1][3:]]
    return csv_text(rows).encode("utf-8")


@corpus
def csv_million_columns_csv():
    return (",".join(str(i) for i in range(1000000)) + "\n").encode()


# --------------------------------------------------------------------------------------------
# HTML saved as .xls

@corpus
def html_control_xls():
    rows = "".join("<tr>" + "".join(f"<td>{esc(v)}</td>" for v in row) + "</tr>" for row in [HEADER] + VOUCHERS)
    return f"<html><body><table>{rows}</table></body></html>".encode("utf-8")


@corpus
def html_unclosed_tables_xls():
    return ("<table><tr><td>" * 200000).encode()


@corpus
def html_angle_brackets_xls():
    return ("<table><tr><td>" + "<" * (2 * MiB) + "</td><td>" + "<a " * 300000 + "></td></tr></table>").encode()


@corpus
def html_many_cells_xls():
    return ("<table><tr>" + "<td></td>" * 1000000 + "</tr></table>").encode()


@corpus
def html_nul_and_bad_bytes_xls():
    return b"<table><tr><td>\0\xff\xfe</td><td>\x80abc\0</td></tr></table>" + bytes(range(256)) * 100


@corpus
def html_utf16_odd_length_xls():
    return b"\xff\xfe" + "<table><tr><td>x</td></tr></table>".encode("utf-16-le") + b"\x00"


@corpus
def html_tags_without_end_xls():
    return b"<table" + b" a" * (4 * MiB)


# --------------------------------------------------------------------------------------------
# Anything else

@corpus
def other_random_bytes_dat():
    # Random bytes under an extension no reader takes: passed over.
    return bytes((i * 97 + 5) % 256 for i in range(50000))


@corpus
def other_random_bytes_noext():
    # No extension at all: tried as .xls, then as HTML.
    return bytes((i * 97 + 5) % 256 for i in range(50000))


@corpus
def other_encrypted_package_xlsx():
    # What Excel saves with a password: a compound file holding the encryption header and the
    # encrypted package, no workbook stream.
    info = struct.pack("<HHI", 4, 4, 0x40) + b"<encryption/>"
    return cfb_pack([("EncryptionInfo", info), ("EncryptedPackage", struct.pack("<Q", 8192) + bytes(8192))])


@corpus
def csv_utf8_mark_over_gbk_csv():
    # A UTF-8 byte-order mark written before a GBK body: the two vouchers are still there.
    return b"\xef\xbb\xbf" + csv_text([HEADER] + VOUCHERS).encode("gbk")


@corpus
def other_biff_as_xlsx_xlsx():
    # A genuine .xls under the .xlsx name: the fallback still reads it.
    return xls_control_xls()


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    names = argv[2:] or list(FILES)
    for name in names:
        data = FILES[name]()
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
