"""scripts/setup on a copy of the checkout: it makes the virtual environment
.venv, installs the Python packages into it and never into the interpreter it
was made from (a stock Debian interpreter refuses them, PEP 668). The copy
lists no Debian packages and Python packages that are wheels the test writes,
so nothing is fetched and nothing is built; the Debian side runs against
stand-ins of apt's programs."""

import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PROBE = "vesko_setup_probe"


def write_probe_wheel(folder, module=PROBE):
    folder.mkdir(exist_ok=True)
    info = f"{module}-1.0.dist-info"
    files = {
        f"{module}.py": "WHERE = __file__\n",
        f"{info}/METADATA": f"Metadata-Version: 2.1\nName: {module.replace('_', '-')}\nVersion: 1.0\n",
        f"{info}/WHEEL": "Wheel-Version: 1.0\nGenerator: test_setup\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
    }
    record = "".join(f"{name},,\n" for name in files) + f"{info}/RECORD,,\n"
    with zipfile.ZipFile(folder / f"{module}-1.0-py3-none-any.whl", "w") as wheel:
        for name, text in files.items():
            wheel.writestr(name, text)
        wheel.writestr(f"{info}/RECORD", record)


def checkout_copy(tmp_path, requirement):
    copy = tmp_path / "checkout"
    (copy / "scripts").mkdir(parents=True)
    for name in ("setup", "python-env"):
        shutil.copy2(ROOT / "scripts" / name, copy / "scripts" / name)
    (copy / "deps" / "apt").mkdir(parents=True)
    (copy / "deps" / "apt" / "none.txt").write_text("# no Debian package\n")
    (copy / "deps" / "pip").mkdir()
    (copy / "deps" / "pip" / "probe.txt").write_text(f"# the test's own wheel\n{requirement}\n")
    write_probe_wheel(tmp_path / "wheels")
    return copy


def setup_env(tmp_path, **extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHON", "VIRTUAL_ENV", "PYTHONPATH")}
    env.update(PIP_NO_INDEX="1", PIP_FIND_LINKS=str(tmp_path / "wheels"), **extra)
    return env


def run(args, env, check=True):
    done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
    if check:
        assert done.returncode == 0, done.stdout + done.stderr
    return done


def require_venv(base):
    """Skips a base interpreter that cannot make an environment, except on CI."""
    if shutil.which(base) is None:
        pytest.skip(f"no interpreter {base}")
    probe = subprocess.run([base, "-c", "import venv, ensurepip"], capture_output=True)
    if probe.returncode != 0:
        if os.environ.get("CI"):
            pytest.fail(f"{base} cannot make a virtual environment (venv or ensurepip missing)")
        pytest.skip(f"{base} has no venv or ensurepip")


# The interpreter on the search path, and Debian's own, which refuses packages
# installed into it.
@pytest.mark.parametrize("base", ["python3", "/usr/bin/python3"])
def test_setup_installs_into_its_own_environment(tmp_path, base):
    require_venv(base)
    copy = checkout_copy(tmp_path, "vesko-setup-probe>=1.0")
    env = setup_env(tmp_path, VESKO_BASE_PYTHON=base)
    run([str(copy / "scripts" / "setup")], env)

    python = run([str(copy / "scripts" / "python-env")], env).stdout.strip()
    assert python == str(copy / ".venv" / "bin" / "python")
    shown = run([python, "-c", f"import sys, {PROBE}; print(sys.prefix); print({PROBE}.WHERE)"], env).stdout.split("\n")
    venv = (copy / ".venv").resolve()
    assert Path(shown[0]).resolve() == venv
    assert Path(shown[1]).resolve().is_relative_to(venv)
    assert run([base, "-c", f"import {PROBE}"], env, check=False).returncode != 0

    # A second run keeps the environment as it is.
    marker = copy / ".venv" / "kept"
    marker.write_text("")
    run([str(copy / "scripts" / "setup")], env)
    assert marker.exists()


def test_an_environment_that_no_longer_runs_is_made_again(tmp_path):
    require_venv("python3")
    copy = checkout_copy(tmp_path, "vesko-setup-probe")
    env = setup_env(tmp_path)
    run([str(copy / "scripts" / "setup")], env)
    python = copy / ".venv" / "bin" / "python"
    python.unlink()
    python.symlink_to(tmp_path / "gone" / "python3")
    run([str(copy / "scripts" / "setup")], env)
    assert run([str(python), "-c", f"import {PROBE}"], env).returncode == 0


def test_python_names_the_interpreter_and_no_environment_is_made(tmp_path):
    # pytest is present in the interpreter running this test, so nothing is installed.
    copy = checkout_copy(tmp_path, "pytest")
    run([str(copy / "scripts" / "setup")], setup_env(tmp_path, PYTHON=sys.executable))
    assert not (copy / ".venv").exists()


def test_the_tests_packages_come_only_with_tests(tmp_path):
    require_venv("python3")
    copy = checkout_copy(tmp_path, "vesko-setup-probe")
    (copy / "deps" / "pip" / "tests").mkdir()
    (copy / "deps" / "pip" / "tests" / "peer.txt").write_text("# a peer of the tests\nvesko-setup-peer\n")
    write_probe_wheel(tmp_path / "wheels", "vesko_setup_peer")
    env = setup_env(tmp_path)
    python = str(copy / ".venv" / "bin" / "python")
    run([str(copy / "scripts" / "setup")], env)
    assert run([python, "-c", f"import {PROBE}"], env).returncode == 0
    assert run([python, "-c", "import vesko_setup_peer"], env, check=False).returncode != 0
    run([str(copy / "scripts" / "setup"), "--tests"], env)
    assert run([python, "-c", "import vesko_setup_peer"], env).returncode == 0
    assert run([str(copy / "scripts" / "setup"), "--everything"], env, check=False).returncode == 2


# Stand-ins of apt's programs: no package is installed, and the package lists
# know a candidate only for the names in $KNOWN; apt-get logs its calls.
FAKE_APT = {
    "dpkg-query": "exit 1\n",
    "apt-cache": 'for p in "${@:2}"; do case " $KNOWN " in *" $p "*) printf \'%s:\\n  Candidate: 1.0\\n\' "$p";; esac; '
                 "done\n",
    "apt-get": 'echo "$*" >> "$APT_LOG"\n',
    "sudo": 'exec "$@"\n',
}


@pytest.mark.parametrize("known,calls", [
    # A fresh system: the lists are empty, so they are read before the install.
    ("", ["update", "install -y --no-install-recommends libfake-dev"]),
    # Lists that know the package: installed straight away.
    ("libfake-dev", ["install -y --no-install-recommends libfake-dev"]),
])
def test_the_package_lists_are_read_first_when_they_lack_a_package(tmp_path, known, calls):
    copy = checkout_copy(tmp_path, "pytest")
    (copy / "deps" / "apt" / "none.txt").write_text("# the module's\nlibfake-dev\n")
    (copy / "deps" / "apt" / "tests").mkdir()
    (copy / "deps" / "apt" / "tests" / "server.txt").write_text("fake-server\n")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, body in FAKE_APT.items():
        (bin_dir / name).write_text("#!/bin/bash\n" + body)
        (bin_dir / name).chmod(0o755)
    log = tmp_path / "apt.log"
    env = setup_env(tmp_path, PYTHON=sys.executable, KNOWN=known, APT_LOG=str(log),
                    PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    run([str(copy / "scripts" / "setup")], env)
    assert log.read_text().splitlines() == calls
