"""Embedded property-graph database with derived-edge rules."""

# The compiled module keeps its own name, `tervane`, so that its init entry is the one the
# loader looks for; it sits in a private subpackage so that this package owns the name.
from tervane._native.tervane import GraphDb

# Importing the subpackage bound it here as an attribute; the package's namespace is the
# class alone. The compiled module stays reachable as sys.modules["tervane._native.tervane"].
del _native

__all__ = ["GraphDb"]
