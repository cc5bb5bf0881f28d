"""Approximate Bayesian computation by sequential Monte Carlo (population Monte
Carlo) for integer parameters with bounded uniform priors.

Generation 0 is a population drawn from the priors. Every later generation
takes its tolerance from a quantile of the last generation's distances (or,
when they tie at the top, the largest that still shrinks it), draws
a particle of the last population by its weight, moves it with a Gaussian
kernel on the integer lattice fitted to that population (the optimal
multivariate normal kernel of Filippi et al. 2013), and accepts it when
its distance is within the tolerance; importance weights correct for the
kernel.

The guarantees:

- the budget is checked before each batch is handed out: never more
  evaluations' cost than the budget;
- every random choice is drawn here, from a generator of the master seed and
  the generation, in proposal order, and batches are sized from the state of
  the search alone: the result does not depend on who evaluates or in which
  order evaluations finish;
- each evaluation is handed a Ticket: its (generation, proposal) pair, the
  master seed (its seed_sequence() gives the evaluation noise of its own under
  every master seed) and the tolerance it must meet;
- an evaluation that finds it cannot meet its tolerance may stop and return
  a LowerBound of its distance: it is rejected as its whole distance would be,
  and since tolerances come from accepted distances alone, the search and its
  posterior are the same bit for bit; only that evaluation's distance is a
  lower bound, marked so;
- working memory holds one population and one generation's evaluations (a
  generation evaluates at most population / min_acceptance points);
- an evaluation that fails (an error, or a distance that is not a finite
  number) counts as rejected and is reported; when every one of the first
  batch fails, the search stops and says so;
- with a folder, each finished generation is saved, and a later call with the
  same folder continues from the last one saved, exactly as if never stopped;
  one search at a time holds a folder.
"""

import contextlib
import dataclasses
import fcntl
import hashlib
import json
import math
import os

import numpy as np
from scipy import special

from .credible import effective_sample_size

# A kernel's conditional variance never falls below this: a quarter of a step
# squared, so that an integer parameter always moves now and then.
MIN_VARIANCE = 0.25
# From this variance on a kernel's coordinate is drawn by thinning rounded
# normal draws rather than by the inverse of its distribution.
WIDE = 4.0
STATE_FILE = "state.json"
LOCK_FILE = "lock"
# The first word of an evaluation's spawn key: its seed sequence is apart from
# the generations' own, (generation,).
EVALUATION_KEY = 0x6576616C


class Ticket(tuple):
    """What an evaluation is handed beside its point: the pair (generation,
    proposal), unique to it within a search, as before; and

    - ``seed``: the search's master seed;
    - ``tolerance``: the distance it must be within to be accepted (inf in
      generation 0): beyond it, it may stop early with a LowerBound;
    - ``seed_sequence()``: a numpy SeedSequence of the master seed, the
      generation and the proposal, for seeding a simulator: two searches
      with other master seeds then share no noise.

    A tuple of two, so that code that unpacks (generation, proposal) works
    unchanged."""

    def __new__(cls, generation, proposal, seed, tolerance):
        ticket = super().__new__(cls, (generation, proposal))
        ticket.seed, ticket.tolerance = seed, tolerance
        return ticket

    generation = property(lambda self: self[0])
    proposal = property(lambda self: self[1])

    def seed_sequence(self):
        return np.random.SeedSequence(self.seed, spawn_key=(EVALUATION_KEY, self[0], self[1]))

    def __reduce__(self):
        return Ticket, (self[0], self[1], self.seed, self.tolerance)

    def __repr__(self):
        return f"Ticket(generation={self[0]}, proposal={self[1]}, seed={self.seed}, tolerance={self.tolerance})"


class LowerBound(float):
    """A distance known only from below: what an evaluation returns when it
    stopped as soon as its distance had to exceed its ticket's tolerance. It
    must exceed the tolerance; it is rejected and kept, marked as a bound."""


@dataclasses.dataclass
class Generation:
    """One finished generation: its population and every evaluation it made."""
    number: int
    tolerance: float
    particles: np.ndarray      # (population, d) int64
    weights: np.ndarray        # (population,) summing to 1
    distances: np.ndarray      # (population,)
    evaluated: np.ndarray      # (evaluations, d) int64, in proposal order
    evaluated_distances: np.ndarray  # NaN where the evaluation failed
    accepted: np.ndarray       # bool per evaluation
    errors: np.ndarray         # str per evaluation, "" where it succeeded
    runs: int                  # cost of its evaluations
    finished: bool = True      # False: stopped before its population was whole (then no weights)
    trimmed: bool = False      # a batch of it was cut short by the budget
    bounded: np.ndarray = None  # bool per evaluation: its distance is a lower bound (it stopped early)

    def __post_init__(self):
        if self.bounded is None:
            self.bounded = np.zeros(len(self.evaluated), dtype=bool)

    @property
    def effective_sample_size(self):
        """Kish's effective sample size of the population's weights; NaN
        for a generation broken off before it had weights."""
        if not self.finished or not len(self.weights):
            return math.nan
        return effective_sample_size(self.weights)


@dataclasses.dataclass
class SMCResult:
    names: list
    generations: list          # the finished Generations, oldest first
    stop_reason: str
    runs: int                  # cost of every evaluation made
    unfinished: Generation = None  # the generation the stop broke off, with its evaluations

    @property
    def last(self):
        return self.generations[-1] if self.generations else None

    @property
    def effective_sample_size(self):
        """That of the last finished generation (NaN without one)."""
        return self.last.effective_sample_size if self.generations else math.nan


class Failed(Exception):
    """An evaluation that failed elsewhere, its message the whole report."""


class Broken(Failed):
    """An evaluation that could not be made because the evaluator can make
    no more (a broken process pool): the search stops, with what it has."""


# An error is kept to this many characters: a generation's record of them
# must not grow with one long message.
ERROR_LENGTH = 300


class LatticeKernel:
    """A Gaussian kernel on the integer lattice: the step's first coordinate is
    a discrete Gaussian, each next one a discrete Gaussian around the Gaussian
    conditional mean given the earlier ones. Its probabilities are exact, so
    importance weights are."""

    def __init__(self, covariance):
        covariance = np.atleast_2d(np.asarray(covariance, dtype=float))
        self.dimensions = len(covariance)
        self.slopes, self.variances = [], []
        for i in range(self.dimensions):
            earlier = covariance[:i, :i]
            cross = covariance[:i, i]
            slope = np.linalg.lstsq(earlier, cross, rcond=None)[0] if i else np.zeros(0)
            self.slopes.append(slope)
            self.variances.append(max(MIN_VARIANCE, covariance[i, i] - cross @ slope))

    @classmethod
    def fitted(cls, particles, weights, close):
        """The optimal multivariate normal kernel of Filippi et al. (2013):
        the mean of (t_k - t_i)(t_k - t_i)^T over a particle t_i of the
        population and a particle t_k of those ``close`` (within the next
        tolerance), by weight: the population's covariance, the close ones'
        and the outer product of the difference of their means."""
        particles = np.asarray(particles, dtype=float)
        weights = np.asarray(weights, dtype=float) / np.sum(weights)
        close_weights = weights[close] / weights[close].sum()
        mean, close_mean = weights @ particles, close_weights @ particles[close]
        spread = particles - mean
        close_spread = particles[close] - close_mean
        covariance = ((weights[:, None] * spread).T @ spread + (close_weights[:, None] * close_spread).T @ close_spread
                      + np.outer(mean - close_mean, mean - close_mean))
        return cls(covariance)

    @staticmethod
    def _normaliser(mean, variance):
        """The sum over the integers k of exp(-(k - mean)^2 / 2 variance)."""
        if variance >= 4:  # Poisson summation: the rest is below exp(-2 pi^2 4)
            return np.full(np.shape(mean), math.sqrt(2 * math.pi * variance))
        fraction = np.asarray(mean) - np.floor(mean)
        reach = math.ceil(8 * math.sqrt(variance)) + 1
        offsets = np.arange(-reach, reach + 2)
        return np.exp(-((offsets - fraction[..., None]) ** 2) / (2 * variance)).sum(axis=-1)

    def _conditional_mean(self, i, steps):
        return steps[..., :i] @ self.slopes[i] if i else np.zeros(steps.shape[:-1])

    def log_probability(self, steps):
        """log K(step) for integer steps (..., d)."""
        steps = np.asarray(steps, dtype=float)
        total = np.zeros(steps.shape[:-1])
        for i, variance in enumerate(self.variances):
            mean = self._conditional_mean(i, steps)
            total += -((steps[..., i] - mean) ** 2) / (2 * variance) - np.log(self._normaliser(mean, variance))
        return total

    def sample(self, generator, count):
        """``count`` steps drawn with ``generator``, coordinate by coordinate
        from the discrete conditional distribution: by its inverse when it is
        narrow, else by rounding a normal draw and keeping it with the ratio
        of the discrete to the rounded probability (exact, and the memory and
        time of a draw do not grow with the width)."""
        steps = np.zeros((count, self.dimensions))
        for i, variance in enumerate(self.variances):
            mean = self._conditional_mean(i, steps)
            if variance < WIDE:
                steps[:, i] = self._inverse(mean, variance, generator.random(count))
            else:
                steps[:, i] = self._rounded_and_thinned(mean, variance, generator)
        return steps.astype(np.int64)

    @staticmethod
    def _inverse(mean, variance, uniforms):
        reach = math.ceil(8 * math.sqrt(variance)) + 1
        candidates = np.floor(mean)[:, None] + np.arange(-reach, reach + 2)
        cumulative = np.cumsum(np.exp(-((candidates - mean[:, None]) ** 2) / (2 * variance)), axis=1)
        chosen = (cumulative < uniforms[:, None] * cumulative[:, -1:]).sum(axis=1)
        return candidates[np.arange(len(candidates)), np.minimum(chosen, candidates.shape[1] - 1)]

    @staticmethod
    def _rounded_and_thinned(mean, variance, generator):
        """k = round(mean + sd z) has the probability q(k) of the normal on
        [k - 1/2, k + 1/2]; kept with exp(-(k - mean)^2 / 2 variance) / q(k),
        scaled by its largest value (at k = mean, the normal being
        log-concave), k falls by the discrete Gaussian."""
        sd = math.sqrt(variance)
        central = special.ndtr(0.5 / sd) - special.ndtr(-0.5 / sd)
        drawn = np.empty(len(mean))
        pending = np.arange(len(mean))
        while len(pending):
            centre = mean[pending]
            k = np.rint(centre + sd * generator.standard_normal(len(pending)))
            low, high = (k - 0.5 - centre) / sd, (k + 0.5 - centre) / sd
            # The normal's mass on [low, high], from the nearer tail for precision.
            mass = np.where(low > 0, special.ndtr(-low) - special.ndtr(-high), special.ndtr(high) - special.ndtr(low))
            with np.errstate(divide="ignore", invalid="ignore"):
                keep = np.exp(-((k - centre) ** 2) / (2 * variance)) * central / mass
            kept = generator.random(len(pending)) < keep
            drawn[pending[kept]] = k[kept]
            pending = pending[~kept]
        return drawn


def _generator(seed, generation):
    """The generator of one generation's random choices: from the master seed
    and the generation's number alone, so a generation's proposals never depend
    on how many the one before drew."""
    return np.random.Generator(np.random.PCG64(np.random.SeedSequence(seed, spawn_key=(generation,))))


class _Proposals:
    """The stream of a generation's proposals, drawn one batch at a time."""

    def __init__(self, low, high, generator, previous, tolerance):
        self.low, self.high, self.generator, self.previous = low, high, generator, previous
        if previous is not None:
            self.kernel = LatticeKernel.fitted(previous.particles, previous.weights,
                                               previous.distances <= tolerance)
            self.cumulative = np.cumsum(previous.weights)

    def draw(self, count):
        if self.previous is None:
            return self.generator.integers(self.low, self.high + 1, size=(count, len(self.low)))
        drawn = []
        while len(drawn) < count:  # a move outside the priors is drawn again, parent and all
            parents = np.searchsorted(self.cumulative, self.generator.random(count) * self.cumulative[-1],
                                      side="right")
            parents = np.minimum(parents, len(self.cumulative) - 1)
            moved = self.previous.particles[parents] + self.kernel.sample(self.generator, count)
            inside = np.all((moved >= self.low) & (moved <= self.high), axis=1)
            drawn.extend(moved[inside])
        return np.asarray(drawn[:count], dtype=np.int64)

    def weights(self, accepted):
        """Importance weights of accepted particles: the (uniform) prior over
        the mixture the proposals came from."""
        if self.previous is None:
            return np.full(len(accepted), 1 / len(accepted))
        parents = self.previous.particles
        rows = max(1, 2**20 // len(parents))  # a slice of the pairs at a time: memory of a million
        log_mixture = np.concatenate([
            np.log(np.exp(self.kernel.log_probability(accepted[start:start + rows, None, :] - parents[None]))
                   @ self.previous.weights)
            for start in range(0, len(accepted), rows)])
        log_weights = -log_mixture
        weights = np.exp(log_weights - log_weights.max())
        return weights / weights.sum()


def _fingerprint(settings):
    return hashlib.sha256(json.dumps(settings, sort_keys=True, default=str).encode()).hexdigest()


def _write_atomically(path, mode, write):
    """A file whole or not at all: written beside, synced, renamed over; on
    failure (a full disk) the partial file is removed and the error raised."""
    temporary = path + ".partial"
    try:
        with open(temporary, mode) as stream:
            write(stream)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise


def _save(folder, generation, state):
    _write_atomically(os.path.join(folder, f"generation-{generation.number}.npz"), "wb",
                      lambda stream: np.savez(stream, **{field.name: getattr(generation, field.name)
                                                         for field in dataclasses.fields(Generation)}))
    # The state names the generation last: a kill before leaves the older one.
    _write_atomically(os.path.join(folder, STATE_FILE), "w", lambda stream: json.dump(state, stream))


@contextlib.contextmanager
def _folder_lock(folder):
    """The folder for one search at a time: a second process on it would
    write the same files at once."""
    if folder is None:
        yield
        return
    if not isinstance(folder, (str, os.PathLike)):
        raise ValueError(f"folder: {folder!r} is not a path")
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise ValueError(f"folder: {folder} is a file, not a folder")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, LOCK_FILE)
    # The lock file goes at the end, removed while it is still locked: a
    # process that opened it meanwhile and locks it once released finds it
    # gone from the folder, and tries again, so that no two hold the folder.
    for _ in range(100):
        lock = open(path, "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            raise RuntimeError(f"{folder} is in use by another search") from None
        if _names(path, lock):
            break
        lock.close()
    else:
        raise RuntimeError(f"{folder}: cannot lock {path}: it keeps changing")
    try:
        yield
    finally:
        if _names(path, lock):
            os.unlink(path)
        lock.close()


def _names(path, file):
    """Whether ``path`` still names the open ``file``."""
    try:
        return os.path.samestat(os.fstat(file.fileno()), os.stat(path))
    except FileNotFoundError:
        return False


def load_generation(folder, number):
    """A finished generation saved in a folder."""
    with np.load(os.path.join(folder, f"generation-{number}.npz"), allow_pickle=False) as saved:
        # A folder saved before distances could be bounds has no marks: none was.
        values = {field.name: saved[field.name] for field in dataclasses.fields(Generation)
                  if field.name in saved or field.name != "bounded"}
    values["number"], values["tolerance"], values["runs"] = (int(values["number"]), float(values["tolerance"]),
                                                            int(values["runs"]))
    values["finished"] = bool(values["finished"])
    values["trimmed"] = bool(values["trimmed"])
    return Generation(**values)


def saved_settings(folder):
    """The ``settings`` the search saved in a folder was made with, as its
    caller gave them; None where the folder holds no search (or its state
    cannot be read: the search says why)."""
    try:
        with open(os.path.join(folder, STATE_FILE)) as stream:
            return json.load(stream).get("settings")
    except (OSError, TypeError, ValueError, AttributeError):
        return None


def _resume(folder, fingerprint):
    """The saved state of a folder, or None for a new search."""
    path = os.path.join(folder, STATE_FILE)
    if not os.path.exists(path):
        return None
    try:
        with open(path) as stream:
            state = json.load(stream)
        state["fingerprint"], state["generations"]
    except (ValueError, KeyError, TypeError) as error:
        raise ValueError(f"{folder}: its {STATE_FILE} is damaged ({error}); use another folder") from None
    if state["fingerprint"] != fingerprint:
        raise ValueError(f"{folder} holds a search with other arguments; use another folder")
    return state


def abc_smc(evaluate, low, high, population, budget, seed, *, names=None, cost=1, quantile=0.5,
            min_acceptance=0.02, min_shrink=0.01, tolerance=0.0, generations=None, folder=None, settings=None,
            keep_evaluations=True):
    """The ABC-SMC search.

    - ``evaluate(points, numbers)``: the distances of integer points (n, d),
      a list of n floats or exceptions (a failed evaluation; Failed for one
      whose message says it all), in order; numbers are Tickets:
      (generation, proposal) pairs, unique to each evaluation, that also
      carry the master seed (seed_sequence() for seeding) and the
      tolerance. A LowerBound above the tolerance in place of a float:
      rejected without its whole distance.
    - ``low``, ``high``: the inclusive integer bounds of the uniform priors.
    - ``budget``: the total cost allowed, each evaluation costing ``cost``.

    Stops when the budget does not allow another batch, when a generation's
    acceptance would fall below min_acceptance, when the tolerance shrinks by
    less than min_shrink (relative), when it reaches ``tolerance``, or after
    ``generations`` generations. ``settings`` (JSON-able) name the problem in
    a folder, together with these arguments but budget and generations (a
    later call may change those); they are saved there as given
    (:func:`saved_settings`). keep_evaluations=False drops a
    generation's evaluated points from memory once the next one is done (a
    folder keeps them)."""
    low, high = np.asarray(low, dtype=np.int64), np.asarray(high, dtype=np.int64)
    if low.shape != high.shape or low.ndim != 1 or np.any(low >= high):
        raise ValueError("every prior needs a low below its high")
    for name, value in (("quantile", quantile), ("min_acceptance", min_acceptance), ("min_shrink", min_shrink),
                        ("tolerance", tolerance)):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise ValueError(f"{name}: {value!r} is not a number")
    if population < 2 or cost < 1 or budget < 0 or not 0 < quantile < 1 or not 0 < min_acceptance <= 1:
        raise ValueError("population >= 2, cost >= 1, budget >= 0, 0 < quantile < 1, 0 < min_acceptance <= 1")
    if not 0 <= min_shrink < 1 or not 0 <= tolerance < math.inf:
        raise ValueError("0 <= min_shrink < 1 and 0 <= tolerance, a finite number")
    if generations is not None and (isinstance(generations, bool) or not isinstance(generations, int)
                                    or generations < 0):
        raise ValueError("generations: a whole number of at least 0, or None")
    names = list(names) if names is not None else [f"x{i + 1}" for i in range(len(low))]
    cap = math.ceil(population / min_acceptance)  # evaluations a generation may make
    if cap >= 2**32:
        raise ValueError("population / min_acceptance: a generation's evaluations are numbered below 2**32")
    settings = json.loads(json.dumps(settings, default=str))  # as the folder keeps them
    fingerprint = _fingerprint({"settings": settings, "low": low.tolist(), "high": high.tolist(),
                                "population": population, "seed": seed, "cost": cost, "quantile": quantile,
                                "min_acceptance": min_acceptance, "names": names, "min_shrink": min_shrink,
                                "tolerance": tolerance})
    with _folder_lock(folder):
        return _search(evaluate, low, high, population, budget, seed, names, cost, quantile, min_acceptance,
                       min_shrink, tolerance, generations, folder, keep_evaluations, cap, fingerprint, settings)


def _search(evaluate, low, high, population, budget, seed, names, cost, quantile, min_acceptance, min_shrink,
            tolerance, generations, folder, keep_evaluations, cap, fingerprint, settings):
    finished, runs, previous = [], 0, None
    if folder is not None:
        state = _resume(folder, fingerprint)
        # The saved generations that a call with this budget and these
        # generations would have made as they stand; the rest it makes again.
        for number in range(state["generations"] if state else 0):
            try:
                generation = load_generation(folder, number)
            except (OSError, ValueError, KeyError) as error:
                raise ValueError(f"{folder}: generation {number} is damaged or missing ({error}); "
                                 f"use another folder") from None
            if (generation.trimmed or runs + generation.runs > budget
                    or (generations is not None and number >= generations)):
                break
            if not keep_evaluations and finished:
                finished[-1] = _without_evaluations(finished[-1])
            finished.append(generation)
            runs += generation.runs
        previous = finished[-1] if finished else None

    def stop(reason, unfinished=None):
        return SMCResult(names, finished, reason, runs, unfinished)

    while True:
        number = len(finished)
        if generations is not None and number >= generations:
            return stop(f"{generations} generations done")
        if previous is None:
            epsilon = math.inf
        else:
            if previous.tolerance <= tolerance:
                return stop(f"the tolerance {previous.tolerance:.6g} reached {tolerance:.6g}")
            epsilon = float(np.quantile(previous.distances, quantile, method="inverted_cdf"))  # one of them
            ceiling = (1 - min_shrink) * previous.tolerance
            if epsilon > ceiling:  # distances tied at the top: the largest that still shrinks it
                below = previous.distances[previous.distances <= ceiling]
                if not len(below):
                    return stop(f"the tolerance stopped shrinking: every distance of generation {number - 1} "
                                f"is within {min_shrink:.3%} of its tolerance {previous.tolerance:.6g}")
                epsilon = float(below.max())
        proposals = _Proposals(low, high, _generator(seed, number), previous, epsilon)
        # The first batch expects the last generation's acceptance rate, later
        # ones this generation's so far: sizes follow from the search alone.
        expected_rate = 1.0 if previous is None else population / len(previous.accepted)
        evaluated, distances, accepted, errors, bounded = [], [], [], [], []
        made = accepted_count = 0
        trimmed = False

        def broken_off():
            if not made:
                return None
            points, kept = np.concatenate(evaluated), np.concatenate(accepted)
            return Generation(number, epsilon, points[kept], np.full(np.count_nonzero(kept), np.nan),
                              np.concatenate(distances)[kept], points, np.concatenate(distances), kept,
                              np.concatenate(errors).astype(str), made * cost, finished=False,
                              bounded=np.concatenate(bounded))

        while accepted_count < population:
            if made >= cap:
                return stop(f"the acceptance rate fell below {min_acceptance:g}: {accepted_count} of {made} "
                            f"accepted in generation {number}", broken_off())
            rate = accepted_count / made if made and accepted_count else expected_rate
            size = math.ceil((population - accepted_count) / max(rate, min_acceptance))
            size = max(size, math.ceil(population / 10))
            size = min(size, cap - made)
            trimmed |= size > (budget - runs) // cost
            size = min(size, (budget - runs) // cost)
            if size <= 0:
                return stop(f"the budget of {budget} runs is spent ({runs} made)", broken_off())
            points = proposals.draw(size)
            results = evaluate(points, [Ticket(number, made + k, seed, epsilon) for k in range(size)])
            runs += size * cost
            block_distances = np.full(size, np.nan)
            block_errors = np.full(size, "", dtype=object)
            block_accepted = np.zeros(size, dtype=bool)
            block_bounded = np.zeros(size, dtype=bool)
            for k, result in enumerate(results):
                try:
                    if isinstance(result, BaseException):
                        raise result
                    if isinstance(result, LowerBound):
                        if not (math.isfinite(result) and result > epsilon):
                            raise ValueError(f"a lower bound {float(result)} of the distance, not a finite "
                                             f"number above the tolerance {epsilon}, cannot reject")
                        block_distances[k], block_bounded[k] = result, True
                        continue
                    if isinstance(result, (bool, np.bool_)) or not isinstance(result, (int, float, np.integer,
                                                                                       np.floating)):
                        raise TypeError(f"the distance is a {type(result).__name__}, not a number")
                    distance = float(result)
                except Failed as error:
                    block_errors[k] = str(error)[:ERROR_LENGTH]
                    continue
                except Exception as error:
                    block_errors[k] = f"{type(error).__name__}: {error}"[:ERROR_LENGTH]
                    continue
                if not math.isfinite(distance) or distance < 0:
                    block_errors[k] = f"the distance is {distance}, not a finite number of at least 0"
                    continue
                block_distances[k] = distance
                if distance <= epsilon and accepted_count < population:
                    block_accepted[k] = True
                    accepted_count += 1
            evaluated.append(points)
            distances.append(block_distances)
            accepted.append(block_accepted)
            errors.append(block_errors)
            bounded.append(block_bounded)
            made += size
            broken = [result for result in results if isinstance(result, Broken)]
            if broken:
                return stop(f"the evaluations cannot go on: {broken[0]}"[:ERROR_LENGTH], broken_off())
            if previous is None and made == size and np.all(block_errors != ""):
                # Not one evaluation works: a fault of the setting, not of some points.
                return stop(f"every one of the first {size} evaluations failed, the first with: {block_errors[0]}",
                            broken_off())
        points = np.concatenate(evaluated)
        distances = np.concatenate(distances)
        accepted = np.concatenate(accepted)
        particles = points[accepted]
        generation = Generation(number, epsilon, particles, proposals.weights(particles), distances[accepted],
                                points, distances, accepted, np.concatenate(errors).astype(str), made * cost,
                                trimmed=trimmed, bounded=np.concatenate(bounded))
        if folder is not None:
            _save(folder, generation, {"fingerprint": fingerprint, "settings": settings, "generations": number + 1,
                                       "runs": runs})
        if not keep_evaluations and finished:
            finished[-1] = _without_evaluations(finished[-1])
        finished.append(generation)
        previous = generation


def _without_evaluations(generation):
    """A finished generation without its evaluated points, which its saved
    file keeps, once a later one stands."""
    return dataclasses.replace(generation, evaluated=generation.evaluated[:0],
                               evaluated_distances=generation.evaluated_distances[:0],
                               accepted=generation.accepted[:0], errors=generation.errors[:0],
                               bounded=generation.bounded[:0])
