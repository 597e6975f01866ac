"""kelvaro_tools.read: one pass over a file, every table of the catalog made
of it exactly as its own function makes it; and the one list of kinds that
the package's other lists are made of."""

from __future__ import annotations

import ast
import os
import runpy
import warnings
from collections.abc import Callable
from pathlib import Path
from types import SimpleNamespace
from typing import Any, get_args

import pytest

from support import ROOT, SOC

pa = pytest.importorskip("pyarrow")

import kelvaro_tools as kt  # noqa: E402
from kelvaro_tools import _kinds, _reader, catalog, kinds, reading  # noqa: E402
from kelvaro_tools.output import CATALOG, NotReadError, Output  # noqa: E402

PACKAGE = ROOT / "python" / "kelvaro_tools"

# Real outputs that hold, between them, a section of every kind: SOC with
# its state list and spectra, SOCME, ROCIS, CASSCF Löwdin tables, SCF grids,
# the runs of an optimisation.
FILES = [
    "orca6.0_tddft_soc.out",
    "orca5.0_tddft_soc_dvb.out",
    "orca6.0_rocis_dvb.out",
    "orca4.2_rocis_dvb.out",
    "orca4.2_casscf.out",
    "orca5.0_sp_un_dvb.out",
    "orca5.0_tda_opt_benzene.out",
]

# The tables whose function takes `which`.
WHICH = [name for name in CATALOG if name not in ("soc_table", "soc_states")]


def outcome(
    make: Callable[..., Any], *args: Any, **keywords: Any
) -> tuple[Any, list[tuple[type[Warning], str]]]:
    """What `make(*args, **keywords)` gives: the table made, or the (type,
    message) of what was raised; and the warnings."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result: Any = make(*args, **keywords)
        except Exception as e:
            result = (type(e), str(e))
    return result, [(w.category, str(w.message)) for w in caught]


def assert_same(got: tuple[Any, list[Any]], want: tuple[Any, list[Any]]) -> None:
    (table, warned), (expected, expected_warned) = got, want
    assert warned == expected_warned
    if isinstance(expected, tuple):
        assert table == expected
    else:
        assert isinstance(table, pa.Table)
        assert table.schema == expected.schema
        assert table.equals(expected)


# --- the one list -------------------------------------------------------------------


def _type_checking_names(path: Path) -> list[str]:
    """The names the module-level `if TYPE_CHECKING:` block of `path` imports."""
    tree = ast.parse(path.read_text())
    block = next(n for n in tree.body if isinstance(n, ast.If) and ast.unparse(n.test) == "TYPE_CHECKING")
    return [a.asname or a.name for n in block.body if isinstance(n, ast.ImportFrom) for a in n.names]


# What says how to bring the lists for type checkers up to date.
STALE = "python/kelvaro_tools/_kinds.py is stale: run `python3 tools/kinds.py` and commit it"


def test_the_lists_for_type_checkers_are_those_tools_kinds_writes() -> None:
    # The module is written from the sources by tools/kinds.py; a kind added,
    # renamed or given another table or function without rerunning it fails here.
    tool = runpy.run_path(str(ROOT / "tools" / "kinds.py"), run_name="tools_kinds")
    assert (PACKAGE / "_kinds.py").read_text() == tool["render"](ROOT), STALE


def test_every_list_of_kinds_and_tables_is_the_registry() -> None:
    names = [k.name for k in kinds.KINDS]
    # Each kind's module (kinds/<name>.py) declares the kind of its name.
    assert names == list(_reader.KINDS)
    # What type checkers see (kelvaro_tools._kinds, installed) is the registry.
    assert list(get_args(_kinds.Kind)) == names, STALE
    assert reading.Kind is _kinds.Kind
    assert list(get_args(_kinds.TableName)) == list(CATALOG) == list(catalog.TABLE_NAMES), STALE
    assert catalog.TableName is _kinds.TableName
    assert list(_kinds.OutputTables.__annotations__) == list(CATALOG), STALE
    assert Output.__mro__[1] is _kinds.OutputTables
    # The reader's stub takes every kind as a keyword, and nothing else: mypy's
    # stubtest (test_typing.py) holds the stub's keywords to the built reader's.
    assert list(_kinds.ReaderKinds.__annotations__) == names, STALE
    assert not _kinds.ReaderKinds.__required_keys__
    # Every table is a public function of its name, and an attribute of Output.
    assert set(CATALOG) <= set(kt.__all__) and all(isinstance(getattr(Output, n), property) for n in CATALOG)
    assert set(kinds.FUNCTIONS) <= set(kt.__all__)
    # What type checkers see of the lazy names is what the package loads:
    # those of __init__'s own block, and every kind's, from _kinds.
    lazy = set(kt.__all__) - {"read_soc", "read_loewdin", "ParseError", "NoSectionError"}
    lazy -= {"IncompleteSectionError", "IncompleteOutputWarning", "EmptySectionWarning"}
    own = set(_type_checking_names(PACKAGE / "__init__.py")) - {"*"}
    generated = _type_checking_names(PACKAGE / "_kinds.py")
    generated = [n for n in generated if n != "pa"]
    assert sorted(generated) == sorted(kinds.FUNCTIONS), STALE
    assert own | (set(generated) - {"read_soc", "read_loewdin"}) == lazy
    assert ast.literal_eval(_all_of(PACKAGE / "_kinds.py")) == generated, STALE
    for kind in kinds.KINDS:
        assert reading._SECTION[kind.name] == kind.section
        assert reading._ABSENT[kind.name] == kind.absent
        assert reading._EMPTY[kind.name] == kind.empty
    assert catalog.GRIDS == ("compositions", "active", "scf")
    stub = ast.parse((PACKAGE / "_reader.pyi").read_text())
    read = next(n for n in stub.body if isinstance(n, ast.FunctionDef) and n.name == "read")
    assert [a.arg for a in read.args.kwonlyargs] == ["records"]
    assert read.args.kwarg is not None and ast.unparse(read.args.kwarg.annotation) == "Unpack[ReaderKinds]"


def _sections_begin_at_titles(files: list[Path]) -> set[str]:
    """Checks that every section the reader finds in `files` (read for every
    kind) begins at a line that starts, after its blanks, with a title its
    kind declares; returns the kinds seen."""
    seen = set()
    for path in files:
        result = _reader.read(os.fsencode(path), **dict.fromkeys(_reader.KINDS, True))
        lines = path.read_bytes().decode("utf-8", "replace").splitlines()
        for s in result.sections:
            titles = kinds.BY_NAME[s.kind].titles
            line = lines[s.start_line - 1].strip()
            assert line.startswith(titles), (
                f"{path}:{s.start_line}: a {s.kind} section begins at {line!r}, which starts with none "
                f"of the titles kinds/{s.kind}.py declares: add it to its titles"
            )
            seen.add(s.kind)
    return seen


def test_every_section_of_the_fixtures_begins_at_a_title_of_its_kind() -> None:
    # The fuzz seeds are excerpts around these titles, and the fuzz
    # dictionary holds them: a kind's titles must find every section of it.
    files = sorted(p for p in (ROOT / "tests" / "data").rglob("*") if p.is_file())
    files += sorted((ROOT / "examples").glob("*.out"))
    assert _sections_begin_at_titles(files) == set(_reader.KINDS)
    for kind in kinds.KINDS:
        assert kind.titles, f"kinds/{kind.name}.py declares no titles: the lines its sections begin with"
        assert all(t == t.strip() and "\n" not in t for t in kind.titles), kind.name


def test_every_section_of_the_real_outputs_begins_at_a_title_of_its_kind(real_dir: Path) -> None:
    _sections_begin_at_titles(sorted(real_dir.glob("*.out")))


def test_the_fuzz_seeds_hold_a_section_of_every_kind(tmp_path: Path) -> None:
    # fuzz/seeds.py cuts excerpts around the titles the kinds declare: each
    # kind's example gives one that reads as a section of that kind.
    seeds = SimpleNamespace(**runpy.run_path(str(ROOT / "fuzz" / "seeds.py"), run_name="fuzz_seeds"))
    titles = seeds.declared_titles()
    assert list(titles) == list(_reader.KINDS)
    for kind in kinds.KINDS:
        lines = (ROOT / kind.example).read_bytes().splitlines(keepends=True)
        found = []
        for excerpt in seeds.EXCERPTS.get(kind.name, seeds.window_excerpts)(lines, titles[kind.name]):
            (tmp_path / "seed.out").write_bytes(excerpt)
            result = _reader.read(os.fsencode(tmp_path / "seed.out"), **{kind.name: True})
            found += [s.status for s in result.sections]
        assert found, f"fuzz/seeds.py cuts no excerpt of {kind.name} from {kind.example}"
    # The dictionary holds every title.
    seeds.write_dictionary(tmp_path / "orca.dict", ROOT / "fuzz" / "dict" / "orca.dict")
    entries = (tmp_path / "orca.dict").read_text()
    for kind in kinds.KINDS:
        assert all(f'"{t}"' in entries for t in kind.titles), kind.name


def _all_of(path: Path) -> str:
    """The text of the `__all__` list that `path` assigns in its TYPE_CHECKING block."""
    tree = ast.parse(path.read_text())
    block = next(n for n in tree.body if isinstance(n, ast.If) and ast.unparse(n.test) == "TYPE_CHECKING")
    (value,) = [
        n.value for n in block.body if isinstance(n, ast.Assign) and ast.unparse(n.targets[0]) == "__all__"
    ]
    return ast.unparse(value)


def test_every_table_builder_and_chooser_resolves() -> None:
    for kind in kinds.KINDS:
        for table in kind.tables:
            assert callable(kinds.resolve(table.build)), table.name
            assert table.choose is None or callable(kinds.resolve(table.choose)), table.name
            assert set(table.joins) <= set(kinds.BY_NAME)
        for name, module in kind.functions.items():
            assert getattr(kt, name) is kinds.resolve(f"{module}:{name}")
        # The guide checks its column tables against this file's tables.
        assert (ROOT / kind.example).is_file(), kind.example


# --- the same tables as the functions -----------------------------------------------


@pytest.mark.parametrize("name", FILES)
def test_every_table_is_that_of_its_function(real_dir: Path, name: str) -> None:
    path = real_dir / name
    output = kt.read(path)
    for table in CATALOG:
        function = getattr(kt, table)
        assert_same(outcome(getattr, output, table), outcome(function, path))
        for which in ("first", "last", "all") if table in WHICH else ():
            assert_same(outcome(output.table, table, which), outcome(function, path, which=which))
    for grid in catalog.GRIDS:
        assert_same(
            outcome(output.table, f"loewdin_grids:{grid}", "all"),
            outcome(kt.loewdin_grids, path, grid, "all"),
        )
    for by in ("element", "shell"):
        assert_same(
            outcome(output.table, f"loewdin_summary:{by}", "last"),
            outcome(kt.loewdin_summary, path, by, "last"),
        )


def test_a_file_cut_off_fails_and_warns_as_the_functions(real_dir: Path, tmp_path: Path) -> None:
    # Cut inside the SOC section: the state list before it is whole, the
    # spectra after it never came.
    text = (real_dir / "orca5.0_tddft_soc_dvb.out").read_bytes()
    at = text.index(b" STATE 20:  39588.35") + len(b" STATE 20:  395")
    path = tmp_path / "cut.out"
    path.write_bytes(text[:at])
    output = kt.read(path)
    for table in CATALOG:
        function = getattr(kt, table)
        assert_same(outcome(getattr, output, table), outcome(function, path))
        assert_same(outcome(output.table, table, partial=True), outcome(function, path, partial=True))
    raised, _ = outcome(lambda: output.soc_table)
    assert raised[0] is kt.IncompleteSectionError
    # A table is made once, and warns when it is made.
    _, warned = outcome(lambda: kt.read(path).table("soc_states", partial=True))
    assert {w[0] for w in warned} == {kt.IncompleteOutputWarning}
    assert "ends inside the SOC section" in warned[0][1]
    assert outcome(lambda: output.table("soc_states", partial=True))[1] == []


@pytest.mark.parametrize(
    ("make", "error"),
    [
        (lambda p: p / "absent.out", FileNotFoundError),
        (lambda p: p, IsADirectoryError),
    ],
)
def test_a_file_that_cannot_be_read_raises_at_once(
    tmp_path: Path, make: Callable[[Path], Path], error: type[Exception]
) -> None:
    with pytest.raises(error) as raised:
        kt.read(make(tmp_path))
    with pytest.raises(error) as by_function:
        kt.excited_states(make(tmp_path))
    assert str(raised.value) == str(by_function.value)


def test_warnings_point_at_the_attribute(tmp_path: Path) -> None:
    # The example lacks ORCA's termination line.
    output = kt.read(SOC)
    for get in (lambda: output.soc_table, lambda: output.table("soc_states")):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            get()
        assert [(w.category, Path(w.filename).name) for w in caught] == [
            (kt.IncompleteOutputWarning, Path(__file__).name)
        ]


# --- one pass, and what is read -----------------------------------------------------


@pytest.fixture
def reads(monkeypatch: pytest.MonkeyPatch) -> list[dict[str, bool]]:
    """The keywords of every call of the reader."""
    calls: list[dict[str, bool]] = []
    real = _reader.read

    def counted(source: Any, **keywords: bool) -> Any:
        calls.append(keywords)
        return real(source, **keywords)

    monkeypatch.setattr(_reader, "read", counted)
    return calls


def test_the_file_is_read_once_for_every_table(real_dir: Path, reads: list[dict[str, bool]]) -> None:
    output = kt.read(real_dir / "orca6.0_tddft_soc.out")
    for table in CATALOG:
        outcome(getattr, output, table)
        outcome(output.table, table, "last" if table in WHICH else None, partial=True)
    assert output.status.num_rows > 0 and output.version is not None and output.terminated_normally
    assert reads == [{"records": False, **{k.name: True for k in kinds.KINDS}}]


def test_a_table_is_made_once(real_dir: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    from kelvaro_tools import output as output_module

    built: list[str] = []
    real = output_module.build

    def counted(name: str, readings: list[Any]) -> Any:
        built.append(name)
        return real(name, readings)

    monkeypatch.setattr(output_module, "build", counted)
    output = kt.read(real_dir / "orca6.0_tddft_soc.out")
    first = output.excited_states
    assert output.excited_states is first and output.table("excited_states", "first") is first
    assert output.table("excited_states", "all") is not first
    assert built == ["excited_states", "excited_states"]
    # What fails is not kept: it fails again, as its function would.
    for _ in range(2):
        with pytest.raises(kt.NoSectionError, match="no per-MO Löwdin grid"):
            _ = output.loewdin_grids


def test_collect_reads_each_file_once(real_dir: Path, reads: list[dict[str, bool]]) -> None:
    path = str(real_dir / "orca5.0_tddft_soc_dvb.out")
    for kind in ("soc", "soc_states", "soc_couplings", "loewdin_grids"):
        reads.clear()
        kt.collect([path], kind, jobs=1, progress=False)
        assert len(reads) == 1, kind
    assert reads[0] == {"records": False, "loewdin_grids": True}


def test_kinds_limit_what_is_read(real_dir: Path, reads: list[dict[str, bool]]) -> None:
    path = real_dir / "orca6.0_tddft_soc.out"
    output = kt.read(path, kinds=["states", "socme"])
    assert reads == [{"records": False, "socme": True, "states": True}]
    assert output.kinds == ("socme", "states")
    assert output.excited_states.equals(kt.excited_states(path))
    assert output.soc_couplings.equals(kt.soc_couplings(path))
    assert set(output.status["kind"].to_pylist()) == {"socme", "states"}
    with pytest.raises(NotReadError, match=r"soc_table needs the kinds soc, and soc was not read"):
        _ = output.soc_table
    # soc_states joins the state list and the spectra: every kind it needs is asked.
    with pytest.raises(NotReadError, match=r"needs the kinds soc, states, spectrum, and soc, spectrum were"):
        _ = output.soc_states
    assert kt.read(path, kinds="spectrum").kinds == ("spectrum",)


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda p: kt.read(p, kinds=["states", "spectra"]), "no kind 'spectra': the kinds are soc, loewdin"),
        (lambda p: kt.read(p, kinds=[]), "kinds names no kind: one or more of soc, loewdin, rocis_soc"),
        (lambda p: kt.read(p).table("spectra"), "no table 'spectra': one of soc_table, "),
        (lambda p: kt.read(p).table("loewdin_grids:mp2"), "no table 'loewdin_grids:mp2'"),
        (lambda p: kt.read(p).table("excited_states", "every"), "which must be 'first', 'last' or 'all'"),
    ],
)
def test_a_bad_name_is_refused_with_the_choices(call: Callable[[Path], Any], message: str) -> None:
    with pytest.raises(ValueError, match=message):
        call(SOC)


def test_status_is_that_of_collect(real_dir: Path) -> None:
    from kelvaro_tools._collect import STATUS_SCHEMA

    path = str(real_dir / "orca6.0_tddft_soc.out")
    status = kt.read(path).status
    assert status.schema == STATUS_SCHEMA
    # Per kind, collect's rows for every section (which="all"), or for none.
    for kind, table in [
        ("states", "excited_states"),
        ("socme", "socme_table"),
        ("spectrum", "absorption_spectra"),
        ("rocis_soc", "rocis_soc_table"),
        ("loewdin", "loewdin_table"),
    ]:
        rows = [r for r in status.to_pylist() if r["kind"] == kind]
        collected = kt.collect([path], table, jobs=1, progress=False, which="all").status.to_pylist()
        assert rows == collected, kind
    statuses = {r["kind"]: r["status"] for r in status.to_pylist()}
    # The file has no ROCIS block and no Löwdin table.
    assert statuses["rocis_soc"] == statuses["loewdin"] == "absent"
