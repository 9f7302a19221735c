"""Command-line tools of the halcyn client library: the `halcyn` command and the helpers
behind it (the sensor simulator process, live sources, recording summaries, pictures).

The tools use the library only through its Python face, `halcyn_api`, as any user would.
"""

import halcyn_api

__all__ = ["enum_member"]


def enum_member(enum_class, value):
    """The member of a `halcyn_api` enumeration whose integer value is `value`.

    The same as `enum_class(value)` (`halcyn_api.SdlState(7)` is `SdlState.PointCloud`), but
    also takes integer-like values such as NumPy integers. Raises ValueError for a value that
    no member has.
    """
    return enum_class(int(value))


version = halcyn_api.api_version()
