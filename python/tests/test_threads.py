# SPDX-License-Identifier: MIT
"""Progress, and reductions on several threads: the GIL is released while the reduction runs."""

import threading
import time

import numpy as np
import pytest

import vexa
from conftest import reduced_pil, test_picture

OPTIMISED = ["census", "sort", "frequent_1", "frequent_2", "frequent_centroids", "dispersed",
             "dispersed_centroids", "conversion"]


def big_picture(seed, width=640, height=400):
    return test_picture(width, height, seed=seed)


def test_progress_reports_the_phases_and_the_rows():
    events = []
    vexa.reduce(test_picture(50, 300), progress=lambda phase, done: events.append((phase, done)))
    phases = [phase for phase, done in events if done == 0.0]
    assert [p for p in phases if p in OPTIMISED] == OPTIMISED
    rows = [done for phase, done in events if phase == "conversion"]
    assert rows[0] == 0.0 and rows[-1] == 1.0
    assert rows == sorted(rows) and len(set(rows)) == len(rows)
    # the start, then a report at every step of 1 % (every third row), not at every row
    assert len(rows) == 1 + 100
    assert rows[1] == 3 / 300
    assert all(isinstance(p, str) and 0.0 <= d <= 1.0 for p, d in events)


def test_progress_of_the_system_palette():
    events = []
    vexa.reduce(test_picture(10, 3), system=True, progress=lambda *e: events.append(e))
    phases = [p for p, d in events if d == 0.0]
    assert "system_palette" in phases and "census" not in phases
    assert events[-1] == ("conversion", 1.0)
    assert [d for p, d in events if p == "conversion"] == [0.0, 1 / 3, 2 / 3, 1.0]


@pytest.mark.parametrize("stop_at", ["census", "conversion"])
def test_an_exception_in_progress_stops_the_run_and_comes_out(stop_at):
    calls = []

    def progress(phase, done):
        calls.append((phase, done))
        if phase == stop_at and done > 0.0 or phase == stop_at == "census":
            raise KeyError("stop here")

    with pytest.raises(KeyError, match="stop here"):
        vexa.reduce(test_picture(40, 200), progress=progress)
    # no call after the one that raised
    assert calls[-1][0] == stop_at
    assert sum(1 for phase, done in calls if phase == stop_at) == (1 if stop_at == "census" else 2)


def test_threads_at_once_give_what_one_after_the_other_gives():
    jobs = [(big_picture(1), {"colors": 64}), (big_picture(2), {"system": True, "pal": "7:x"}),
            (big_picture(3), {"colors": 5, "pal": "0:FF0000,x", "strength": 6})]
    expected = [reduced_pil(vexa.reduce(image, **kwargs)) for image, kwargs in jobs]

    events = []  # (job, phase, fraction) in the order they came, from every thread
    # Every run waits for the others when it starts converting and again half-way through, so
    # that each run's reports surround reports of every other one.
    converting = threading.Barrier(len(jobs), timeout=60)
    half_way = threading.Barrier(len(jobs), timeout=60)
    results = [None] * len(jobs)
    failures = []

    def work(n):
        image, kwargs = jobs[n]

        waited = []

        def progress(phase, done):
            events.append((n, phase, done))
            if phase == "conversion" and done == 0.0:
                converting.wait()
            elif phase == "conversion" and done >= 0.5 and not waited:
                waited.append(done)
                half_way.wait()

        try:
            results[n] = reduced_pil(vexa.reduce(image, progress=progress, **kwargs))
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)
            converting.abort()
            half_way.abort()

    threads = [threading.Thread(target=work, args=(n,)) for n in range(len(jobs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for n, (indices, palette) in enumerate(results):
        assert palette == expected[n][1]
        assert np.array_equal(indices, expected[n][0])
    # between the first and the last report of every run come reports of all the others
    for n in range(len(jobs)):
        mine = [i for i, event in enumerate(events) if event[0] == n]
        between = {events[i][0] for i in range(mine[0], mine[-1])}
        assert between == set(range(len(jobs))), n


def test_the_gil_is_released_while_the_reduction_runs():
    """While one thread reduces a large picture, another runs Python all the time.

    Holding the GIL, the reduction would stop the main thread for its whole duration; released,
    the main thread's longest pause stays far below it.
    """
    tile = np.asarray(big_picture(4, 400, 250))
    for repeat in (4, 8, 16):
        array = np.tile(tile, (repeat, repeat, 1))
        took = []

        def work():
            begin = time.perf_counter()
            vexa.reduce(array, colors=64)
            took.append(time.perf_counter() - begin)

        # The main thread runs from before the other one starts until it has ended.
        thread = threading.Thread(target=work)
        longest, last = 0.0, time.perf_counter()
        thread.start()
        while thread.is_alive():
            now = time.perf_counter()
            longest, last = max(longest, now - last), now
        thread.join()
        if took[0] >= 0.1:
            break
    assert took[0] >= 0.1, "no picture took long enough to tell"
    assert longest < took[0] / 2, (longest, took[0])
