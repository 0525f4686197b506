#!/usr/bin/env python3
"""Writes the workbook fixtures of the vesko-xlsx tests into tests/data/workbooks/:
book.xls (with xlwt) and book.xlsx (with openpyxl), the same cells in both.

    python3 lib/vesko-xlsx/tests/make_fixtures.py
"""
import datetime
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
OUT = os.path.join(ROOT, "tests", "data", "workbooks")

NOON = datetime.datetime(1970, 1, 1, 12, 0, 0)
LATER = datetime.datetime(2024, 3, 5, 10, 30, 0)


# Enough distinct strings, some of them wide, for the shared strings to run
# over several records (and a character run over a record boundary).
MANY = ["w\u00f6rd-%d" % i if i % 7 else "\u8a9e-%d" % i for i in range(3000)]


def write_xls(path):
    import xlwt

    book = xlwt.Workbook(encoding="utf-8")
    people = book.add_sheet("People")
    dates = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    # The used range starts at B2.
    header = ["Name", None, "Name", 2024, "When"]
    for c, v in enumerate(header):
        if v is not None:
            people.write(1, 1 + c, v)
    people.write(2, 1, "Zo\u00eb")
    people.write(2, 2, 3.0)
    people.write(2, 3, 3.5)
    people.write(2, 4, True)
    people.write(2, 5, NOON, dates)
    people.write(3, 1, "  spaced  ")
    people.row(3).set_cell_error(2, "#DIV/0!")
    people.write(3, 3, 123456)
    people.write(4, 1, "long text")
    people.write(4, 5, LATER, dates)
    book.add_sheet("Blank")
    many = book.add_sheet("Many")
    many.write(0, 0, "word")
    for i, w in enumerate(MANY):
        many.write(1 + i, 0, w)
    book.save(path)


def write_xlsx(path):
    import openpyxl

    book = openpyxl.Workbook()
    people = book.active
    people.title = "People"
    header = ["Name", None, "Name", 2024, "When"]
    for c, v in enumerate(header):
        if v is not None:
            people.cell(row=2, column=2 + c, value=v)
    people.cell(row=3, column=2, value="Zo\u00eb")
    people.cell(row=3, column=3, value=3.0)
    people.cell(row=3, column=4, value=3.5)
    people.cell(row=3, column=5, value=True)
    people.cell(row=3, column=6, value=NOON).number_format = "yyyy-mm-dd hh:mm"
    people.cell(row=4, column=2, value="  spaced  ")
    people.cell(row=4, column=3, value="#DIV/0!").data_type = "e"
    people.cell(row=4, column=4, value=123456)
    people.cell(row=5, column=2, value="long text")
    people.cell(row=5, column=6, value=LATER).number_format = "yyyy-mm-dd hh:mm"
    book.create_sheet("Blank")
    many = book.create_sheet("Many")
    many.cell(row=1, column=1, value="word")
    for i, w in enumerate(MANY):
        many.cell(row=2 + i, column=1, value=w)
    book.save(path)


def main():
    os.makedirs(OUT, exist_ok=True)
    write_xls(os.path.join(OUT, "book.xls"))
    write_xlsx(os.path.join(OUT, "book.xlsx"))
    print("wrote", OUT, file=sys.stderr)


if __name__ == "__main__":
    main()
