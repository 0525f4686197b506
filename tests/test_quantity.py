import math

import pytest

from _vesko import Quantity


@pytest.mark.parametrize(
    "q,text,rep",
    [
        (Quantity(5, "m"), "5 m", 'Quantity(magnitude=5, unit="m")'),
        (Quantity(42000.0, "m", "42 km"), "42 km", 'Quantity(magnitude=42000, unit="m", written="42 km")'),
        (Quantity(0.5, "s"), "0.5 s", 'Quantity(magnitude=0.5, unit="s")'),
        (Quantity(1e21, "m"), "1000000000000000000000 m", 'Quantity(magnitude=1000000000000000000000, unit="m")'),
        (Quantity(1e-7, "m"), "0.0000001 m", 'Quantity(magnitude=0.0000001, unit="m")'),
        (Quantity(-0.0, "m"), "-0 m", 'Quantity(magnitude=-0, unit="m")'),
        (Quantity(math.nan, "m"), "NaN m", 'Quantity(magnitude=NaN, unit="m")'),
        (Quantity(-math.inf, "m"), "-inf m", 'Quantity(magnitude=-inf, unit="m")'),
        (Quantity(1.0, "a\nb\"'"), "1 a\nb\"'", 'Quantity(magnitude=1, unit="a\\nb\\"\'")'),
        (Quantity(2.0, "m", "x\u200b"), "x\u200b", 'Quantity(magnitude=2, unit="m", written="x\\u{200b}")'),
    ],
)
def test_text_forms(q, text, rep):
    assert str(q) == text
    assert repr(q) == rep


def test_fields():
    q = Quantity(magnitude=3, unit="kg*m^2/s^3", written=None)
    assert (type(q.magnitude), q.magnitude, q.unit, q.written) == (float, 3.0, "kg*m^2/s^3", None)
    with pytest.raises(AttributeError):
        q.unit = "s"


def test_equality_only():
    assert Quantity(1.0, "m") != Quantity(1.0, "m", "1 m")
    assert Quantity(0.0, "m") == Quantity(-0.0, "m")
    assert Quantity(math.nan, "m") != Quantity(math.nan, "m")
    assert Quantity(1.0, "m") == Quantity(1.0, "m")
    assert Quantity(1.0, "m") != Quantity(1.0, "s")
    assert (Quantity(1.0, "m") == 1.0) is False and (Quantity(1.0, "m") != 1.0) is True
    with pytest.raises(TypeError):
        Quantity(1.0, "m") < Quantity(2.0, "m")
    with pytest.raises(TypeError):
        hash(Quantity(1.0, "m"))


@pytest.mark.parametrize(
    "args,name", [(("x", "m"), "magnitude"), ((1.0, 2), "unit"), ((1.0, "m", 3), "written")]
)
def test_argument_errors(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        Quantity(*args)


# A Quantity is a value Python holds: it pickles (so a worker process can
# return one) and copies as itself, its written form kept.
@pytest.mark.parametrize("q", [Quantity(5, "m"), Quantity(42000.0, "m", "42 km"), Quantity(-1.5, "s")])
def test_a_quantity_pickles_and_copies_as_itself(q):
    import copy
    import pickle
    for back in (pickle.loads(pickle.dumps(q)), copy.copy(q), copy.deepcopy(q)):
        assert type(back) is Quantity
        assert (back.magnitude, back.unit, back.written, repr(back)) == (q.magnitude, q.unit, q.written, repr(q))
