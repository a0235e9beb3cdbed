"""Arguments as the library's readers take them: a document (JSON text or a
file's path) and lists of points."""

import json
import os

import numpy as np


def json_or_path(value, name, what):
    """(text, is a path) for the library's readers; (None, False) for None.

    Parameters
    ----------
    value : None or dict or list or str or os.PathLike
        The document, or the path of its file.
    name : str
        The argument, for the error.
    what : str
        What the document is, for the error ("the materials file's format").
    """
    if value is None:
        return None, False
    if isinstance(value, (str, os.PathLike)):
        return os.fspath(value), True
    if not isinstance(value, (dict, list)):
        raise TypeError(f"{name}: expected a dict in {what} or a path, got {type(value).__name__}")
    return json.dumps(value), False


def point_list(points):
    """One point or several, as a list of points."""
    array = np.asarray(points, dtype=object)
    if array.ndim == 1 and len(array) == 3 and all(np.isscalar(x) for x in array):
        return [points]
    return list(points)
