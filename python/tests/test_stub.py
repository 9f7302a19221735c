"""Keeps the hand-written type stub halcyn_api/__init__.pyi in step with the built module.

The stub is parsed with `ast` (it cannot be imported) and compared with the live module: the
same public names, the same members per class, the same parameter names as the docstring
signatures, property types that match real values, and ordering operators exactly where the
enumeration supports them. When mypy is installed, a sample script is type-checked against
the stub with --strict.
"""

import ast
import builtins
import inspect
import pathlib
import textwrap

import numpy
import pytest

import halcyn_api

STUB_PATH = pathlib.Path(__file__).resolve().parents[1] / "halcyn_api" / "__init__.pyi"
STUB = ast.parse(STUB_PATH.read_text(encoding="utf-8"))

ORDERING = {"__lt__", "__le__", "__gt__", "__ge__"}
# Dunders the stub must declare whenever the class defines them: they make a protocol
# (context manager, iterator, int(), str(), hashing, equality) visible to type checkers.
PROTOCOL_DUNDERS = {"__enter__", "__exit__", "__iter__", "__next__", "__int__", "__str__",
                    "__eq__", "__ne__", "__hash__", "__repr__"}


def is_public(name):
    return not name.startswith("_")


def decorator_names(fn):
    names = []
    for dec in fn.decorator_list:
        if isinstance(dec, ast.Name):
            names.append(dec.id)
        elif isinstance(dec, ast.Attribute):
            names.append(dec.attr)  # "setter" of @prop.setter
    return names


class StubClass:
    def __init__(self, node):
        self.node = node
        self.doc = ast.get_docstring(node, clean=False)
        self.methods = {}      # name -> FunctionDef (plain and static methods, dunders)
        self.static = set()
        self.properties = {}   # name -> getter FunctionDef
        self.setters = set()
        self.members = set()   # ClassVar annotations: enumeration members
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                decs = decorator_names(item)
                if "property" in decs:
                    self.properties[item.name] = item
                elif "setter" in decs:
                    self.setters.add(item.name)
                else:
                    self.methods[item.name] = item
                    if "staticmethod" in decs:
                        self.static.add(item.name)
            elif isinstance(item, ast.AnnAssign):
                self.members.add(item.target.id)


STUB_CLASSES = {n.name: StubClass(n) for n in STUB.body if isinstance(n, ast.ClassDef)}
STUB_FUNCTIONS = {n.name: n for n in STUB.body if isinstance(n, ast.FunctionDef)}
RUNTIME_CLASSES = {n: v for n, v in vars(halcyn_api).items()
                   if is_public(n) and inspect.isclass(v)}


def runtime_members(cls):
    """Own attributes of a class by kind; every class derives straight from the binding base."""
    methods, static, properties, setters, members, dunders = (set() for _ in range(6))
    for name, value in vars(cls).items():
        if isinstance(value, cls):
            members.add(name)
        elif isinstance(value, property):
            properties.add(name)
            if value.fset is not None:
                setters.add(name)
        elif not is_public(name):
            if name.startswith("__") and callable(value):
                dunders.add(name)
        elif isinstance(value, staticmethod):
            static.add(name)
            methods.add(name)
        elif callable(value):
            methods.add(name)
    return methods, static, properties, setters, members, dunders


def is_constructible(cls):
    """True when the class binds its own constructor (value classes and enumerations do not)."""
    try:
        params = list(inspect.signature(cls.__init__).parameters.values())
    except (TypeError, ValueError):
        return False
    generic = [p.kind for p in params] == [inspect.Parameter.POSITIONAL_ONLY,
                                           inspect.Parameter.VAR_POSITIONAL,
                                           inspect.Parameter.VAR_KEYWORD]
    return not generic


def test_stub_names_exactly_the_public_module_attributes():
    runtime = {n for n in dir(halcyn_api) if is_public(n)}
    stub_names = set(STUB_CLASSES) | set(STUB_FUNCTIONS)
    assert {n for n in stub_names if is_public(n)} == runtime
    assert set(STUB_CLASSES) == set(RUNTIME_CLASSES)
    for name in STUB_FUNCTIONS:
        assert inspect.isbuiltin(getattr(halcyn_api, name)), name
    assert STUB_CLASSES["HalcynInternalError"].node.bases[0].id == "BaseException"
    assert issubclass(halcyn_api.HalcynInternalError, BaseException)
    assert not issubclass(halcyn_api.HalcynInternalError, Exception)


@pytest.mark.parametrize("name", sorted(RUNTIME_CLASSES))
def test_stub_class_lists_exactly_the_public_members(name):
    cls = RUNTIME_CLASSES[name]
    stub = STUB_CLASSES[name]
    methods, static, properties, setters, members, dunders = runtime_members(cls)
    assert {m for m in stub.methods if is_public(m)} == methods
    assert stub.static == static
    assert set(stub.properties) == properties
    assert stub.setters == setters, "settable properties need a setter in the stub, others none"
    assert stub.members == members

    stub_dunders = {m for m in stub.methods if m.startswith("__")} - {"__init__"}
    assert stub_dunders <= dunders, "the stub declares dunders the class does not define"
    assert (dunders & PROTOCOL_DUNDERS) <= stub_dunders
    assert ("__init__" in stub.methods) == is_constructible(cls)
    if not is_constructible(cls) and cls is not halcyn_api.HalcynInternalError:
        with pytest.raises(TypeError):
            cls()


@pytest.mark.parametrize("name", sorted(RUNTIME_CLASSES))
def test_stub_class_docstring_is_the_one_line_summary_of_the_real_one(name):
    doc = STUB_CLASSES[name].doc
    assert doc and "\n" not in doc
    real = " ".join(RUNTIME_CLASSES[name].__doc__.split())
    assert real.startswith(" ".join(doc.split()))


def stub_callables():
    # Names missing from the module are reported by the name tests above, not here.
    for name, fn in STUB_FUNCTIONS.items():
        if hasattr(halcyn_api, name):
            yield pytest.param(name, fn, getattr(halcyn_api, name), id=name)
    for cname, stub in STUB_CLASSES.items():
        cls = RUNTIME_CLASSES.get(cname)
        for mname, fn in stub.methods.items():
            if hasattr(cls, mname):
                qualname = f"{cname}.{mname}"
                yield pytest.param(qualname, fn, getattr(cls, mname), id=qualname)


@pytest.mark.parametrize("qualname,fn,real", list(stub_callables()))
def test_stub_parameters_match_the_docstring_signature(qualname, fn, real):
    sig = inspect.signature(real)
    real_names = list(sig.parameters)
    real_defaults = [p.default for p in sig.parameters.values()]
    args = fn.args
    stub_params = args.posonlyargs + args.args
    assert [a.arg for a in stub_params] == real_names, qualname
    assert not args.vararg and not args.kwarg and not args.kwonlyargs, qualname
    # Optional parameters default to None everywhere; the stub must show the same ones.
    stub_defaults = [inspect.Parameter.empty] * (len(stub_params) - len(args.defaults))
    stub_defaults += [ast.literal_eval(d) for d in args.defaults]
    assert stub_defaults == real_defaults, qualname
    assert fn.returns is not None, f"{qualname} has no return annotation"
    for arg in stub_params:
        if arg.arg not in ("self", "cls"):
            assert arg.annotation is not None, f"{qualname}({arg.arg}) has no annotation"


@pytest.mark.parametrize("name", sorted(n for n, s in STUB_CLASSES.items() if s.members))
def test_ordering_operators_are_declared_exactly_where_the_enumeration_supports_them(name):
    cls = RUNTIME_CLASSES[name]
    a, b = (getattr(cls, m) for m in sorted(STUB_CLASSES[name].members)[:2])
    try:
        a < b  # noqa: B015 - only whether the comparison is supported matters
        ordered = True
    except TypeError:
        ordered = False
    declared = ORDERING & set(STUB_CLASSES[name].methods)
    assert declared == (ORDERING if ordered else set())


def matches(annotation, value):
    """Whether a value fits a stub annotation (the forms the stub's properties use)."""
    if isinstance(annotation, ast.Constant) and annotation.value is None:
        return value is None
    if isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        return matches(annotation.left, value) or matches(annotation.right, value)
    if isinstance(annotation, ast.Subscript):
        assert annotation.value.id == "list", ast.unparse(annotation)
        return isinstance(value, list) and all(matches(annotation.slice, v) for v in value)
    name = annotation.id
    if name == "int":
        return isinstance(value, int) and not isinstance(value, bool)
    if name == "float":
        return isinstance(value, float)
    if hasattr(halcyn_api, name):
        return isinstance(value, getattr(halcyn_api, name))
    return isinstance(value, getattr(builtins, name))


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    """Live instances of every class with properties, in the states that change their types."""
    frame = halcyn_api.create_test_frame(elevations=2, azimuths=4)
    state = frame.sensor_state()
    path = tmp_path_factory.mktemp("stub") / "sample.hlcn"
    recorder = halcyn_api.HalcynRecorder(str(path), timestamp_filename=False)
    recorder.record_frame(frame)
    recorder.finalize()
    # Unopened and unpaced: the optional properties read None; opened and paced: values.
    idle = halcyn_api.HalcynPlayback()
    playing = halcyn_api.HalcynPlayback(rate=1.0, loopback=True)
    playing.open(str(path))
    next(playing)
    return {
        "HalcynFrame": [frame, halcyn_api.create_default_frame()],
        "SdlCommand": [halcyn_api.SdlCommand(), halcyn_api.SdlCommand.linescan(
            halcyn_api.SdlState.Idle, 6.0)],
        "SensorState": [state],
        "SdlDeviceState": [state.sdl],
        "HealthState": [state.health],
        "CounterState": [state.counters],
        "DeviceInfo": [state.device],
        "CalibrationState": [state.calibration],
        "DspHeaderState": [state.dsp_header],
        "HostState": [frame.host_state()],
        "HalcynRecorder": [recorder],
        "HalcynPlayback": [idle, playing],
    }


@pytest.mark.parametrize("name", sorted(n for n, s in STUB_CLASSES.items() if s.properties))
def test_property_types_match_real_values(name, samples):
    stub = STUB_CLASSES[name]
    if stub.members:  # enumerations: every member's name and value
        instances = [getattr(RUNTIME_CLASSES[name], m) for m in stub.members]
    elif name == "TimeSyncState":
        pytest.skip("only a running client produces a TimeSyncState")
    else:
        instances = samples[name]
    for obj in instances:
        for prop, getter in stub.properties.items():
            value = getattr(obj, prop)
            assert matches(getter.returns, value), (
                f"{name}.{prop} is {value!r}, stub says {ast.unparse(getter.returns)}")


def test_array_methods_return_the_stub_dtypes():
    frame = halcyn_api.create_test_frame(elevations=2, azimuths=4)
    dtype_of = {"float64": numpy.float64, "float32": numpy.float32, "bool_": numpy.bool_}
    checked = 0
    for mname, fn in STUB_CLASSES["HalcynFrame"].methods.items():
        text = ast.unparse(fn.returns)
        if text.startswith("numpy.typing.NDArray["):
            dtype = dtype_of[text.removeprefix("numpy.typing.NDArray[numpy.").rstrip("]")]
            assert getattr(frame, mname)().dtype == dtype, mname
            checked += 1
    assert checked == 7


SAMPLE_GOOD = textwrap.dedent("""\
    import pathlib

    import numpy
    import numpy.typing

    import halcyn_api
    from halcyn_api import HalcynFrame, SdlCommand, SdlState, SyncQuality


    def nearest_range(frame: HalcynFrame) -> float:
        pts: numpy.typing.NDArray[numpy.float64] = frame.valid_points()
        xyz: numpy.typing.NDArray[numpy.float32] = frame.valid_xyz()
        return float(pts[:, 0].min()) if len(xyz) else 0.0


    def record_and_replay(directory: pathlib.Path) -> int:
        frame = halcyn_api.create_test_frame(frame_index=3, range=12.5)
        cmd = SdlCommand.linescan(SdlState.PointCloud, 6.0)
        cmd.hfov_center_deg = 0.0
        tagged = frame.with_sdl(cmd).with_points(frame.points())
        state = tagged.sensor_state()
        if state is not None:
            temps: list[float] = state.calibration.reflectance_poly_coeffs
            assert state.sdl.device_state == SdlState.PointCloud and len(temps) == 4
        payload = tagged.state_payload()
        if payload is not None:
            halcyn_api.decode_sensor_state(bytearray(payload))
        with halcyn_api.HalcynRecorder(str(directory / "a.hlcn"), overwrite=True) as rec:
            status: halcyn_api.RecordStatus = rec.record_frame(tagged)
            name: str = str(status)
        with halcyn_api.HalcynPlayback(rate=None, loopback=False) as playback:
            playback.open(rec.current_file_path)
            count = sum(f.n_points for f in playback)
        cfg = halcyn_api.TarselConfig()
        cfg.set_stream_transport(halcyn_api.StreamTransport.Multicast)
        cfg.set_range_max(80.0)
        good_enough: bool = SyncQuality.Poor < SyncQuality.Good
        return count + int(halcyn_api.ProductId.Tarsel30) + len(name) + int(good_enough)
    """)

# Each line must be rejected by a strict type check against the stub.
SAMPLE_BAD = textwrap.dedent("""\
    import halcyn_api

    frame = halcyn_api.create_test_frame()
    frame.n_points = 3
    frame.sensor_state().sdl
    halcyn_api.SdlCommand().req_state = 5
    halcyn_api.SdlState.Idle < halcyn_api.SdlState.Boot
    halcyn_api.TarselConfig().set_stream_transport(1)
    halcyn_api.SensorState.from_payload(b"")
    """)


def test_sample_script_type_checks_strictly_against_the_stub(tmp_path, monkeypatch):
    mypy_api = pytest.importorskip("mypy.api")
    (tmp_path / "good.py").write_text(SAMPLE_GOOD)
    (tmp_path / "bad.py").write_text(SAMPLE_BAD)
    # Resolve halcyn_api to the source stub, not to a copy in some build directory.
    monkeypatch.setenv("MYPYPATH", str(STUB_PATH.parents[1]))
    monkeypatch.chdir(tmp_path)
    out, err, _ = mypy_api.run(["--strict", "--no-error-summary", "--cache-dir",
                                str(tmp_path / "cache"), "good.py", "bad.py"])
    errors = [line for line in out.splitlines() if ": error:" in line]
    assert not [e for e in errors if not e.startswith("bad.py:")], out + err
    bad_lines = {int(e.split(":")[1]) for e in errors}
    assert bad_lines == set(range(4, 10)), out + err
