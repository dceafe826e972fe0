import pytest

import graph_korvish


@pytest.fixture(scope="session")
def lib():
    return graph_korvish.Library()
