"""Test code run in a child interpreter, so that a hang, a crash or memory
growing without bound fails its test rather than the test run."""

import os
import subprocess
import sys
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
    print("inside" if caught and caught[0] else "after")
"""
