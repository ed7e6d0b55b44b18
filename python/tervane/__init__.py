"""Embedded property-graph database with derived-edge rules."""

# The compiled module keeps its own name, `tervane`, so that its init entry is the one the
# loader looks for; it sits in a private subpackage so that this package owns the name.
from tervane._native.tervane import GraphDb

__all__ = ["GraphDb"]
