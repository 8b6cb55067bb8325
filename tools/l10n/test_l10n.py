#!/usr/bin/env python3
"""Tests of the text extractor and the table check, on small trees of their own."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import l10n  # noqa: E402

SOURCE = r'''
#include "App/L10n/L10n.h"
// l10n: returns
std::string caption(int n) {
    if (n == 0) return "Nothing";
    if (n < 0) return std::nullopt;
    const auto ignored = [] { return std::string("not a caption"); };
    return n == 1 ? "1 image" : std::to_string(n) + " images";
}
const char* names[] = {"left", "right"};  // l10n: table
struct Row { const char* id; const char* title; };
const Row rows[] = {{"a", "First row"}, {"b", "Second " "row"}};  // l10n: table 1
void f(App& app, const std::string& name, double pct, int k) {
    app.say("Line\nbreak, \"quoted\", caf\u00e9 " "and joined");
    app.say("Opening " + name + "\u2026");
    app.say("Healed " + std::to_string(k) + " px in " + Text::format("%.1f", pct) + " s" + (k > 9 ? ", slowly" : "") + ".");
    app.say(Text::format("Score %.2f for %s, %d%% of it, %+.1f\u00b0", pct, name.c_str(), k, pct));
    app.say(k == 1 ? std::string("One mark") : std::to_string(k) + " marks");
    L10n::tr(std::to_string(k) + "%");
    L10n::tr(name);  // l10n: marked
    L10n::tr(app.title);
    Question q{"Delete \u201c" + name + "\u201d?", "It goes.", {"Delete", "Cancel"}};
    ask(q, [](int) {});
    const std::string why = app.reason;
    ask(Question{"Stop now?", why, {"Stop Now", "Cancel"}}, [](int) {});  // l10n: marked
}
'''

SPANISH = '''# The list's header.
#
# mark = marca

en "Opening %@\u2026"
es "Abriendo %@\u2026"

en "%lld images"
es "%lld im\u00e1genes"
'''


class Tree:
    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()  # removed with the object
        for path, text in files.items():
            full = os.path.join(self.dir.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as fh:
                fh.write(text)

    def run(self, *args):
        sys.argv = ["l10n.py", *args, "--root", self.dir.name]
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = l10n.main()
        return code, out.getvalue(), err.getvalue()


class Extraction(unittest.TestCase):
    def setUp(self):
        self.tree = Tree({"App/Thing/Thing.cpp": SOURCE})
        self.texts, self.unresolved = l10n.extract(self.tree.dir.name)

    def test_texts_as_the_program_builds_them(self):
        expected = {
            "Nothing", "1 image", "%lld images", "left", "right", "First row", "Second row",
            'Line\nbreak, "quoted", caf\u00e9 and joined',
            "Opening %@\u2026",
            "Healed %lld px in %.1f s%@.", ", slowly",
            "Score %.2f for %@, %d%% of it, %@\u00b0",
            "One mark", "%lld marks",
            "Delete \u201c%@\u201d?", "It goes.", "Delete", "Cancel",
            # a question whose message comes from elsewhere still gives its title and buttons
            "Stop now?", "Stop Now",
        }
        self.assertEqual(set(self.texts), expected)

    def test_calls_it_cannot_see_through_are_reported(self):
        self.assertEqual([(s.path, s.call) for s in self.unresolved],
                         [("App/Thing/Thing.cpp", "tr(app . title)")])

    def test_unresolved_calls_fail_extract_until_listed(self):
        code, _, err = self.tree.run("extract")
        self.assertEqual(code, 1)
        self.assertIn("tr(app . title)", err)
        listed = Tree({"App/Thing/Thing.cpp": SOURCE, "tools/l10n/unresolved.txt": "App/Thing/Thing.cpp: tr(app . title)\n"})
        self.assertEqual(listed.run("extract")[0], 0)


class Check(unittest.TestCase):
    def tree(self, spanish, source='void f(App& a, const std::string& n) { a.say("Opening " + n + "\u2026"); }\n'):
        return Tree({"App/A.cpp": source, "App/L10n/Spanish.txt": spanish})

    def test_a_generated_table_passes_and_keeps_the_glossary(self):
        source = ('void f(App& a, const std::string& n, int k) { a.say("Opening " + n + "\u2026"); '
                  'a.say(std::to_string(k) + " images"); }\n')
        tree = self.tree(SPANISH, source)
        self.assertEqual(tree.run("generate")[0], 0)
        code, out, err = tree.run("check")
        self.assertEqual(code, 0, err)
        with open(os.path.join(tree.dir.name, l10n.TABLE), encoding="utf-8") as fh:
            cpp = fh.read()
        self.assertIn("// mark = marca", cpp)
        self.assertNotIn("header", cpp)
        text = l10n.table_text_of(cpp)
        self.assertEqual(text, "%lld images\x1f%lld im\u00e1genes\x1eOpening %@\u2026\x1fAbriendo %@\u2026")

    def test_faults_of_the_list_are_reported(self):
        cases = {
            "missing": ('en "Other"\nes "Otro"\n', ["no translation of 'Opening %@\u2026'", "'Other' is not a text"]),
            "placeholders": ('en "Opening %@\u2026"\nes "Abriendo\u2026"\n', ["placeholders of"]),
            "line feeds": ('en "Opening %@\u2026"\nes "Abriendo\\n%@\u2026"\n', ["has 0 line feeds, the translation 1"]),
            "empty": ('en "Opening %@\u2026"\nes ""\n', ["empty translation"]),
            "repeated": ('en "Opening %@\u2026"\nes "A %@"\nen "Opening %@\u2026"\nes "B %@"\n', ["repeats line 1"]),
        }
        for name, (spanish, wanted) in cases.items():
            with self.subTest(name):
                tree = self.tree(spanish)
                tree.run("generate")
                code, _, err = tree.run("check")
                self.assertEqual(code, 1)
                for w in wanted:
                    self.assertIn(w, err)

    def test_calls_shown_as_they_are_need_a_reason_and_must_still_occur(self):
        source = 'void f(App& a, const std::string& n) { a.say("Opening " + n + "\u2026"); a.say(n); }\n'
        cases = {
            "with a reason": ("App/A.cpp: say(n) ## a file name\n", 0, []),
            "without one": ("App/A.cpp: say(n)\n", 1, ["gives no reason"]),
            "also open": ("App/A.cpp: say(n) ## a file name\n", 1, ["is also in"]),
            "gone": ("App/A.cpp: say(n) ## a file name\nApp/A.cpp: say(m) ## gone\n", 1, ["'App/A.cpp: say(m)' no longer"]),
        }
        for name, (as_is, code, wanted) in cases.items():
            with self.subTest(name):
                files = {"App/A.cpp": source, "App/L10n/Spanish.txt": SPANISH.split("\nen \"%lld")[0],
                         l10n.AS_IS: as_is}
                if name == "also open":
                    files[l10n.OPEN] = "App/A.cpp: say(n)\n"
                tree = Tree(files)
                tree.run("generate")
                got, _, err = tree.run("check")
                self.assertEqual(got, code, err)
                for w in wanted:
                    self.assertIn(w, err)

    def test_a_stale_table_is_reported(self):
        tree = self.tree(SPANISH.split("\nen \"%lld")[0])
        tree.run("generate")
        with open(os.path.join(tree.dir.name, l10n.LIST), "a", encoding="utf-8") as fh:
            fh.write('\nen "Later"\nes "Luego"\n')
        self.assertIn("is not what", tree.run("check")[2])


if __name__ == "__main__":
    unittest.main()
