"""Output paths of the exports: created new unless the caller allows overwriting, with their
directories made as needed."""

import pathlib
import shutil


def prepare_output(path, overwrite, directory=False):
    """Checks that `path` may be written and makes its parent directory; returns it as a Path.
    An existing file (or folder, for outputs that are folders) is an error unless `overwrite`,
    and is then removed first."""
    path = pathlib.Path(path)
    if path.exists() or path.is_symlink():
        if not overwrite:
            raise FileExistsError(f"output {path} already exists \u2014 refusing to overwrite it")
        if path.is_dir() and not path.is_symlink():
            if not directory:
                raise IsADirectoryError(f"output {path} is a directory")
            shutil.rmtree(path)
        else:
            path.unlink()
    path.parent.mkdir(parents=True, exist_ok=True)
    return path
