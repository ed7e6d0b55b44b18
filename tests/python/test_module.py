import importlib

import tervane


def test_module_imports_from_extension():
    assert tervane.__name__ == "tervane"
    assert importlib.import_module("tervane._native.tervane").__file__.endswith(".so")
