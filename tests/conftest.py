import importlib

import pytest


@pytest.fixture(scope="session")
def vesko():
    return importlib.import_module("_vesko")
