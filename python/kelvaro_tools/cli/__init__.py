"""The `kelvaro` command: a thin front of kelvaro_tools (argument handling
only; reading, tables, batches and plots live in their own modules).

`commands` holds one entry per subcommand and the dispatcher, `arguments`
the options every subcommand shares, `session` the run of one command (its
reports on stderr and its summary), `records` the soc and loewdin commands
over the module's records, `tables` the commands over catalog tables, and
`rocis` the SOC states of ROCIS runs."""

from .commands import build_parser, main, script
from .session import status_path

__all__ = ["main", "script", "build_parser", "status_path"]
