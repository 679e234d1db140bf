#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers into fuzz/corpus/<target>/: small well-formed inputs
and a few damaged ones per target, taken from the hostile-input generator where it has them.
Deterministic; run again after changing it and commit the result."""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import make_hostile as h  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")
# Hostile files small enough to seed a fuzzer (bombs and megabyte files stay out).
LIMIT = 16 << 10


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


def from_hostile(target, prefixes):
    for name, build in sorted(h.FILES.items()):
        if not name.startswith(prefixes):
            continue
        data = build()
        if isinstance(data, str):
            data = data.encode("utf-8")
        if len(data) <= LIMIT:
            write(target, name, data)


def from_fixtures(target, exts):
    fixtures = os.path.join(HERE, "..", "tests", "fixtures")
    for name in sorted(os.listdir(fixtures)):
        path = os.path.join(fixtures, name)
        if name.endswith(exts) and os.path.getsize(path) <= LIMIT and name.startswith("html_") == (target == "html"):
            shutil.copyfile(path, os.path.join(CORPUS, target, "fixture_" + name))


def cells():
    texts = ["(1,234.50)", "（１，２００）", "12.5万元", "¥ 3,000", "—", "100-", "1 234", "1e308万", "2023年1月5日",
             "2023-13-01", "20230131", "2023/1/31 08:00", "　摘 要　", "", "n/a", "1.5千", "-0", "(-)", "（）"]
    for i, t in enumerate(texts):
        write("cells", f"text_{i:02d}", b"\x01" + t.encode("utf-8"))
    write("cells", "integer", b"\x02" + struct.pack("<q", 45000))
    write("cells", "real_whole", b"\x03" + struct.pack("<d", 1e20))
    write("cells", "real_nan", b"\x03" + struct.pack("<Q", 0x7FF8000000000001))
    write("cells", "real_serial", b"\x03" + struct.pack("<d", 45000.99999999))
    write("cells", "boolean", b"\x04\x01")
    write("cells", "datetime", b"\x05" + struct.pack("<Q", 0x0123456789ABCDEF))
    write("cells", "date", b"\x06" + struct.pack("<Q", 2024))
    write("cells", "time", b"\x07" + struct.pack("<Q", 0xFFFF))


def grid():
    head = "日期\t凭证字号\t摘要\t科目编码\t科目名称\t借方金额\t贷方金额\t研发项目"
    rows = [
        "\\d20240105\t记-1\t计提研发人员工资\t530101\t研发支出-费用化支出-人员人工费用\t\\r1000.5\t\t P1",
        "2024-02-05\t\\i2\t领用研发材料\t5301.02\t研发支出-资本化支出-直接投入费用\t(234.50)\t\tP2",
        "2024-03-31\t记-3\t期末结转\t530101\t研发支出\t\t\\r500\t",
        "合计\t\t\t\t\t\\r1234.5\t\t",
    ]
    write("grid", "vouchers", "#序时簿\n#凭证.xlsx\n" + "\n".join([head] + rows))
    write("grid", "two_layer_header", "凭证\t\t摘要\t借方\t贷方\n日期\t号数\t\t金额\t金额\n2024-01-01\t1\t工资\t\\i10\t\\e")
    write("grid", "payroll", "姓名\t部门\t应发工资\t社保\n张伟\t研发一部\t26000\t\\r1200.5\n\t\t\t")
    write("grid", "timesheet", "姓名\t研发项目\t工时\n张伟\tP1\t\\r120\n李娜\tP2\t30%")
    write("grid", "projects", "项目编号\t项目名称\t完成情况\t支出类型\nP1\t伺服算法\t已结束\t资本化\n\t\t\t")
    write("grid", "extra", "项目\t数值\n营业收入\t\\r1000000\n研发人员人数\t\\i12\n加计扣除比例\t100%")
    write("grid", "empty", "")


def html():
    write("html", "cells_and_entities", "<html><body><TABLE border=1><tr><th>日期</th><th>摘要</th></tr>"
          "<tr><td>2023-01-05</td><td><b>研发</b>&nbsp;材料<br/>领用 &amp; &lt;x&gt; &quot;q&quot; &copy;</td></tr>"
          "</TABLE><table></table></body></html>")
    write("html", "unclosed", "<table><tr><td>a<td>b</tr><tr><td>c</table><table><tr><th>d")
    write("html", "gbk", "<table><tr><td>研发支出</td></tr></table>".encode("gbk"))
    write("html", "utf16", "<table><tr><td>研发支出</td></tr></table>".encode("utf-16"))


def rules():
    write("rules", "good", '{\n  "样品": "material",\n  "外包": "entrust_cn"\n}')
    write("rules", "mixed", '{"": "labor", "a": 5, "b": "nope", "c": "other", "nested": {"x": [1, 2]}}')
    write("rules", "not_object", "[1, 2, 3]")
    write("rules", "broken", '{"样品": "material"')
    write("rules", "deep", "[" * 2000 + "]" * 2000)
    write("rules", "bad_utf8", b'{"\xff\xfe": "labor"}')


def decisions():
    line = '{"file": "凭证.csv", "sheet": "凭证.csv", "row": %s, "amount": 10.0, "summary": "材料", %s}'
    good = ('{\n  "version": 1,\n  "lines": [' + line % ("3", '"category": "直接投入费用", "remember": "材料费"') + ", "
            + line % ("4", '"project": "RD01 伺服（费用化）", "amount_tax": 8.0') + '],\n'
            '  "project_rules": [{"keyword": "伺服", "project": "RD01 伺服（费用化）"}]\n}\n')
    write("decisions", "good", good)
    write("decisions", "cut_short", good[:-3])
    write("decisions", "odd_entries", '{"lines": [' + line % ("2.0", '"category": "直接投入"') + ", "
          + line % ('"5"', '"amount_tax": "见附件"') + ', 7, {"row": 2}], "project_rules": [{"keyword": 1}]}')
    write("decisions", "lines_object", '{"lines": {"file": "a.csv", "row": 2, "category": "折旧费用"}}')
    write("decisions", "lines_twice", '{"lines": [], "lines": [' + line % ("3", '"category": "折旧费用"') + "]}")
    write("decisions", "deep", '{"lines": ' + "[" * 3000 + "]" * 3000 + "}")
    write("decisions", "bad_utf8", b'{"lines": [{"file": "\xff.csv", "row": 2, "category": "labor"}]}')


def todo():
    # Body rows of a filled list: 19 columns, "#" marks a number (see fuzz_entries.cpp).
    row = ["2024-03-02", "", "记-2", "购买实验器材", "研发支出", "#3000", "未能归入七大类", "", "来源",
           "直接投入费用", "RD01 伺服（费用化）", "#2500", "实验器材", "凭证.csv", "凭证.csv", "#3", "", "", "#3000"]
    write("todo", "filled", "\t".join(row) + "\n")
    texts = list(row)
    texts[11] = "见附件"
    texts[12] = "费"
    texts[9] = "乱写"
    write("todo", "texts", "\t".join(texts) + "\n" + "\t".join(row[:10]) + "\n")
    write("todo", "short_rows", "a\tb\n\n#1e400\t#nan\n")


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    from_hostile("xlsx", ("xlsx_", "other_biff"))
    from_hostile("xls", ("xls_", "other_encrypted"))
    from_hostile("csv", ("csv_",))
    from_hostile("html", ("html_",))
    from_fixtures("xlsx", (".xlsx",))
    from_fixtures("xls", (".xls",))
    from_fixtures("csv", (".csv", ".txt"))
    from_fixtures("html", (".xls",))
    html()
    cells()
    grid()
    rules()
    decisions()
    todo()


if __name__ == "__main__":
    main()
