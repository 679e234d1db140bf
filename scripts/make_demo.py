#!/usr/bin/python3
"""Writes the demo books in examples/demo-books: a small but realistic year of an R&D company's
exports (voucher journal, project register, payroll, timesheet). Deterministic: the same files
on every run."""
import os
import sys

import xlsxwriter

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo-books")

PROJECTS = [
    ("RD2024-01", "高精度伺服驱动器控制算法研发", "未结束", "费用化", "2024-01-05", "2025-06-30"),
    ("RD2024-02", "低功耗工业物联网网关研发", "已结束", "费用化", "2023-09-01", "2024-11-30"),
    ("RD2024-03", "智能产线视觉检测平台", "未结束", "资本化", "2024-04-01", "2025-12-31"),
]

PEOPLE = [
    ("张伟", "研发一部", 26000), ("李娜", "研发一部", 21000), ("王磊", "研发二部", 23000),
    ("刘洋", "研发二部", 18500), ("陈静", "测试部", 15000),
]

ACC = {
    "labor": ("530101", "研发支出-费用化支出-人员人工费用"),
    "material": ("530102", "研发支出-费用化支出-直接投入费用"),
    "depr": ("530103", "研发支出-费用化支出-折旧费用"),
    "amort": ("530104", "研发支出-费用化支出-无形资产摊销"),
    "design": ("530105", "研发支出-费用化支出-新产品设计费"),
    "other": ("530106", "研发支出-费用化支出-其他相关费用"),
    "entrust": ("530107", "研发支出-费用化支出-委托外部研究开发费用"),
    "cap_labor": ("530201", "研发支出-资本化支出-人员人工费用"),
    "cap_material": ("530202", "研发支出-资本化支出-直接投入费用"),
}


def vouchers():
    rows = []
    no = 0

    def add(month, day, summary, acc, debit, credit=0, project=""):
        nonlocal no
        no += 1
        code, name = ACC[acc] if acc in ACC else acc
        rows.append((f"2024-{month:02d}-{day:02d}", "记", f"{no:03d}", summary, code, name, debit, credit, project))

    for m in range(1, 13):
        add(m, 25, f"计提{m}月研发人员工资", "labor", 68000 + m * 150, project="RD2024-01")
        add(m, 25, f"计提{m}月研发人员社保公积金", "labor", 15640.5 + m * 12.25, project="RD2024-02")
        add(m, 28, f"计提{m}月研发设备折旧", "depr", 8420.33, project="RD2024-01")
        if m % 3 == 0:
            add(m, 10, "领用研发材料 伺服电机样件", "material", 12800 + m * 100, project="RD2024-01")
            add(m, 12, "购买测试用传感器及电子元器件", "material", 6390.8, project="RD2024-02")
        if m in (2, 8):
            add(m, 15, "支付研发软件使用权摊销", "amort", 4166.67, project="RD2024-01")
        if m in (4, 10):
            add(m, 18, "支付专家咨询费", "other", 9000, project="RD2024-02")
            add(m, 20, "研发成果专利申请费", "other", 3450, project="RD2024-01")
        if m == 6:
            add(m, 8, "支付新产品外观设计费", "design", 28000, project="RD2024-02")
            add(m, 22, "支付某大学委托开发费（技术合同已登记）", "entrust", 150000, project="RD2024-01")
        if m >= 4:
            add(m, 26, f"视觉检测平台{m}月研发人员工资", "cap_labor", 21000, project="RD2024-03")
        if m in (5, 9):
            add(m, 11, "视觉检测平台领用工业相机", "cap_material", 17600, project="RD2024-03")
    add(7, 30, "研发差旅费报销", "other", 2380.5, project="RD2024-02")
    add(9, 30, "销售研发过程中产生的下脚料", ("6051", "其他业务收入"), 0, 3200)
    add(12, 31, "结转本年研发费用至管理费用", "labor", 0, 986543.21)
    return rows


def write_vouchers(path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("凭证序时簿")
    bold = wb.add_format({"bold": True})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.write(0, 0, "凭证序时簿  2024年1月-2024年12月", bold)
    head = ["日期", "凭证字", "凭证号", "摘要", "科目编码", "科目名称", "借方金额", "贷方金额", "研发项目"]
    for c, h in enumerate(head):
        ws.write(2, c, h, bold)
    r = 3
    for row in vouchers():
        for c, v in enumerate(row):
            if c in (6, 7):
                if v:
                    ws.write_number(r, c, v, money)
            else:
                ws.write_string(r, c, v)
        r += 1
    ws.write(r, 3, "合计")
    ws.set_column(0, 0, 12)
    ws.set_column(3, 3, 36)
    ws.set_column(5, 5, 34)
    wb.close()


def write_register(path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("研发项目立项台账")
    head = ["项目编号", "项目名称", "完成情况", "支出类型", "开始日期", "结束日期"]
    for c, h in enumerate(head):
        ws.write(0, c, h)
    for r, p in enumerate(PROJECTS, start=1):
        for c, v in enumerate(p):
            ws.write_string(r, c, v)
    wb.close()


def write_payroll(path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("2024年工资汇总")
    head = ["姓名", "部门", "基本工资", "绩效工资", "应发合计"]
    for c, h in enumerate(head):
        ws.write(0, c, h)
    for r, (name, dept, monthly) in enumerate(PEOPLE, start=1):
        base = monthly * 12 * 0.7
        bonus = monthly * 12 * 0.3
        ws.write_string(r, 0, name)
        ws.write_string(r, 1, dept)
        ws.write_number(r, 2, base)
        ws.write_number(r, 3, bonus)
        ws.write_number(r, 4, base + bonus)
    wb.close()


def write_timesheet(path):
    lines = ["姓名,研发项目,工时"]
    plan = {
        "张伟": [("RD2024-01", 1320), ("RD2024-02", 480)],
        "李娜": [("RD2024-01", 900), ("RD2024-03", 860)],
        "王磊": [("RD2024-02", 1100), ("RD2024-03", 640)],
        "刘洋": [("RD2024-03", 1650)],
        "陈静": [("RD2024-01", 700), ("RD2024-02", 700)],
    }
    names = {p[0]: p[1] for p in PROJECTS}
    for person, items in plan.items():
        for code, hours in items:
            lines.append(f"{person},{names[code]},{hours}")
    # Exported from an older attendance system: GBK, as such systems usually write.
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("gbk"))


def main():
    os.makedirs(OUT, exist_ok=True)
    write_vouchers(os.path.join(OUT, "凭证序时簿_2024.xlsx"))
    write_register(os.path.join(OUT, "研发项目立项台账.xlsx"))
    write_payroll(os.path.join(OUT, "工资表_2024.xlsx"))
    write_timesheet(os.path.join(OUT, "研发工时表_2024.csv"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
