#!/usr/bin/env python3
"""A stand-in for the PTSL helper ptsl_learn: same command lines, same output, no Pro Tools.

Its answers are chosen by whoever starts it, through environment variables read on every run
(a file named by BRONTEL_PTSL_SIM_STATE, with NAME=value lines, overrides them, so the answers
can change while the application runs):

  BRONTEL_PTSL_SIM_REACHABLE                   1 (default) or 0: whether "Pro Tools" answers
  BRONTEL_PTSL_SIM_OPEN                        1 (default) or 0: whether a session is open
  BRONTEL_PTSL_SIM_SESSION                     the session's name (default "Untitled")
  BRONTEL_PTSL_SIM_INSERTION_FOLLOWS_PLAYBACK  1 (default) or 0
  BRONTEL_PTSL_SIM_HANG                        1: never answer (wait to be terminated);
                                               a number: wait that many seconds, then answer
  BRONTEL_PTSL_SIM_FAIL                        a reason: print "✗ " + reason, exit with status 1
  BRONTEL_PTSL_SIM_LOG                         a file that gets one line per run: pid and arguments

The learn (--wav) is not supported yet.
"""

import json
import os
import sys
import time

PREFIX = "BRONTEL_PTSL_SIM_"

USAGE = """usage: ptsl_learn.py --session-open
       ptsl_learn.py --edit-mode-options
       ptsl_learn.py --wav PATH --bounce-track=NAME [--start-seconds S --end-seconds E]
       ptsl_learn.py --help
(a stand-in for the PTSL helper; see the top of this file for the environment it reads)"""


def settings():
    values = {k[len(PREFIX):]: v for k, v in os.environ.items() if k.startswith(PREFIX)}
    state = values.get("STATE")
    if state:
        try:
            with open(state, encoding="utf-8") as f:
                for line in f:
                    line = line.strip()
                    if not line or line.startswith("#") or "=" not in line:
                        continue
                    name, value = line.split("=", 1)
                    name = name.strip()
                    if name.startswith(PREFIX):
                        name = name[len(PREFIX):]
                    values[name] = value.strip()
        except OSError:
            pass
    return values


def flag(values, name, default):
    value = values.get(name)
    if value is None or value == "":
        return default
    return value.strip().lower() in ("1", "true", "yes", "on")


def say(text):
    # UTF-8 whatever the locale: the error mark is not ASCII.
    sys.stdout.buffer.write((text + "\n").encode("utf-8"))
    sys.stdout.flush()


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def log_run(values, args):
    path = values.get("LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(" ".join([str(os.getpid())] + args) + "\n")


def wait_or_fail(values):
    """Applies HANG and FAIL; returns an exit status when the run ends here."""
    hang = values.get("HANG", "").strip()
    if hang == "1" or hang.lower() in ("true", "yes", "forever"):
        while True:
            time.sleep(3600)
    elif hang:
        try:
            time.sleep(max(0.0, float(hang)))
        except ValueError:
            pass
    fail = values.get("FAIL")
    if fail:
        say("\u2717 " + fail)
        return 1
    return None


def main(args):
    values = settings()
    log_run(values, args)
    if args == ["--help"]:
        print(USAGE)
        return 0
    if args == ["--session-open"]:
        status = wait_or_fail(values)
        if status is not None:
            return status
        if not flag(values, "REACHABLE", True):
            emit({"reachable": False})
        else:
            is_open = flag(values, "OPEN", True)
            answer = {"reachable": True, "open": is_open}
            if is_open:
                answer["session_name"] = values.get("SESSION", "Untitled")
            emit(answer)
        return 0
    if args == ["--edit-mode-options"]:
        status = wait_or_fail(values)
        if status is not None:
            return status
        if not flag(values, "REACHABLE", True):
            emit({"reachable": False})
        else:
            emit({"reachable": True,
                  "insertion_follows_playback": flag(values, "INSERTION_FOLLOWS_PLAYBACK", True)})
        return 0
    if args and args[0] == "--wav":
        say("\u2717 ptsl-sim: the learn (--wav) is not supported yet")
        return 2
    sys.stderr.write(USAGE + "\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
