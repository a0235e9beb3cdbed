"""Every public name of the package has a docstring in NumPy's style: its
modules, classes, functions, methods and properties, and for every callable
each parameter in a "Parameters" section. The documentation site renders
them; a name without one would show there as a bare signature."""

import importlib
import inspect
import pathlib
import re

import acoustic_bsdf

SECTION = re.compile(r"^(\w[\w ]*)\n-+$", re.MULTILINE)


def public_modules():
    """The package and each of its Python modules whose name is public (the folder holds the plugin too)."""
    yield acoustic_bsdf
    for path in sorted(pathlib.Path(acoustic_bsdf.__file__).parent.glob("*.py")):
        if not path.stem.startswith("_"):
            yield importlib.import_module(f"acoustic_bsdf.{path.stem}")


def ours(value):
    """Whether the package defines `value` (its own classes and functions, and those of its extension)."""
    return (getattr(value, "__module__", None) or "").startswith("acoustic_bsdf")


def public_names():
    """(qualified name, value, is a method) of every public name: modules, and what they define or export."""
    seen = set()
    for module in public_modules():
        yield module.__name__, module, False
        names = getattr(module, "__all__", None) or [n for n in vars(module) if not n.startswith("_")]
        for name in names:
            value = getattr(module, name)
            if inspect.ismodule(value) or not (inspect.isclass(value) or callable(value)) or id(value) in seen:
                continue
            seen.add(id(value))
            yield f"{module.__name__}.{name}", value, False
            if inspect.isclass(value):
                for member in dir(value):
                    if member.startswith("_"):
                        continue
                    owner = next(c for c in value.__mro__ if member in vars(c))
                    if owner is object or not ours(owner):
                        continue
                    yield f"{module.__name__}.{name}.{member}", inspect.getattr_static(value, member), True


def parameters(value, is_method):
    """The names a docstring must list: the signature's, without self or cls; *args and **kwargs as written."""
    function = value.__func__ if isinstance(value, (classmethod, staticmethod)) else value
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):  # the extension's functions: pybind11 writes the signature first
        first = (function.__doc__ or "").splitlines()[0]
        return [p.split(":")[0].strip() for p in first[first.index("(") + 1:first.rindex(")")].split(",") if p]
    names = []
    for p in signature.parameters.values():
        prefix = {p.VAR_POSITIONAL: "*", p.VAR_KEYWORD: "**"}.get(p.kind, "")
        names.append(prefix + p.name)
    if names and (is_method or isinstance(value, classmethod)) and not isinstance(value, staticmethod):
        names = names[1:]
    return names


def documented_parameters(doc, section="Parameters"):
    """The names listed in a section ("a, b : type" lists two); None without the section."""
    sections = {m.group(1): m.end() for m in SECTION.finditer(doc)}
    if section not in sections:
        return None
    start = sections[section]
    ends = [i for i in (m.start() for m in SECTION.finditer(doc)) if i > start]
    block = doc[start:ends[0] if ends else len(doc)]
    names = []
    for line in block.splitlines():
        if line and not line[0].isspace():
            names += [n.strip() for n in line.split(" : ")[0].split(",")]
    return names


def test_every_public_name_has_a_numpy_docstring():
    missing, undocumented = [], []
    checked = 0
    for name, value, is_method in public_names():
        target = value.fget if isinstance(value, property) else value
        if isinstance(value, (classmethod, staticmethod)):
            target = value.__func__
        doc = inspect.getdoc(target) or ""
        if inspect.isbuiltin(target) or type(target).__name__ == "builtin_function_or_method":
            doc = "\n".join(doc.splitlines()[1:]).strip()  # after pybind11's signature line
        checked += 1
        if inspect.ismemberdescriptor(value):  # a slot: in its class's Attributes
            owner = name.rsplit(".", 1)
            if owner[1] not in (documented_parameters(inspect.getdoc(value.__objclass__), "Attributes") or []):
                missing.append(name)
            continue
        if not doc.strip():
            missing.append(name)
            continue
        if inspect.ismodule(value) or inspect.isclass(value) or isinstance(value, property):
            continue
        wanted = [p for p in parameters(target if not is_method else value, is_method)]
        listed = documented_parameters(doc)
        if wanted and (listed is None or set(wanted) - set(listed)):
            undocumented.append(f"{name}: {sorted(set(wanted) - set(listed or []))}")
    assert not missing, f"no docstring: {missing}"
    assert not undocumented, f"parameters not in a Parameters section: {undocumented}"
    assert checked > 50  # the walk reaches the classes' methods, not only the modules


def test_the_walk_finds_what_it_should():
    names = {name for name, _, _ in public_names()}
    for expected in ("acoustic_bsdf.room.Room.calibrate", "acoustic_bsdf.room.Simulation.impulse_responses",
                     "acoustic_bsdf.AcousticBSDF.eval", "acoustic_bsdf.AcousticBSDF.variant",
                     "acoustic_bsdf.variants", "acoustic_bsdf.calibration.Calibration.write_materials",
                     "acoustic_bsdf.batch.Dataset.curves", "acoustic_bsdf.rir.analyze"):
        assert expected in names
    assert not any(part.startswith("_") for name in names for part in name.split("."))
    # A docstring without the section, or missing a parameter, is found.
    assert documented_parameters("Does a thing.") is None
    assert documented_parameters("X.\n\nParameters\n----------\na, b : int\n    Both.\nc : str\n\nReturns\n"
                                 "-------\nint\n") == ["a", "b", "c"]
