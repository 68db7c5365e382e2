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

The learn (--wav PATH --bounce-track=NAME [--start-seconds S --end-seconds E]) "bounces" the
selection into PATH, a real WAV file written a slice at a time, so that whoever watches the file
sees it grow. It prints {"type":"learn_offline_end",...} with the selection first, then
{"type":"bounce_progress","pct":N} as the bounce advances, and ends with status 0. Also read:

  BRONTEL_PTSL_SIM_AUDIO       a WAV file (integer PCM) laid on the timeline from 0 s: the audio
                               bounced; silence beyond its end. Without it, speech-like audio is
                               generated (the same audio at the same timeline time on every run)
  BRONTEL_PTSL_SIM_SELECTION   "S-E": the selection used when none is given on the command line
                               (default: the audio file's length, else 0-4)
  BRONTEL_PTSL_SIM_SPEED       how many times faster than real time the bounce runs (default 10;
                               0 writes as fast as it can)
  BRONTEL_PTSL_SIM_RATE        sample rate of generated audio (default 48000)
  BRONTEL_PTSL_SIM_CHANNELS    channel count of generated audio (default 2)
  BRONTEL_PTSL_SIM_SILENCE     1: the bounce holds digital silence (a muted track)
  BRONTEL_PTSL_SIM_TRACKS      comma-separated track names: any other --bounce-track fails
  BRONTEL_PTSL_SIM_STALL       a percentage: the bounce stops there and waits to be terminated
  BRONTEL_PTSL_SIM_STDERR      text written to standard error before the run ends
HANG (1) waits before anything is written, FAIL fails before the bounce starts, and REACHABLE=0
fails as an unreachable Pro Tools does.
"""

import json
import math
import os
import struct
import sys
import time
import wave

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
        return learn(values, args)
    sys.stderr.write(USAGE + "\n")
    return 2


# ---- The learn ----

class Failure(Exception):
    """Ends the learn with a "✗" line and status 1."""


def parse_learn_args(args):
    wav = track = start = end = None
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--wav" and i + 1 < len(args):
            wav = args[i + 1]
            i += 2
        elif a.startswith("--bounce-track="):
            track = a[len("--bounce-track="):]
            i += 1
        elif a in ("--start-seconds", "--end-seconds") and i + 1 < len(args):
            try:
                value = float(args[i + 1])
            except ValueError:
                raise Failure("ptsl-sim: %s wants a number, not %r" % (a, args[i + 1]))
            if a == "--start-seconds":
                start = value
            else:
                end = value
            i += 2
        else:
            raise Failure("ptsl-sim: unexpected argument %r" % a)
    if not wav:
        raise Failure("ptsl-sim: --wav PATH is required")
    if track is None:
        raise Failure("ptsl-sim: --bounce-track=NAME is required")
    if (start is None) != (end is None):
        raise Failure("ptsl-sim: --start-seconds and --end-seconds go together")
    return wav, track, start, end


class FileAudio:
    """An integer PCM WAV laid on the timeline from 0 s."""

    def __init__(self, path):
        try:
            with wave.open(path, "rb") as w:
                self.channels = w.getnchannels()
                self.width = w.getsampwidth()
                self.rate = w.getframerate()
                self.frames = w.readframes(w.getnframes())
        except (OSError, wave.Error, EOFError) as e:
            raise Failure("ptsl-sim: cannot read the audio file %s (%s)" % (path, e))
        self.frame_bytes = self.channels * self.width
        self.length = len(self.frames) // self.frame_bytes / float(self.rate)

    def slice(self, first, count, silent):
        """`count` frames from timeline frame `first`, as little-endian bytes."""
        if silent:
            return self.silence(count)
        begin = max(first, 0) * self.frame_bytes
        data = self.frames[begin:begin + count * self.frame_bytes]
        if first < 0:
            data = self.silence(min(-first, count)) + data
            data = data[:count * self.frame_bytes]
        return data + self.silence(count - len(data) // self.frame_bytes)

    def silence(self, count):
        # 8-bit WAV is unsigned: its silence is 128.
        byte = b"\x80" if self.width == 1 else b"\x00"
        return byte * (max(count, 0) * self.frame_bytes)


class SpeechLikeAudio:
    """Syllables of voiced sound with pauses between words, a function of timeline time only."""

    def __init__(self, rate, channels):
        self.rate = rate
        self.channels = channels
        self.width = 2
        self.frame_bytes = channels * 2
        self.length = None

    @staticmethod
    def level(t):
        word = math.floor(t / 0.9)
        # A word of one to three syllables, then a pause; louder and softer words.
        seed = (word * 2654435761) & 0xFFFFFFFF
        syllables = 1 + seed % 3
        loudness = 0.35 + (seed >> 8) % 50 / 100.0
        inside = t - word * 0.9
        if inside >= syllables * 0.22:
            return 0.0
        phase = (inside % 0.22) / 0.22
        return loudness * math.sin(math.pi * phase) ** 2

    def slice(self, first, count, silent):
        if silent:
            return b"\x00" * (count * self.frame_bytes)
        out = bytearray()
        for n in range(first, first + count):
            t = n / float(self.rate)
            pitch = 110.0 + 25.0 * math.sin(2 * math.pi * 0.7 * t)
            x = self.level(t) * (0.6 * math.sin(2 * math.pi * pitch * t) +
                                 0.3 * math.sin(2 * math.pi * 2 * pitch * t) +
                                 0.1 * math.sin(2 * math.pi * 3 * pitch * t))
            sample = struct.pack("<h", max(-32768, min(32767, int(round(x * 32767)))))
            out += sample * self.channels
        return bytes(out)


def wav_header(channels, rate, width, data_bytes):
    return (b"RIFF" + struct.pack("<I", 36 + data_bytes + data_bytes % 2) + b"WAVE" +
            b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * width,
                                  channels * width, width * 8) +
            b"data" + struct.pack("<I", data_bytes))


def parse_selection(text):
    try:
        start, end = text.split("-", 1)
        return float(start), float(end)
    except ValueError:
        raise Failure("ptsl-sim: BRONTEL_PTSL_SIM_SELECTION wants S-E, not %r" % text)


def learn(values, args):
    try:
        return bounce(values, args)
    except Failure as e:
        say("\u2717 " + str(e))
        return 1
    finally:
        extra = values.get("STDERR")
        if extra:
            sys.stderr.buffer.write((extra + "\n").encode("utf-8"))
            sys.stderr.flush()


def bounce(values, args):
    wav, track, start, end = parse_learn_args(args)
    status = wait_or_fail(values)
    if status is not None:
        return status
    if not flag(values, "REACHABLE", True):
        raise Failure("Pro Tools is not reachable. Is it running, with a session open?")
    tracks = values.get("TRACKS")
    if tracks is not None and track not in [t.strip() for t in tracks.split(",")]:
        raise Failure('Track "%s" not found in the session' % track)

    if values.get("AUDIO"):
        audio = FileAudio(values["AUDIO"])
    else:
        try:
            rate = int(values.get("RATE", "48000"))
            channels = int(values.get("CHANNELS", "2"))
        except ValueError:
            raise Failure("ptsl-sim: RATE and CHANNELS want whole numbers")
        if rate < 1 or not 1 <= channels <= 64:
            raise Failure("ptsl-sim: RATE or CHANNELS out of range")
        audio = SpeechLikeAudio(rate, channels)

    if start is None:
        if values.get("SELECTION"):
            start, end = parse_selection(values["SELECTION"])
        else:
            start, end = 0.0, audio.length if audio.length else 4.0
    if not end > start:
        raise Failure("The timeline selection is empty. Select the part to learn, then try again.")

    # Pro Tools reports the selection it bounces before it starts.
    emit({"type": "learn_offline_end", "startSeconds": start, "endSeconds": end})

    try:
        speed = float(values.get("SPEED", "10"))
    except ValueError:
        speed = 10.0
    stall = values.get("STALL")
    stall_pct = None
    if stall:
        try:
            stall_pct = float(stall)
        except ValueError:
            stall_pct = 0.0
    silent = flag(values, "SILENCE", False)

    first = int(round(start * audio.rate))
    total = max(int(round(end * audio.rate)) - first, 1)
    step = max(audio.rate // 10, 1)  # a tenth of a second at a time
    try:
        out = open(wav, "wb")
    except OSError as e:
        raise Failure("Pro Tools could not write the bounce to %s (%s)" % (wav, e.strerror))
    with out:
        # Sizes are patched at the end, as a recorder does; the data chunk is open until then.
        out.write(wav_header(audio.channels, audio.rate, audio.width, 0))
        out.flush()
        done = 0
        last_pct = -1
        while done < total:
            count = min(step, total - done)
            out.write(audio.slice(first + done, count, silent))
            out.flush()
            done += count
            pct = int(done * 100 // total)
            if pct != last_pct and pct < 100:
                emit({"type": "bounce_progress", "pct": pct})
                last_pct = pct
            if stall_pct is not None and pct >= stall_pct:
                while True:
                    time.sleep(3600)
            if speed > 0:
                time.sleep(count / float(audio.rate) / speed)
        data_bytes = total * audio.frame_bytes
        if data_bytes % 2:
            out.write(b"\x00")
        out.seek(0)
        out.write(wav_header(audio.channels, audio.rate, audio.width, data_bytes))
    emit({"type": "bounce_progress", "pct": 100})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
