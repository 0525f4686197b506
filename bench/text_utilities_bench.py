"""The text utilities per capsa: translit, modernize and bibref over a
generated JSON array of texts, timed through the module.

    PYTHONPATH=build/dev/python python3 bench/text_utilities_bench.py [--n 200000]
"""

import argparse
import json
import time

import _vesko

SAMPLES = {
    'translit("iso9")': "Щука плывёт по реке Москве",
    'translit("gost")': "Цапля стоит на одной ноге",
    'modernize("ru-1918")': "хлѣбъ и миръ въ объявленіи",
    'bibref("ams")': "A. Author, Title of paper, J. Algebra 12 (2001), no. 3, 45–67.",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=200_000)
    n = parser.parse_args().n
    for call, sample in SAMPLES.items():
        doc = _vesko.loads(json.dumps([sample] * n, ensure_ascii=False), "json")
        start = time.perf_counter()
        out = doc.values(f"/*:: | {call}")
        took = time.perf_counter() - start
        assert len(out) == n
        print(f"{call:24} {n} texts  {took:.3f} s  {n / took / 1e6:.2f} M/s")


if __name__ == "__main__":
    main()
