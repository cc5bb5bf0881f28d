"""Figures of the checks, in matplotlib, imported only when a figure is
drawn: the statistics need no matplotlib."""

import numpy as np

from ._lazy import load


def _label(name):
    return str(name).replace("_", " ")


def plot_calibration_check(check, figure=None):
    """A CalibrationCheck: each parameter's rank histogram with the band a
    bin stays within when the ranks are uniform, and the coverage of the
    joint region and the intervals with their 95 % intervals against the
    level they claim."""
    plt = load("matplotlib.pyplot")

    histogram = check.histogram
    panels = len(check.names) + 1
    if figure is None:
        figure = plt.figure(figsize=(3.6 * panels, 3.6))
    axes = figure.subplots(1, panels, squeeze=False)[0]
    widths = np.diff(histogram.edges)
    expected = len(check.ranks) / len(widths)
    for i, (ax, name) in enumerate(zip(axes, check.names)):
        ax.axhspan(histogram.low, histogram.high, color="0.85", label=f"{histogram.band:.0%} band if uniform")
        ax.axhline(expected, color="0.5", linewidth=1)
        ax.bar(histogram.edges[:-1], histogram.counts[:, i], widths, align="edge", color="tab:blue", alpha=0.8,
               edgecolor="white")
        ax.set_xlim(0, 1)
        ax.set_ylim(0, max(histogram.high, histogram.counts[:, i].max()) * 1.35)
        ax.set_xlabel(f"rank of the true {_label(name)} in its posterior")
        ax.set_ylabel("truths")
        ax.set_title(f"{_label(name)}: uniform? p = {histogram.p_values[i]:.2f}")
        ax.legend(loc="upper left", fontsize="small")
    ax = axes[-1]
    labels = ["joint region"] + [_label(name) for name in check.names]
    values = np.concatenate([[check.region_coverage], check.interval_coverage])
    lows = np.concatenate([[check.region_coverage_low], check.interval_coverage_low])
    highs = np.concatenate([[check.region_coverage_high], check.interval_coverage_high])
    positions = np.arange(len(labels))
    ax.errorbar(positions, values, yerr=[values - lows, highs - values], fmt="o", color="tab:blue", capsize=5,
                label="held the truth (95 % interval)")
    ax.axhline(check.level, color="tab:red", linestyle="--", label=f"claimed {check.level:.0%}")
    ax.set_xticks(positions, labels)
    ax.set_xlim(-0.5, len(labels) - 0.5)
    ax.set_ylim(max(0, min(lows.min(), check.level) - 0.1), 1.04)
    ax.set_ylabel("share of truths")
    ax.set_title(f"coverage over {len(check.ranks)} truths")
    ax.legend(loc="lower left", fontsize="small")
    figure.tight_layout()
    return figure


def plot_predictive_check(check, ax=None, steps=None):
    """A PredictiveCheck: the band simulated from the posterior, its
    median, and the observed curve."""
    plt = load("matplotlib.pyplot")

    if ax is None:
        figure, ax = plt.subplots(figsize=(7, 4.2))
    else:
        figure = ax.figure
    steps = np.arange(1, len(check.observed) + 1) if steps is None else steps
    ax.fill_between(steps, check.low, check.high, color="tab:blue", alpha=0.2,
                    label=f"{check.level:.0%} band of {len(check.distances)} simulated curves")
    ax.plot(steps, check.median, color="tab:blue", linewidth=1, label="their median")
    ax.plot(steps, check.observed, color="black", linewidth=1.6, label="observed")
    ax.set_xlabel("step")
    ax.set_ylabel("developed cells")
    ax.set_title(f"posterior predictive: {check.inside:.0%} of the observed steps inside the band, "
                 f"p = {check.p_value:.2f}", fontsize="medium")
    ax.legend(loc="best", fontsize="small")
    figure.tight_layout()
    return figure


def plot_sobol_convergence(convergence, figure=None):
    """A sobol_convergence result: each factor's first-order index (left)
    and total index (right) against N with its interval, N doubling."""
    plt = load("matplotlib.pyplot")

    if figure is None:
        figure = plt.figure(figsize=(10, 4.2))
    axes = figure.subplots(1, 2, sharey=True)
    sizes = convergence["n"]
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for ax, kind, title in zip(axes, ("S1", "ST"), ("first order S1", "total ST")):
        for i, name in enumerate(convergence["parameter"]):
            colour = colours[i % len(colours)]
            ax.fill_between(sizes, convergence[f"{kind}_low"][:, i], convergence[f"{kind}_high"][:, i],
                            color=colour, alpha=0.15, linewidth=0)
            ax.plot(sizes, convergence[kind][:, i], color=colour, marker="o", markersize=3, label=_label(name))
        ax.set_xscale("log", base=2)
        ax.set_xticks(sizes, [str(n) for n in sizes])
        ax.axhline(0, color="black", linewidth=0.8)
        ax.set_xlabel("N (rows a block)")
        ax.set_title(f"{title} as N grows, with intervals", fontsize="medium")
    axes[0].set_ylabel("share of the output's variance")
    axes[1].legend(loc="best", fontsize="small")
    figure.tight_layout()
    return figure
