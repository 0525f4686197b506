"""Test code run in a child interpreter, so that a hang, a crash or memory
growing without bound fails its test rather than the test run."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

# Caps the child's address space at what it maps once `_vesko` is imported,
# plus the room it is given.
LIMIT_PRELUDE = """
import resource, _vesko
def _address_space():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (_address_space() + {room}, resource.RLIM_INFINITY))
del _address_space
"""


def run_child(code, *args, room=None, timeout=120, input=None, env=None):
    """Runs `code` (dedented) with `args` as its `sys.argv[1:]`; with `room`, under
    an address-space limit of that many bytes past the imported module."""
    source = textwrap.dedent(code)
    if room is not None:
        source = LIMIT_PRELUDE.format(room=room) + source
    return subprocess.run([sys.executable, "-c", source, *args], input=input, capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, **(env or {})})


def interrupt_probe(signal_name, call, before="", arm=""):
    """Code that runs `call` under a profile hook and prints "inside" when the
    signal stopped it while it ran, "after" when it was let through only once
    the call had returned, "finished" when it never came. A call that returns
    calls the hook first, so a signal left pending until then is handled in
    the hook's frame, while one the call polls for is handled in the frame
    that made the call. `before` runs once the handler is set; `arm` just
    before the call."""
    return f"""
import signal, sys, _vesko
caught = []
def profile(frame, event, arg):
    pass
def handler(signum, frame):
    caught.append(frame.f_code is not profile.__code__)
    raise KeyboardInterrupt
signal.signal(signal.{signal_name}, handler)
{before}
try:
    sys.setprofile(profile)
    {arm}
    {call}
    sys.setprofile(None)
    print("finished")
except KeyboardInterrupt:
    sys.setprofile(None)
    # A call that missed the signal handles it as it returns, before the
    # caller's next line: "end" says no poll of the call saw it.
    polled = _vesko._testing.last_stop() != "end"
    print("inside" if caught and caught[0] and polled else "after")
"""


# Root reads every file, nobody only what its modes let it. What the child
# imports is imported first, as root: the interpreter's own library may lie
# in a folder only root may enter; the module's copy stays readable for the
# readers it loads later.
AS_NOBODY_PRELUDE = """
import datetime, json, os, sys, warnings
import _vesko
if os.geteuid() == 0:
    os.setgid(65534)
    os.setuid(65534)
"""

_module_copy = None


def readable_module():
    """A folder every user can read that holds a copy of the built module
    (and the readers it loads beside it): the checkout may lie in a folder
    only its owner may enter."""
    global _module_copy
    if _module_copy is None:
        import _vesko
        built = os.path.dirname(os.path.abspath(_vesko.__file__))
        folder = tempfile.mkdtemp(prefix="vesko-module-")
        os.chmod(folder, 0o755)
        for name in os.listdir(built):
            if name.startswith("_vesko") and name.endswith(".so"):
                shutil.copy2(os.path.join(built, name), folder)
        atexit.register(shutil.rmtree, folder, True)
        _module_copy = folder
    return _module_copy


def run_as_nobody(code, *args, timeout=120):
    """Runs `code` (dedented) as the user nobody when the tests run as root,
    importing the module from `readable_module()` wherever the checkout is."""
    folder = readable_module()
    source = AS_NOBODY_PRELUDE + textwrap.dedent(code)
    return subprocess.run([sys.executable, "-c", source, *args], capture_output=True, text=True, timeout=timeout,
                          cwd=folder, env={**os.environ, "PYTHONPATH": folder})
