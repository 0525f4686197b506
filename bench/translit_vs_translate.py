"""`/*:: | translit("iso9")` and `| translit("iso")` end to end from JSON text,
side by side in one run with Python's `json.loads` plus `str.translate` using
the same iso9 letters as a dict (which has no case rule).

    PYTHONPATH=build/dev/python python3 bench/translit_vs_translate.py [--mb 100]
"""

import argparse
import json
import random
import time

import _vesko

CYRILLIC = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
LATIN = ["A", "B", "V", "G", "D", "E", "Ë", "Ž", "Z", "I", "J", "K", "L", "M", "N", "O", "P",
         "R", "S", "T", "U", "F", "H", "C", "Č", "Š", "Ŝ", "ʺ", "Y", "ʹ", "È", "Û", "Â"]
ISO9 = {ord(c): v for c, v in zip(CYRILLIC, LATIN)}
ISO9.update({ord(c.lower()): v.lower() for c, v in zip(CYRILLIC, LATIN)})
WORDS = ["Щука", "Москва", "объявление", "Athens", "river", "Жизнь", "ЩУКА", "test", "Ёлка", "данные"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=100)
    mb = parser.parse_args().mb
    random.seed(1)
    items = []
    size = 0
    while size < mb * 1e6:
        s = " ".join(random.choice(WORDS) for _ in range(8))
        items.append(s)
        size += len(s.encode()) + 3
    text = json.dumps(items, ensure_ascii=False)
    print(f"{len(text.encode()) / 1e6:.1f} MB, {len(items)} strings")
    for scheme in ("iso9", "iso"):
        start = time.perf_counter()
        out = _vesko.run(f'/*:: | translit("{scheme}")', text, "json")
        took = time.perf_counter() - start
        assert len(out) == len(items)
        print(f'translit("{scheme}"): {took:.3f} s')
    start = time.perf_counter()
    ref = [s.translate(ISO9) for s in json.loads(text)]
    took = time.perf_counter() - start
    assert len(ref) == len(items)
    print(f"json.loads + str.translate: {took:.3f} s")


if __name__ == "__main__":
    main()
