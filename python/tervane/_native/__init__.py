"""The compiled extension and the Python helpers it calls (`_columnar`, for the Arrow and
Parquet methods); import `GraphDb` from `tervane` instead. The helpers live here rather than
beside the package's own modules because importing a submodule binds it as an attribute of
its parent, and the namespace of `tervane` is the class alone."""
