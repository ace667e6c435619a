#!/usr/bin/env python3
"""drives_results' page and its --help say the same: the options of the program and of
its compare, archive add, archive spool and history commands, each under its own heading,
every exit status, and the version.

Usage: page_test.py READER PAGE
"""
import re
import subprocess
import sys

reader, page = sys.argv[1:3]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def run(*args):
    r = subprocess.run([reader, *args], capture_output=True, text=True)
    check(r.returncode == 0, f"drives_results {' '.join(args)}: status {r.returncode}")
    return r.stdout


def plain(roff):
    """The text of roff source: font changes and requests gone, escapes resolved, one
    blank between words."""
    text = re.sub(r"^\.(TP|PP|IP|SS|SH|TH|B|I|BR|IR|nf|fi|RS|RE|br)\b ?", "", roff, flags=re.M)
    text = re.sub(r"\\f[BIRP]|\\f\(..|\\&", "", text)
    text = text.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\").replace('"', "")
    return " ".join(text.split())


def options(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", text))


def norm(text):
    return " ".join(text.split())


main_help = run("--help")
compare_help = run("compare", "--help")
history_help = run("history", "--help")
archive_help = run("archive", "--help")
archive_add_help = run("archive", "add", "--help")
archive_spool_help = run("archive", "spool", "--help")
version = run("--version")
source = open(page, encoding="utf-8").read()

# The page's sections by heading.
sections = {}
for m in re.finditer(r'^\.SH "?([^"\n]+)"?\n(.*?)(?=^\.SH |\Z)', source, flags=re.M | re.S):
    sections[m.group(1).strip()] = m.group(2)
print("sections:", ", ".join(sections))

# The program's options: those of --help (its exit-status line aside) are the options the
# page gives before the compare section; compare's are those of the compare section.
main_exit = [line for line in main_help.splitlines() if line.startswith("Exit status:")]
compare_exit = [line for line in compare_help.splitlines() if line.startswith("Exit status:")]
main_body = "\n".join(line for line in main_help.splitlines() if not line.startswith("Exit status:"))
compare_body = "\n".join(line for line in compare_help.splitlines() if not line.startswith("Exit status:"))
compare_section = next((k for k in sections if "COMPARE" in k), None)
check(compare_section is not None, "the page has a section for drives_results compare")
history_exit = [line for line in history_help.splitlines() if line.startswith("Exit status:")]
history_body = "\n".join(line for line in history_help.splitlines() if not line.startswith("Exit status:"))
history_section = next((k for k in sections if "HISTORY" in k), None)
check(history_section is not None, "the page has a section for drives_results history")
archive_exit = [line for line in archive_help.splitlines() if line.startswith("Exit status:")]
add_section = next((k for k in sections if "ARCHIVE ADD" in k), None)
check(add_section is not None, "the page has a section for drives_results archive add")
spool_section = next((k for k in sections if "ARCHIVE SPOOL" in k), None)
check(spool_section is not None, "the page has a section for drives_results archive spool")
page_main = plain("".join(v for k, v in sections.items() if k in ("DESCRIPTION", "OPTIONS")))
page_compare = plain(sections.get(compare_section, ""))
page_history = plain(sections.get(history_section, ""))
page_add = plain(sections.get(add_section, ""))
page_spool = plain(sections.get(spool_section, ""))
# archive spool has --help alone: its positionals are what it is told.
for what, helped, paged, fewest in (("drives_results", options(main_body), options(page_main), 4),
                                    ("drives_results compare", options(compare_body), options(page_compare), 4),
                                    ("drives_results archive add", options(archive_add_help), options(page_add), 4),
                                    ("drives_results archive spool", options(archive_spool_help), options(page_spool),
                                     1),
                                    ("drives_results history", options(history_body), options(page_history), 4)):
    check(len(helped) >= fewest, f"{what} --help names its options ({len(helped)})")
    check(helped == paged, f"{what}: the page's options are --help's: only in --help {sorted(helped - paged)},"
                           f" only on the page {sorted(paged - helped)}")

# What archive spool is told, and that the builder's own default archive is not on the page.
for words in ("DIR TEXT REQUIRED The spool directory", "INPUT TEXT ... REQUIRED"):
    check(words in norm(archive_spool_help) and words in page_spool, f"archive spool's page section gives {words}")
check(" now " not in page_add, "archive add's section names no default archive of the builder's")

# Every form --format takes is named in the description of --help and of the page, which
# a reader meets before the options.
description = plain(sections.get("DESCRIPTION", ""))
for words in ("JSON", "CSV", "table", "HTML page", "slow hosts"):
    check(words in norm(main_help.split("\n\n")[0]), f"drives_results --help's first paragraph names the form {words}")
    check(words in description, f"the page's description names the form {words}")

# Every exit status, as --help words it, under EXIT STATUS.
exit_section = plain(sections.get("EXIT STATUS", ""))
check(bool(exit_section), "the page has an EXIT STATUS section")
check(len(main_exit) == 1 and len(compare_exit) == 1 and len(archive_exit) == 1 and len(history_exit) == 1,
      "each --help has one exit-status line")
for what, lines in (("drives_results", main_exit), ("drives_results compare", compare_exit),
                    ("drives_results archive", archive_exit), ("drives_results history", history_exit)):
    for line in lines:
        statuses = norm(line.split(":", 1)[1])
        check(statuses in exit_section, f"{what}'s exit statuses are on the page: {statuses[:60]}...")

# The version: the page's is the program's.
m = re.match(r"drives_results (\S+)", version)
th = re.search(r'^\.TH .*$', source, flags=re.M)
check(m is not None and th is not None and re.search(rf'"drives_results {re.escape(m.group(1))}[ "]', th.group(0))
      is not None, f"the page's version is --version's ({m.group(1) if m else '?'}): {th.group(0) if th else 'no .TH'}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")
