#!/usr/bin/env python3
"""Checks the printed jobs in OUTDIR against the tests' expect-*.txt.

A job is job-N.ps with its title (job-N.title) and its pages as text
(job-N-page-K.txt) and pictures (job-N-page-K.png). Each expectation file
names its job by a pattern on the first page ("job REGEX") and then asks:
  pages N           the job has exactly N pages
  find REGEX        somewhere in the job
  once REGEX        exactly once in the whole job
  page K REGEX      on page K
  colour R,G,B      some page's picture holds this colour (give or take
                    the 1 or 2 that PostScript's colour rounding moves it)
Every job must be claimed by exactly one expectation, so a job printed
where nothing should have been is a failure too.
"""
import glob
import os
import re
import subprocess
import sys

JOB_NAME = "QUORVA v2.00 Plus Report"


def load_jobs(out):
    jobs = {}
    for ps in sorted(glob.glob(os.path.join(out, "job-*.ps"))):
        base = ps[:-3]
        n = int(re.search(r"job-(\d+)\.ps$", ps).group(1))
        pages = []
        k = 1
        while os.path.exists(f"{base}-page-{k}.txt"):
            with open(f"{base}-page-{k}.txt", encoding="utf-8", errors="replace") as f:
                # txtwrite lays text out with blanks; one blank per run
                # keeps the patterns simple.
                pages.append(f.read())
            k += 1
        with open(base + ".title", encoding="utf-8", errors="replace") as f:
            title = f.read().strip()
        pngs = [f"{base}-page-{i}.png" for i in range(1, k)]
        jobs[n] = {"title": title, "pages": pages, "pngs": pngs}
    return jobs


def colours(png):
    text = subprocess.run(["convert", png, "-unique-colors", "-depth", "8", "txt:-"],
                          capture_output=True, text=True, check=True).stdout
    found = set()
    for m in re.finditer(r"\((\d+),(\d+),(\d+)", text):
        found.add(tuple(int(v) for v in m.groups()))
    return found


def check(name, rules, job):
    failures = []
    whole = "\n".join(job["pages"])
    if job["title"] != JOB_NAME:
        failures.append(f"job name {job['title']!r}, not {JOB_NAME!r}")
    page_colours = None
    for kind, arg in rules:
        if kind == "job":
            continue
        if kind == "pages":
            if len(job["pages"]) != int(arg):
                failures.append(f"{len(job['pages'])} pages, not {arg}")
        elif kind == "find":
            if not re.search(arg, whole):
                failures.append(f"nowhere: {arg}")
        elif kind == "once":
            n = len(re.findall(arg, whole))
            if n != 1:
                failures.append(f"{n} times, not once: {arg}")
        elif kind == "page":
            k, pattern = arg.split(" ", 1)
            pages = job["pages"]
            if int(k) > len(pages) or not re.search(pattern, pages[int(k) - 1]):
                failures.append(f"not on page {k}: {pattern}")
        elif kind == "colour":
            if page_colours is None:
                page_colours = set()
                for png in job["pngs"]:
                    page_colours |= colours(png)
            want = tuple(int(v) for v in arg.split(","))
            if not any(all(abs(a - b) <= 2 for a, b in zip(want, c))
                       for c in page_colours):
                failures.append(f"no pixel of colour {arg}")
        else:
            failures.append(f"unknown rule {kind}")
    return failures


def main(out):
    jobs = load_jobs(out)
    expectations = {}
    for path in sorted(glob.glob(os.path.join(out, "expect-*.txt"))):
        name = os.path.basename(path)[len("expect-"):-len(".txt")]
        rules = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line:
                    kind, _, arg = line.partition(" ")
                    rules.append((kind, arg))
        expectations[name] = rules
    if not expectations:
        print("print_check: the tests expected no job at all", file=sys.stderr)
        return 1

    failed = False
    claimed = {}
    for name, rules in expectations.items():
        marker = next((arg for kind, arg in rules if kind == "job"), None)
        matches = [n for n, j in jobs.items()
                   if marker and j["pages"] and re.search(marker, j["pages"][0])]
        if len(matches) != 1:
            print(f"FAILED {name}: {len(matches)} jobs match {marker!r}", file=sys.stderr)
            failed = True
            continue
        n = matches[0]
        claimed[n] = name
        problems = check(name, rules, jobs[n])
        for p in problems:
            print(f"FAILED {name} (job {n}): {p}", file=sys.stderr)
        failed |= bool(problems)
        if not problems:
            print(f"print_check: {name}: job {n}, {len(jobs[n]['pages'])} page(s) as expected")
    for n in sorted(set(jobs) - set(claimed)):
        first = jobs[n]["pages"][0].strip().splitlines()[:1] if jobs[n]["pages"] else []
        print(f"FAILED: job {n} was not expected: {first}", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
