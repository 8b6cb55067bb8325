#!/usr/bin/env python3
"""The interface texts and their Spanish table.

  l10n.py extract            every text the program passes to L10n::tr, one escaped text a line
  l10n.py missing            extracted texts the Spanish list lacks, as records ready to fill in
  l10n.py generate           writes App/L10n/SpanishTable.cpp from App/L10n/Spanish.txt
  l10n.py check              extraction, list and generated table agree (the CI check)

Texts are found at the calls of L10n::tr, of L10n::mark (a no-op marker for a text that reaches
tr later, from a table, a constant or a variable) and of the wrappers below that pass their
argument to tr. An argument may be literals, `+` chains, `?:`, std::to_string, Text::format and
std::string(...); a joined text becomes a format key ("Opening %@…", "%lld files could not be
found"). Any other argument must come from texts marked where they are defined; the call says so
with a comment holding "l10n: marked" on its line or the line above, and the extractor reports
every call that neither resolves nor says so. A function that hands back texts says "l10n: returns"
in a comment on or above its definition: each of its `return` expressions is read as a text. A
table of texts says "l10n: table" (a flat list) or "l10n: table 1 3" (the columns of its rows that
are texts) on or above its definition. A question for `ask` is read where it is built, and so are
the fields the window shows from its models (FIELDS).

Spanish.txt holds records of two lines, `en "…"` then `es "…"`, written as C string literals
(\\n, \\", \\\\, \\t), blank lines and `#` comments between them. Its `#` lines before the first
record are its header and, after the first empty one, the glossary, which is copied into the
generated table's comment.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cxxtext  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SOURCES = ["App"]
SKIP = [os.path.join("App", "L10n")]
LIST = os.path.join("App", "L10n", "Spanish.txt")
# Calls known to pass texts the extractor cannot see yet (texts joined piece by piece, or from
# outside the program): the check fails on any call not listed here, and on a listed one that
# has been mended, so the list only shrinks.
OPEN = os.path.join("tools", "l10n", "unresolved.txt")
# Calls that rightly show their text as it is, each with the reason after " ## ": names the user
# or the disk gave (sessions, files, folders), the version line, and texts written outside the
# program (server notes, update messages, the terms). The check fails on an entry without a
# reason, on one that is also in OPEN, and on one that no longer occurs.
AS_IS = os.path.join("tools", "l10n", "as-is.txt")
TABLE = os.path.join("App", "L10n", "SpanishTable.cpp")

# Calls whose arguments reach L10n::tr: (qualifier or None, name, argument positions, files they
# apply to, files they do not). The wrappers are each file's own small helpers.
SINKS = [
    ("L10n", "tr", (0,), r"", None),
    ("L10n", "mark", (0,), r"", None),
    (None, "say", (0,), r"", r"^App/Pipeline/"),  # the pipeline's say is its log
    (None, "notice", (0,), r"", None),
    (None, "ask", (0, 1, 2), r"", None),  # a question: title, message, buttons
    (None, "inform", (0, 1), r"^App/", None),  # a sheet with one "OK": title, message
    (None, "askRemember", (0, 1), r"^App/", r"^App/Window/Launch\.cpp$"),  # a question, then its remember box
    (None, "item", (0,), r"^App/App/MenuTable\.cpp$", None),
    (None, "toggle", (0,), r"^App/App/MenuTable\.cpp$", None),
    (None, "sub", (0,), r"^App/App/MenuTable\.cpp$", None),
    (None, "menu", (0,), r"^App/App/MenuTable\.cpp$", None),
    (None, "text", (0,), r"^App/(Window/(SupportSheets|ExportSheet|HotFolderViews)|Panels/SyncSheet)\.cpp$", None),
    (None, "setButtonLabel", (2,), r"^App/Window/HotFolderViews\.cpp$", None),
    (None, "note", (0,), r"^App/(Window/Inspector|Panels/TonePanel)\.cpp$", None),
    (None, "small", (0,), r"^App/Window/Inspector\.cpp$", None),
    (None, "heading", (0,), r"^App/Window/Settings", None),
    (None, "label", (0,), r"^App/Window/Settings", None),
    (None, "title", (0,), r"^App/Window/Settings", None),
    (None, "hint", (0,), r"^App/Window/Settings", None),
    (None, "endLabels", (0, 1), r"^App/Window/Settings", None),
    (None, "segmentRow", (0,), r"^App/Window/Settings", None),
    (None, "line", (0,), r"^App/Window/TourView\.cpp$", None),
    (None, "panelButton", (0,), r"^App/(Panels|Window)/", None),
    (None, "header", (0,), r"^App/(Panels|Window)/", r"ExportSheet"),
    (None, "slider", (0,), r"^App/(Panels|Window)/", None),
    (None, "MacCheck", (0,), r"^App/(Panels|Window)/", None),
    (None, "mini", (0,), r"^App/Window/OptionsBar\.cpp$", None),
    (None, "allButton", (1,), r"^App/Window/Inspector\.cpp$", None),
    (None, "plain", (1,), r"^App/Window/ToolStrip\.cpp$", None),
    (None, "field", (0,), r"^App/Viewer/ToneRows\.cpp$", None),
    (None, "lrow", (0,), r"^App/Window/ExportSheet\.cpp$", None),
    (None, "box", (0,), r"^App/Window/ExportSheet\.cpp$", None),
    (None, "side", (0,), r"^App/Window/ExportSheet\.cpp$", None),
    (None, "wrapped", (0,), r"^App/Window/HotFolderViews\.cpp$", None),
    (None, "segment", (0,), r"^App/Window/HotFolderViews\.cpp$", None),
    (None, "check", (0, 3), r"^App/Window/HotFolderViews\.cpp$", None),
    (None, "line", (0,), r"^App/Window/HotFolderViews\.cpp$", None),
    (None, "captionLine", (0,), r"^App/Window/InfoSheets\.cpp$", None),
    (None, "container", (0,), r"^App/(Panels|Window)/", None),
    (None, "group", (0,), r"^App/(Panels|Window)/", None),
    (None, "label", (0,), r"^App/Panels/TonePanel\.cpp$", None),
    (None, "item", (0,), r"^App/Window/HotFolderViews\.cpp$", None),
    (None, "sized", (0, 1), r"^App/Settings/SettingsTexts\.cpp$", None),
    (None, "prefToggle", (0,), r"^App/Window/Settings", None),
    (None, "radio", (0,), r"^App/Window/Settings", None),
    (None, "message", (0,), r"^App/HotFolder/HotWindowModel\.cpp$", None),
    (None, "report", (0,), r"^App/ModelFeed/ModelUpdates\.cpp$", None),  # the model check's lines, said by the window
    (None, "tellReturn", (0,), r"^App/RoundTrip/", None),
    (None, "skip", (1,), r"^App/HotFolder/HotFolderSide\.cpp$", None),
    (None, "failed", (1,), r"^App/HotFolder/FramePipeline\.cpp$", None),  # a failed image's reason, listed
    (None, "plainButton", (1,), r"^App/Window/ExportSheet\.cpp$", None),
]
MARKED = re.compile(r"l10n:\s*marked")
RETURNS = re.compile(r"l10n:\s*returns")
TABLE_MARK = re.compile(r"l10n:\s*table((?:\s+[0-9]+)*)")


class Site:
    def __init__(self, path, line, call):
        self.path, self.line, self.call = path, line, call

    def __str__(self):
        return f"{self.path}:{self.line}: {self.call}"

    def entry(self):
        """The site as the list of open calls names it: no line number, so edits around it keep it."""
        return f"{self.path}: {self.call}"


def _sinks_for(path):
    return [(q, n, a) for q, n, a, scope, outside in SINKS
            if re.search(scope, path) and not (outside and re.search(outside, path))]


def _is_declaration(tokens, i):
    """`void say(...)`, `std::string App::say(...)`: a name after a type, not a call."""
    j = i - 1
    if j >= 0 and tokens[j].text == "::":
        j -= 2
    if j < 0:
        return False
    prev = tokens[j]
    if prev.kind == "ident" and prev.text not in ("return", "else", "case", "co_return", "throw", "new"):
        return True
    return prev.text in ("&", "*", ">") and j >= 1 and tokens[j - 1].kind == "ident"


def _said_marked(tokens, comments, line):
    """A "l10n: marked" comment on the line, or alone on the line above."""
    if any(MARKED.search(c) for c in comments.get(line, [])):
        return True
    if not any(MARKED.search(c) for c in comments.get(line - 1, [])):
        return False
    return not any(t.line == line - 1 for t in tokens)


def _lambda_body_end(tokens, i):
    """The index of the closing brace of a lambda that starts at tokens[i], else None."""
    if tokens[i].text != "[" or i == 0 or tokens[i - 1].text not in ("(", ",", "=", "return", "{", ";"):
        return None
    j = cxxtext.matching(tokens, i) + 1
    if j < len(tokens) and tokens[j].text == "(":
        j = cxxtext.matching(tokens, j) + 1
    for k in range(j, min(j + 12, len(tokens))):
        if tokens[k].text == "{":
            return cxxtext.matching(tokens, k)
        if tokens[k].text in (";", ")", ","):
            return None
    return None


def _returns(path, tokens, comments, keys, values, unresolved):
    """Every `return` of a function whose definition says "l10n: returns" hands back a text."""
    for line in sorted(ln for ln, cs in comments.items() if any(RETURNS.search(c) for c in cs)):
        start = next((i for i, t in enumerate(tokens) if t.line >= line and t.text == "{"), None)
        if start is None:
            continue
        end = cxxtext.matching(tokens, start)
        i = start
        while i < end:
            lambda_end = _lambda_body_end(tokens, i)
            if lambda_end is not None:
                i = lambda_end + 1  # a lambda's returns are its own
                continue
            if tokens[i].text != "return":
                i += 1
                continue
            j, depth = i + 1, 0
            while j < end and not (depth == 0 and tokens[j].text == ";"):
                depth += tokens[j].text in "([{" and tokens[j].kind == "punct"
                depth -= tokens[j].text in ")]}" and tokens[j].kind == "punct"
                j += 1
            expr = tokens[i + 1:j]
            if expr and [t.text for t in expr] not in (["{", "}"], ["std", "::", "nullopt"]):
                found = cxxtext.Texts()
                try:
                    cxxtext.resolve(expr, found)
                except cxxtext.Unresolved:
                    if not _said_marked(tokens, comments, tokens[i].line):
                        unresolved.append(Site(path, tokens[i].line, " ".join(x.text for x in tokens[i:j])))
                for k in found.keys:
                    keys.setdefault(k, Site(path, tokens[i].line, "return"))
                for v in found.values:
                    values.setdefault(v, Site(path, tokens[i].line, "return"))
            i = j


def _statement_end(tokens, i):
    """The index of the `;` that ends the statement going on at tokens[i]."""
    return next((i + j for j, t in cxxtext.top_level(tokens[i:]) if t.text == ";"), len(tokens))


QUESTION_NAMES = ("q", "question")

# Fields the window shows translated, set in the models that fill them: (files, field names).
FIELDS = [
    (r"^App/Viewer/AutoLevels\.cpp$", {"message"}),  # said by ToneTools
    (r"^App/HotFolder/(HotWindowModel|HotFolderSide)\.cpp$",
     {"status", "chip", "headerNote", "title", "badge", "waiting", "folders", "outcome", "note", "skipText", "empty",
      "titles", "detail", "tip", "label", "text"}),
    (r"^App/Support/Tour\.cpp$", {"counter", "title", "text", "hint", "next"}),
    (r"^App/Strip/ReRepair\.cpp$", {"text", "toolTip"}),
]


def _questions(path, tokens, comments, keys, values, unresolved):
    """A question built for `ask`: `Question q{title, message, {buttons}}`, or its fields set one by
    one (`q.title = …`, `q.buttons.push_back(…)`)."""
    def take(expr, line):
        found = cxxtext.Texts()
        try:
            cxxtext.resolve(expr, found)
        except cxxtext.Unresolved:
            if not _said_marked(tokens, comments, line):
                unresolved.append(Site(path, line, " ".join(x.text for x in expr)[:160]))
        for k in found.keys:
            keys.setdefault(k, Site(path, line, "question"))
        for v in found.values:
            values.setdefault(v, Site(path, line, "question"))

    fields = set().union(*[names for scope, names in FIELDS if re.search(scope, path)])
    for i, t in enumerate(tokens[:-3]):
        nxt = [x.text for x in tokens[i + 1:i + 4]]
        if t.kind == "ident" and nxt[0] == "." and nxt[1] in fields and nxt[2] in ("=", "+="):
            take(tokens[i + 4:_statement_end(tokens, i + 4)], t.line)
            continue
        if t.text == "Question" and tokens[i + 1].kind == "ident" and nxt[1] == "{":
            close = cxxtext.matching(tokens, i + 2)
            take(tokens[i + 1 - 1:close + 1][0:1] + tokens[i + 2:close + 1], t.line)
        elif t.text in QUESTION_NAMES and nxt[0] == "." and nxt[1] in ("title", "message", "buttons") and nxt[2] == "=":
            take(tokens[i + 4:_statement_end(tokens, i + 4)], t.line)
        elif t.text in QUESTION_NAMES and nxt == [".", "buttons", "."] and tokens[i + 4].text == "push_back":
            close = cxxtext.matching(tokens, i + 5)
            take(tokens[i + 6:close], t.line)


def _tables(path, tokens, comments, keys, values, unresolved):
    """A table whose definition says "l10n: table 1 2": in each of its braced rows the elements at
    those positions are texts; without positions every element of a flat list is."""
    for line, cs in sorted(comments.items()):
        m = next((TABLE_MARK.search(c) for c in cs if TABLE_MARK.search(c)), None)
        if not m:
            continue
        columns = [int(n) for n in m.group(1).split()]
        # The table's braces: the first on the marked line that opens a list rather than a row of
        # one, else the next after it.
        on_line = [i for i, t in enumerate(tokens)
                   if t.line == line and t.text == "{" and i > 0 and tokens[i - 1].text not in ("{", ",")]
        start = on_line[0] if on_line else next((i for i, t in enumerate(tokens) if t.line > line and t.text == "{"), None)
        if start is None:
            continue
        end = cxxtext.matching(tokens, start)
        while tokens[start + 1].text == "{" and cxxtext.matching(tokens, start + 1) == end - 1:
            start, end = start + 1, end - 1  # std::array's double braces
        for row in cxxtext.split_top(tokens[start + 1:end], ","):
            if not row:
                continue
            cells = [row]
            if columns:
                if row[0].text != "{":
                    unresolved.append(Site(path, row[0].line, "a table row that is not braced"))
                    continue
                parts = cxxtext.split_top(row[1:cxxtext.matching(row, 0)], ",")
                cells = [parts[c] for c in columns if c < len(parts)]
            for cell in cells:
                found = cxxtext.Texts()
                try:
                    cxxtext.resolve(cell, found)
                except cxxtext.Unresolved:
                    unresolved.append(Site(path, cell[0].line, " ".join(x.text for x in cell)))
                for k in found.keys:
                    keys.setdefault(k, Site(path, cell[0].line, "table"))


def scan_file(path, text, keys, values, unresolved):
    tokens, comments = cxxtext.tokenize(text)
    _tables(path, tokens, comments, keys, values, unresolved)
    _returns(path, tokens, comments, keys, values, unresolved)
    _questions(path, tokens, comments, keys, values, unresolved)
    sinks = _sinks_for(path)
    for i, t in enumerate(tokens):
        if t.kind != "ident":
            continue
        for qualifier, name, positions in sinks:
            if t.text != name or i + 1 >= len(tokens) or tokens[i + 1].text != "(":
                continue
            if qualifier:
                if i < 2 or tokens[i - 1].text != "::" or tokens[i - 2].text != qualifier:
                    continue
            elif i >= 1 and tokens[i - 1].text == "::":
                continue
            if _is_declaration(tokens, i if not qualifier else i - 2):
                continue
            close = cxxtext.matching(tokens, i + 1)
            args = cxxtext.split_top(tokens[i + 2:close], ",")
            found = cxxtext.Texts()
            if args and args[0] and args[0][0].text == "const":
                continue  # a declaration's parameters
            for p in positions:
                # A callback or a number in a text's place is another overload's argument.
                if p >= len(args) or not args[p] or args[p][0].text == "[" or args[p][0].kind == "number":
                    continue
                if len(args[p]) == 1 and args[p][0].text in QUESTION_NAMES:
                    continue  # read where the question is built
                try:
                    cxxtext.resolve(args[p], found)
                except cxxtext.Unresolved:
                    said = _said_marked(tokens, comments, t.line)
                    if not said:
                        unresolved.append(Site(path, t.line, f"{name}(" + " ".join(x.text for x in args[p]) + ")"))
                    break
            for k in found.keys:
                keys.setdefault(k, Site(path, t.line, name))
            for v in found.values:
                values.setdefault(v, Site(path, t.line, name))


_PLACEHOLDER = re.compile(r"%%|%(?:[0-9]+\$)?[0-9.]*l*[@dfu]")


def placeholders(text):
    """The placeholders of a format text, in order, positions dropped."""
    return [re.sub(r"^%[0-9]+\$", "%", m.group(0)) for m in _PLACEHOLDER.finditer(text) if m.group(0) != "%%"]


def needs_translation(text):
    """A text with a letter outside its placeholders."""
    bare = _PLACEHOLDER.sub("", text)
    return any(c.isalpha() for c in bare)


def extract(root=ROOT):
    keys, values, unresolved = {}, {}, []
    for top in SOURCES:
        for folder, _, files in os.walk(os.path.join(root, top)):
            rel_folder = os.path.relpath(folder, root)
            if any(rel_folder == s or rel_folder.startswith(s + os.sep) for s in SKIP):
                continue
            for f in sorted(files):
                if f.endswith((".cpp", ".h")):
                    path = os.path.join(folder, f)
                    with open(path, encoding="utf-8") as fh:
                        scan_file(os.path.relpath(path, root), fh.read(), keys, values, unresolved)
    texts = {}
    for k, site in keys.items():
        if needs_translation(k):
            texts.setdefault(k, site)
    # A fixed text that lands in another text's placeholder is translated there, when it is a key
    # of its own; the English plural suffix "s" never is.
    for v, site in values.items():
        if needs_translation(v) and v != "s" and not placeholders(v):
            texts.setdefault(v, site)
    return texts, unresolved


def escape(text):
    return (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t"))


def read_list(path):
    """(glossary lines, [(en, es, line)])."""
    glossary, records, pending = [], [], None
    with open(path, encoding="utf-8") as fh:
        for n, line in enumerate(fh, 1):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            if line.startswith("#"):
                if not records and pending is None:
                    glossary.append(line[2:] if line.startswith("# ") else line[1:])
                continue
            m = re.fullmatch(r'(en|es) "((?:[^"\\]|\\.)*)"', line)
            if not m:
                raise SystemExit(f"{path}:{n}: expected en \"…\" or es \"…\"")
            text = cxxtext.unescape(m.group(2))
            if m.group(1) == "en":
                if pending is not None:
                    raise SystemExit(f"{path}:{n}: en without es before it")
                pending = (text, n)
            else:
                if pending is None:
                    raise SystemExit(f"{path}:{n}: es without en")
                records.append((pending[0], text, pending[1]))
                pending = None
    if pending is not None:
        raise SystemExit(f"{path}: the last en has no es")
    return glossary, records


def _cxx_literal(text):
    """A C++ literal for a UTF-8 text; a \\x escape never runs into a following hex digit."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20:
            out.append('\\x%02x" "' % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def render(glossary, records):
    records = sorted(records, key=lambda r: r[0].encode("utf-8"))
    lines = ['#include "App/L10n/L10nTables.h"', "", "// Generated by tools/l10n/l10n.py from App/L10n/Spanish.txt: edit that list, then run",
             "// `python3 tools/l10n/l10n.py generate`. Records in ascending code-point order of their keys; the",
             "// separators are written as escapes in literals of their own, so no hex digit of a text is read",
             "// into them.", "//"]
    # The list's own header ends at its first empty comment line; the glossary follows it.
    shown = glossary[glossary.index("") + 1:] if "" in glossary else glossary
    lines += [("// " + g).rstrip() for g in shown]
    lines += ["std::string_view L10nTables::spanishText() {", "    static constexpr std::string_view text ="]
    for n, (en, es, _) in enumerate(records):
        end = ';' if n == len(records) - 1 else ' "\\x1e"'
        lines.append(f'        {_cxx_literal(en)} "\\x1f" {_cxx_literal(es)}{end}')
    lines += ["    return text;", "}", ""]
    return "\n".join(lines)


def check_records(records, problems):
    seen = {}
    for en, es, line in records:
        where = f"{LIST}:{line}"
        if not en:
            problems.append(f"{where}: empty key")
        if not es:
            problems.append(f"{where}: empty translation of {escape(en)!r}")
        if en in seen:
            problems.append(f"{where}: {escape(en)!r} repeats line {seen[en]}")
        seen[en] = line
        if sorted(placeholders(en)) != sorted(placeholders(es)):
            problems.append(f"{where}: placeholders of {escape(en)!r} are {placeholders(en)}, the translation has {placeholders(es)}")
        for name, a, b in (("line feeds", en.count("\n"), es.count("\n")),
                           ("leading line feeds", len(en) - len(en.lstrip("\n")), len(es) - len(es.lstrip("\n"))),
                           ("trailing line feeds", len(en) - len(en.rstrip("\n")), len(es) - len(es.rstrip("\n")))):
            if a != b:
                problems.append(f"{where}: {escape(en)!r} has {a} {name}, the translation {b}")
        for ch in "\x1e\x1f":
            if ch in en or ch in es:
                problems.append(f"{where}: a separator inside a record")


def check_table_text(text, problems):
    """The generated table's own form: separators, order, no empty or repeated key."""
    if text.endswith("\x1e"):
        problems.append(f"{TABLE}: a record separator after the last record")
    keys = []
    for record in text.split("\x1e"):
        if record.count("\x1f") != 1:
            problems.append(f"{TABLE}: a record without exactly one unit separator: {escape(record)[:60]!r}")
            continue
        key, value = record.split("\x1f")
        if not key or not value:
            problems.append(f"{TABLE}: an empty key or translation: {escape(record)[:60]!r}")
        keys.append(key.encode("utf-8"))
    if keys != sorted(set(keys)):
        problems.append(f"{TABLE}: keys repeated or out of code-point order")


def table_text_of(cpp):
    """The table text a generated SpanishTable.cpp compiles to."""
    body = cpp[cpp.index("text =") + len("text ="):cpp.index("return text;")]
    tokens, _ = cxxtext.tokenize(body)
    return "".join(t.value for t in tokens if t.kind == "string")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["extract", "missing", "generate", "check"])
    parser.add_argument("--root", default=ROOT, help="the source tree (default: this tool's)")
    parser.add_argument("--open", action="store_true", help="with extract: list the unresolved calls, all of them")
    args = parser.parse_args()
    root = args.root
    texts, unresolved = extract(root)
    open_path = os.path.join(root, OPEN)
    known = set()
    if os.path.exists(open_path):
        with open(open_path, encoding="utf-8") as fh:
            known = {line.rstrip("\n") for line in fh if line.strip() and not line.startswith("#")}
    as_is, as_is_problems = {}, []
    as_is_path = os.path.join(root, AS_IS)
    if os.path.exists(as_is_path):
        with open(as_is_path, encoding="utf-8") as fh:
            for number, line in enumerate(fh, 1):
                if not line.strip() or line.startswith("#"):
                    continue
                entry, _, reason = line.rstrip("\n").partition(" ## ")
                if not reason.strip():
                    as_is_problems.append(f"{AS_IS}:{number}: {entry!r} gives no reason (\" ## why it stays as it is\")")
                if entry in known:
                    as_is_problems.append(f"{AS_IS}:{number}: {entry!r} is also in {OPEN}")
                as_is[entry] = reason
    seen = {s.entry() for s in unresolved}
    as_is_problems += [f"{AS_IS}: {e!r} no longer occurs; take it off the list" for e in sorted(set(as_is) - seen)]
    new = [s for s in unresolved if s.entry() not in known and s.entry() not in as_is]
    mended = sorted(known - seen)
    for site in new:
        print(f"{site}: the text comes from elsewhere; mark it where it is defined (L10n::mark) "
              f"and say so here (// l10n: marked)", file=sys.stderr)

    if args.command == "extract":
        if args.open:
            for site in unresolved:
                if site.entry() not in as_is:
                    print(site.entry())
            return 0
        for k in sorted(texts, key=lambda s: s.encode("utf-8")):
            print(escape(k))
        return 1 if new else 0

    glossary, records = read_list(os.path.join(root, LIST))
    translated = {en for en, _, _ in records}
    if args.command == "missing":
        for k in sorted(texts, key=lambda s: s.encode("utf-8")):
            if k not in translated:
                print(f'en "{escape(k)}"\nes ""\n')
        return 0
    if args.command == "generate":
        problems = []
        check_records(records, problems)
        for p in problems:
            print(p, file=sys.stderr)
        if problems:
            return 1
        with open(os.path.join(root, TABLE), "w", encoding="utf-8") as fh:
            fh.write(render(glossary, records))
        print(f"{len(records)} records written to {TABLE}")
        return 0

    problems = [f"{s}: unresolved" for s in new]
    problems += [f"{OPEN}: {m!r} resolves now; take it off the list" for m in mended]
    problems += as_is_problems
    check_records(records, problems)
    for k in sorted(texts, key=lambda s: s.encode("utf-8")):
        if k not in translated:
            problems.append(f"{texts[k].path}:{texts[k].line}: no translation of {escape(k)!r}")
    for en, _, line in records:
        if en not in texts:
            problems.append(f"{LIST}:{line}: {escape(en)!r} is not a text of the program (any more?)")
    try:
        with open(os.path.join(root, TABLE), encoding="utf-8") as fh:
            cpp = fh.read()
    except OSError:
        cpp = None
        problems.append(f"{TABLE} is missing: run `python3 tools/l10n/l10n.py generate`")
    if cpp is not None:
        if cpp != render(glossary, records):
            problems.append(f"{TABLE} is not what {LIST} generates: run `python3 tools/l10n/l10n.py generate`")
        check_table_text(table_text_of(cpp), problems)
    for p in problems:
        print(p, file=sys.stderr)
    print(f"{len(texts)} texts, {len(records)} records, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
