"""The compiled extension; import `GraphDb` from `tervane` instead."""
