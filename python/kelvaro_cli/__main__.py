"""`python -m kelvaro_cli`: the same as the `kelvaro` command."""

import sys

from kelvaro_cli import main

sys.exit(main())
