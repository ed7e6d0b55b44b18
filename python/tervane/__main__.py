"""`python -m tervane DIR`: the interactive shell (see `tervane.shell`)."""

from tervane.shell import main

if __name__ == "__main__":
    raise SystemExit(main())
