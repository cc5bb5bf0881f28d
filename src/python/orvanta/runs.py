"""One run of the model: whole (:func:`run`), or step by step (:class:`Model`).

A run is orvanta-batch's: its parameters are a one-point design, and its
number picks its own generator, seeded from the master seed. ``run(...,
seed=S, run=n)`` is row n of ``orvanta-batch --seed S``. A run takes place on
the window's torus, or on a real place's field made from maps
(:mod:`orvanta.fields`).
"""

import copy

from . import _arguments, fields
from .maps import Map
from ._arguments import DEFAULT, LAST_RUN
from ._extension import _orvanta

# die_with_age=NEVER: aging on, and no cell ever old enough to die (see the
# reference's entry, docs/api.rst).
NEVER = _orvanta.NEVER


def run(threshold=DEFAULT.threshold, noise=DEFAULT.noise, die_with_age=DEFAULT.die_with_age, aging=DEFAULT.aging,
        random_cells=DEFAULT.random_cells, size=DEFAULT.size, steps=DEFAULT.steps, seed=DEFAULT.seed, run=0,
        initial=None, developed=None, exclude=None, edges=None):
    """The developed count of every step of one run.

    Parameters
    ----------
    threshold, noise, die_with_age : int or str
        The window's "Develop-Threshold % :", "Noise in % :" and "die with
        age :" fields: a 32-bit integer, or its text as the window reads it
        (decimal, or hexadecimal after ``$``, ``x`` or ``0x``).
        ``die_with_age=orvanta.NEVER`` (or ``'never'``): nobody dies of age.
    aging, random_cells : bool or {'on', 'off'}
        The window's "activate aging" and "random distributed cells".
    size : int or str
        Cells a side, 1 to 4096.
    steps : int or str, optional
        Steps to run, 1 to 10**9; by default the run's ``die_with_age``.
    seed : int or str
        The master seed, 0 to 2**64 - 1.
    run : int
        The run's number, 0 to 2**63 - 1: it picks the run's generator.
    initial : Map, str, os.PathLike, numpy.ndarray or xarray.DataArray, optional
        The initial map of a real place's field (a path is read with
        :meth:`Map.read`; an array is rows x columns, as a raster): the
        field takes its columns x rows, its cells that start developed are
        the seeds (each as the window's centre cell), and its nodata cells
        are outside the study area (they never develop, hold no potential,
        pass nothing on and are not counted). Without it the field is the
        window's torus of ``size`` cells a side; with it ``size`` is
        refused (the map makes the field).
    developed : int, str or list of int, optional
        The initial map's classes that start developed: a class, a list, or
        a text of classes and ranges (``"21:24"``); by default every value
        other than 0.
    exclude : Map, str, os.PathLike, numpy.ndarray or xarray.DataArray, optional
        A map on the initial map's grid whose cells other than 0 never
        develop (water, protected land); its nodata cells are not excluded.
    edges : {'bounded', 'torus'}, optional
        On a map, what lies past the field's edges: nothing (``'bounded'``,
        the default with a map) or the opposite edge (``'torus'``, the
        field's only edges without a map).

    Returns
    -------
    numpy.ndarray
        One int32 count a step, steps 1, 2, ...: row ``run`` of
        ``orvanta-batch --seed seed`` with these parameters (and maps).

    Raises
    ------
    ValueError
        For a wrong argument, naming it, before the run starts; maps that do
        not lie on one grid name both.
    MapError
        For a map's file that cannot be read, naming the argument and the
        file.
    KeyboardInterrupt
        On Ctrl-C, within about 0.1 s (the run stops between steps).

    Examples
    --------
    >>> import orvanta
    >>> counts = orvanta.run(size=21, steps=5, random_cells=True, seed=3)
    >>> counts.dtype, len(counts)
    (dtype('int32'), 5)
    >>> orvanta.run(size=0)
    Traceback (most recent call last):
    ...
    ValueError: size: 0 is not from 1 to 4096

    On a map: three rows of five cells, the middle one developed, the last
    column water, the first row outside (nodata 9).

    >>> import numpy as np
    >>> land = orvanta.Map(np.array([[9, 9, 9, 9, 9], [0, 0, 1, 0, 2], [0, 0, 0, 0, 2]]), nodata=9)
    >>> orvanta.run(initial=land, developed=1, exclude=land.select(2), steps=4).tolist()
    [1, 6, 6, 6]
    """
    design = _arguments.run_design(threshold, noise, die_with_age, aging, random_cells, size, steps, seed)
    number = _arguments.whole_number(run, "run", 0, LAST_RUN)
    fields.refuse_size_with_map(size, initial)
    field = fields.field_of(initial, developed, exclude, edges)
    fields.refuse_runs_that_never_develop(field, design.random_cells)
    # In a one-point design every number is a run of that point with its own
    # generator.
    return _orvanta.run_many(design, [number], 1, None, fields.cpp(field))


def run_curves(settings, seed, numbers, stop=None, field=None):
    """The developed counts of some runs of one parameter point, a row a run:
    ``run(**settings, seed=seed, run=n)`` for each n of ``numbers`` (on
    ``field``, a :class:`orvanta.fields.Field`, if given), in one
    call on this thread (a task of a calibration or an analysis on an
    executor). ``stop`` (an ``_orvanta.StopFlag``) stops the runs between
    steps, with concurrent.futures.CancelledError, where it is set in this
    process."""
    design = _arguments.run_design(**settings, seed=seed)
    counts = _orvanta.run_many(design, [int(number) for number in numbers], 1, stop, fields.cpp(field))
    # Every run of one point makes the same steps.
    return counts.reshape(len(numbers), -1)


def stepped_runs(settings, seed, numbers, field=None):
    """Some runs of one parameter point set up to be stepped together: an
    ``_orvanta.RunGroup`` of ``run(**settings, seed=seed, run=n)`` for each
    n of ``numbers`` (on ``field``, a :class:`orvanta.fields.Field`, if
    given). ``group.advance(k, stop)`` gives the developed counts of their
    next k steps (runs x steps), each step computed and costing as inside
    :func:`run`; a calibration looks at their curve between two segments
    and stops them early."""
    design = _arguments.run_design(**settings, seed=seed)
    return _orvanta.RunGroup(design, [int(number) for number in numbers], fields.cpp(field))


def _read_through(name, doc):
    """A read-only property that reads the same name of the wrapped model."""
    return property(lambda self: getattr(self._model, name), doc=doc)


class Model:
    """One run to step through, as in the window: tick it and look at its cells.

    The same parameters, seed and run number as :func:`run` give the same
    run, tick for tick, whatever rounding direction the caller sets between
    ticks (the caller's is kept). One model may be shared by threads: its
    calls take turns (a lock per model, waited for without the GIL). A model
    pickles and copies (with every pickle protocol, on a map too: the copy
    carries its field): the copy is set up again and ticked as far, and goes
    on exactly as the original.

    Parameters
    ----------
    threshold, noise, die_with_age, aging, random_cells, size, seed, run
        As for :func:`run`.
    initial, developed, exclude, edges
        A real place's field, as for :func:`run`.

    Attributes
    ----------
    step : int
        Steps made since setup.
    developed : int
        The developed count of the last step (0 before the first).
    state, gray, age : numpy.ndarray
        Each cell's state (1 developed, 0 not), gray level as the window
        paints it, and age: int32, columns x rows, indexed ``[column, row]``
        as the model indexes its cells (on a map, ``state.T`` lies over the
        map's rows x columns: see :meth:`state_map`).
    potential : numpy.ndarray
        Each cell's potential exactly, as ``numpy.longdouble`` (the model's
        80-bit reals); columns x rows.

    Raises
    ------
    ValueError
        For a wrong argument, naming it, before the model is set up.
    MapError
        For a map's file that cannot be read, naming the argument and the
        file.

    Examples
    --------
    >>> import orvanta
    >>> model = orvanta.Model(size=21, random_cells=True, seed=3)
    >>> [model.tick() for _ in range(5)] == list(orvanta.run(size=21, steps=5, random_cells=True, seed=3))
    True
    >>> model.step, model.state.shape, int(model.state.sum()) == model.developed
    (5, (21, 21), True)
    """

    def __init__(self, threshold=DEFAULT.threshold, noise=DEFAULT.noise, die_with_age=DEFAULT.die_with_age,
                 aging=DEFAULT.aging, random_cells=DEFAULT.random_cells, size=DEFAULT.size, seed=DEFAULT.seed,
                 run=0, initial=None, developed=None, exclude=None, edges=None):
        design = _arguments.run_design(threshold, noise, die_with_age, aging, random_cells, size, 1, seed)
        number = _arguments.whole_number(run, "run", 0, LAST_RUN)
        fields.refuse_size_with_map(size, initial)
        self._field = fields.field_of(initial, developed, exclude, edges)
        fields.refuse_runs_that_never_develop(self._field, design.random_cells)
        self._model = _orvanta.Model(design.run(number), fields.cpp(self._field))

    def tick(self):
        """One step.

        Returns
        -------
        int
            The developed count of that step.

        Examples
        --------
        >>> import orvanta
        >>> model = orvanta.Model(size=21)
        >>> model.tick(), model.step
        (1, 1)
        """
        return self._model.tick()

    step = _read_through("step", "Steps made since setup.")
    developed = _read_through("developed", "The developed count of the last step (0 before the first).")
    state = _read_through("state", "1 for a developed cell, 0 otherwise: int32, columns x rows.")
    gray = _read_through("gray", "Each cell's gray level as the window paints it: int32, columns x rows.")
    age = _read_through("age", "Each cell's age: int32, columns x rows.")
    potential = _read_through("potential", "Each cell's potential, exactly: numpy.longdouble, columns x rows.")

    def picture(self, scale=4):
        """The window's picture of the cells.

        Parameters
        ----------
        scale : int
            Pixels a side for each cell, 1 to 64; the window's is 4.

        Returns
        -------
        numpy.ndarray
            Rows x columns x RGB, uint8, each cell in its gray.

        Raises
        ------
        ValueError
            For a scale that is not a whole number from 1 to 64.

        Examples
        --------
        >>> import orvanta
        >>> orvanta.Model(size=21).picture().shape
        (84, 84, 3)
        """
        return self._model.picture(_arguments.whole_number(scale, "scale", 1, _orvanta.LARGEST_SCALE))

    def state_map(self):
        """The cells' states as a map: over the initial map's grid on a map's
        field, without georeference on the torus.

        Returns
        -------
        Map
            uint8, rows x columns (``state.T``): 1 developed, 0 not; outside
            the study area nodata (the initial map's own where a byte holds
            it and it is neither 0 nor 1, else 255), as orvanta-batch writes
            a run's state.

        Examples
        --------
        >>> import numpy as np, orvanta
        >>> land = orvanta.Map(np.array([[9, 9, 9], [0, 1, 0]]), transform=(0, 30, 0, 60, 0, -30), nodata=9)
        >>> model = orvanta.Model(initial=land)
        >>> model.tick()
        1
        >>> state = model.state_map()
        >>> state.values.tolist(), state.nodata, state.transform == land.transform
        ([[9, 9, 9], [0, 1, 0]], 9, True)
        """
        developed = self.state.T
        if self._field is None:
            return Map((developed != 0).astype("uint8"))
        return self._field.state_map(developed)

    def __copy__(self):
        # A copy that shared the wrapped model would tick the original too.
        return copy.deepcopy(self)

    def __repr__(self):
        run = self._model.run
        names = _MODEL_SETTINGS if self._field is None else [name for name in _MODEL_SETTINGS if name != "size"]
        settings = ", ".join(f"{name}={getattr(run, name)!r}" for name in names)
        if self._field is not None:
            field = self._field.field_map
            settings += f", on a map of {field.columns} x {field.rows} cells, {field.edges}"
        return f"orvanta.Model({settings}) at step {self.step}"


_MODEL_SETTINGS = ["threshold", "noise", "die_with_age", "aging", "random_cells", "size", "seed", "run"]
