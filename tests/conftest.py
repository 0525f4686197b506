import importlib
import os

import pytest


@pytest.fixture(scope="session")
def vesko():
    return importlib.import_module("_vesko")


# moto's server is one per run: its fixture is registered here once, so that
# every test file shares the same session instance.
from moto_fixture import aws_env, moto  # noqa: E402,F401  (fixtures)


# Under CI=true (scripts/test has installed every test package) a test that
# skips is a failure naming what was missing, so that a fresh machine lacking
# a tool fails loudly rather than passing short. The only skips kept are the
# ones no install can change: which user the run is.
CI = os.environ.get("CI") == "true"
USER_BOUND_SKIPS = ("root writes anywhere", "needs to hand a folder to another user",
                    "drops to nobody to make a file unreadable")


def _skip_reason(longrepr):
    if isinstance(longrepr, tuple) and len(longrepr) == 3:
        return str(longrepr[2]).removeprefix("Skipped: ")
    return str(longrepr)


def _fail_a_skip(report):
    if not (CI and report.skipped) or hasattr(report, "wasxfail"):
        return
    reason = _skip_reason(report.longrepr)
    if any(kept in reason for kept in USER_BOUND_SKIPS):
        return
    report.outcome = "failed"
    report.longrepr = f"skipped under CI=true, where every test package is installed: {reason}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    _fail_a_skip(outcome.get_result())


# A whole file that skips at collection cannot fail there without stopping
# the run: it is named at the end and fails the session instead.
_skipped_files = []


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    outcome = yield
    report = outcome.get_result()
    if CI and report.skipped:
        _skipped_files.append(f"{report.nodeid}: {_skip_reason(report.longrepr)}")


def pytest_terminal_summary(terminalreporter):
    for line in _skipped_files:
        terminalreporter.write_line(f"FAILED (skipped under CI=true) {line}", red=True)


def pytest_sessionfinish(session):
    if _skipped_files and session.exitstatus == 0:
        session.exitstatus = 1
