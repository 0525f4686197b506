"""Records end to end: the record stage '| %(…)' and its field builder
(implied names, pairwise fields and their refusals), the record pushes
'| .name%(…)' and '| .name%%(…)', the record-with stage '| %%(…)', and the
whole-stream stages over one capsa for the input ('@| %(…)', '@| %%(…)',
'@| .name(body)', '@| $.name', '@| %.')."""

import json

import pytest

import _vesko

REC = json.dumps({"r": {"ks": ["a", "b"], "vs": [1, 2], "n": "x"}})

RECORDS = [
    ("/r | %(a = 1; b = 2)", ['{"a": 1, "b": 2}']),
    ("/r | %(::n; m = ::missing)", ['{"n": "x", "m": null}']),
    ("/r | %(v = /vs/*::)", ['{"v": [1, 2]}']),
    ("/r | %(@(a; b) = @(1; 2))", ['{"a": 1, "b": 2}']),
    ("/r | %(@(1; 2) = @(10; 20))", ['{"1": 10, "2": 20}']),
    ("/r | %(/ks/*:: = /vs/*::; c = 3)", ['{"a": 1, "b": 2, "c": 3}']),
    ("/none | %(a = 1)", []),
]


@pytest.mark.parametrize("query, expected", RECORDS)
def test_record_stage(query, expected):
    assert _vesko.run(query, REC, "json") == expected


RECORD_REFUSALS = [
    ("/r | %(@(a; b) = @(1))", "the pairwise field's names and values differ in number, 2 and 1"),
    ("/r | %(/ks/0:: = /vs/*::)", "the pairwise field takes a list of names on the left of '=', not text"),
    ("/r | %(/ks/*:: = /vs/0::)", "the pairwise field takes a list of values on the right of '=', not a number"),
    ("/r | %(/ks/*:: = /missing/*::)", "the pairwise field takes a list of values on the right of '=', not null"),
    # Computed names clash with a written one, before or after them.
    ("/r | %(a = 9; /ks/*:: = /vs/*::)", "'a' is already a field of the record"),
    ("/r | %(/ks/*:: = /vs/*::; a = 9)", "'a' is already a field of the record"),
]


@pytest.mark.parametrize("query, message", RECORD_REFUSALS)
def test_record_refusals(query, message):
    with pytest.raises(ValueError) as e:
        _vesko.run(query, REC, "json")
    assert str(e.value) == "refused: " + message


ITEMS = json.dumps({"items": [{"n": "a", "p": 3, "t": "x"}, {"n": "b", "p": 1, "t": "x"}]})

STAGES = [
    # The push files the record it makes; '%.' views the named registers.
    ("/items/* | .p%(a = ::p) | %.", ['{"p": {"a": 3}}', '{"p": {"a": 1}}']),
    # An unnamed push is left out of the view the enriched push starts from.
    ("/items/* | .%(a = 1) | .%%(b = 2)", ['{"b": 2}', '{"b": 2}']),
    ("/items/* | .%(a = 1) | %%.", ['{".1": {"a": 1}}', '{".1": {"a": 1}}']),
    # A name keeps its first place and takes its latest value.
    ("/items/* | ::n | .x | ::p | .y | ::n | .x | .r%%(z = 0)", ['{"x": "a", "y": 3, "z": 0}', '{"x": "b", "y": 1, "z": 0}']),
    ("/items/* | ::n | .x | .r%%(x = 9)", ['{"x": 9}', '{"x": 9}']),
    ("/items/* | ::n | .x | .r%%(z = 0) | .r%%(z = 0)",
     ['{"x": "a", "r": {"x": "a", "z": 0}, "z": 0}', '{"x": "b", "r": {"x": "b", "z": 0}, "z": 0}']),
    # Fields see the capsa's place in the stage's input and its topic.
    ("/items/* | %(::n; $ord)", ['{"n": "a", "ordinal": 1}', '{"n": "b", "ordinal": 2}']),
    ("/items/* | ::n | .x($_) | %.", ['{"x": "a"}', '{"x": "b"}']),
    # '%%(…)' files nothing.
    ("/items/* | ::p | .x | %%(y = 5)", ['{"x": 3, "y": 5}', '{"x": 1, "y": 5}']),
    ("/items/* | ::p | .x | %%(y = 5) | %.", ['{"x": 3}', '{"x": 1}']),
    # Whole-stream stages: one capsa, the registers every capsa shares.
    ("/items/* @| %(a = 1)", ['{"a": 1}']),
    ("/none/* @| %(a = 1)", ['{"a": 1}']),
    ("/items/* | ::t | .k | ::n | .m @| %.", ['{"k": "x"}']),
    ("/items/* | ::t | .k @| $.k", ["x"]),
    ("/items/* | ::p | .k @| $.k", [""]),
    ("/items/* | ::t | .k @| %%(z = 1)", ['{"k": "x", "z": 1}']),
    # The aggregate push files one value on every capsa; over nothing it
    # makes nothing.
    ("/items/*::p @| .s(@(1; 2)) | %.", ['{"s": [1, 2]}', '{"s": [1, 2]}']),
    ("/none/* @| .s(@(1; 2))", []),
]


@pytest.mark.parametrize("query, expected", STAGES)
def test_record_and_whole_stream_stages(query, expected):
    assert _vesko.run(query, ITEMS, "json") == expected


def test_the_first_failing_capsa_refuses_the_run():
    ks = ["a", "b"]
    doc = json.dumps([{"ks": ks, "vs": [1, 2]}, {"ks": ks, "vs": [1, 2, 3]}, {"ks": ks, "vs": [5]}])
    with pytest.raises(ValueError) as e:
        _vesko.run("/* | .r%(/ks/*:: = /vs/*::)", doc, "json")
    assert str(e.value) == "refused: the pairwise field's names and values differ in number, 2 and 3"


def test_records_hands_back_dictionaries():
    doc = _vesko.loads(ITEMS, "json")
    assert doc.records("/items/* | %(::n; ::p)") == [{"n": "a", "p": 3}, {"n": "b", "p": 1}]


# Records of several shapes in one result, one after another: the same
# names in another order, one name fewer, a record within a record, then a
# shape met before; each holds its own names in its own order.
def test_records_of_several_shapes_in_one_result_keep_their_names():
    doc = _vesko.loads(json.dumps({"rs": list(range(8))}), "json")
    query = ("/rs/* | (:: < 2 ? %(a = ::; b = 2) : (:: < 3 ? %(b = ::; a = 4) : (:: < 4 ? %(a = 'x') : "
             "(:: < 5 ? %(a = ::; c = %(e = 2)) : (:: < 6 ? %(c = ::; b = 1) : %(a = ::; b = 'y'))))))")
    expected = [[("a", 0), ("b", 2)], [("a", 1), ("b", 2)], [("b", 2), ("a", 4)], [("a", "x")],
                [("a", 4), ("c", {"e": 2})], [("c", 5), ("b", 1)], [("a", 6), ("b", "y")], [("a", 7), ("b", "y")]]
    for method in ("values", "records"):
        assert [list(r.items()) for r in getattr(doc, method)(query)] == expected
