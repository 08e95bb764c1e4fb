"""System tests boot the real image in QEMU. The machine definition and the
serial/QMP plumbing live in tools/machine.py, shared with the run command."""

import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import machine  # noqa: E402


def pytest_configure(config):
    for image in ("live.img", "disk.img", "kernel.elf"):
        if not os.path.exists(os.path.join(machine.BUILD, image)):
            pytest.exit(f"build/{image} is missing: run ./tavrel build first", returncode=2)


@pytest.fixture
def boot():
    """Starts machines on demand and stops every one at the end of the test."""
    started = []

    def start(**kwargs):
        m = machine.Machine(**kwargs)
        started.append(m)
        return m

    yield start
    for m in started:
        m.stop()




@pytest.hookimpl(tryfirst=True)  # before xdist reads the groups
def pytest_collection_modifyitems(config, items):
    """A module names in SHARED_MACHINES its module-wide fixtures that start
    a machine; under `--dist loadgroup` the tests using one of them go to
    one worker together, so that the machine starts once rather than on
    every worker that happens to get one of them."""
    grouped = set()
    for item in items:
        shared = [name for name in getattr(item.module, "SHARED_MACHINES", ())
                  if name in item.fixturenames]
        if shared:
            item.add_marker(pytest.mark.xdist_group(item.module.__name__ + ":" + "+".join(shared)))
            grouped.add(item.nodeid)
    # A group runs as one long chain on its worker: hand the groups out
    # first, so that no chain starts late and holds up the end of the run.
    # (Order inside a module, and so inside a group, stays as written.)
    items.sort(key=lambda item: item.nodeid not in grouped)
