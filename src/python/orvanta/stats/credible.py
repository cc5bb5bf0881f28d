"""Credible sets of a weighted sample of integer parameters (a posterior's
particles): the joint region of highest density, and equal-tailed
intervals, each holding its level of the posterior.

The region is the set of points whose kernel density reaches a floor. The
floor is read from each particle's density without the particle's own
kernel (leave one out): a point not among the particles is judged as the
particles are, so the region holds ``level`` of the posterior on average
(measured on known lattice distributions: tests/python/test_credible.py). A
floor read from the particles' densities with their own kernels would sit
too high and the region would hold less. The floor is the split-conformal
one: the largest whose excluded weight stays within (1 - level)(1 + 1/n),
n the effective sample size, as a new point ranks among n others.

The priors' bounds are walls: the density is reflected at low - 1/2 and
high + 1/2 (each integer stands for its unit cell), so it does not leak
past a bound and thin out the region at a posterior piled against it, and
no point outside the bounds is in the region.

A posterior of several modes has a kernel for each: one kernel width over
all the particles is set by the spread between the modes and fills the
gaps between them. The modes are found with the kernel of all the
particles: those inside its region and of some weight, linked when within
LINK kernel widths of each other, make a mode when they hold a share of
the posterior (MODE_SHARE) and are not too few; each mode's particles then
have a kernel of the mode's own spread and size, the rest keep the kernel
of all. With one mode the density is that of the one kernel. So the region
of two modes is two regions, and a point between them is outside."""

import itertools

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
from scipy.spatial import cKDTree

# The variance a lattice point stands for (a uniform over its unit cell):
# the kernel is never narrower, so particles on one value or one line still
# have a density.
CELL_VARIANCE = 1 / 12
# A particle farther than this many kernel widths from a bound needs no
# mirror image there.
REACH = 6.0
# Kernel evaluations held at once: (points x particles) in slices.
SLICE = 2**20
# Particles of one mode are within this many kernel widths of the next one.
LINK = 2.0
# A mode holds at least this share of the posterior.
MODE_SHARE = 0.05
# A particle of less than this share of the mean weight links no modes:
# a few particles of almost no weight between two modes do not join them.
LIGHT = 0.1


def effective_sample_size(weights):
    """Kish's effective sample size of importance weights: (sum w)^2 / sum w^2;
    n for equal weights, 1 when one weight holds everything."""
    weights = np.asarray(weights, dtype=float)
    if weights.ndim != 1 or not len(weights):
        raise ValueError("weights: a non-empty list of numbers")
    if np.any(weights < 0) or not np.all(np.isfinite(weights)) or not np.any(weights > 0):
        raise ValueError("weights: finite numbers of at least 0, not all 0")
    # Over the largest, so that neither the sum of squares of tiny weights
    # underflows nor that of huge ones overflows: the size is that of the
    # weights' ratios alone.
    scaled = weights / weights.max()
    return float(scaled.sum() ** 2 / np.sum(scaled ** 2))


def _checked(particles, weights):
    particles = np.asarray(particles, dtype=float)
    if particles.ndim == 1:
        particles = particles[:, None]
    if particles.ndim != 2 or not len(particles) or not np.all(np.isfinite(particles)):
        raise ValueError("particles: an (n, d) array of finite numbers, n at least 1")
    weights = np.full(len(particles), 1.0) if weights is None else np.asarray(weights, dtype=float)
    if weights.shape != (len(particles),):
        raise ValueError(f"weights: one a particle ({len(particles)}), not {weights.shape}")
    effective_sample_size(weights)  # checks them
    # Over the largest, so that no sum of huge weights overflows; a particle
    # of no weight, or of one too small beside the largest to count, is not
    # in the posterior.
    scaled = weights / weights.max()
    kept = scaled > 0
    return particles[kept], scaled[kept] / scaled[kept].sum()


def _check_level(level):
    if isinstance(level, (bool, np.bool_)) or not isinstance(level, (int, float, np.floating)) or not 0 < level < 1:
        raise ValueError(f"level: {level!r} is not a number between 0 and 1")


class _Kernel:
    """A Gaussian kernel of one bandwidth over some particles (their
    numbers), with their mirror images at the bounds."""

    def __init__(self, region, bandwidth, members):
        self.bandwidth = bandwidth
        self.whiten = np.linalg.inv(np.linalg.cholesky(bandwidth))
        self.norm = 1 / np.sqrt((2 * np.pi) ** len(bandwidth) * np.linalg.det(bandwidth))
        self.images, self.owners = region._mirrored(members, np.sqrt(np.diag(bandwidth)))


class CredibleRegion:
    """The joint credible region of ``level`` of weighted integer particles
    (n, d): call it with a point (d,) for a bool, or points (m, d) for an
    array of them. ``low`` and ``high`` (each (d,), inclusive) are the
    priors' bounds, or None for none.

    - ``density(points)``: the kernel density (reflected at the bounds);
    - ``floor``: the density a point needs to be inside; 0 when the
      particles are too few (an effective size below 1 / (1 - level) - 1)
      to leave any out, and the region is all within the bounds;
    - ``modes``: how many modes the density has a kernel for, 1 when it
      has one kernel over all the particles."""

    def __init__(self, particles, weights=None, level=0.9, low=None, high=None):
        _check_level(level)
        self.particles, self.weights = _checked(particles, weights)
        self.level = float(level)
        dimensions = self.particles.shape[1]
        self.low, self.high = (None if bound is None else np.broadcast_to(np.asarray(bound, dtype=float),
                                                                           (dimensions,))
                               for bound in (low, high))
        outside = np.zeros(len(self.particles), dtype=bool)
        if self.low is not None:
            outside |= np.any(self.particles < self.low, axis=1)
        if self.high is not None:
            outside |= np.any(self.particles > self.high, axis=1)
        if outside.any():
            raise ValueError("particles: every one within the bounds")
        self.effective_size = effective_sample_size(self.weights)
        everyone = np.arange(len(self.particles))
        whole = _Kernel(self, self._scott(everyone), everyone)
        self._kernels = [whole]
        scores = self.leave_one_out()
        self.floor = self._floor(scores)
        modes = self._modes(whole, scores)
        if len(modes) > 1:
            rest = np.setdiff1d(everyone, np.concatenate(modes))
            self._kernels = [_Kernel(self, self._scott(mode), mode) for mode in modes]
            if len(rest):
                self._kernels.append(_Kernel(self, whole.bandwidth, rest))
            self.floor = self._floor(self.leave_one_out())
        self.modes = max(len(modes), 1)

    def _scott(self, members):
        """Scott's rule on the members' effective sample size, over their
        weighted covariance widened by the cell each lattice point stands
        for."""
        weights = self.weights[members] / self.weights[members].sum()
        particles = self.particles[members]
        spread = particles - weights @ particles
        dimensions = particles.shape[1]
        covariance = (weights[:, None] * spread).T @ spread + CELL_VARIANCE * np.eye(dimensions)
        return effective_sample_size(weights) ** (-2 / (dimensions + 4)) * covariance

    def _modes(self, kernel, scores):
        """The particles of each mode (arrays of their numbers), found with
        ``kernel`` over all of them (the particles' leave-one-out densities
        under it, ``scores``, and its floor): those within its region and of
        some weight, linked when within LINK of its widths of each other."""
        core = np.flatnonzero((scores >= self.floor) & (self.weights >= LIGHT / len(self.weights)))
        # Particles on one lattice point are one: link the points.
        points, which = np.unique(self.particles[core], axis=0, return_inverse=True)
        which = np.ravel(which)
        pairs = cKDTree(points @ kernel.whiten.T).query_pairs(LINK, output_type="ndarray")
        links = coo_matrix((np.ones(len(pairs)), (pairs[:, 0], pairs[:, 1])), shape=(len(points),) * 2)
        _, labels = connected_components(links, directed=False)
        modes = []
        for label in np.unique(labels):
            members = core[labels[which] == label]
            weights = self.weights[members]
            if weights.sum() >= MODE_SHARE and effective_sample_size(weights) >= self.particles.shape[1] + 2:
                modes.append(members)
        return modes

    def _mirrored(self, members, widths):
        """The members and the mirror images of those near a wall: every
        combination of reflections, a dimension at a time, of the particles
        near each wall of it. With their particles' numbers."""
        choices = []
        for i in range(self.particles.shape[1]):
            column = self.particles[members, i]
            options = [(None, np.ones(len(column), dtype=bool))]
            if self.low is not None:
                options.append((2 * (self.low[i] - 0.5), column - (self.low[i] - 0.5) < REACH * widths[i]))
            if self.high is not None:
                options.append((2 * (self.high[i] + 0.5), (self.high[i] + 0.5) - column < REACH * widths[i]))
            choices.append(options)
        images, owners = [], []
        for combination in itertools.product(*choices):
            near = np.logical_and.reduce([close for _, close in combination])
            image = self.particles[members[near]]
            for i, (mirror, _) in enumerate(combination):
                if mirror is not None:
                    image[:, i] = mirror - image[:, i]
            images.append(image)
            owners.append(members[near])
        return np.concatenate(images), np.concatenate(owners)

    def _density_sum(self, points, per_particle=False):
        """Sum over the kernels and their images of weight x kernel at each
        point; with per_particle, also each point's own particle's part
        (point k being particle k). Pair by pair, a coordinate at a time: a
        point's density does not depend on which points are asked with it."""
        total = np.zeros(len(points))
        own = np.zeros(len(points)) if per_particle else None
        for kernel in self._kernels:
            image_weights = self.weights[kernel.owners]
            images = kernel.images @ kernel.whiten.T
            points_whitened = points @ kernel.whiten.T
            rows = max(1, SLICE // len(images))
            for start in range(0, len(points), rows):
                chunk = points_whitened[start:start + rows]
                squared = np.zeros((len(chunk), len(images)))
                for k in range(images.shape[1]):
                    squared += (chunk[:, k, None] - images[None, :, k]) ** 2
                kernels = np.exp(-0.5 * squared)
                total[start:start + rows] += kernel.norm * np.sum(kernels * image_weights, axis=1)
                if per_particle:
                    mine = kernel.owners[None, :] == np.arange(start, start + len(chunk))[:, None]
                    own[start:start + rows] += kernel.norm * np.sum(np.where(mine, kernels, 0.0), axis=1) * \
                        self.weights[start:start + rows]
        return total, own

    def density(self, points):
        """The reflected kernel density at points (m, d); 0 outside the bounds."""
        points = self._points(points)
        density, _ = self._density_sum(points)
        return np.where(self._within(points), density, 0.0)

    def leave_one_out(self):
        """Each particle's density from the others, renormalised: how a new
        point there would be judged."""
        total, own = self._density_sum(self.particles, per_particle=True)
        with np.errstate(invalid="ignore", divide="ignore"):
            return np.where(self.weights < 1, (total - own) / (1 - self.weights), 0.0)

    def _floor(self, scores):
        order = np.argsort(scores, kind="stable")
        excluded = np.cumsum(self.weights[order])
        allowed = (1 - self.level) * (1 + 1 / self.effective_size)
        # The particles below the floor are those whose weight, with the
        # floor's own, stays within what may be left out.
        count = int(np.searchsorted(excluded, allowed * (1 + 1e-12), side="right"))
        if count == 0:
            return 0.0  # too few particles to leave any out: all within the bounds
        return float(scores[order][count - 1])

    def _points(self, points):
        points = np.asarray(points, dtype=float)
        if points.ndim == 1:
            points = points[None, :]
        if points.ndim != 2 or points.shape[1] != self.particles.shape[1]:
            raise ValueError(f"a point has {self.particles.shape[1]} values, not {points.shape[-1]}")
        return points

    def _within(self, points):
        inside = np.ones(len(points), dtype=bool)
        if self.low is not None:
            inside &= np.all(points >= self.low - 0.5, axis=1)
        if self.high is not None:
            inside &= np.all(points <= self.high + 0.5, axis=1)
        return inside

    def __call__(self, points):
        single = np.ndim(points) == 1
        points = self._points(points)
        density, _ = self._density_sum(points)
        # The floor is a particle's density from the others, renormalised:
        # the same number as a density at it but for rounding (all particles
        # on one point), so a point within that rounding of it is inside.
        found = self._within(points) & (density >= self.floor * (1 - 1e-12))
        return bool(found[0]) if single else found


def credible_region(particles, weights=None, level=0.9, low=None, high=None):
    """The CredibleRegion of ``level`` of weighted particles within the
    priors' bounds ``low`` and ``high``."""
    return CredibleRegion(particles, weights, level, low, high)


def credible_interval(values, weights=None, level=0.9):
    """The equal-tailed interval (low, high) of weighted values holding at
    least ``level`` of the posterior: the values of the particles at which
    the weight below and the weight above each stay within (1 - level) / 2
    of (1 + 1/n), n the effective sample size (as a new draw ranks among n).
    Both ends are particles' values, so on the integers it is an integer
    interval."""
    _check_level(level)
    values = np.asarray(values, dtype=float)
    if values.ndim != 1:
        raise ValueError("values: one number a particle")
    values, weights = _checked(values, weights)
    values = values[:, 0]
    order = np.argsort(values, kind="stable")
    ordered, cumulative = values[order], np.cumsum(weights[order])
    allowed = (1 - level) / 2 * (1 + 1 / effective_sample_size(weights)) * (1 + 1e-12)
    # Below the low end at most ``allowed``; the low end is the next value.
    below = int(np.searchsorted(cumulative, allowed, side="right"))
    above = int(np.searchsorted(cumulative, 1 - allowed, side="left"))
    low = ordered[min(max(below - 1, 0), len(ordered) - 1)] if below else ordered[0]
    high = ordered[min(above + 1, len(ordered) - 1)] if above < len(ordered) - 1 else ordered[-1]
    return float(low), float(high)
