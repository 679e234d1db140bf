#!/usr/bin/python3
"""Writes the reader fixtures into tests/fixtures/.

Run with Debian's python3 (python3-xlsxwriter, python3-xlwt). The LibreOffice-written workbooks
need `soffice` (libreoffice-calc-nogui); without it they are left as committed.
Every file is named after what it shows; the tests state what each one must read as.
"""
import io
import os
import posixpath
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures")


FIXED_TIME = __import__("datetime").datetime(2023, 1, 1)


def out(name):
    return os.path.join(OUT, name)


# --------------------------------------------------------------------------------------------
# .xlsx written by xlsxwriter

def xlsx_shared_strings_dates_chart():
    import xlsxwriter
    wb = xlsxwriter.Workbook(out("xlsx_shared_strings_dates_chart.xlsx"))
    wb.set_properties({"created": FIXED_TIME})
    ws = wb.add_worksheet("凭证")
    custom = wb.add_format({"num_format": "yyyy/m/d"})
    cn_builtin = wb.add_format({"num_format": 31})  # yyyy"年"m"月"d"日"
    clock = wb.add_format({"num_format": "hh:mm"})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.write_row(0, 0, ["日期", "摘要", "借方金额", "数量"])
    ws.write_number(1, 0, 45000, custom)               # 2023-03-15
    ws.write_string(1, 1, "研发支出-人员人工费用")
    ws.write_number(1, 2, 1234.5, money)
    ws.write_number(1, 3, 3)
    ws.write_number(2, 0, 44927.75, cn_builtin)        # 2023-01-01 18:00
    ws.write_string(2, 1, "研发支出-人员人工费用")     # same shared string again
    ws.write_number(2, 3, 0.1)
    ws.write_number(3, 0, 0.5, clock)                  # below one day: a time
    ws.write_formula(3, 2, "=C2*2", money, 2469)
    ws.write_formula(3, 3, '="合计"', None, "合计")
    ws.write_formula(4, 2, "=1/0", None, "#DIV/0!")
    ws.write_formula(4, 3, "=1=1", None, True)
    ws.write_string(6, 2, "稀疏")                       # row 7: C7 and F7 only
    ws.write_number(6, 5, 7)
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=凭证!$C$2:$C$4"})
    cs = wb.add_chartsheet("图表")
    cs.set_chart(chart)
    ws2 = wb.add_worksheet("第二页")
    ws2.write_boolean(0, 0, False)
    ws2.write_number(0, 1, -12)
    wb.close()


def xlsx_inline_strings():
    import xlsxwriter
    wb = xlsxwriter.Workbook(out("xlsx_inline_strings.xlsx"), {"constant_memory": True})
    wb.set_properties({"created": FIXED_TIME})
    ws = wb.add_worksheet("明细")
    ws.write_row(0, 0, ["科目名称", "金额"])
    ws.write_row(1, 0, ["研发支出-材料费", 88])
    wb.close()


# --------------------------------------------------------------------------------------------
# .xlsx written as raw parts, for what xlsxwriter never writes

CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/></Types>')
NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


class FixedZip(zipfile.ZipFile):
    """Zip entries with a fixed time stamp, so regenerated fixtures stay byte-identical."""
    def writestr(self, name, data, *args, **kwargs):
        info = zipfile.ZipInfo(name, date_time=(2023, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        super().writestr(info, data, *args, **kwargs)


def raw_xlsx(name, sheets, shared=None, styles=None, date1904=None, workbook_xml=None):
    """sheets: list of (title, rel type, target, xml-or-None)."""
    with FixedZip(out(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("_rels/.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        rels, entries = [], []
        # Relationship ids deliberately run against the sheet order: order comes from the workbook.
        for i, (title, rtype, target, xml) in enumerate(sheets):
            rid = f"rId{len(sheets) - i + 10}"
            rels.append(f'<Relationship Id="{rid}" Type="{REL}{rtype}" Target="{target}"/>')
            entries.append(f'<sheet name="{title}" sheetId="{i + 1}" r:id="{rid}"/>')
            if xml is not None:
                path = target[1:] if target.startswith("/") else posixpath.normpath("xl/" + target)
                z.writestr(path, xml)
        if shared is not None:
            rels.append(f'<Relationship Id="rId1" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>')
            z.writestr("xl/sharedStrings.xml", shared)
        if styles is not None:
            rels.append(f'<Relationship Id="rId2" Type="{REL}styles" Target="styles.xml"/>')
            z.writestr("xl/styles.xml", styles)
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   + "".join(rels) + "</Relationships>")
        pr = f'<workbookPr date1904="{date1904}"/>' if date1904 else ""
        z.writestr("xl/workbook.xml", workbook_xml or
                   f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{NS_MAIN}" xmlns:r="{NS_R}">{pr}'
                   f'<sheets>{"".join(entries)}</sheets></workbook>')


def sheet_xml(rows_xml, prefix=""):
    p = prefix + ":" if prefix else ""
    ns = f'xmlns:{prefix}="{NS_MAIN}"' if prefix else f'xmlns="{NS_MAIN}"'
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<{p}worksheet {ns} xmlns:r="{NS_R}">'
            f'<{p}dimension ref="A1"/><{p}sheetData>{rows_xml}</{p}sheetData>'
            f'<{p}pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></{p}worksheet>')


STYLES_DATES = (f'<?xml version="1.0"?><styleSheet xmlns="{NS_MAIN}">'
                '<numFmts count="2"><numFmt numFmtId="164" formatCode="[$-804]yyyy&quot;年&quot;m&quot;月&quot;"/>'
                '<numFmt numFmtId="165" formatCode="[Red]#,##0.00;&quot;d&quot;0"/></numFmts>'
                '<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>'
                '<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="46"/></cellXfs>'
                '</styleSheet>')


def xlsx_raw_1904_inline_no_refs():
    shared = (f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{NS_MAIN}" count="3" uniqueCount="3">'
              '<si><t>plain</t></si>'
              '<si><r><rPr><b/></rPr><t>研发</t></r><r><t xml:space="preserve"> 项目</t></r>'
              '<rPh sb="0" eb="2"><t>ケンキュウ</t></rPh></si>'
              '<si><t>line_x000D_break_x005F_x0041_ &amp; &#x4E2D;</t></si></sst>')
    rows = (
        # Row 3 first, starting at column C: two empty rows and two empty columns stay in front.
        '<row r="3"><c r="C3" t="s"><v>1</v></c><c r="D3" t="inlineStr"><v>ignored</v><is><t>内联</t></is></c></row>'
        # No r attributes at all: row 4, columns A, B, C...
        '<row><c t="s"><v>0</v></c><c><v>12</v></c><c><v>1E3</v></c><c><v>-0.25</v></c><c s="1"><v>0</v></c></row>'
        '<row r="6"><c r="A6" t="b"><v>1</v></c><c r="B6" t="e"><v>#N/A</v></c><c r="C6" t="d"><v>2023-04-05T06:07:08</v></c>'
        '<c r="D6" t="s"><v>2</v></c><c r="E6" s="2"><v>5</v></c><c r="F6" s="3"><v>1.5</v></c><c r="G6" s="3"/>'
        '<c r="H6" t="str"><f>"a&amp;b"</f><v>a&amp;b&#13;c</v></c><c r="I6"><f t="shared" ref="I6:I7" si="0"/><v>3</v></c>'
        '<c r="J6" t=\'n\' s = "0" ><v>4</v></c></row>'
    )
    raw_xlsx("xlsx_1904_inline_no_refs_phonetic.xlsx",
             [("数据", "worksheet", "worksheets/sheet1.xml", sheet_xml(rows))],
             shared=shared, styles=STYLES_DATES, date1904="true")


def xlsx_prefixed_absolute_targets():
    rows = '<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c><x:c r="B1" t="str"><x:f>A1</x:f><x:v>x&lt;y</x:v></x:c></x:row>'
    raw_xlsx("xlsx_prefixed_names_absolute_targets.xlsx",
             [("甲", "worksheet", "/xl/worksheets/a.xml", sheet_xml(rows, "x")),
              ("图", "chartsheet", "chartsheets/sheet1.xml", "<chartsheet/>"),
              ("乙", "worksheet", "worksheets/../worksheets/b.xml", sheet_xml('<row r="2"><c r="B2"><v>2</v></c></row>'))])


def xlsx_out_of_order_refs():
    # Rows and cells out of order and repeated: every value lands at its reference, the last wins.
    rows = ('<row r="2"><c r="B2"><v>1</v></c></row>'
            '<row r="1"><c r="C1"><v>3</v></c><c r="A1"><v>2</v></c></row>'
            '<row r="2"><c r="A2"><v>4</v></c><c r="B2"><v>5</v></c></row>')
    raw_xlsx("xlsx_out_of_order_refs.xlsx", [("s", "worksheet", "worksheets/sheet1.xml", sheet_xml(rows))])


def xlsx_hostile():
    raw_xlsx("xlsx_bad_shared_string_index.xlsx",
             [("s", "worksheet", "worksheets/sheet1.xml", sheet_xml('<row r="1"><c r="A1" t="s"><v>5</v></c></row>'))],
             shared=f'<sst xmlns="{NS_MAIN}"><si><t>only</t></si></sst>')
    raw_xlsx("xlsx_cell_beyond_grid.xlsx",
             [("s", "worksheet", "worksheets/sheet1.xml", sheet_xml('<row r="1"><c r="XFE1"><v>1</v></c></row>'))])
    raw_xlsx("xlsx_row_beyond_grid.xlsx",
             [("s", "worksheet", "worksheets/sheet1.xml", sheet_xml('<row r="1048577"><c><v>1</v></c></row>'))])
    lol = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>'
           f'<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_R}"><sheets><sheet name="&lol2;" sheetId="1" r:id="rId11"/></sheets></workbook>')
    raw_xlsx("xlsx_doctype_entities.xlsx",
             [("s", "worksheet", "worksheets/sheet1.xml", sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>'))],
             workbook_xml=lol)
    raw_xlsx("xlsx_sheet_doctype.xlsx",
             [("s", "worksheet", "worksheets/sheet1.xml",
               '<?xml version="1.0"?><!DOCTYPE w [<!ENTITY e "x">]>' + sheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>')[len('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'):])])
    # 70 MB of zeros in one text node, deflated to kilobytes: refused, never buffered whole.
    body = sheet_xml('<row r="1"><c r="A1" t="str"><v>' + "0" * (70 << 20) + '</v></c></row>')
    raw_xlsx("xlsx_huge_text_node.xlsx", [("s", "worksheet", "worksheets/sheet1.xml", body)])


# --------------------------------------------------------------------------------------------
# .xls written by xlwt

def xls_xlwt(name, date1904):
    import datetime
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    if date1904:
        wb.dates_1904 = True
    ws = wb.add_sheet("凭证")
    d = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    cn = xlwt.easyxf(num_format_str='yyyy"年"m"月"d"日"')
    ws.write(0, 0, "日期")
    ws.write(0, 1, "摘要")
    ws.write(0, 2, "金额")
    ws.write(1, 0, datetime.date(2023, 1, 31), d)
    ws.write(1, 1, "研发支出-材料费")
    ws.write(1, 2, 1234.56)
    ws.write(2, 0, datetime.datetime(2023, 2, 1, 9, 30), cn)
    ws.write(2, 2, 100)         # small integer: an RK record
    ws.write(3, 1, True)        # BOOLERR
    ws.write(4, 3, "尾")        # widens the used range to column D, row 5
    ws2 = wb.add_sheet("空表")
    ws3 = wb.add_sheet("Second")
    ws3.write(0, 0, "x")
    del ws2
    wb.save(out(name))


# --------------------------------------------------------------------------------------------
# .xls assembled record by record, for cached formula results and string continuations

def cfb_pack(streams, scatter=False):
    """A version-3 compound file holding the given streams (list of (name, bytes)).
    Streams under 4096 bytes go to the mini stream, as real writers do. With `scatter`, the
    sectors of the big streams are chained last to first, as in a file edited many times."""
    SS, FREE, END, FATSECT = 512, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
    small = [(n, d) for n, d in streams if len(d) < 4096]
    mini, minifat, mini_start = b"", [], {}
    for n, d in small:
        k = (len(d) + 63) // 64
        mini_start[n] = len(mini) // 64 if k else END
        for i in range(k):
            minifat.append(len(minifat) + 1 if i < k - 1 else END)
        mini += d.ljust(k * 64, b"\0")
    nentries = 1 + len(streams)
    dir_bytes_len = ((nentries * 128 + SS - 1) // SS) * SS
    blobs = [("dir", dir_bytes_len)]
    if minifat:
        blobs.append(("minifat", ((len(minifat) * 4 + SS - 1) // SS) * SS))
        blobs.append(("mini", ((len(mini) + SS - 1) // SS) * SS))
    for n, d in streams:
        if len(d) >= 4096:
            blobs.append((n, ((len(d) + SS - 1) // SS) * SS))
    data_secs = sum(sz // SS for _, sz in blobs)
    nfat = 1
    while nfat * (SS // 4) < nfat + data_secs:
        nfat += 1
    assert nfat <= 109
    fat = [FATSECT] * nfat
    starts = {}
    for name, sz in blobs:
        k = sz // SS
        base = len(fat)
        if scatter and name not in ("dir", "minifat", "mini"):
            starts[name] = base + k - 1
            fat += [END] + [base + i - 1 for i in range(1, k)]
            continue
        starts[name] = base
        for i in range(k):
            fat.append(len(fat) + 1 if i < k - 1 else END)
    fat += [FREE] * (nfat * (SS // 4) - len(fat))

    def entry(name, typ, start, size, child=0xFFFFFFFF, right=0xFFFFFFFF):
        u = name.encode("utf-16-le")
        e = u.ljust(64, b"\0") + struct.pack("<HBB", len(u) + 2, typ, 1)
        e += struct.pack("<III", 0xFFFFFFFF, right, child) + b"\0" * 16 + b"\0" * 4 + b"\0" * 16
        e += struct.pack("<IIi", start, size, 0)
        return e
    ents = [entry("Root Entry", 5, starts.get("mini", END), len(mini), child=1 if streams else 0xFFFFFFFF)]
    for i, (n, d) in enumerate(streams):
        start = mini_start[n] if len(d) < 4096 else starts[n]
        ents.append(entry(n, 2, start, len(d), right=i + 2 if i + 1 < len(streams) else 0xFFFFFFFF))
    dirb = b"".join(ents).ljust(dir_bytes_len, b"\0")
    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
    header += b"\0" * 6 + struct.pack("<IIIIIIIII", 0, nfat, starts["dir"], 0, 4096,
                                      starts.get("minifat", END), (len(minifat) * 4 + SS - 1) // SS, END, 0)
    difat = list(range(nfat)) + [FREE] * (109 - nfat)
    header += struct.pack("<109I", *difat)
    assert len(header) == 512
    body = struct.pack(f"<{len(fat)}I", *fat)
    for name, sz in blobs:
        if name == "dir":
            body += dirb
        elif name == "minifat":
            body += struct.pack(f"<{len(minifat)}I", *minifat).ljust(sz, b"\xff")
        elif name == "mini":
            body += mini.ljust(sz, b"\0")
        else:
            data = dict(streams)[name].ljust(sz, b"\0")
            chunks = [data[i:i + SS] for i in range(0, sz, SS)]
            body += b"".join(reversed(chunks)) if scatter else data
    return header + body


def rec(rid, payload=b""):
    return struct.pack("<HH", rid, len(payload)) + payload


def bof(dt, vers=0x0600):
    if vers == 0x0600:
        return rec(0x0809, struct.pack("<HHHHII", 0x0600, dt, 0x0DBB, 1997, 0x000080C9, 0x00000206))
    return rec(0x0809, struct.pack("<HHHH", vers, dt, 0x0DBB, 1993))


def u16str(s):
    """BIFF8 string, 16-bit length, UTF-16 when needed."""
    try:
        b = s.encode("latin-1")
        return struct.pack("<HB", len(s), 0) + b
    except UnicodeEncodeError:
        return struct.pack("<HB", len(s), 1) + s.encode("utf-16-le")


def short_str(s):
    try:
        return struct.pack("<BB", len(s), 0) + s.encode("latin-1")
    except UnicodeEncodeError:
        return struct.pack("<BB", len(s), 1) + s.encode("utf-16-le")


def xf8(fmt):
    return rec(0x00E0, struct.pack("<HH", 0, fmt) + b"\0" * 16)


def cell(rid, r, c, xf, rest):
    return rec(rid, struct.pack("<HHH", r, c, xf) + rest)


def formula(r, c, xf, result):
    return cell(0x0006, r, c, xf, result + struct.pack("<HI", 0, 0) + struct.pack("<H", 3) + b"\x1e\x01\x00")


def user_properties_stream(props, codepage=936):
    """A DocumentSummaryInformation property set whose second section holds user-defined text
    properties (a dictionary of names, the code page, each value as VT_LPSTR), padded out of
    the mini stream."""
    def lpstr(text):
        data = text.encode("gbk" if codepage == 936 else "utf-8") + b"\0"
        data += b"\0" * (-len(data) % 4)
        return struct.pack("<HHI", 0x1E, 0, len(data)) + data
    entries = b""
    for pid, name in enumerate(props, start=2):
        raw = name.encode("ascii") + b"\0"
        entries += struct.pack("<II", pid, len(raw)) + raw
    dictionary = struct.pack("<I", len(props)) + entries
    dictionary += b"\0" * (-len(dictionary) % 4)
    values = [(0, dictionary), (1, struct.pack("<HHhH", 0x02, 0, codepage, 0))]
    values += [(pid, lpstr(v)) for pid, v in enumerate(props.values(), start=2)]
    head_len = 8 + 8 * len(values)
    offsets, body = [], b""
    for pid, v in values:
        offsets.append((pid, head_len + len(body)))
        body += v
    section = struct.pack("<II", head_len + len(body), len(values)) + b"".join(struct.pack("<II", p, o) for p, o in offsets) + body
    doc_fmtid = bytes.fromhex("02D5CDD59C2E1B10939708002B2CF9AE")
    user_fmtid = bytes.fromhex("05D5CDD59C2E1B10939708002B2CF9AE")
    empty = struct.pack("<II", 8, 0)
    header = struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + b"\0" * 16 + struct.pack("<I", 2)
    first_at = len(header) + 2 * 20
    header += doc_fmtid + struct.pack("<I", first_at) + user_fmtid + struct.pack("<I", first_at + len(empty))
    data = header + empty + section
    return data + b"\0" * (5000 - len(data))


def xls_formula_results_sst_continue():
    # Shared strings: #0 plain; #1 UTF-16 characters that continue as compressed ones in a
    # CONTINUE record; #2 rich text with one run and a phonetic block; #3 starts in the CONTINUE.
    s0 = u16str("科目名称")
    head = "研发支出"
    tail = "-material"
    s1_start = struct.pack("<HB", len(head + tail), 1) + head.encode("utf-16-le")
    cont = b"\x00" + tail.encode("latin-1")
    s2 = struct.pack("<HBHI", 3, 0x0C, 1, 4) + b"abc" + struct.pack("<HH", 1, 0) + b"\x01\x02\x03\x04"
    s3 = u16str("续记录")
    sst = rec(0x00FC, struct.pack("<II", 6, 4) + s0 + s1_start) + rec(0x003C, cont + s2 + s3)
    fmts = rec(0x041E, struct.pack("<H", 164) + u16str('yyyy"年"m"月"d"日"'))
    xfs = b"".join(xf8(f) for f in [0] * 15 + [0, 14, 164, 20, 4])  # cell xfs 16..19
    # One chart sheet between two worksheets: only worksheets are tables.
    sheet1 = [bof(0x0010), rec(0x0200, struct.pack("<IIHHH", 0, 6, 0, 5, 0))]
    sheet1 += [cell(0x00FD, 0, 0, 15, struct.pack("<I", 0)),
               cell(0x00FD, 0, 1, 15, struct.pack("<I", 1)),
               cell(0x00FD, 0, 2, 15, struct.pack("<I", 2)),
               cell(0x00FD, 0, 3, 15, struct.pack("<I", 3))]
    sheet1 += [cell(0x0203, 1, 0, 16, struct.pack("<d", 45000.0)),        # built-in 14: date
               cell(0x0203, 1, 1, 17, struct.pack("<d", 44927.5)),        # custom Chinese date
               cell(0x0203, 1, 2, 18, struct.pack("<d", 0.75)),           # h:mm below one day
               cell(0x0203, 1, 3, 19, struct.pack("<d", 1234.5))]         # #,##0.00: a number
    rk_int = (1234 << 2) | 2
    rk_cent = (12345 << 2) | 3  # 123.45 stored as an integer of cents
    sheet1 += [rec(0x00BD, struct.pack("<HH", 2, 0) + struct.pack("<HI", 15, rk_int) + struct.pack("<HI", 15, rk_cent)
                   + struct.pack("<H", 1)),
               cell(0x0205, 2, 2, 15, b"\x01\x00"),      # boolean true
               cell(0x0205, 2, 3, 15, b"\x07\x01")]      # error #DIV/0!
    sheet1 += [formula(3, 0, 15, struct.pack("<d", 300.0)),
               formula(3, 1, 15, b"\x00\x00\x00\x00\x00\x00\xff\xff"),
               rec(0x04BC, b"\0" * 10),                   # shared-formula record before the STRING
               rec(0x0207, u16str("合计")),
               formula(3, 2, 15, b"\x02\x00\x2a\x00\x00\x00\xff\xff"),   # #N/A
               formula(3, 3, 15, b"\x01\x00\x00\x00\x00\x00\xff\xff"),   # false
               formula(4, 0, 15, b"\x03\x00\x00\x00\x00\x00\xff\xff"),   # empty text
               formula(4, 1, 16, struct.pack("<d", 45001.0))]            # date-formatted result
    # A blank beyond the values does not widen the used range; an embedded chart is skipped.
    sheet1 += [cell(0x0201, 9, 9, 15, b""),
               bof(0x0020), cell(0x0203, 20, 20, 15, struct.pack("<d", 9.0)), rec(0x000A),
               rec(0x000A)]
    chart = [bof(0x0020), rec(0x000A)]
    sheet2 = [bof(0x0010), cell(0x0204, 1, 1, 15, u16str("标签")), rec(0x000A)]
    parts = [b"".join(sheet1), b"".join(chart), b"".join(sheet2)]
    names = ["数据", "图表", "Sheet2"]
    types = [0, 2, 0]

    def globals_(offsets):
        g = [bof(0x0005), rec(0x0042, struct.pack("<H", 1200)), rec(0x0022, struct.pack("<H", 0)), fmts, xfs]
        for off, nm, tp in zip(offsets, names, types):
            g.append(rec(0x0085, struct.pack("<IBB", off, 0, tp) + short_str(nm)))
        g += [sst, rec(0x000A)]
        return b"".join(g)
    base = len(globals_([0, 0, 0]))
    offsets, pos = [], base
    for p in parts:
        offsets.append(pos)
        pos += len(p)
    stream = globals_(offsets) + b"".join(parts)
    with open(out("xls_formula_results_sst_continue.xls"), "wb") as f:
        f.write(cfb_pack([("Workbook", stream)]))
    # The same workbook as a package file saved again as .xls in Excel: the program's mark goes
    # along as a user-defined document property (code page 936, the role in GBK bytes).
    with open(out("xls_own_role_saved_as_xls.xls"), "wb") as f:
        f.write(cfb_pack([("Workbook", stream + b"\0" * (5000 - len(stream))),
                          ("\x05DocumentSummaryInformation", user_properties_stream({"Quorvix": "风险体检报告_2024"}))]))
    # The same workbook in ordinary sectors chained out of order (bytes after the last EOF are
    # never read; they only lift the stream above the mini-stream size).
    with open(out("xls_scattered_sectors.xls"), "wb") as f:
        f.write(cfb_pack([("Workbook", stream + b"\0" * (5000 - len(stream)))], scatter=True))


def xls_biff5_cp936_mini_stream():
    gbk = lambda s: s.encode("gbk")
    fmt = rec(0x041E, struct.pack("<HB", 164, len(b"yyyy-mm-dd")) + b"yyyy-mm-dd")
    xfs = b"".join(rec(0x00E0, struct.pack("<HH", 0, f) + b"\0" * 12) for f in [0] * 15 + [0, 164])
    sheet = b"".join([bof(0x0010, 0x0500),
                      cell(0x0204, 0, 0, 15, struct.pack("<H", len(gbk("摘要"))) + gbk("摘要")),
                      cell(0x0203, 0, 1, 16, struct.pack("<d", 45000.0)),
                      cell(0x027E, 1, 1, 15, struct.pack("<I", (7 << 2) | 2)),
                      rec(0x000A)])
    name = gbk("凭证")

    def globals_(off):
        return b"".join([bof(0x0005, 0x0500), rec(0x0042, struct.pack("<H", 936)), fmt, xfs,
                         rec(0x0085, struct.pack("<IBBB", off, 0, 0, len(name)) + name), rec(0x000A)])
    g = globals_(0)
    stream = globals_(len(g)) + sheet
    with open(out("xls_biff5_cp936_mini_stream.xls"), "wb") as f:
        f.write(cfb_pack([("Book", stream)]))


# --------------------------------------------------------------------------------------------
# .xls written by LibreOffice from a flat ODF sheet (formulas recalculated, results cached)

FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <number:date-style style:name="N1"><number:year number:style="long"/><number:text>-</number:text>
   <number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
  <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
 </office:automatic-styles>
 <office:body><office:spreadsheet>
  <table:table table:name="工资表">
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>姓名</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>应发工资</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>发放日期</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>张三</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="8000"/>
    <table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="2023-01-31"/>
   </table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>李四</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="6500.5"/>
    <table:table-cell/>
   </table:table-row>
   <table:table-row>
    <table:table-cell table:formula="of:=&quot;合&quot;&amp;&quot;计&quot;"/>
    <table:table-cell table:formula="of:=SUM([.B2:.B3])"/>
    <table:table-cell table:formula="of:=1/0"/>
   </table:table-row>
   <table:table-row>
    <table:table-cell table:formula="of:=1=1"/>
    <table:table-cell table:formula="of:=[.C2]+1" table:style-name="ce1"/>
   </table:table-row>
  </table:table>
 </office:spreadsheet></office:body>
</office:document>
"""


def xls_libreoffice():
    soffice = shutil.which("soffice")
    if not soffice:
        print("soffice not found: LibreOffice fixtures left as they are", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "xls_libreoffice_formulas.fods")
        with open(src, "w", encoding="utf-8") as f:
            f.write(FODS)
        env = dict(os.environ, HOME=tmp)
        subprocess.run([soffice, "--headless", "--norestore", "--convert-to", "xls", "--outdir", tmp, src],
                       check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copy(os.path.join(tmp, "xls_libreoffice_formulas.xls"), out("xls_libreoffice_formulas.xls"))


# --------------------------------------------------------------------------------------------
# HTML saved as .xls, CSV and TXT

def html_and_csv():
    page = ("<html><head><meta charset=gbk><title>凭证</title></head><body>\n"
            "<TABLE border=1></TABLE>\n"
            "<table class=\"grid\">\n<thead><tr><th>日期</th><th>摘要</th><th>金额</th></tr></thead>\n"
            "<tr><td>2023-01-05</td><td><b>研发</b>&nbsp;材料<br>领用</td><td> 1,200.00 </td></tr>\n"
            "<TR><TD>2023-01-06</TD><TD>A&amp;B &lt;x&gt; &quot;q&quot; &copy;</TD><TD>(300)</TD></TR>\n"
            "<tr></tr></table>\n"
            "<table><tr><td></td></tr></table></body></html>\n")
    with open(out("html_gbk_empty_first_table.xls"), "wb") as f:
        f.write(page.encode("gbk"))
    text = "日期\t摘要\t金额\n2023-01-05\t研发材料,领用\t1,200.00\n"
    with open(out("csv_utf16_bom_tabs.csv"), "wb") as f:
        f.write(text.encode("utf-16"))  # with BOM
    # Three commas and five tabs in the sample: split on tabs.
    gbk_text = "科目\t摘要\t金额\n研发支出\t材料,领用\t1200\n研发支出\t人工,工资,奖金\n"
    with open(out("csv_gbk_tabs_over_commas.txt"), "wb") as f:
        f.write(gbk_text.encode("gbk"))
    quoted = ('\ufeff摘要,金额,备注\r\n"多行\r\n摘要","1,234.50"," 前后空格 "\r\n'
              '\r\n"含""引号""",-5,\r\nab"c,"x"y,末\r\n"未闭合')
    with open(out("csv_utf8_bom_quoted_fields.csv"), "wb") as f:
        f.write(quoted.encode("utf-8"))


# --------------------------------------------------------------------------------------------
# Real accounting-export layouts: the shapes that accounting programs write, with invented
# companies and people. The command-line tests state the totals each one must give.

def _workbook(name):
    import xlsxwriter
    wb = xlsxwriter.Workbook(out(name))
    wb.set_properties({"created": FIXED_TIME})
    return wb


def _csv_bytes(rows, encoding, bom=False):
    import csv
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\r\n").writerows(rows)
    data = buf.getvalue().encode(encoding)
    return (b"\xef\xbb\xbf" + data) if bom else data


def _write_csv(name, rows, encoding="utf-8", bom=False):
    with open(out(name), "wb") as f:
        f.write(_csv_bytes(rows, encoding, bom))


def _money(v):
    return f"{v:,.2f}" if v else ""


def real_kis_journal_filldown():
    """会计分录序时簿: title rows above the header, the date and 凭证字号 only on each voucher's
    first line, a running 序号 at the far right."""
    import datetime
    wb = _workbook("real_kis_journal_filldown.xlsx")
    ws = wb.add_worksheet("会计分录序时簿")
    title = wb.add_format({"bold": True, "font_size": 14, "align": "center"})
    day = wb.add_format({"num_format": "yyyy-mm-dd"})
    money = wb.add_format({"num_format": "#,##0.00"})
    head = ["日期", "会计期间", "凭证字号", "分录号", "摘要", "科目代码", "科目名称", "币别", "借方", "贷方",
            "制单", "审核", "过账", "序号"]
    ws.merge_range(0, 0, 0, len(head) - 1, "会计分录序时簿", title)
    ws.write_string(1, 0, "核算单位：星河微电子科技有限公司")
    ws.write_string(2, 0, "会计期间：2023年第1期至2023年第12期")
    ws.write_row(3, 0, head)
    # (date, period, number, [(summary, code, name, debit, credit)])
    vouchers = [
        (datetime.date(2023, 1, 31), "2023.1", "记 - 1", [
            ("计提1月研发人员工资", "5301.01.01", "研发支出-费用化支出-人员人工费用", 48600.00, 0),
            ("计提1月研发人员工资", "2211.01", "应付职工薪酬-工资", 0, 48600.00)]),
        (datetime.date(2023, 2, 15), "2023.2", "记 - 7", [
            ("领用研发材料 晶圆测试片", "5301.01.02", "研发支出-费用化支出-直接投入费用", 12345.60, 0),
            ("领用研发材料 探针卡", "5301.01.02", "研发支出-费用化支出-直接投入费用", 3210.00, 0),
            ("领用研发材料", "1403", "原材料", 0, 15555.60)]),
        (datetime.date(2023, 3, 31), "2023.3", "记 - 12", [
            ("计提3月折旧", "5101.02", "制造费用-折旧费", 3000.00, 0),
            ("计提3月研发设备折旧", "5301.01.03", "研发支出-费用化支出-折旧费用", 6820.45, 0),
            ("计提3月折旧", "1602", "累计折旧", 0, 9820.45)]),
        (datetime.date(2023, 4, 20), "2023.4", "记 - 15", [
            ("支付专利代理费", "5301.01.06", "研发支出-费用化支出-其他相关费用", 4500.00, 0),
            ("支付专利代理费", "2221.01.01", "应交税费-应交增值税-进项税额", 270.00, 0),
            ("支付专利代理费", "1002.01", "银行存款-招商银行高新园支行", 0, 4770.00)]),
    ]
    r, seq = 4, 0
    for when, period, number, lines in vouchers:
        for i, (summary, code, name, debit, credit) in enumerate(lines):
            seq += 1
            if i == 0:
                ws.write_datetime(r, 0, datetime.datetime.combine(when, datetime.time()), day)
                ws.write_string(r, 1, period)
                ws.write_string(r, 2, number)
            ws.write_number(r, 3, i + 1)
            ws.write_row(r, 4, [summary, code, name, "人民币"])
            if debit:
                ws.write_number(r, 8, debit, money)
            if credit:
                ws.write_number(r, 9, credit, money)
            ws.write_row(r, 10, ["陈思远", "韩雪", "是", seq])
            r += 1
    wb.close()


def real_nc_month_day_year_in_name():
    """凭证明细 with 月 and 日 but no year anywhere inside: the year is only in the file name the
    user gave it (the tests copy it as 凭证明细-2023年.csv). GBK, account levels joined by \\."""
    rows = [["月", "日", "凭证号", "摘要", "科目编码", "科目名称", "借方-本币", "贷方-本币"]]
    for m, d, no, summary, lines in [
        (3, 31, "18", "计提3月研发人员工资", [
            ("530101", "研发支出\\费用化支出\\人员人工费用", 36800.00, 0),
            ("221101", "应付职工薪酬\\工资", 0, 36800.00)]),
        (6, 12, "42", "购买研发用试剂", [
            ("530102", "研发支出\\费用化支出\\直接投入费用", 8765.43, 0),
            ("22210101", "应交税费\\应交增值税\\进项税额", 1139.51, 0),
            ("1002", "银行存款", 0, 9904.94)]),
        (11, 5, "97", "支付研发样品检测费", [
            ("530106", "研发支出\\费用化支出\\其他相关费用", 2100.00, 0),
            ("1002", "银行存款", 0, 2100.00)]),
    ]:
        for code, name, debit, credit in lines:
            rows.append([m, d, no, summary, code, name, _money(debit), _money(credit)])
    _write_csv("real_nc_month_day_year_in_name.csv", rows, "gbk")


# Spending booked to 研发支出 during the year and carried into 管理费用 at year end.
CARRY_SPENDING = [
    ("2023-01-31", "5", "计提1月研发人员工资", "530101", "人员人工费用", 52000.00, "2211", "应付职工薪酬"),
    ("2023-05-18", "33", "领用研发材料", "530102", "直接投入费用", 18430.25, "1403", "原材料"),
    ("2023-09-30", "71", "计提研发设备折旧", "530103", "折旧费用", 7215.80, "1602", "累计折旧"),
]


def real_carryover_mirrored_subaccounts():
    """Year-end transfer 研发支出 → 管理费用-研发费用 with one expense sub-account per
    expenditure sub-account (管理费用-研发费用-直接投入费用 ...)."""
    import datetime
    wb = _workbook("real_carryover_mirrored_subaccounts.xlsx")
    ws = wb.add_worksheet("凭证列表")
    day = wb.add_format({"num_format": "yyyy/m/d"})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.write_row(0, 0, ["日期", "凭证字", "凭证号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额", "制单人"])
    lines = []
    for when, no, summary, code, sub, amount, other_code, other_name in CARRY_SPENDING:
        lines.append((when, no, summary, code, "研发支出-费用化支出-" + sub, amount, 0))
        lines.append((when, no, summary, other_code, other_name, 0, amount))
    for i, (_, _, _, code, sub, amount, _, _) in enumerate(CARRY_SPENDING):
        lines.append(("2023-12-31", "128", "结转本年研发支出", f"6602{i + 1:02d}", "管理费用-研发费用-" + sub, amount, 0))
    for _, _, _, code, sub, amount, _, _ in CARRY_SPENDING:
        lines.append(("2023-12-31", "128", "结转本年研发支出", code, "研发支出-费用化支出-" + sub, 0, amount))
    for r, (when, no, summary, code, name, debit, credit) in enumerate(lines, start=1):
        ws.write_datetime(r, 0, datetime.datetime.strptime(when, "%Y-%m-%d"), day)
        ws.write_string(r, 1, "记")
        ws.write_number(r, 2, int(no))
        ws.write_row(r, 3, [summary, code, name])
        if debit:
            ws.write_number(r, 6, debit, money)
        if credit:
            ws.write_number(r, 7, credit, money)
        ws.write_string(r, 8, "孟清和")
    wb.close()


def real_carryover_plain_expense_account():
    """The same kind of year-end transfer into one plain 管理费用-研发费用 line; UTF-8 with BOM."""
    spending = [
        ("2023-02-28", "12", "计提2月研发人员工资", "5301.01", "研发支出-人员人工费用", 41250.00, "2211", "应付职工薪酬"),
        ("2023-07-14", "56", "采购研发测试板", "5301.02", "研发支出-直接投入费用", 6380.90, "1002", "银行存款"),
        ("2023-10-31", "88", "研发用软件摊销", "5301.05", "研发支出-无形资产摊销", 2777.78, "1702", "累计摊销"),
    ]
    rows = [["日期", "凭证字号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额"]]
    for when, no, summary, code, name, amount, other_code, other_name in spending:
        rows.append([when, "记-" + no, summary, code, name, _money(amount), ""])
        rows.append([when, "记-" + no, summary, other_code, other_name, "", _money(amount)])
    total = round(sum(s[5] for s in spending), 2)
    rows.append(["2023-12-31", "记-140", "结转研发支出", "6602.05", "管理费用-研发费用", _money(total), ""])
    for _, _, _, code, name, amount, _, _ in spending:
        rows.append(["2023-12-31", "记-140", "结转研发支出", code, name, "", _money(amount)])
    _write_csv("real_carryover_plain_expense_account.csv", rows, bom=True)


def real_full_journal_no_rd_account():
    """A company's whole journal for a month with no R&D account in it at all."""
    import datetime
    wb = _workbook("real_full_journal_no_rd_account.xlsx")
    ws = wb.add_worksheet("序时账")
    day = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_string(0, 0, "松禾生物材料有限公司 序时账 2023年1月")
    ws.write_row(1, 0, ["日期", "凭证字号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额"])
    lines = [
        (5, "记-1", "收到货款", "1002", "银行存款", 113000.00, 0),
        (5, "记-1", "收到货款", "1122", "应收账款-青禾农业发展有限公司", 0, 113000.00),
        (10, "记-2", "支付展会广告费", "6601.03", "销售费用-广告费", 8000.00, 0),
        (10, "记-2", "支付展会广告费", "2221.01.01", "应交税费-应交增值税-进项税额", 480.00, 0),
        (10, "记-2", "支付展会广告费", "1002", "银行存款", 0, 8480.00),
        (15, "记-3", "缴纳12月增值税", "2221.02", "应交税费-未交增值税", 15600.00, 0),
        (15, "记-3", "缴纳12月增值税", "1002", "银行存款", 0, 15600.00),
        (20, "记-4", "支付包装材料款", "2202", "应付账款-嘉禾包装材料有限公司", 30000.00, 0),
        (20, "记-4", "支付包装材料款", "1002", "银行存款", 0, 30000.00),
        (31, "记-5", "报销办公用品", "6602.01", "管理费用-办公费", 1250.00, 0),
        (31, "记-5", "报销办公用品", "1001", "库存现金", 0, 1250.00),
    ]
    for r, (d, no, summary, code, name, debit, credit) in enumerate(lines, start=2):
        ws.write_datetime(r, 0, datetime.datetime(2023, 1, d), day)
        ws.write_row(r, 1, [no, summary, code, name])
        if debit:
            ws.write_number(r, 5, debit)
        if credit:
            ws.write_number(r, 6, credit)
    wb.close()


def real_trial_balance_two_row_header():
    """科目余额表 whose column names stand in a merged upper header row, 借方/贷方 below."""
    wb = _workbook("real_trial_balance_two_row_header.xlsx")
    ws = wb.add_worksheet("科目余额表")
    centre = wb.add_format({"bold": True, "align": "center", "valign": "vcenter", "border": 1})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.merge_range(0, 0, 0, 7, "科目余额表", centre)
    ws.write_string(1, 0, "编制单位：青岚智能装备股份有限公司")
    ws.write_string(1, 5, "期间：2023年1期至2023年12期")
    ws.merge_range(2, 0, 3, 0, "科目编码", centre)
    ws.merge_range(2, 1, 3, 1, "科目名称", centre)
    for c, name in ((2, "期初余额"), (4, "本期发生额"), (6, "期末余额")):
        ws.merge_range(2, c, 2, c + 1, name, centre)
        ws.write_string(3, c, "借方", centre)
        ws.write_string(3, c + 1, "贷方", centre)
    # (code, name, debit-balance account, opening, debit, credit); closing follows from them.
    accounts = [
        ("1001", "库存现金", True, 8500.00, 12000.00, 15300.00),
        ("1002", "银行存款", True, 1286400.50, 3520000.00, 3412650.30),
        ("1122", "应收账款", True, 452000.00, 2980000.00, 3105000.00),
        ("2211", "应付职工薪酬", False, 186000.00, 2230000.00, 2244000.00),
        ("5301", "研发支出", True, 0, 986540.00, 986540.00),
        ("530101", "研发支出-人员人工费用", True, 0, 812300.00, 812300.00),
        ("530102", "研发支出-直接投入费用", True, 0, 174240.00, 174240.00),
        ("6602", "管理费用", True, 0, 1468540.00, 1468540.00),
        ("660201", "管理费用-研发费用", True, 0, 986540.00, 986540.00),
    ]
    r = 4
    for code, name, debit_side, opening, debit, credit in accounts:
        closing = round(opening + (debit - credit if debit_side else credit - debit), 2)
        ws.write_row(r, 0, [code, name])
        ws.write_number(r, 2 if debit_side else 3, opening, money)
        ws.write_number(r, 4, debit, money)
        ws.write_number(r, 5, credit, money)
        ws.write_number(r, 6 if debit_side else 7, closing, money)
        r += 1
    wb.close()


def real_payroll_social_total_before_gross():
    """工资表 whose 社保合计 column stands before 应发合计."""
    wb = _workbook("real_payroll_social_total_before_gross.xlsx")
    ws = wb.add_worksheet("2023年12月工资")
    ws.write_string(0, 0, "星河微电子科技有限公司 2023年12月工资表")
    ws.write_row(1, 0, ["工号", "姓名", "部门", "基本工资", "岗位津贴", "绩效奖金", "养老保险", "医疗保险",
                        "住房公积金", "社保合计", "应发合计", "代扣个税", "实发工资"])
    staff = [
        ("E0102", "周一鸣", "研发部", 18000, 2000, 3500, 1840, 460, 1380, 47.20),
        ("E0117", "林晓岚", "研发部", 15000, 1500, 2800, 1544, 386, 1158, 0),
        ("E0123", "何嘉树", "销售部", 9000, 800, 4200, 1120, 280, 840, 0),
        ("E0131", "宋雨桐", "研发部", 12000, 1200, 1500, 1176, 294, 882, 0),
    ]
    for r, (no, name, dept, base, allow, bonus, pension, medical, fund, tax) in enumerate(staff, start=2):
        social = pension + medical + fund
        gross = base + allow + bonus
        ws.write_row(r, 0, [no, name, dept, base, allow, bonus, pension, medical, fund, social, gross, tax,
                            round(gross - social - tax, 2)])
    wb.close()


def real_payroll_components_only():
    """工资明细 with wage and benefit parts only, no gross column, and the net pay beside them."""
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("工资明细")
    head = ["姓名", "部门", "基本工资", "岗位工资", "加班费", "单位养老保险", "单位医疗保险", "单位住房公积金", "实发工资"]
    for c, h in enumerate(head):
        ws.write(0, c, h)
    staff = [
        ("周一鸣", "研发部", 18000, 2000, 600, 2880, 1710, 1380, 17520.00),
        ("林晓岚", "研发部", 15000, 1500, 0, 2400, 1425, 1158, 13828.40),
        ("宋雨桐", "研发部", 12000, 1200, 450, 1920, 1140, 882, 11322.60),
    ]
    for r, row in enumerate(staff, start=1):
        for c, v in enumerate(row):
            ws.write(r, c, v)
    wb.save(out("real_payroll_components_only.xls"))


def real_client_list_no_contract():
    """A client list: a 客户 column with contacts, nothing of a contract."""
    _write_csv("real_client_list_no_contract.csv", [
        ["客户", "姓名", "电话", "地址"],
        ["青禾农业发展有限公司", "赵明远", "0571-8650 2231", "杭州市余杭区文一西路 1188 号"],
        ["嘉禾包装材料有限公司", "钱思琪", "0512-6688 0917", "苏州市吴中区东吴北路 55 号"],
        ["澄湖水务工程有限公司", "孙立新", "0519-8120 4406", "常州市新北区太湖东路 9 号"],
    ], bom=True)


def real_direction_amount_journal_footer():
    """序时账 with one amount column and a 方向 column (借/贷), ending in a two-line 合计 footer
    whose second line has a direction and an amount only."""
    import datetime
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("序时账")
    day = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    money = xlwt.easyxf(num_format_str="#,##0.00")
    ws.write(0, 0, "云杉测控技术有限公司 序时账（2023.01-2023.12）")
    for c, h in enumerate(["日期", "凭证号", "摘要", "科目编码", "科目名称", "方向", "金额"]):
        ws.write(1, c, h)
    lines = [
        ((4, 30), "记-0021", "计提4月研发人员工资", "530101", "研发支出/费用化支出/人员人工费用", "借", 21600.00),
        ((4, 30), "记-0021", "计提4月研发人员工资", "2211", "应付职工薪酬", "贷", 21600.00),
        ((6, 8), "记-0035", "领用研发用传感器", "530102", "研发支出/费用化支出/直接投入费用", "借", 3456.70),
        ((6, 8), "记-0035", "领用研发用传感器", "1403", "原材料", "贷", 3456.70),
        ((6, 20), "记-0041", "退回未用完的研发材料", "530102", "研发支出/费用化支出/直接投入费用", "贷", 456.70),
        ((6, 20), "记-0041", "退回未用完的研发材料", "1403", "原材料", "借", 456.70),
        ((12, 31), "记-0118", "结转研发支出", "6602", "管理费用", "借", 24600.00),
        ((12, 31), "记-0118", "结转研发支出", "530101", "研发支出/费用化支出/人员人工费用", "贷", 21600.00),
        ((12, 31), "记-0118", "结转研发支出", "530102", "研发支出/费用化支出/直接投入费用", "贷", 3000.00),
    ]
    r = 2
    for (m, d), no, summary, code, name, side, amount in lines:
        ws.write(r, 0, datetime.date(2023, m, d), day)
        for c, v in enumerate([no, summary, code, name, side]):
            ws.write(r, 1 + c, v)
        ws.write(r, 6, amount, money)
        r += 1
    debits = round(sum(l[6] for l in lines if l[5] == "借"), 2)
    credits = round(sum(l[6] for l in lines if l[5] == "贷"), 2)
    ws.write(r, 2, "合计")
    ws.write(r, 5, "借")
    ws.write(r, 6, debits, money)
    ws.write(r + 1, 5, "贷")
    ws.write(r + 1, 6, credits, money)
    wb.save(out("real_direction_amount_journal_footer.xls"))


def real_ledger_year_month_day_totals():
    """研发支出明细账: the date in 年, 月 and 日 columns, no account columns, and the printed
    期初余额 / 本月合计 / 本年累计 lines between the vouchers."""
    wb = _workbook("real_ledger_year_month_day_totals.xlsx")
    ws = wb.add_worksheet("明细账")
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.write_string(0, 0, "明细账")
    ws.write_string(1, 0, "科目：5301 研发支出        单位：澜石精密机械有限公司")
    ws.write_row(2, 0, ["年", "月", "日", "凭证号", "摘要", "借方", "贷方", "方向", "余额"])
    vouchers = [
        (1, 31, "记-8", "计提1月研发人员工资", 28000.00, 0),
        (2, 14, "记-19", "购买研发测试耗材", 1980.00, 0),
        (2, 28, "记-30", "计提2月研发人员工资", 28000.00, 0),
        (3, 31, "记-45", "计提研发设备折旧", 3150.25, 0),
        (3, 31, "记-52", "结转研发支出", 0, 61130.25),
    ]
    r, balance, year_d, year_c = 3, 0.0, 0.0, 0.0

    def line(m, d, no, summary, debit, credit):
        nonlocal r
        ws.write_row(r, 0, [2023, m, d, no, summary])
        if debit:
            ws.write_number(r, 5, debit, money)
        if credit:
            ws.write_number(r, 6, credit, money)
        ws.write_string(r, 7, "借" if balance else "平")
        ws.write_number(r, 8, balance, money)
        r += 1

    line(1, 1, "", "期初余额", 0, 0)
    for month in (1, 2, 3):
        month_d = month_c = 0.0
        last_day = 1
        for m, d, no, summary, debit, credit in vouchers:
            if m != month:
                continue
            balance = round(balance + debit - credit, 2)
            month_d, month_c, last_day = month_d + debit, month_c + credit, d
            line(m, d, no, summary, debit, credit)
        year_d, year_c = year_d + month_d, year_c + month_c
        line(month, last_day, "", "本月合计", round(month_d, 2), round(month_c, 2))
        line(month, last_day, "", "本年累计", round(year_d, 2), round(year_c, 2))
    wb.close()


def real_small_enterprise_chart():
    """小企业会计准则 chart: 研发支出 is 4301 (found by its name) and 5301 is 营业外收入."""
    rows = [["日期", "凭证字号", "摘要", "科目编码", "科目名称", "借方", "贷方"]]
    for when, no, summary, lines in [
        ("2023-01-31", "记-4", "计提1月研发人员工资", [
            ("430101", "研发支出-人员人工费用", 15200.00, 0), ("2211", "应付职工薪酬", 0, 15200.00)]),
        ("2023-03-15", "记-12", "收到区科技局创新补助", [
            ("1002", "银行存款", 50000.00, 0), ("5301", "营业外收入", 0, 50000.00)]),
        ("2023-05-10", "记-27", "购买研发用原材料", [
            ("430102", "研发支出-直接投入费用", 2340.50, 0), ("1002", "银行存款", 0, 2340.50)]),
        ("2023-08-31", "记-58", "计提研发设备折旧", [
            ("430103", "研发支出-折旧费用", 960.00, 0), ("1602", "累计折旧", 0, 960.00)]),
        ("2023-12-31", "记-95", "结转营业外收入", [
            ("5301", "营业外收入", 50000.00, 0), ("3103", "本年利润", 0, 50000.00)]),
    ]:
        for code, name, debit, credit in lines:
            rows.append([when, no, summary, code, name, _money(debit), _money(credit)])
    _write_csv("real_small_enterprise_chart_5301_income.csv", rows, bom=True)


def real_wps_journal_debit_credit_sides():
    """A hand-kept WPS journal: "借方" and "贷方" over "一级科目 / 二级明细 / 金额", one row holding
    both sides of an entry; a bank-journal sheet without any account column beside it, and an R&D
    ledger sheet without account columns that says in its name what it is."""
    import datetime
    wb = _workbook("real_wps_journal_debit_credit_sides.xlsx")
    day = wb.add_format({"num_format": "yyyy-mm-dd"})
    centre = wb.add_format({"align": "center"})
    ws = wb.add_worksheet("2023年流水账")
    ws.write_string(0, 0, "启明光电科技有限公司 2023年手工账")
    ws.write_row(1, 0, ["日期", "凭证号", "摘要"])
    ws.merge_range(1, 3, 1, 5, "借方", centre)
    ws.merge_range(1, 6, 1, 8, "贷方", centre)
    ws.write_row(2, 3, ["一级科目", "二级明细", "金额", "一级科目", "二级明细", "金额"])
    entries = [
        ((1, 10), "记-1", "计提1月研发人员工资", "研发支出", "人员人工费用", "应付职工薪酬", "工资", 32000.00),
        ((1, 15), "记-2", "收到货款", "银行存款", "工商银行", "应收账款", "北辰照明有限公司", 12000.00),
        ((2, 8), "记-3", "购买研发用测试仪器配件", "研发支出", "直接投入费用", "银行存款", "工商银行", 4680.00),
        ((2, 20), "记-4", "收到房租", "银行存款", "工商银行", "其他业务收入", "", 3500.00),
        ((3, 31), "记-5", "计提研发设备折旧", "研发支出", "折旧费用", "累计折旧", "", 1250.00),
    ]
    for r, ((m, d), no, summary, dacc, dsub, cacc, csub, amount) in enumerate(entries, start=3):
        ws.write_datetime(r, 0, datetime.datetime(2023, m, d), day)
        ws.write_row(r, 1, [no, summary, dacc, dsub, amount, cacc, csub, amount])
    bank = wb.add_worksheet("银行日记账")
    bank.write_row(0, 0, ["日期", "凭证号", "摘要", "借方", "贷方", "余额"])
    for r, ((m, d), no, summary, debit, credit, balance) in enumerate([
            ((1, 15), "记-2", "收到货款", 12000.00, 0, 212000.00),
            ((2, 8), "记-3", "购买研发用测试仪器配件", 0, 4680.00, 207320.00),
            ((2, 20), "记-4", "收到房租", 3500.00, 0, 210820.00)], start=1):
        bank.write_datetime(r, 0, datetime.datetime(2023, m, d), day)
        bank.write_row(r, 1, [no, summary, debit or "", credit or "", balance])
    rd = wb.add_worksheet("研发支出明细")
    rd.write_row(0, 0, ["日期", "凭证号", "摘要", "借方", "贷方"])
    rd.write_datetime(1, 0, datetime.datetime(2023, 4, 28), day)
    rd.write_row(1, 1, ["记-9", "支付研发样品检测费", 2000.00, ""])
    wb.close()


def real_eas_code_in_kemu_leaf_names():
    """An EAS-style voucher sheet: the account code under "科目", only the leaf name under
    "科目名称"; one leaf sits under 5301.02 资本化支出, which only its parents' names tell."""
    import datetime
    wb = _workbook("real_eas_code_in_kemu_leaf_names.xlsx")
    ws = wb.add_worksheet("凭证")
    day = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_row(0, 0, ["日期", "凭证字", "凭证号", "摘要", "科目", "科目名称", "借方金额", "贷方金额"])
    lines = [
        ((3, 31), 12, "计提3月研发人员工资", "5301.01.01", "人员人工费用", 45000.00, 0),
        ((3, 31), 12, "计提3月研发人员工资", "2211.01", "工资", 0, 45000.00),
        ((5, 16), 27, "购买研发样机材料", "5301.02.02", "直接投入费用", 8800.00, 0),
        ((5, 16), 27, "购买研发样机材料", "1002.01", "工商银行", 0, 8800.00),
        ((6, 30), 40, "报销市场部差旅费", "6601.03", "差旅费", 1200.00, 0),
        ((6, 30), 40, "报销市场部差旅费", "1001", "库存现金", 0, 1200.00),
    ]
    for r, ((m, d), no, summary, code, name, debit, credit) in enumerate(lines, start=1):
        ws.write_datetime(r, 0, datetime.datetime(2023, m, d), day)
        ws.write_row(r, 1, ["记", no, summary, code, name, debit or "", credit or ""])
    wb.close()


def real_eas_trial_balance_names_parents():
    """The 科目余额表 of the same books: it names the parents of the leaves (5301 研发支出,
    5301.01 费用化支出, 5301.02 资本化支出)."""
    wb = _workbook("real_eas_trial_balance_names_parents.xlsx")
    ws = wb.add_worksheet("科目余额表")
    ws.write_row(0, 0, ["科目编码", "科目名称", "本期借方", "本期贷方"])
    for r, row in enumerate([
            ("1001", "库存现金", 0, 1200.00), ("1002", "银行存款", 0, 8800.00), ("1002.01", "工商银行", 0, 8800.00),
            ("2211", "应付职工薪酬", 0, 45000.00), ("5301", "研发支出", 53800.00, 0),
            ("5301.01", "费用化支出", 45000.00, 0), ("5301.01.01", "人员人工费用", 45000.00, 0),
            ("5301.02", "资本化支出", 8800.00, 0), ("5301.02.02", "直接投入费用", 8800.00, 0)], start=1):
        ws.write_row(r, 0, row)
    wb.close()


def real_eas_direction_1_0_home_currency():
    """One amount column per currency and a 方向 column written every way EAS and others write
    it (1-借方 / 0-贷方, 1 / 0, 借 / 贷, D / C, Debit / Credit); a dollar line whose home-currency
    amount differs from its original amount."""
    wb = _workbook("real_eas_direction_1_0_home_currency.xlsx")
    ws = wb.add_worksheet("凭证明细")
    ws.write_row(0, 0, ["日期", "凭证号", "摘要", "科目编码", "科目名称", "方向", "币别", "原币金额", "本位币金额"])
    lines = [
        ("2023-02-28", "记-3", "计提2月研发人员工资", "530101", "研发支出-人员人工费用", "1-借方", "人民币", 20000.00, 20000.00),
        ("2023-02-28", "记-3", "计提2月研发人员工资", "2211", "应付职工薪酬", "0-贷方", "人民币", 20000.00, 20000.00),
        ("2023-04-12", "记-8", "进口研发用芯片", "530102", "研发支出-直接投入费用", 1, "美元", 1000.00, 6950.00),
        ("2023-04-12", "记-8", "进口研发用芯片", "1002.02", "银行存款-美元户", 0, "美元", 1000.00, 6950.00),
        ("2023-06-30", "记-15", "计提研发设备折旧", "530103", "研发支出-折旧费用", "借", "人民币", 900.00, 900.00),
        ("2023-06-30", "记-15", "计提研发设备折旧", "1602", "累计折旧", "贷", "人民币", 900.00, 900.00),
        ("2023-08-31", "记-21", "支付研发检测费", "530106", "研发支出-其他相关费用", "D", "人民币", 1500.00, 1500.00),
        ("2023-08-31", "记-21", "支付研发检测费", "1002.01", "银行存款-工商银行", "C", "人民币", 1500.00, 1500.00),
        ("2023-10-31", "记-30", "支付研发软件服务费", "530106", "研发支出-其他相关费用", "Debit", "人民币", 600.00, 600.00),
        ("2023-10-31", "记-30", "支付研发软件服务费", "1002.01", "银行存款-工商银行", "Credit", "人民币", 600.00, 600.00),
        ("2023-12-31", "记-52", "结转研发支出", "6602", "管理费用", "1-借方", "人民币", 29950.00, 29950.00),
        ("2023-12-31", "记-52", "结转研发支出", "530101", "研发支出-人员人工费用", "0-贷方", "人民币", 20000.00, 20000.00),
        ("2023-12-31", "记-52", "结转研发支出", "530102", "研发支出-直接投入费用", 0, "人民币", 6950.00, 6950.00),
        ("2023-12-31", "记-52", "结转研发支出", "530103", "研发支出-折旧费用", "C", "人民币", 900.00, 900.00),
        ("2023-12-31", "记-52", "结转研发支出", "530106", "研发支出-其他相关费用", "Credit", "人民币", 2100.00, 2100.00),
    ]
    for r, row in enumerate(lines, start=1):
        ws.write_row(r, 0, row)
    wb.close()


def real_eas_voucher_print_two_vouchers():
    """Two 记账凭证 printed one below the other: title rows (参考信息, period, 业务日期, 凭证字号)
    that hold more texts than the header, a header with spaces inside its words, "code - name"
    account cells and a 合计 row under each."""
    wb = _workbook("real_eas_voucher_print_two_vouchers.xlsx")
    ws = wb.add_worksheet("记账凭证")
    money = wb.add_format({"num_format": "#,##0.00"})
    r = 0
    for period, when, number, lines in [
            ("2023年 第10期", "2023-10-15", "记-00031", [
                ("支付研发测试服务费", "5301.01.06 - 研发支出-费用化支出-其他相关费用", 3300.00, 0),
                ("支付研发测试服务费", "1002.01 - 银行存款-建设银行", 0, 3300.00)]),
            ("2023年 第11期", "2023-11-20", "记-00047", [
                ("领用研发材料", "5301.01.02 - 研发支出-费用化支出-直接投入费用", 2450.00, 0),
                ("领用研发材料", "1403 - 原材料", 0, 2450.00)])]:
        ws.write_string(r, 2, "记账凭证")
        ws.write_row(r + 1, 0, ["核算单位：海澄新材料有限公司", "参考信息：", period, "业务日期：" + when,
                                "凭证字号：" + number, "附件数：1"])
        ws.write_row(r + 2, 0, ["摘 要", "科 目", "辅 助 账", "借 方", "贷 方"])
        r += 3
        for summary, account, debit, credit in lines:
            ws.write_row(r, 0, [summary, account, ""])
            if debit:
                ws.write_number(r, 3, debit, money)
            if credit:
                ws.write_number(r, 4, credit, money)
            r += 1
        total = sum(l[2] for l in lines)
        ws.write_string(r, 0, "合计")
        ws.write_number(r, 3, total, money)
        ws.write_number(r, 4, total, money)
        r += 3
    wb.close()


def real_refund_credits_on_rd_accounts():
    """Credits on R&D accounts whose other side is money, a payable or stock (a refund, material
    back into store, a corrected invoice), beside a year-end carry-over and a capitalisation."""
    rows = [["日期", "凭证字号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额"]]
    for when, no, summary, lines in [
        ("2023-03-10", "记-5", "购买研发材料", [
            ("530102", "研发支出-直接投入费用", 10000.00, 0), ("1002", "银行存款", 0, 10000.00)]),
        ("2023-03-25", "记-9", "收到供应商返还多收货款", [
            ("1002", "银行存款", 1500.00, 0), ("530102", "研发支出-直接投入费用", 0, 1500.00)]),
        ("2023-04-18", "记-14", "研发剩余材料入库", [
            ("1403", "原材料", 800.00, 0), ("530102", "研发支出-直接投入费用", 0, 800.00)]),
        ("2023-05-20", "记-20", "材料发票更正", [
            ("2202", "应付账款-明川电子有限公司", 678.00, 0), ("530102", "研发支出-直接投入费用", 0, 600.00),
            ("22210101", "应交税费-应交增值税-进项税额", 0, 78.00)]),
        ("2023-06-30", "记-30", "计提6月研发人员工资", [
            ("530101", "研发支出-人员人工费用", 20000.00, 0), ("2211", "应付职工薪酬", 0, 20000.00)]),
        ("2023-11-30", "记-61", "研发成果确认为专利权", [
            ("1701", "无形资产-专利权", 5000.00, 0), ("530201", "研发支出-资本化支出", 0, 5000.00)]),
        ("2023-12-31", "记-88", "结转研发支出", [
            ("6602", "管理费用", 27100.00, 0), ("530101", "研发支出-人员人工费用", 0, 20000.00),
            ("530102", "研发支出-直接投入费用", 0, 7100.00)]),
    ]:
        for code, name, debit, credit in lines:
            rows.append([when, no, summary, code, name, _money(debit), _money(credit)])
    _write_csv("real_refund_credits_on_rd_accounts.csv", rows, bom=True)


def real_negative_material_total_no_entrustment():
    """A red-ink reversal larger than the year's material spending, no entrustment at all."""
    rows = [["日期", "凭证字号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额"]]
    for when, no, summary, lines in [
        ("2023-02-10", "记-3", "购买研发材料", [
            ("530102", "研发支出-直接投入费用", "2,000.00", ""), ("1002", "银行存款", "", "2,000.00")]),
        ("2023-03-05", "记-7", "冲销上年多计研发材料", [
            ("530102", "研发支出-直接投入费用", "-5,000.00", ""), ("1002", "银行存款", "", "-5,000.00")]),
        ("2023-04-30", "记-12", "计提4月研发人员工资", [
            ("530101", "研发支出-人员人工费用", "1,000.00", ""), ("2211", "应付职工薪酬", "", "1,000.00")]),
    ]:
        for code, name, debit, credit in lines:
            rows.append([when, no, summary, code, name, debit, credit])
    _write_csv("real_negative_material_total_no_entrustment.csv", rows, bom=True)


def real_trial_balance_period_direction_header():
    """A trial balance whose upper header says 期初 / 本期发生 / 余额 over 方向 / 金额 / 借方 /
    贷方, in a sheet and a file whose names say nothing."""
    wb = _workbook("real_trial_balance_period_direction_header.xlsx")
    ws = wb.add_worksheet("Sheet1")
    centre = wb.add_format({"align": "center"})
    ws.write_string(0, 0, "海澄新材料有限公司")
    ws.write_string(1, 0, "2023年1月-2023年12月")
    ws.write_row(2, 0, ["科目编码", "科目名称"])
    for c, name in ((2, "期初"), (4, "本期发生"), (6, "余额")):
        ws.merge_range(2, c, 2, c + 1, name, centre)
    ws.write_row(3, 2, ["方向", "金额", "借方", "贷方", "方向", "金额"])
    for r, row in enumerate([
            ("1002", "银行存款", "借", 350000.00, 920000.00, 870500.00, "借", 399500.00),
            ("2211", "应付职工薪酬", "贷", 60000.00, 720000.00, 730000.00, "贷", 70000.00),
            ("5301", "研发支出", "平", 0, 412000.00, 412000.00, "平", 0),
            ("530101", "人员人工费用", "平", 0, 360000.00, 360000.00, "平", 0)], start=4):
        ws.write_row(r, 0, row)
    wb.close()


def real_exports():
    real_kis_journal_filldown()
    real_nc_month_day_year_in_name()
    real_carryover_mirrored_subaccounts()
    real_carryover_plain_expense_account()
    real_full_journal_no_rd_account()
    real_trial_balance_two_row_header()
    real_payroll_social_total_before_gross()
    real_payroll_components_only()
    real_client_list_no_contract()
    real_direction_amount_journal_footer()
    real_ledger_year_month_day_totals()
    real_small_enterprise_chart()
    real_wps_journal_debit_credit_sides()
    real_eas_code_in_kemu_leaf_names()
    real_eas_trial_balance_names_parents()
    real_eas_direction_1_0_home_currency()
    real_eas_voucher_print_two_vouchers()
    real_refund_credits_on_rd_accounts()
    real_negative_material_total_no_entrustment()
    real_trial_balance_period_direction_header()


# --------------------------------------------------------------------------------------------
# A to-confirm list as the program writes it, filled in by an accountant in Excel

DECISIONS_JOURNAL = (
    "日期,凭证号,摘要,科目名称,借方金额,贷方金额,研发项目\n"
    "2024-03-01,记-1,计提研发人员工资,研发支出-人员人工费用,50000.00,,RD01\n"
    "2024-03-02,记-2,购买实验器材,研发支出,3000.00,,RD01\n"
    "2024-03-03,记-3,业务招待费,研发支出,800.00,,RD01\n"
    "2024-03-04,记-4,伺服电机采购,研发支出-直接投入费用,2000.00,,\n"
    "2024-03-05,记-5,技术咨询费,研发支出-其他相关费用,1000.00,,RD01\n"
    "2024-03-06,记-6,伺服电机维修,研发支出-直接投入费用,700.00,,\n"
)
DECISIONS_REGISTER = (
    "项目编号,项目名称,完成情况,支出类型\n"
    "RD01,伺服驱动研发,未结束,费用化\n"
    "RD02,网关研发,未结束,费用化\n"
)

TODO_HEADS = ["日期", "种类", "号数", "摘要", "科目", "金额", "问题", "归类依据/命中情况", "来源",
              "类别（可改）", "研发项目（可改）", "税法规定金额（可改）", "记住关键词（可选）",
              "来源文件", "来源工作表", "来源行号", "原类别", "原项目", "原税法金额"]
CATEGORY_NAMES = ["人员人工费用", "直接投入费用", "折旧费用", "无形资产摊销", "新产品设计费等", "其他相关费用",
                  "委托境内研发", "委托境外研发", "不属于研发费用"]


def decisions_todo_filled(name="decisions_todo_filled.xlsx", width=len(TODO_HEADS)):
    """The books of 星桥伺服科技 and their to-confirm list with four lines settled by hand; with a
    smaller width, the same list after its hidden columns were deleted in Excel."""
    import xlsxwriter
    with open(out("decisions_journal.csv"), "w", encoding="utf-8") as f:
        f.write(DECISIONS_JOURNAL)
    with open(out("decisions_register.csv"), "w", encoding="utf-8") as f:
        f.write(DECISIONS_REGISTER)
    wb = xlsxwriter.Workbook(out(name))
    wb.set_properties({"created": FIXED_TIME})
    wb.set_custom_property("Quorvix", "待确认凭证清单")
    ws = wb.add_worksheet("待确认凭证")
    opts = wb.add_worksheet("选项")
    for r, name in enumerate(CATEGORY_NAMES):
        opts.write_string(r, 0, name)
    for r, label in enumerate(["RD01 伺服驱动研发（费用化）", "RD02 网关研发（费用化）"]):
        opts.write_string(r, 1, label)
    ws.write_row(0, 0, TODO_HEADS[:width])
    src = "「decisions_journal.csv · decisions_journal.csv · 第 {} 行」"
    # date, no, summary, account, amount, problem, reason, row, was (category, project, tax),
    # then what the accountant chose (category, project, tax, keyword); None leaves a cell as written.
    lines = [
        ("2024-03-02", "记-2", "购买实验器材", "研发支出", 3000, "未能归入七大类", "未命中任何归集规则", 3,
         ("", "RD01 伺服驱动研发（费用化）", 3000), ("直接投入费用", None, None, "实验器材")),
        ("2024-03-03", "记-3", "业务招待费", "研发支出", 800, "未能归入七大类", "未命中任何归集规则", 4,
         ("", "RD01 伺服驱动研发（费用化）", 800), ("不属于研发费用", None, None, "")),
        ("2024-03-04", "记-4", "伺服电机采购", "研发支出-直接投入费用", 2000, "未确定研发项目", "科目名已指明类别", 5,
         ("直接投入费用", "", 2000), (None, "RD02 网关研发（费用化）", 1500, "伺服电机")),
        ("2024-03-06", "记-6", "伺服电机维修", "研发支出-直接投入费用", 700, "未确定研发项目", "科目名已指明类别", 7,
         ("直接投入费用", "", 700), (None, None, None, "")),
    ]
    for i, (date, no, summary, account, amount, problem, reason, row, was, chosen) in enumerate(lines, start=1):
        ws.write_row(i, 0, [date, "", no, summary, account])
        ws.write_number(i, 5, amount)
        ws.write_row(i, 6, [problem, reason, src.format(row)])
        cat, project, tax, keyword = chosen
        ws.write_string(i, 9, was[0] if cat is None else cat)
        ws.write_string(i, 10, was[1] if project is None else project)
        ws.write_number(i, 11, was[2] if tax is None else tax)
        ws.write_string(i, 12, keyword)
        if width < len(TODO_HEADS):
            continue
        ws.write_row(i, 13, ["decisions_journal.csv", "decisions_journal.csv"])
        ws.write_number(i, 15, row)
        ws.write_string(i, 16, was[0])
        ws.write_string(i, 17, was[1])
        ws.write_number(i, 18, was[2])
    wb.close()

# --------------------------------------------------------------------------------------------
# A year of books that reaches most of the pipeline at once: a finished capitalised project, both
# kinds of entrustment, special income, a line no category fits, a line no project fits, the
# year-end transfer and the other-information sheet filled in. The package it gives is kept as a
# golden dump, so that a change anywhere in the pipeline shows in one diff.

GOLDEN_RICH_JOURNAL = [
    ["日期", "凭证号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额", "研发项目"],
    ["2024-01-25", "记-1", "计提1月研发人员工资", "530101", "研发支出-费用化支出-人员人工费用", "42000.00", "", "QH-01"],
    ["2024-02-25", "记-2", "计提2月研发人员工资", "530101", "研发支出-费用化支出-人员人工费用", "42000.00", "", "QH-01"],
    ["2024-03-10", "记-3", "领用试验用培养基", "530102", "研发支出-费用化支出-直接投入费用", "8650.40", "", "QH-01"],
    ["2024-03-28", "记-4", "计提研发设备折旧", "530103", "研发支出-费用化支出-折旧费用", "3120.33", "", "QH-02"],
    ["2024-04-18", "记-5", "支付境外机构研发服务费", "530107", "研发支出-费用化支出-委托境外研发", "90000.00", "", "QH-02"],
    ["2024-05-06", "记-6", "支付高校委托开发费", "530108", "研发支出-费用化支出-委托境内研发", "60000.00", "", "QH-02"],
    ["2024-05-20", "记-7", "专家评审会务费", "530106", "研发支出-费用化支出-其他相关费用", "18800.00", "", "QH-02"],
    ["2024-06-12", "记-8", "杂项支出", "5301", "研发支出", "1260.00", "", "QH-01"],
    ["2024-06-30", "记-9", "研发用软件摊销", "530104", "研发支出-费用化支出-无形资产摊销", "2500.00", "", ""],
    ["2024-02-26", "记-10", "菌株平台2月研发人员工资", "530201", "研发支出-资本化支出-人员人工费用", "26000.00", "", "QH-03"],
    ["2024-03-15", "记-11", "菌株平台领用发酵罐配件", "530202", "研发支出-资本化支出-直接投入费用", "14300.00", "", "QH-03"],
    ["2024-07-09", "记-12", "销售研发试制样品", "6051", "其他业务收入", "", "5400.00", ""],
    ["2024-08-08", "记-13", "产品外观设计费", "530105", "研发支出-费用化支出-新产品设计费", "12000.00", "", "QH-01"],
    ["2024-12-20", "记-14", "业务招待费", "530106", "研发支出-费用化支出-其他相关费用", "3600.00", "", "QH-01"],
    ["2024-12-31", "记-15", "结转本年研发费用", "6602", "管理费用-研发费用", "190330.73", "", ""],
    ["2024-12-31", "记-15", "结转本年研发费用", "530101", "研发支出-费用化支出-人员人工费用", "", "190330.73", ""],
]
GOLDEN_RICH_REGISTER = [
    ["项目编号", "项目名称", "完成情况", "支出类型", "开始日期", "结束日期"],
    ["QH-01", "耐盐碱水稻菌剂研发", "未结束", "费用化", "2024-01-01", "2025-12-31"],
    ["QH-02", "土壤改良剂配方研发", "已结束", "费用化", "2023-06-01", "2024-10-31"],
    ["QH-03", "微生物菌株筛选平台", "已结束", "资本化", "2024-02-01", "2024-11-30"],
]
GOLDEN_RICH_OTHER = [
    ["项目", "金额（元）"],
    ["委托境外个人进行研发活动发生的费用", "5000"],
    ["本年形成无形资产摊销额", "1000"],
    ["以前年度形成无形资产本年摊销额", "2000"],
    ["特殊收入部分", "3000"],
    ["当年销售研发活动直接形成产品对应的材料部分", "1000"],
    ["以前年度销售研发产品对应材料部分结转金额", "500"],
    ["加计扣除比例（%）", "100"],
    ["企业所得税税率（%）", "15"],
    ["国民经济行业（主营）", "农业科学研究和试验发展"],
    ["是否高新技术企业", "是"],
    ["本年销售收入（元）", "6800000"],
    ["职工总数（人）", "48"],
    ["科技人员数（人）", "9"],
    ["高新技术产品（服务）收入（元）", "3900000"],
    ["科技型中小企业入库编号", "202433010600001234"],
]


def golden_rich_books():
    _write_csv("golden_rich_journal.csv", GOLDEN_RICH_JOURNAL)
    _write_csv("golden_rich_register.csv", GOLDEN_RICH_REGISTER)
    _write_csv("golden_rich_other_info.csv", GOLDEN_RICH_OTHER)


def main():
    os.makedirs(OUT, exist_ok=True)
    xlsx_shared_strings_dates_chart()
    xlsx_inline_strings()
    xlsx_raw_1904_inline_no_refs()
    xlsx_prefixed_absolute_targets()
    xlsx_out_of_order_refs()
    xlsx_hostile()
    xls_xlwt("xls_xlwt_dates_1900.xls", False)
    xls_xlwt("xls_xlwt_dates_1904.xls", True)
    xls_formula_results_sst_continue()
    xls_biff5_cp936_mini_stream()
    xls_libreoffice()
    html_and_csv()
    real_exports()
    decisions_todo_filled()
    decisions_todo_filled("decisions_todo_hidden_columns_deleted.xlsx", 13)
    golden_rich_books()


if __name__ == "__main__":
    main()
