"""How a real is printed: the shortest decimal that reads back as the same
binary32 value (0.1, not 0.10000000149011612), sums as the file prints
them, and a column of reals lined up on its points. Shared by the analyses
(pure Python: no pyarrow needed) and every writer of output."""

from __future__ import annotations

import math
import struct
from collections.abc import Callable, Iterable
from decimal import Decimal
from functools import lru_cache

__all__ = ["binary32_repr", "shortest", "printed_sum", "json_float", "column_form"]


def _as_binary32(x: float) -> float | None:
    try:
        back: float = struct.unpack("f", struct.pack("f", x))[0]
        return back
    except OverflowError:  # rounds beyond the binary32 range
        return None


def binary32_repr(v: float) -> str:
    """Shortest decimal text that reads back as the binary32 value `v`.

    `v` must be a binary32 value (as every float from the module is). The
    text always looks like a float (0.1, 1.0, -0.0, 1e-10, inf, nan), so a
    JSON reader gives a float back, not an int.
    """
    if v == 0.0:
        # Apart from the cache: 0.0 and -0.0 are one key there.
        return "-0.0" if math.copysign(1.0, v) < 0 else "0.0"
    return _nonzero_repr(v)


# Tables repeat few distinct values, so the search below is done once each.
@lru_cache(maxsize=1 << 16)
def _nonzero_repr(v: float) -> str:
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    for precision in range(1, 10):
        text = "%.*g" % (precision, v)
        if _as_binary32(float(text)) == v:
            # Those digits in the double's own spelling: 40.0 and 1e-45, not
            # the 4e+01 of %g (a decimal of up to nine digits reads back as a
            # double whose shortest form is that decimal).
            return repr(float(text))
    return repr(v)  # not a binary32 value: the double's own shortest form


def shortest(v: float) -> str:
    """A binary32 value in its shortest form, any other double in its own
    (a sum of the file's values, such as 99.6)."""
    return binary32_repr(v) if _as_binary32(v) == v else repr(v)


def printed_sum(values: Iterable[float]) -> float:
    """The sum of binary32 values as the file prints them: each value's
    shortest decimal, added exactly, then the nearest double. 12.1 + 87.5 is
    99.6, where adding the binary32 values gives 99.60000038146973. Values
    that are not finite are added as they are."""
    total = Decimal(0)
    special: float | None = None  # the sum of the infinities and NaNs
    for v in values:
        if math.isfinite(v):
            total += Decimal(binary32_repr(v))
        else:
            special = v if special is None else special + v
    return float(total) if special is None else special


def json_float(v: float, form: Callable[[float], str] = binary32_repr) -> str:
    """A real as JSON text, in its shortest `form`; NaN and the infinities
    in the spellings of json.dumps, as JSON itself lacks them."""
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "Infinity" if v > 0 else "-Infinity"
    return form(v)


def column_form(
    values: Iterable[float], form: Callable[[float], str] = binary32_repr
) -> Callable[[float], str]:
    """A formatter for one text-table column of reals: fixed-point with the
    decimals of the most precise value, so that points line up, unless that
    would show binary32 noise or get wide; then each value's shortest `form`."""
    decimals = {v: Decimal(form(v)) for v in values if math.isfinite(v)}
    places = max((-int(d.as_tuple().exponent) for d in decimals.values()), default=0)
    if places > 9 or any(abs(v) >= 1e12 for v in decimals):
        return form
    for v, d in decimals.items():
        if Decimal("%.*f" % (places, v)) != d:
            return form

    def fixed(v: float) -> str:
        return "%.*f" % (places, v) if math.isfinite(v) else form(v)

    return fixed
