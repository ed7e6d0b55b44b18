import pytest

import tervane


@pytest.fixture
def db_path(tmp_path):
    return tmp_path / "db"


@pytest.fixture
def db(db_path):
    handle = tervane.GraphDb.open(db_path)
    yield handle
    handle.close()


@pytest.fixture
def people(db):
    """Three Person nodes a, b, c with ages 10, 20, 30 and a KNOWS edge a->b."""
    for key, age in (("a", 10), ("b", 20), ("c", 30)):
        db.insert_node("Person", key, {"age": age})
    db.insert_edge("KNOWS", "a", "b")
    return db
