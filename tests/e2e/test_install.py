"""cmake --install of the build folder: exactly the program, the manual page and the three
completion scripts, each where its reader looks, and each readable by it."""

import os
import subprocess

import pytest

from zu_harness import zu_binary

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(zu_binary()))))
EXPECTED = [
    "bin/zu",
    "share/bash-completion/completions/zu",
    "share/fish/vendor_completions.d/zu.fish",
    "share/man/man1/zu.1",
    "share/zsh/vendor-completions/_zu",
]


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    destdir = tmp_path_factory.mktemp("destdir")
    env = dict(os.environ, DESTDIR=str(destdir))
    subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], env=env, check=True,
                   capture_output=True)
    return os.path.join(str(destdir), "usr", "local")


def run(*argv, env=None):
    r = subprocess.run(argv, capture_output=True, timeout=60, env=env)
    assert r.returncode == 0, r.stderr.decode()
    return r


def test_installs_exactly_these_files(prefix):
    found = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, files in os.walk(prefix) for f in files)
    assert found == EXPECTED
    assert os.access(os.path.join(prefix, "bin/zu"), os.X_OK)
    assert run(os.path.join(prefix, "bin/zu"), "--version").stdout == b"zu 0.2.0\n"


def test_man_renders_without_warnings(prefix):
    page = os.path.join(prefix, "share/man/man1/zu.1")
    groff = run("groff", "-man", "-Tutf8", "-ww", "-z", page)
    assert groff.stderr == b""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("MAN", "PAGER"))}
    man = run("man", "-l", page, env=dict(env, MANWIDTH="100"))
    text = man.stdout.decode()
    for heading in ("NAME", "SYNOPSIS", "COMMANDS", "OPTIONS", "JSON OUTPUT", "ENVIRONMENT", "FILES", "EXIT STATUS",
                    "SEE ALSO"):
        assert "\n" + heading + "\n" in text, heading
    assert "kill, stop [session-id]" in text


def test_installed_completions_load(prefix):
    env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", ""))
    bash = run("bash", "-c", 'source "$1"; COMP_WORDS=(zu k); COMP_CWORD=1; _zu; echo "${COMPREPLY[@]}"', "bash",
               os.path.join(prefix, "share/bash-completion/completions/zu"), env=env)
    assert bash.stdout == b"kill\n"
    zsh = run("zsh", "-f", "-c", 'fpath=("$1" $fpath); autoload -U compinit && compinit -u -D && print -r -- $_comps[zu]',
              "zsh", os.path.join(prefix, "share/zsh/vendor-completions"), env=env)
    assert (zsh.stdout, zsh.stderr) == (b"_zu\n", b"")
    fish = run("fish", "--no-config", "-c", "source $argv[1]; complete -C 'zu k'",
               os.path.join(prefix, "share/fish/vendor_completions.d/zu.fish"), env=env)
    assert fish.stdout.decode().split("\t")[0] == "kill" and fish.stderr == b""
