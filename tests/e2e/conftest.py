"""Fixtures shared by the end-to-end suites."""

import pytest

from zu_harness import Gateway


@pytest.fixture(scope="module")
def gw():
    """One fake gateway per test file; each test resets it before use."""
    g = Gateway()
    yield g
    g.close()
