"""The signer's C++ tests compare with a table of botocore signatures; this
checks that the committed table is what botocore computes."""

import pathlib
import subprocess
import sys

import pytest

pytest.importorskip("botocore")

GENERATOR = pathlib.Path(__file__).resolve().parent.parent / "lib/vesko-aws/tests/make_botocore_vectors.py"


def test_committed_vectors_match_botocore():
    done = subprocess.run([sys.executable, str(GENERATOR), "--check"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
