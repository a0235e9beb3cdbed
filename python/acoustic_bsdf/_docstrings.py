"""Docstring sections that several names share, written once."""

import inspect


def parameters(*entries):
    """A "Parameters" section of the entries (each "name : type" and its description)."""
    return "\n".join(["Parameters", "----------"] + [inspect.cleandoc(e) for e in entries])


def shared(**sections):
    """Fills a function's docstring fields ({name}) with the sections, once it is dedented."""
    def fill(function):
        function.__doc__ = inspect.cleandoc(function.__doc__).format(**sections)
        return function
    return fill
