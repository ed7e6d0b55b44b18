import tervane


def test_module_imports_from_extension():
    assert tervane.__name__ == "tervane"
    assert tervane.__file__.endswith(".so")
