"""`python -m kelvaro_tools`: the same as the `kelvaro` command."""

from kelvaro_tools.cli import script

script()
