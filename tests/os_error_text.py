"""What a file that cannot be read says, on every road: the interpreter's
OSError with errno, strerror and filename set, as its own open sets them,
then the opener's account as a note where it says more than the system's
words (the member, the route, the table it was reading)."""

import os


def said(error):
    assert error.errno and error.strerror == os.strerror(error.errno), repr(error)
    assert error.filename, repr(error)
    return "\n".join([str(error), *getattr(error, "__notes__", ())])
