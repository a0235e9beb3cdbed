"""Many rooms at once: the engine of ``acoustic-bsdf room batch`` (the same
jobs, outputs, index and resumption), and the datasets it writes read back
as arrays. A job is a dict with the keys of a line of the tool's jobs file
(``shoebox``, ``materials``, ``sources``, ``receivers``, ``rays``, ``seed``,
``wav``, ...)."""

import csv
import json
import os

import numpy as np

from . import _core
from ._docstrings import parameters, shared

__all__ = ["BatchResult", "Dataset", "batch", "load_dataset"]

_JOB_ID = """
job_id : str
    A job done, one of the dataset's `ids`.
"""
_FIGURES = ("edt", "t20", "t30", "c50_db", "c80_db", "d50", "ts_ms")


class BatchResult:
    """How a batch went.

    Parameters
    ----------
    summary : dict
        The engine's summary of the run.
    out : str
        The batch's folder.

    Attributes
    ----------
    total, done, skipped, failed : int
        Jobs in all, done now, done before (skipped), failed.
    failures : list of str
        One message per failed job, naming it (and its line).
    summary : str
        The line the tool prints at the end.
    out : str
        The batch's folder.
    """

    def __init__(self, summary, out):
        self.total, self.done, self.skipped = summary["total"], summary["done"], summary["skipped"]
        self.failed, self.failures = summary["failed"], summary["failures"]
        self.summary, self.out = summary["summary"], out

    def __repr__(self):
        return f"BatchResult({self.summary}, out={self.out!r})"


def batch(jobs, out, *, threads=0):
    """Runs jobs into a folder, as ``acoustic-bsdf room batch JOBS --out OUT --threads THREADS`` does.

    Jobs done before are skipped. A bad job does not stop the others: it is
    in the result's `failures`.

    Parameters
    ----------
    jobs : str or os.PathLike or list of dict
        The path of a JSONL jobs file (its paths start in its folder), or one
        dict per job (whose paths start in the working folder).
    out : str or os.PathLike
        The batch's folder: outputs, index.jsonl and resumption.
    threads : int, optional
        Threads; 0: every core.

    Returns
    -------
    BatchResult
    """
    if isinstance(jobs, (str, os.PathLike)):
        path = os.fspath(jobs)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        where, folder = path, os.path.dirname(path) or "."
    else:
        try:
            jobs = list(jobs)
        except TypeError:
            raise TypeError(f"jobs: expected a path or a list of dicts, one per job, got "
                            f"{type(jobs).__name__}") from None
        if not all(isinstance(job, dict) for job in jobs):
            raise TypeError("jobs: expected a path or a list of dicts, one per job")
        try:
            lines = [json.dumps(job) for job in jobs]
        except TypeError as error:
            raise TypeError(f"jobs: expected values that JSON can hold ({error})") from None
        text, where, folder = "\n".join(lines) + "\n", "jobs", "."
    if not isinstance(threads, int) or threads < 0:
        raise ValueError(f"threads: expected a whole number, 0 for every core, got {threads!r}")
    return BatchResult(_core._batch(text, where, folder, os.fspath(out), threads), os.fspath(out))


def _entry(line):
    """One line of the index, or None for a line that is not an entry: as the tool reads it, a line cut
    short by a kill or a full disk is left out (a rerun writes it again)."""
    try:
        entry = json.loads(line)
    except ValueError:
        return None
    return entry if isinstance(entry, dict) and isinstance(entry.get("id"), str) else None


class Dataset:
    """A batch's folder read back; a job's results, impulse responses and curves load on demand.

    Parameters
    ----------
    folder : str or os.PathLike
        The batch's folder.

    Attributes
    ----------
    entries : list of dict
        The index, one dict per job.
    ids : list of str
        The jobs done, in order.
    bands_hz : numpy.ndarray or None
        The bands' centres in Hz when every done job has the same bands.
    figures : dict of str to numpy.ndarray
        Then by figure (``edt``, ``t20``, ``t30`` in s, ``c50_db``, ``c80_db``
        in dB, ``d50``, ``ts_ms`` in ms), an array of shape (jobs done,
        bands), NaN where a figure is absent.
    failures : list of tuple of str
        (id, message) of the jobs not done.

    Raises
    ------
    ValueError
        When the folder holds no index of a batch.
    """

    def __init__(self, folder):
        self.folder = os.fspath(folder)
        index = os.path.join(self.folder, "index.jsonl")
        try:
            with open(index, encoding="utf-8", errors="replace") as lines:
                self.entries = [entry for entry in map(_entry, lines) if entry is not None]
        except OSError:
            raise ValueError(f"{index}: cannot read the index of a batch") from None
        done = [e for e in self.entries if e["status"] == "done"]
        self.ids = [e["id"] for e in done]
        self.failures = [(e["id"], e["error"]) for e in self.entries if e["status"] != "done"]
        bands = {tuple(e["figures"]["bands_hz"]) for e in done}
        self.bands_hz = np.array(bands.pop(), dtype=float) if len(bands) == 1 else None
        self.figures = {}
        if self.bands_hz is not None:
            for name in _FIGURES:
                self.figures[name] = np.array([[np.nan if v is None else v for v in e["figures"][name]]
                                               for e in done], dtype=float).reshape(len(done), len(self.bands_hz))
        self._entries = {e["id"]: e for e in done}

    def _files(self, job_id, prefix, suffix):
        entry = self._entries.get(job_id)
        if entry is None:
            raise KeyError(f"{job_id!r}: no job of that id is done in {self.folder}")
        return [f for f in entry["files"] if os.path.basename(f).startswith(prefix) and f.endswith(suffix)]

    @shared(parameters=parameters(_JOB_ID))
    def job(self, job_id):
        """The job as it was given.

        {parameters}

        Returns
        -------
        dict
        """
        return self.result(job_id)["job"]

    @shared(parameters=parameters(_JOB_ID))
    def result(self, job_id):
        """The job's result.json: its input hash, notes and results (as the tool's ``room --json``).

        {parameters}

        Returns
        -------
        dict
        """
        (path,) = self._files(job_id, "result", ".json")
        with open(os.path.join(self.folder, path), encoding="utf-8") as file:
            return json.load(file)

    @shared(parameters=parameters(_JOB_ID))
    def impulse_responses(self, job_id):
        """Every impulse response the job wrote.

        {parameters}

        Returns
        -------
        dict of str to tuple
            By file name without ".wav" ("ir-s1-r1", "ir-s1-r1-125"): (samples
            as a float array, sample rate in Hz).
        """
        out = {}
        for path in self._files(job_id, "ir-", ".wav"):
            samples, rate = _core._read_sound(os.path.join(self.folder, path))
            out[os.path.basename(path)[:-4]] = (samples, rate)
        return out

    @shared(parameters=parameters(_JOB_ID))
    def curves(self, job_id):
        """Every pair's curves (echograms and Schroeder curves).

        {parameters}

        Returns
        -------
        dict of str to dict
            By file name without ".csv" ("curves-s1-r1"): column name -> array
            (NaN where empty).
        """
        out = {}
        for path in self._files(job_id, "curves-", ".csv"):
            with open(os.path.join(self.folder, path), encoding="utf-8", newline="") as file:
                rows = list(csv.reader(file))
            columns = {name: np.array([float(r[k]) if r[k] else np.nan for r in rows[1:]], dtype=float)
                       for k, name in enumerate(rows[0])}
            out[os.path.basename(path)[:-4]] = columns
        return out

    def __len__(self):
        return len(self.ids)

    def __repr__(self):
        bands = "" if self.bands_hz is None else f", {len(self.bands_hz)} bands"
        return f"Dataset({self.folder!r}: {len(self.ids)} jobs done, {len(self.failures)} failed{bands})"


def load_dataset(folder):
    """The dataset a batch wrote into a folder (its index and outputs).

    Parameters
    ----------
    folder : str or os.PathLike
        The batch's folder.

    Returns
    -------
    Dataset
    """
    return Dataset(folder)
