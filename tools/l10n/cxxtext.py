"""A small C++ reader for the interface texts: tokens, and the texts an argument expression can hold.

Only as much of C++ as the interface code uses to build its texts is understood: string literals
(with their escapes, prefixes and adjacent-literal concatenation), `+` chains, `?:`, parentheses,
`std::string(...)`, `std::to_string(...)`, `Text::format("...", ...)` and `L10n::mark(...)`.
"""

import re

_TOKEN = re.compile(
    r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<number>\.?[0-9](?:[0-9a-zA-Z_.']|[eEpP][+-])*)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<punct>::|->\*?|\+\+|--|<<=|>>=|<=>|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^!=<>]=|\.\.\.|.)
    """,
    re.S | re.X,
)


class Token:
    __slots__ = ("kind", "text", "line", "value")

    def __init__(self, kind, text, line, value=None):
        self.kind, self.text, self.line, self.value = kind, text, line, value

    def __repr__(self):
        return f"{self.kind}:{self.text}"


_SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'",
                   "?": "?", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def unescape(body):
    """The text of a C++ string literal's body (UTF-8 source; \\x, \\u, \\U and octal escapes)."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(body[i + 2:i + 2 + n], 16)).encode("utf-8")
            i += 2 + n
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += _SIMPLE_ESCAPES[e].encode("utf-8")
            i += 2
    return out.decode("utf-8", errors="replace")


def tokenize(source):
    """Tokens of a source text, comments dropped; returns (tokens, {line: [comment texts]})."""
    tokens, comments = [], {}
    pos, line = 0, 1
    while pos < len(source):
        m = _TOKEN.match(source, pos)
        kind = m.lastgroup if m.lastgroup not in ("delim", "rawbody") else "raw"
        for name in ("ws", "comment", "raw", "string", "char", "number", "ident", "punct"):
            if m.group(name) is not None:
                kind = name
                break
        text = m.group(0)
        if kind == "comment":
            comments.setdefault(line, []).append(text)
        elif kind == "raw":
            tokens.append(Token("string", text, line, m.group("rawbody")))
        elif kind == "string":
            tokens.append(Token("string", text, line, unescape(text[text.index('"') + 1:-1])))
        elif kind != "ws":
            tokens.append(Token(kind, text, line))
        line += text.count("\n")
        pos = m.end()
    return tokens, comments


def matching(tokens, i):
    """Index of the bracket closing the one at tokens[i]."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opening, closing = tokens[i].text, pairs[tokens[i].text]
    depth = 0
    for j in range(i, len(tokens)):
        t = tokens[j].text
        if tokens[j].kind == "punct" and t == opening:
            depth += 1
        elif tokens[j].kind == "punct" and t == closing:
            depth -= 1
            if depth == 0:
                return j
    raise ValueError(f"line {tokens[i].line}: unbalanced {opening}")


def top_level(tokens):
    """(index, token) of the punctuation outside brackets."""
    depth = 0
    for j, t in enumerate(tokens):
        if t.kind != "punct":
            continue
        if t.text in "([{":
            depth += 1
        elif t.text in ")]}":
            depth -= 1
        elif depth == 0:
            yield j, t


def split_top(tokens, separator):
    """Splits a token list at `separator` outside brackets."""
    parts, start = [], 0
    for j, t in top_level(tokens):
        if t.text == separator:
            parts.append(tokens[start:j])
            start = j + 1
    parts.append(tokens[start:])
    return parts


def _ternary(tokens):
    """(condition, then, else) when the expression is a top-level ?:, else None."""
    question, nested = None, 0
    for j, t in top_level(tokens):
        if t.text == "?":
            if question is None:
                question = j
            else:
                nested += 1
        elif t.text == ":" and question is not None:
            if nested:
                nested -= 1
                continue
            return tokens[:question], tokens[question + 1:j], tokens[j + 1:]
    return None


def _strip_parens(tokens):
    while len(tokens) >= 2 and tokens[0].text == "(" and matching(tokens, 0) == len(tokens) - 1:
        tokens = tokens[1:-1]
    return tokens


def _is_call(tokens, *names):
    """The argument tokens when the expression is exactly `names(...)`, else None."""
    n = len(names)
    if len(tokens) < n + 2 or [t.text for t in tokens[:n]] != list(names) or tokens[n].text != "(":
        return None
    if matching(tokens, n) != len(tokens) - 1:
        return None
    return tokens[n + 1:-1]


# Conversions that the translator's templates read as placeholders; any other printf conversion
# in a format is written into the key as "%@", so the template still matches what it prints.
_FORMAT_SPEC = re.compile(r"%([-+ #0]*[0-9]*(?:\.[0-9]+)?)(hh|h|ll|l|z|j|t|L)?([diouxXeEfFgGaAcsp@%])")


def format_key(fmt):
    """A printf format as a key: the placeholders that templates read stay, others become %@."""
    def one(m):
        flags, length, conv = m.group(1), m.group(2) or "", m.group(3)
        if conv == "%":
            return "%%"
        if conv in "du" and not re.search(r"[-+ #]", flags):
            return "%" + flags + length + conv
        if conv == "f" and re.fullmatch(r"[0-9]*(?:\.[0-9]+)?", flags):
            return "%" + flags + conv
        if conv == "@":
            return m.group(0)
        return "%@"
    return _FORMAT_SPEC.sub(one, fmt)


def literal_key(text):
    """A fixed text as one piece of a format key: its percent signs doubled."""
    return text.replace("%", "%%")


class Unresolved(Exception):
    pass


class Texts:
    """What an expression can hold: `keys` are the whole texts (formats), `values` are fixed texts
    that land inside other texts' placeholders and are translated there."""

    def __init__(self):
        self.keys, self.values = [], []


_WRAPPERS = (("std", "::", "string"), ("std", "::", "string_view"), ("L10n", "::", "mark"))


def _unwrap(tokens):
    """The expression inside `std::string(...)` or `L10n::mark(...)`, parentheses dropped."""
    tokens = _strip_parens(tokens)
    while True:
        for names in _WRAPPERS:
            args = _is_call(tokens, *names)
            if args and len(split_top(args, ",")) == 1:
                tokens = _strip_parens(args)
                break
        else:
            return tokens


def _format_args(tokens):
    args = _is_call(tokens, "Text", "::", "format")
    return _is_call(tokens, "format") if args is None else args


def _formats_of(tokens):
    """The keys of a `Text::format(...)` call (a choice of literal formats gives several), or None."""
    args = _format_args(tokens)
    if args is None:
        return None
    fmt = _strip_parens(split_top(args, ",")[0])
    tern = _ternary(fmt)
    choices = [_strip_parens(tern[1]), _strip_parens(tern[2])] if tern else [fmt]
    if not all(c and all(t.kind == "string" for t in c) for c in choices):
        raise Unresolved("a format that is not a literal")
    return [format_key("".join(t.value for t in c)) for c in choices]


def _braced(tokens):
    """The elements of `{a, b}`, `Question{a, b}`, `Warning{a, b}` or `std::vector<std::string>{a, b}`, else None."""
    start = 0
    while start < len(tokens) and tokens[start].text != "{" and tokens[start].kind in ("ident", "punct") \
            and tokens[start].text not in ("(", "+", "?", ":"):
        start += 1
    if start >= len(tokens) or tokens[start].text != "{" or matching(tokens, start) != len(tokens) - 1:
        return None
    if start and tokens[start - 1].text not in ("Question", "Warning", ">"):
        return None
    return split_top(tokens[start + 1:-1], ",")


def _is_empty_string(tokens):
    return [t.text for t in tokens] in (["std", "::", "string", "(", ")"], ["std", "::", "string", "{", "}"])


def resolve(tokens, texts, as_value=False):
    """Adds the texts `tokens` can evaluate to. Raises Unresolved for an expression whose text
    comes from elsewhere."""
    tokens = _unwrap(tokens)
    if not tokens:
        raise Unresolved("empty expression")
    items = _braced(tokens)
    if items is not None:
        # A list of texts, or a question: title, message and a list of buttons. The items that
        # resolve are kept when another does not.
        failure = None
        for item in items:
            if item:
                try:
                    resolve(item, texts, as_value)
                except Unresolved as e:
                    failure = failure or e
        if failure:
            raise failure
        return
    tern = _ternary(tokens)
    if tern:
        resolve(tern[1], texts, as_value)
        resolve(tern[2], texts, as_value)
        return
    out = texts.values if as_value else texts.keys
    operands = split_top(tokens, "+")
    if len(operands) == 1:
        if all(t.kind == "string" for t in tokens):
            out.append("".join(t.value for t in tokens))
        elif _is_call(tokens, "std", "::", "to_string") is not None or _is_empty_string(tokens):
            pass  # a number alone or nothing is never translated
        else:
            keys = _formats_of(tokens)
            if keys is None:
                raise Unresolved(" ".join(t.text for t in tokens))
            out += keys
        return
    out.append("".join(_piece(operand, texts) for operand in operands))


def _piece(tokens, texts):
    """One operand of a `+` chain as a piece of a format key."""
    tokens = _unwrap(tokens)
    if not tokens:
        raise Unresolved("unary +")
    if all(t.kind == "string" for t in tokens):
        return literal_key("".join(t.value for t in tokens))
    if _is_call(tokens, "std", "::", "to_string") is not None:
        return "%lld"
    if _is_empty_string(tokens):
        return ""
    if _ternary(tokens) or len(split_top(tokens, "+")) > 1:
        # A choice or a joined text inside a longer text: its fixed parts are translated where
        # they land, as values of the placeholder.
        try:
            resolve(tokens, texts, as_value=True)
        except Unresolved:
            pass
        return "%@"
    try:
        keys = _formats_of(tokens)
    except Unresolved:
        keys = None
    return keys[0] if keys and len(keys) == 1 else "%@"
