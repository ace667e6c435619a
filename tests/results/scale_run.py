#!/usr/bin/env python3
"""A run of the benchmark at another speed: every rate of a result file or console capture
times a factor (the file-handling rates and the transfer rates each their own) and every
time divided by it, so that a real run stands for runs of a chosen speed and noise.

Usage: scale_run.py SOURCE OUT FILES_FACTOR [TRANSFER_FACTOR]
"""
import re
import sys

NUMBER_BEFORE_UNIT = re.compile(r"(\S+)(\s+(?:Files/sec|MB/sec|Millions Accesses/sec|Secs))")


def scale_text(text, files_factor, transfer_factor=None):
    if transfer_factor is None:
        transfer_factor = files_factor
    out = []
    factor = files_factor
    for line in text.split("\n"):
        # A section's times come before its rates: the section's heading decides.
        if line.startswith("Power of Handling Files"):
            factor = files_factor
        elif line.startswith(("Low writing", "High writing")):
            factor = transfer_factor
        def scale(match):
            value = float(match.group(1))
            value = value / factor if match.group(2).strip() == "Secs" else value * factor
            return "%g" % value + match.group(2)
        out.append(NUMBER_BEFORE_UNIT.sub(scale, line))
    return "\n".join(out)


def scale_file(source, out, files_factor, transfer_factor=None):
    with open(source) as f:
        text = f.read()
    with open(out, "w") as f:
        f.write(scale_text(text, files_factor, transfer_factor))


if __name__ == "__main__":
    scale_file(sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]) if len(sys.argv) > 4 else None)
