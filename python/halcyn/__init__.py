"""Command-line tools of the halcyn client library: the `halcyn` command and the helpers
behind it (the sensor simulator process, live sources, recording summaries, pictures).

The tools use the library only through its Python face, `halcyn_api`, as any user would.
"""

import halcyn_api

__all__ = ["enum_member"]


def enum_member(enum_class, value):
    """The member of a `halcyn_api` enumeration whose integer value is `value`.

    `enum_member(halcyn_api.SdlState, 7)` is `SdlState.PointCloud`. Raises ValueError for a
    value that no member has.
    """
    for name in dir(enum_class):
        member = getattr(enum_class, name)
        if isinstance(member, enum_class) and int(member) == int(value):
            return member
    raise ValueError(f"{value!r} is not a valid {enum_class.__name__}")


version = halcyn_api.api_version()
