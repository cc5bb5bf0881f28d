"""matplotlib for the package's pictures: imported when a picture is drawn,
never with the package (plotting is optional; Debian's package recommends
python3-matplotlib, the wheel's extra is ``orvanta[plot]``)."""

from .stats._lazy import load


def pyplot():
    """matplotlib.pyplot, or an ImportError that says how to get it."""
    try:
        return load("matplotlib.pyplot")
    except ImportError as error:
        raise ImportError(f"orvanta's pictures need matplotlib (Debian's python3-matplotlib, or pip's "
                          f"orvanta[plot]): {error}") from error


def figure_and_axes(ax, size, name="ax"):
    """The figure and axes to draw on: ``ax`` and its figure, or a new
    figure of ``size`` inches for None; ValueError naming ``name`` for
    anything else."""
    plt = pyplot()
    if ax is None:
        return plt.subplots(figsize=size)
    if not isinstance(ax, load("matplotlib.axes").Axes):
        raise ValueError(f"{name}: {ax!r} is not a matplotlib Axes or None")
    return ax.figure, ax
