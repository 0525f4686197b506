"""A member that holds an object or an array reads what it holds, a record
or a list as '| json' writes it, in JSON, YAML and TOML, on every road."""

import json

import pytest

import _vesko

ADDRESS = {"city": "Oslo", "z": [1, {"q": 2}]}

TEXTS = {
    "json": json.dumps({"users": [{"name": "a", "address": ADDRESS, "tags": ["a", "b"], "e": {}, "o": [{"x": 1}]}]}),
    "yaml": "users:\n  - name: a\n    address: {city: Oslo, z: [1, {q: 2}]}\n    tags: [a, b]\n    e: {}\n"
            "    o: [{x: 1}]\n",
    "toml": '[[users]]\nname = "a"\ntags = ["a", "b"]\no = [{x = 1}]\n[users.address]\ncity = "Oslo"\n'
            'z = [1, {q = 2}]\n[users.e]\n',
}

# query: the one value it gives
CASES = {
    "/users/0::address": ADDRESS,
    "/users/*::address": ADDRESS,
    "/users/0 | %(::name; ::address)": {"name": "a", "address": ADDRESS},
    "/users/0::o": [{"x": 1}],
    "/users/0::e": {},
    "/users/0::tags": ["a", "b"],
    "/users/0/tags::": ["a", "b"],
    "/users/0/o::": [{"x": 1}],
}


@pytest.mark.parametrize("fmt", TEXTS)
def test_a_held_object_or_list_reads_as_what_it_holds(tmp_path, fmt):
    path = tmp_path / f"d.{fmt}"
    path.write_text(TEXTS[fmt])
    docs = {"loads": _vesko.loads(TEXTS[fmt], fmt), "load": _vesko.load(str(path)), "open": _vesko.open(str(path))}
    grafted = _vesko.open(str(tmp_path), graft=True)
    for query, want in CASES.items():
        # TOML's users is a list of tables: '/users/0' is its first.
        for road, doc in docs.items():
            assert doc.values(query) == [want], (road, query)
        # run and run_file answer texts, a record or a list as JSON.
        assert [json.loads(t) for t in _vesko.run(query, TEXTS[fmt], fmt)] == [want], ("run", query)
        assert [json.loads(t) for t in _vesko.run_file(query, str(path))] == [want], ("run_file", query)
        # Grafted in a folder, the same file answers alike.
        assert grafted.values(f"/d.{fmt}" + query) == [want], ("graft", query)
