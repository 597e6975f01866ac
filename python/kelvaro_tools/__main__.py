"""`python -m kelvaro_tools`: the same as the `kelvaro` command."""

import sys

from kelvaro_tools.cli import main

sys.exit(main())
