"""The package installs offline with Debian's pip and setuptools (no build isolation, no index)."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def test_pip_install_offline(tmp_path):
    # A copy, so the build leaves nothing in the source tree.
    src = tmp_path / "src"
    shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info", "build"))
    target = tmp_path / "site"
    env = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1")
    r = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                        "--no-cache-dir", "--target", str(target), str(src)],
                       env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (target / "qvlnk" / "py.typed").is_file()
    check = ("import importlib.metadata, qvlnk, pydoc, sys\n"
             "assert qvlnk.__file__.startswith(sys.argv[1]), qvlnk.__file__\n"
             "doc = pydoc.render_doc(qvlnk)\n"
             "for word in ('Printer', 'discover', 'QVLNK_LIBRARY', 'PermissionDenied'):\n"
             "    assert word in doc, word\n"
             "print(importlib.metadata.version('qvlnk'), qvlnk.__version__, qvlnk.library_version())\n")
    env = dict(os.environ, PYTHONPATH=str(target))
    r = subprocess.run([sys.executable, "-c", check, str(target)], cwd=str(tmp_path), env=env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    # What pip recorded, what the module says and what the library says agree.
    metadata_version, package_version, library_version = r.stdout.split()
    assert metadata_version == package_version == library_version


def _readme_install_block() -> str:
    """The README's install commands: the sh block after "Install it into a virtual environment"."""
    readme = (SOURCE.parent / "README.md").read_text()
    at = readme.index("Install it into a virtual environment")
    start = readme.index("```sh\n", at) + len("```sh\n")
    return readme[start:readme.index("```", start)]


def test_the_readmes_install_commands_work(tmp_path):
    # As a user runs them: from the checkout's root, with ~ a home of its own
    # and Debian's python3 first on PATH.
    root = tmp_path / "checkout"
    shutil.copytree(SOURCE, root / "python", ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info",
                                                                           "build"))
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, HOME=str(home), PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1",
               PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    env.pop("PYTHONPATH", None)
    block = _readme_install_block()
    assert "pip install" in block and "venv" in block, block
    r = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=str(root), env=env, capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    # The last command printed the library's version, from the package in the venv.
    assert r.stdout.strip().splitlines()[-1].count(".") == 2, r.stdout
    site = list((home / ".venvs" / "qvlnk" / "lib").glob("python3*/site-packages/qvlnk/__init__.py"))
    assert len(site) == 1, list((home / ".venvs").rglob("qvlnk"))
