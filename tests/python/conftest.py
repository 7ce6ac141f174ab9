import os
import sys

# scripts/test puts <build>/python on PYTHONPATH; NORVAX_BUILD_DIR alone is enough too.
_build_dir = os.environ.get("NORVAX_BUILD_DIR")
if _build_dir:
    _module_dir = os.path.join(_build_dir, "python")
    if _module_dir not in sys.path:
        sys.path.insert(0, _module_dir)

import pytest


def _require_private_network():
    # DDS discovery must never leave the machine: only inside scripts/netns-run.
    if os.environ.get("NORVAX_IN_NETNS") != "1":
        pytest.fail("DDS tests run only inside scripts/netns-run")


@pytest.fixture
def other_users():
    """For tests that run programs as other users or give files to them: skipped where that
    is refused, as it is to an ordinary user."""
    from sim_control import other_users_refused

    refused = other_users_refused()
    if refused is not None:
        pytest.skip("needs a privilege this user lacks: another user's identity (running a "
                    f"program as user 65534, giving files to root and to that user): {refused}")


@pytest.fixture
def private_network():
    """For tests that open DDS participants themselves."""
    _require_private_network()


@pytest.fixture
def sim():
    """A stand-in controller for Vemor4-123456, stopped after the test."""
    from sim_control import SimController

    _require_private_network()
    with SimController() as controller:
        yield controller
        # A crash or a sanitizer report in the controller fails the test.
        assert controller.close() == 0, "the stand-in controller did not stop cleanly"


@pytest.fixture
def sim_factory():
    """Starts stand-in controllers with other serials or options; all stopped after the test."""
    from sim_control import SimController

    _require_private_network()
    started = []

    def start(serial="Vemor4-123456", extra_args=()):
        controller = SimController(serial=serial, extra_args=extra_args)
        started.append(controller)
        return controller

    yield start
    statuses = [controller.close() for controller in reversed(started)]
    assert statuses == [0] * len(statuses), "a stand-in controller did not stop cleanly"


@pytest.fixture(scope="module")
def module_sim():
    """A stand-in controller for Vemor4-123456 shared by the tests of one module, for cases
    that leave the robot as they found it."""
    from sim_control import SimController

    _require_private_network()
    with SimController() as controller:
        yield controller
        assert controller.close() == 0, "the stand-in controller did not stop cleanly"


@pytest.fixture
def enabled_sim(sim_factory):
    """A stand-in controller that starts enabled (safety state normal), ready for mode switches."""
    return sim_factory(extra_args=["--enabled"])
