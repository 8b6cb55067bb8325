#!/usr/bin/env python3
"""The engine's structure figures, from the sources alone (no build), so that a change to the
engine's layout can say what it moved.

    tools/layout/engine_counts.py [--root DIR] [--list]

Every figure is over the program's own C++ sources (QuenbyEngine, App, Platform, NativeShim,
tools), never tests/. Comments are left out before anything is counted. What each line means:

  switches            distinct "QUENBY_*" names written as string literals
  Switches:: calls    reader calls (Switches::name(...), not the Once type), by kind of file:
                      tuning files are those named *Tuning.* or *Switches.*, and Platform's
                      switch and environment readers; every other file counts as algorithm (or
                      application) code
  process caches      Switches::Once values and function-local statics whose initialiser reads
                      a switch or resolves a tuning record (they keep a first reading for the
                      life of the process)
  long signatures     functions declared or defined with 8 or more (10 or more) parameters,
                      each name and parameter count once however many times it is declared
  Inpainter.h         its lines, the functions and types it declares, and how many of those
                      names code outside QuenbyEngine/Inpainter uses
  hand-written floods flood loops (a while over a stack or queue that pushes neighbours) outside
                      the shared home QuenbyEngine/Imaging
  blur variants       functions named for a blur or box sum, outside the home, whose body runs its
                      own loops over a radius, sigma or window (wrappers of the home's and tap
                      tables left out)
  cut 0.3             lines writing the catchlight guard's cut 0.3 next to a guard or detection

--list prints the places behind each figure.
"""
import argparse
import os
import re
import sys
from collections import Counter, defaultdict

TREES = ["QuenbyEngine", "App", "Platform", "NativeShim", "tools"]
HOME = "QuenbyEngine/Imaging/"


def strip_comments(text):
    # Keeps string literals (switch names live there) and line breaks (for line numbers).
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def sources(root):
    for tree in TREES:
        for base, dirs, files in os.walk(os.path.join(root, tree)):
            dirs.sort()
            for f in sorted(files):
                if f.endswith((".cpp", ".h", ".hpp", ".cc", ".mm")):
                    path = os.path.join(base, f)
                    rel = os.path.relpath(path, root)
                    with open(path, encoding="utf-8", errors="replace") as fh:
                        yield rel, strip_comments(fh.read())


def is_tuning(rel):
    name = os.path.basename(rel)
    return bool(re.search(r"(Tuning|Switches)\.(cpp|h)$", name)) or rel.startswith(
        ("Platform/Switches/", "Platform/Base/Environment"))


def is_engine(rel):
    return rel.startswith("QuenbyEngine/") or rel.startswith("App/Pipeline/")


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def blank_strings(text):
    return re.sub(r'"(\\.|[^"\\])*"', lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', text)


PARAM = re.compile(r"^(?:const\s+|volatile\s+|struct\s+|typename\s+)*[A-Za-z_][\w:]*(?:\s*<.*>)?"
                   r"(?:\s*::\s*\w+)*(?:\s+const)?\s*[\*&]*\s*(?:&&)?\s*(?:\.\.\.)?\s*[\*&]*\s*"
                   r"[A-Za-z_]\w*\s*(?:\[[^\]]*\])?$", re.S)
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "decltype", "alignof", "static_assert",
            "defined", "operator", "requires", "noexcept", "throw", "new", "delete", "assert", "using"}


def split_top(params):
    parts, depth, cur = [], 0, []
    for ch in params:
        if ch in "<([{":
            depth += 1
        elif ch in ">)]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    if "".join(cur).strip():
        parts.append("".join(cur))
    return [p.strip() for p in parts]


def strip_default(p):
    depth = 0
    for i, ch in enumerate(p):
        if ch in "<([{":
            depth += 1
        elif ch in ">)]}":
            depth -= 1
        elif ch == "=" and depth == 0 and p[i + 1:i + 2] != "=":
            return p[:i].strip()
    return p


def declared_functions(text):
    """(name, parameter count, position) of each function declaration or definition."""
    t = blank_strings(text)
    out = []
    for m in re.finditer(r"([A-Za-z_~][\w:~]*)\s*\(", t):
        name = m.group(1)
        if name.split("::")[-1] in KEYWORDS:
            continue
        before = t[max(0, m.start() - 200):m.start()].rstrip()
        # A declaration has a return type (or is a constructor) right before its name.
        if not re.search(r"([\w>\*&]|::)$", before) or re.search(r"(\breturn|[=(,!?:+\-*/%<|&]\s*)$", before) \
                and not re.search(r"[\w>]\s*[\*&]+$", before):
            if not before.endswith((";", "{", "}")) and before != "":
                continue
        depth, i = 1, m.end()
        while i < len(t) and depth:
            depth += {"(": 1, ")": -1}.get(t[i], 0)
            i += 1
        params = t[m.end():i - 1]
        rest = t[i:i + 80].lstrip()
        if not re.match(r"(const\b|override\b|noexcept\b|->|\{|;|=\s*(0|default|delete)|:)", rest):
            continue
        parts = split_top(params)
        if parts == ["void"]:
            parts = []
        if any(not PARAM.match(strip_default(p)) for p in parts):
            continue
        out.append((name.split("::")[-1], len(parts), m.start()))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    files = dict(sources(root))
    listing = defaultdict(list)

    names = set()
    calls = Counter()
    call_files = defaultdict(set)
    caches = 0
    for rel, text in files.items():
        names.update(re.findall(r'"(QUENBY_[A-Z0-9_]+)"', text))
        for m in re.finditer(r"\bSwitches::(?!Once\b|detail\b)([a-z]\w*)\s*\(", text):
            if rel.startswith(("Platform/Switches/", "Platform/Base/Environment")):
                continue
            kind = ("tuning" if is_tuning(rel) else "algorithm") + (" engine" if is_engine(rel) else " other")
            calls[kind] += 1
            call_files[kind].add(rel)
            listing["Switches:: calls, " + kind].append(f"{rel}:{line_of(text, m.start())}")
        for m in re.finditer(r"\bstatic\s+Switches::Once\s*<", text):
            caches += 1
            listing["process caches"].append(f"{rel}:{line_of(text, m.start())}")
        for m in re.finditer(r"\bstatic\s+(?:const\s+)?(?!Switches::Once)[\w:<>, ]+\s+\w+\s*(=|\(|\{)", text):
            line_start = text.rfind("\n", 0, m.start()) + 1
            if text[line_start:m.start()].strip() == "" and len(text[line_start:m.start()]) == 0:
                continue  # a file-scope static: a table, not a reading
            end = text.find(";", m.end())
            body = text[m.end():end if end >= 0 else m.end()]
            if "{" in body or "[" in text[m.end() - 1:m.end() + 3]:
                # the initialiser may be a lambda running to its own close
                depth, j = 0, m.end() - 1
                while j < len(text):
                    if text[j] in "({[":
                        depth += 1
                    elif text[j] in ")}]":
                        depth -= 1
                    elif text[j] == ";" and depth <= 0:
                        break
                    j += 1
                body = text[m.end():j]
            if re.search(r"Switches::|getenv|\b\w+Params\(\)", body):
                caches += 1
                listing["process caches"].append(f"{rel}:{line_of(text, m.start())}")

    long8, long10 = {}, {}
    engine8, engine10 = {}, {}
    for rel, text in files.items():
        for name, count, pos in declared_functions(text):
            key = (name, count)
            where = f"{rel}:{line_of(text, pos)} {name} ({count})"
            if count >= 8:
                long8.setdefault(key, where)
                if rel.startswith("QuenbyEngine/"):
                    engine8.setdefault(key, where)
            if count >= 10:
                long10.setdefault(key, where)
                if rel.startswith("QuenbyEngine/"):
                    engine10.setdefault(key, where)
    listing["8+ parameters"] = sorted(long8.values())
    listing["10+ parameters"] = sorted(long10.values())

    header = "QuenbyEngine/Inpainter/Inpainter.h"
    h = files.get(header, "")
    hfuncs = sorted({n for n, _, _ in declared_functions(h) if n[0].islower() and n not in ("operator",)})
    htypes = sorted(set(re.findall(r"^\s*(?:struct|class|enum\s+class|enum)\s+([A-Z]\w*)\s*(?:final\s*)?[:{]", h, re.M))
                    | set(re.findall(r"^\s*using\s+([A-Z]\w*)\s*=", h, re.M)))
    outside = [t for r, t in files.items() if not r.startswith("QuenbyEngine/Inpainter/")]
    used = [n for n in hfuncs + htypes
            if any(re.search(r"\bInpainter::" + re.escape(n) + r"\b", t) for t in outside)]
    listing["Inpainter.h names used outside"] = used

    floods = []
    for rel, text in files.items():
        if rel.startswith(HOME) or not rel.startswith("QuenbyEngine/") and not rel.startswith("App/"):
            continue
        for m in re.finditer(r"while\s*\(\s*(!\s*(\w+)\.empty\(\)|(\w+)\s*<\s*(\w+)\.size\(\))\s*\)", text):
            box = m.group(2) or m.group(4)
            body = text[m.end():m.end() + 1200]
            if re.search(r"\b" + re.escape(box) + r"\.(push_back|emplace_back|push)\(", body) and \
                    re.search(r"(-\s*1\b|\+\s*1\b).*?(\bw\b|width|\bW\b|stride|cw|\bww\b)|dx|dy|kSteps|kDir|offsets", body, re.S):
                floods.append(f"{rel}:{line_of(text, m.start())}")
    listing["hand-written floods"] = floods

    blurs = []
    for rel, text in files.items():
        if rel.startswith(HOME) or rel.startswith("tools/"):
            continue
        for name, count, pos in declared_functions(text):
            if not re.search(r"blur|boxsum|boxmean|boxfilter|gauss", name, re.I) or count == 0 or name[0].isupper() \
                    or re.search(r"(Kernel|Taps)$", name):
                continue
            m = re.search(r"\)\s*(const\s*)?(noexcept\s*)?(\{|;)", text[pos:pos + 2000])
            if not m or m.group(3) != "{":
                continue
            start = pos + m.end() - 1
            depth, j = 0, start
            while j < len(text):
                depth += {"{": 1, "}": -1}.get(text[j], 0)
                j += 1
                if depth == 0:
                    break
            body = text[start:j]
            # Its own convolution: loops over a plane with a radius or sigma, not a call into the home.
            if "Imaging::" not in body and len(re.findall(r"\bfor\s*\(", body)) >= 2 and \
                    re.search(r"\b(sigma|radius|window|half|r)\b", body):
                blurs.append(f"{rel}:{line_of(text, pos)} {name}")
    listing["blur variants"] = blurs

    cuts = []
    for rel, text in files.items():
        for i, line in enumerate(text.splitlines(), 1):
            if re.search(r"(?<![\d.])0\.3f?(?![\d])", line) and re.search(r"atchlight|[Gg]uard|cut|detect", line):
                cuts.append(f"{rel}:{i}")
    listing["cut 0.3"] = cuts

    tun = calls["tuning engine"] + calls["tuning other"]
    alg = calls["algorithm engine"] + calls["algorithm other"]
    print(f"switches (distinct QUENBY_* names)              {len(names)}")
    print(f"Switches:: calls                                {tun + alg}")
    print(f"  in tuning files                               {tun} in {len(call_files['tuning engine'] | call_files['tuning other'])} files")
    print(f"  elsewhere, engine (QuenbyEngine, App/Pipeline) {calls['algorithm engine']} in {len(call_files['algorithm engine'])} files")
    print(f"  elsewhere, application and shims              {calls['algorithm other']} in {len(call_files['algorithm other'])} files")
    print(f"process caches of a switch                      {caches}")
    print(f"functions with 8+ parameters                    {len(long8)} (QuenbyEngine {len(engine8)})")
    print(f"functions with 10+ parameters                   {len(long10)} (QuenbyEngine {len(engine10)})")
    print(f"Inpainter.h lines / functions / types           {h.count(chr(10))} / {len(hfuncs)} / {len(htypes)}")
    print(f"  of them used outside QuenbyEngine/Inpainter   {len(used)}")
    print(f"hand-written floods outside {HOME}  {len(floods)}")
    print(f"blur and box-sum variants outside it            {len(blurs)}")
    print(f"lines with the cut 0.3                          {len(cuts)}")
    if a.list:
        for k, v in listing.items():
            print(f"\n[{k}]")
            for x in v:
                print("  " + x)


if __name__ == "__main__":
    sys.exit(main())
