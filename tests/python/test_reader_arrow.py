"""The reader's Table through the Arrow PyCapsule protocol: pyarrow (as a
table, a record batch, a stream) and polars import every column type with its
values, nulls and dictionary; the columns are shared, not copied, and stay
valid whichever side goes first; every exported struct is released, consumed
or not; and a Table cannot be made from Python.

The table is _reader._example_table(), whose rows are written out below."""

import gc
import re

import pytest

from kelvaro_tools import _reader

from support import f32

pa = pytest.importorskip("pyarrow")

NAMES = ("n", "root", "spin", "ms", "energy", "weight", "count", "element", "shell", "eh")

# (Arrow type, nullable, the ten rows)
COLUMNS = {
    "n": (pa.uint32(), False, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]),
    "root": (pa.uint32(), True, [300, None, 1, 2, 3, 4, 5, 65536, None, 4294967295]),
    "spin": (pa.uint8(), True, [0, 1, 2, 3, 255, 1, 1, None, 0, 2]),
    "ms": (pa.int8(), True, [-128, -1, 0, 1, 127, None, 0, 0, 0, 0]),
    "energy": (
        pa.float32(),
        False,
        [f32(x) for x in ("0", "-1.5", "2.25", "-1234.5", "1e-3", "6.02e23", "-0", "7", "0.1", "-2.5")],
    ),
    "weight": (
        pa.float32(),
        True,
        [None, 0.5, 0.25, f32("1e-45"), -0.0, f32("3.4028235e38"), 1.5, 0.125, 2.0, None],
    ),
    "count": (pa.int32(), True, [-2147483648, -1, 0, 1, 2, 3, 4, 5, 6, 2147483647]),
    "element": (
        pa.dictionary(pa.int32(), pa.string()),
        True,
        ["Fe", "O", "Fe", None, "O", "N", "Fe", "", "Ψ", "O"],
    ),
    "shell": (
        pa.dictionary(pa.int32(), pa.string()),
        False,
        ["s", "p", "d", "p", "s", "s", "f", "p", "d", "s"],
    ),
    "eh": (
        pa.float64(),
        True,
        [-1234.567890123456, None, 0.1, 5e-324, -0.0, 1.7976931348623157e308, 0.196682, 43166.7, None, 1.0],
    ),
}
SCHEMA = pa.schema([pa.field(name, t, nullable=nullable) for name, (t, nullable, _) in COLUMNS.items()])
# Each dictionary holds its column's distinct texts once, in order of first appearance.
DICTIONARIES = {"element": ["Fe", "O", "N", "", "Ψ"], "shell": ["s", "p", "d", "f"]}


def values(name: str) -> list:
    return COLUMNS[name][2]


def null_count(name: str) -> int:
    return values(name).count(None)


@pytest.fixture
def table():
    return _reader._example_table()


@pytest.fixture
def no_leak():
    """Every Arrow buffer and exported struct taken during the test is given
    back by its end."""
    gc.collect()
    before = _reader._live_allocations()
    yield
    gc.collect()
    assert _reader._live_allocations() == before


class OnlyArray:
    """Offers the table through __arrow_c_array__ alone."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_array__(self, requested_schema=None):
        return self.table.__arrow_c_array__(requested_schema)


class OnlyStream:
    """Offers the table through __arrow_c_stream__ alone."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


def read_stream(t):
    reader = pa.RecordBatchReader.from_stream(t)
    assert reader.schema == SCHEMA
    batches = list(reader)
    assert len(batches) == 1
    return pa.Table.from_batches(batches)


# Every way into pyarrow, each through one of the three capsule methods at least.
IMPORTS = {
    "table": pa.table,
    "table from the array": lambda t: pa.table(OnlyArray(t)),
    "table from the stream": lambda t: pa.table(OnlyStream(t)),
    "record batch": pa.record_batch,
    "stream": read_stream,
}


def test_table_attributes(table) -> None:
    assert table.num_rows == 10
    assert table.num_columns == 10
    assert table.column_names == NAMES
    assert repr(table) == (
        "<kelvaro_tools._reader.Table: 10 rows; n: uint32, root: uint32?, spin: uint8?, ms: int8?, "
        "energy: float32, weight: float32?, count: int32?, element: dictionary<int32, utf8>?, "
        "shell: dictionary<int32, utf8>, eh: float64?>"
    )
    with pytest.raises(AttributeError):
        table.num_rows = 3


def test_a_table_is_made_by_the_reader_only(table) -> None:
    assert type(table) is _reader.Table
    assert (_reader.Table.__module__, _reader.Table.__qualname__) == ("kelvaro_tools._reader", "Table")
    with pytest.raises(TypeError, match=re.escape("cannot create 'kelvaro_tools._reader.Table' instances")):
        _reader.Table()
    with pytest.raises(TypeError):
        _reader.Table.__new__(_reader.Table)
    with pytest.raises(TypeError):
        _reader.Table.x = 1  # immutable type


def test_schema(table) -> None:
    assert pa.schema(table) == SCHEMA
    assert [f.nullable for f in pa.schema(table)] == [COLUMNS[n][1] for n in NAMES]


@pytest.mark.parametrize("how", IMPORTS)
def test_pyarrow_imports_every_column(table, how: str, no_leak) -> None:
    imported = IMPORTS[how](table)
    assert imported.schema == SCHEMA
    assert imported.num_rows == 10
    assert imported.to_pydict() == {name: values(name) for name in NAMES}
    for name in NAMES:
        assert imported.column(name).null_count == null_count(name), name
    # -0.0 == 0.0: the sign is checked apart.
    signs = [str(x) for x in imported.column("weight").to_pylist()]
    assert signs[4] == "-0.0"
    del imported


def chunk(t, name):
    column = pa.table(t).column(name)
    assert column.num_chunks == 1
    return column.chunk(0)


@pytest.mark.parametrize("name", NAMES)
def test_a_validity_bitmap_only_where_a_value_is_missing(table, name: str) -> None:
    array = chunk(table, name)
    validity = array.buffers()[0]
    if null_count(name) == 0:
        assert validity is None
    else:
        bits = int.from_bytes(validity.to_pybytes()[:2], "little")
        assert [bool(bits >> i & 1) for i in range(10)] == [v is not None for v in values(name)]


def test_every_buffer_is_64_byte_aligned(table) -> None:
    for name in NAMES:
        array = chunk(table, name)
        buffers = array.buffers()
        if pa.types.is_dictionary(array.type):
            buffers += array.dictionary.buffers()
        for b in buffers:
            assert b is None or b.address % 64 == 0, name


def addresses(imported) -> list[int]:
    out = []
    for name in NAMES:
        column = imported.column(name)
        array = column.chunk(0) if isinstance(column, pa.ChunkedArray) else column
        out.append(array.buffers()[1].address)
        if pa.types.is_dictionary(array.type):
            out += [b.address for b in array.dictionary.buffers()[1:]]
    return out


def test_every_import_shares_the_tables_buffers(table) -> None:
    shared = addresses(pa.table(table))
    for how, imported in IMPORTS.items():
        assert addresses(imported(table)) == shared, how
    # Another table of the same rows has buffers of its own.
    assert set(addresses(pa.table(_reader._example_table()))).isdisjoint(shared)


def test_the_table_outlives_its_imports_and_they_outlive_it(no_leak) -> None:
    t = _reader._example_table()
    first = pa.table(t)
    batch = pa.record_batch(t)
    del first
    gc.collect()
    assert pa.table(t).to_pydict() == {name: values(name) for name in NAMES}
    del t
    gc.collect()
    # The batch alone holds the columns now: had they gone with the table,
    # these allocations could take their place.
    scratch = [bytes(1000) for _ in range(1000)]
    assert batch.to_pydict() == {name: values(name) for name in NAMES}
    del batch, scratch


@pytest.mark.parametrize(
    "method",
    [
        lambda t: t.__arrow_c_schema__(),
        lambda t: t.__arrow_c_array__(),
        lambda t: t.__arrow_c_stream__(),
    ],
    ids=["schema", "array", "stream"],
)
def test_capsules_dropped_unconsumed_release_everything(method, no_leak) -> None:
    t = _reader._example_table()
    held = [method(t) for _ in range(3)]
    assert _reader._live_allocations()[2] > 0
    del held, t


def test_capsules(table) -> None:
    schema, array = table.__arrow_c_array__()
    assert (type(schema).__name__, type(array).__name__) == ("PyCapsule", "PyCapsule")
    assert "arrow_schema" in repr(schema) and "arrow_array" in repr(array)
    assert '"arrow_schema"' in repr(table.__arrow_c_schema__())
    assert '"arrow_array_stream"' in repr(table.__arrow_c_stream__())


@pytest.mark.parametrize("method", ["__arrow_c_array__", "__arrow_c_stream__"])
def test_a_requested_schema_is_answered_with_the_data_as_they_are(table, method: str) -> None:
    other = pa.schema([pa.field("n", pa.int64())])
    for call in (
        lambda: getattr(table, method)(None),
        lambda: getattr(table, method)(requested_schema=None),
        lambda: getattr(table, method)(other.__arrow_c_schema__()),
    ):
        result = call()
        imported = (
            pa.RecordBatch._import_from_c_capsule(*result)
            if method == "__arrow_c_array__"
            else pa.RecordBatchReader._import_from_c_capsule(result).read_all()
        )
        assert imported.schema == SCHEMA
    with pytest.raises(TypeError):
        getattr(table, method)(schema=None)
    with pytest.raises(TypeError):
        getattr(table, method)(None, None)


def test_dictionaries(table) -> None:
    imported = pa.table(table)
    for name, texts in DICTIONARIES.items():
        assert imported.column(name).chunk(0).dictionary.to_pylist() == texts

    frame = imported.to_pandas()
    for name, texts in DICTIONARIES.items():
        assert str(frame[name].dtype) == "category"
        assert frame[name].cat.categories.tolist() == texts
        assert [None if x != x else x for x in frame[name].tolist()] == values(name)

    # Two exports of one table concatenate, and group by their texts.
    both = pa.concat_tables([pa.table(table), pa.table(table)])
    assert both.column("element").to_pylist() == values("element") * 2
    assert both.column("element").combine_chunks().dictionary.to_pylist() == DICTIONARIES["element"]
    counts = both.group_by("element").aggregate([("n", "count")]).to_pydict()
    assert dict(zip(counts["element"], counts["n_count"])) == {
        "Fe": 6,
        "O": 6,
        "N": 2,
        "": 2,
        "Ψ": 2,
        None: 2,
    }


def test_polars(table, no_leak) -> None:
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame(table)
    assert frame.columns == list(NAMES)
    assert frame.dtypes == [
        pl.UInt32,
        pl.UInt32,
        pl.UInt8,
        pl.Int8,
        pl.Float32,
        pl.Float32,
        pl.Int32,
        pl.Categorical,
        pl.Categorical,
        pl.Float64,
    ]
    assert frame.to_dict(as_series=False) == {name: values(name) for name in NAMES}
    assert [frame[name].null_count() for name in NAMES] == [null_count(name) for name in NAMES]
    counts = frame.group_by("shell").len().sort("shell").rows()
    assert sorted(counts) == [("d", 2), ("f", 1), ("p", 3), ("s", 4)]
    del frame
