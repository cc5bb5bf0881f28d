"""Calibration on a real place's field: what :func:`~orvanta.calibrate`
adds for ``initial=`` (an observed map checked against the field's grid, and
evaluations whose runs end as maps of the field).

An observed map lies on the initial map's grid; its developed cells are
those other than 0, and the cells compared are the study area's where it
holds data. Each run of an evaluation is compared with it over those cells:
Lee–Sallee, the figure of merit of the change from the initial map's
developed cells, quantity or allocation disagreement; a callable distance
gets the run's state and the observed map as two :class:`~orvanta.Map`.
"""

from . import _arguments, fields
from ._extension import _orvanta


def observation(field, observed):
    """The task's part of a map observed on the field, checked (ValueError
    naming ``observed``): the observed map, its developed cells (bool, rows
    x columns) and the cells compared."""
    observed_map, developed, compared = fields.observed_on(field, observed)
    return dict(observed_map=observed_map, compared=compared), developed


def evaluate(task, settings, numbers, map_distance, stop=None):
    """The mean distance of an evaluation's runs (numbers of the master
    seed) on the field: each run's last state against the observed map.
    ``map_distance(name, simulated, observed, initial)`` is the
    calibration's own for a named distance. ``stop`` (an
    ``_orvanta.StopFlag``) stops the runs between steps, as run_many's."""
    field, observed, compared = task["field"], task["observed"], task["compared"]
    design = _arguments.run_design(settings["threshold"], settings["noise"], settings["die_with_age"],
                                   settings["aging"], settings["random_cells"], settings["size"], settings["steps"],
                                   task["seed"])
    states = _orvanta.run_final_states(design, numbers, field.field_map, 1, stop)
    distance, initial = task["distance"], field.seeds()
    values = []
    for state in states:
        if isinstance(distance, str):
            values.append(map_distance(distance, state[compared], observed[compared], initial[compared]))
        else:
            given = distance(field.state_map(state), task["observed_map"])
            values.append(_arguments.result_number(given, "distance"))
    return sum(values) / len(values)
