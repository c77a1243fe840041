#!/usr/bin/env python3
"""Translates an MQL4 or MQL5 program (.mq4/.mq5 with its includes) into one C++ class for the simulated terminal.

    translate.py --include DIR --root DIR --out FILE.cpp [--depfile FILE.d] PROGRAM.mq4|PROGRAM.mq5

The class derives from the dialect's runtime base, mql::Program4 (Program4.h) or mql::Program5
(Program5.h), both built on mql::Program (MqlProgram.h): the MQL globals become its members, the
functions its member functions (so they may call each other in any order), each #import its
bound thunks, and the event handlers are reached through the glue at the end. Every token keeps
its MQL file and line (#line), so the C++ compiler names them in its errors.

Strict: a construct outside the subset this terminal knows fails with "file:line: error: ...".
"""
import argparse
import os
import re
import sys


class MqlError(Exception):
    pass


class Tok:
    __slots__ = ("kind", "text", "file", "line")

    def __init__(self, kind, text, file, line):
        self.kind, self.text, self.file, self.line = kind, text, file, line

    def __repr__(self):
        return "%s:%d:%s" % (self.file, self.line, self.text)


def fail(where, message):
    raise MqlError("%s:%d: error: %s" % (where.file, where.line, message))


# ---- tokens -------------------------------------------------------------------------------------
PUNCT = sorted("""<<= >>= == != <= >= && || ++ -- += -= *= /= %= &= |= ^= << >> -> ::
+ - * / % = < > ! ~ & | ^ ? : ; , . ( ) [ ] { }""".split(), key=len, reverse=True)
NUMBER = re.compile(r"0[xX][0-9A-Fa-f]+|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")
IDENT = re.compile(r"[A-Za-z_]\w*")


def tokenize(text, file):
    """Tokens and directives; a directive is ('#', rest of its line without comments)."""
    toks = []
    i, line, n = 0, 1, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v\ufeff":
            i += 1
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                fail(Tok("", "", file, line), "unterminated /* comment")
            line += text.count("\n", i, end)
            i = end + 2
            continue
        if c == "#" and line_start:
            body = []
            j = i + 1
            while j < n and text[j] != "\n":
                if text.startswith("//", j):
                    j = text.find("\n", j)
                    j = n if j < 0 else j
                    break
                if text.startswith("/*", j):
                    end = text.find("*/", j + 2)
                    if end < 0 or "\n" in text[j:end]:
                        fail(Tok("", "", file, line), "a /* comment across the lines of a directive")
                    j = end + 2
                    body.append(" ")
                    continue
                body.append(text[j])
                j += 1
            toks.append(Tok("#", "".join(body).strip(), file, line))
            i = j
            continue
        line_start = False
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                if j < n and text[j] == "\n":
                    fail(Tok("", "", file, line), "unterminated literal")
                j += 1
            if j >= n:
                fail(Tok("", "", file, line), "unterminated literal")
            toks.append(Tok("str" if c == '"' else "chr", text[i + 1:j], file, line))
            i = j + 1
            continue
        m = NUMBER.match(text, i)
        if m and (c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit())):
            toks.append(Tok("num", m.group(0), file, line))
            i = m.end()
            continue
        m = IDENT.match(text, i)
        if m:
            toks.append(Tok("id", m.group(0), file, line))
            i = m.end()
            continue
        for p in PUNCT:
            if text.startswith(p, i):
                toks.append(Tok("op", p, file, line))
                i += len(p)
                break
        else:
            fail(Tok("", "", file, line), "unexpected character %r" % c)
    return toks


# ---- preprocessor -------------------------------------------------------------------------------
class Import:
    def __init__(self, module, tokens):
        self.module, self.tokens = module, tokens


class Preprocessor:
    def __init__(self, include_dir, root, defines):
        self.include_dir = include_dir
        self.root = root
        self.macros = {name: [] for name in defines}
        self.properties = []
        self.imports = []
        self.files = []
        self.included = set()

    def name(self, path):
        rel = os.path.relpath(path, self.root)
        return path if rel.startswith("..") else rel

    def run(self, path):
        out = []
        self.file(os.path.abspath(path), out)
        return out

    def file(self, path, out):
        if path in self.included:
            return  # a file included twice is read once
        self.included.add(path)
        self.files.append(path)
        with open(path, "rb") as f:
            raw = f.read()
        if raw.startswith(b"\xff\xfe"):
            text = raw.decode("utf-16")
        else:
            text = raw.decode("utf-8-sig")
        toks = tokenize(text, self.name(path))
        conditions = []  # (taking, any branch taken)
        module = None  # inside #import "module"
        pending = []
        for t in toks:
            taking = all(c[0] for c in conditions)
            if t.kind == "#":
                m = re.match(r"(\w+)\s*(.*)$", t.text)
                if not m:
                    fail(t, "unknown directive '#%s'" % t.text)
                word, rest = m.group(1), m.group(2).strip()
                if word in ("ifdef", "ifndef"):
                    if not IDENT.fullmatch(rest):
                        fail(t, "#%s needs one name" % word)
                    on = (rest in self.macros) == (word == "ifdef")
                    conditions.append([on, on])
                    continue
                if word == "else":
                    if not conditions:
                        fail(t, "#else without #ifdef")
                    conditions[-1][0] = not conditions[-1][1]
                    conditions[-1][1] = True
                    continue
                if word == "endif":
                    if not conditions:
                        fail(t, "#endif without #ifdef")
                    conditions.pop()
                    continue
                if not taking:
                    continue
                if word == "property":
                    self.properties.append(rest)
                elif word == "include":
                    self.include(t, rest, path, out)
                elif word == "define":
                    self.define(t, rest)
                elif word == "undef":
                    self.macros.pop(rest, None)
                elif word == "import":
                    if pending and module is not None:
                        fail(pending[0], "declaration without ';' in #import \"%s\"" % module)
                    if rest == "":
                        if module is None:
                            fail(t, "#import closes no block")
                        module = None
                    else:
                        mm = re.fullmatch(r'"([^"]+)"', rest)
                        if not mm:
                            fail(t, "#import needs a quoted module name")
                        module = mm.group(1)
                else:
                    fail(t, "the directive #%s is not handled" % word)
                continue
            if not taking:
                continue
            expanded = self.expand(t, set())
            if module is not None:
                for e in expanded:
                    pending.append(e)
                    if e.kind == "op" and e.text == ";":
                        self.imports.append(Import(module, pending[:-1]))
                        pending = []
            else:
                out.extend(expanded)
        if conditions:
            fail(toks[-1] if toks else Tok("", "", self.name(path), 1), "#ifdef without #endif")
        if module is not None:
            fail(toks[-1], "#import \"%s\" is never closed" % module)

    def include(self, t, rest, current, out):
        m = re.fullmatch(r'<([^>]+)>|"([^"]+)"', rest)
        if not m:
            fail(t, "#include needs <file> or \"file\"")
        if m.group(1):
            candidates = [os.path.join(self.include_dir, m.group(1))]
        else:
            candidates = [os.path.join(os.path.dirname(current), m.group(2)),
                          os.path.join(self.include_dir, m.group(2))]
        for c in candidates:
            c = c.replace("\\", "/")
            if os.path.isfile(c):
                self.file(os.path.abspath(c), out)
                return
        fail(t, "cannot find the include %s" % rest)

    def define(self, t, rest):
        m = re.match(r"([A-Za-z_]\w*)(\(?)", rest)
        if not m:
            fail(t, "#define needs a name")
        if m.group(2):
            fail(t, "a #define with parameters is not handled")
        self.macros[m.group(1)] = tokenize(rest[m.end(1):], t.file)
        for v in self.macros[m.group(1)]:
            if v.kind == "#":
                fail(t, "a directive inside #define")

    def expand(self, t, active):
        if t.kind != "id" or t.text not in self.macros or t.text in active:
            return [t]
        out = []
        for v in self.macros[t.text]:
            for e in self.expand(Tok(v.kind, v.text, t.file, t.line), active | {t.text}):
                out.append(e)
        return out


# ---- the program --------------------------------------------------------------------------------
# MQL type names and what they are in the runtime (C++ type names where they differ).
TYPES4 = {
    "void": "void", "bool": "bool", "char": "mql::schar", "uchar": "uchar", "short": "short",
    "ushort": "ushort", "int": "int", "uint": "uint", "long": "mql::mlong", "ulong": "ulong",
    "float": "float", "double": "double", "string": "string", "datetime": "datetime", "color": "color",
}
# MQL5's predefined structures (fields by member access) and the enumerations a program names as types.
STRUCTS5 = {"MqlTradeTransaction", "MqlTradeRequest", "MqlTradeResult", "MqlTick", "MqlDateTime"}
ENUMS5 = {
    "ENUM_TRADE_TRANSACTION_TYPE", "ENUM_ORDER_TYPE", "ENUM_ORDER_STATE", "ENUM_ORDER_TYPE_TIME",
    "ENUM_ORDER_TYPE_FILLING", "ENUM_DEAL_TYPE", "ENUM_DEAL_ENTRY", "ENUM_POSITION_TYPE",
    "ENUM_TRADE_REQUEST_ACTIONS", "ENUM_ACCOUNT_MARGIN_MODE", "ENUM_POSITION_PROPERTY_INTEGER",
    "ENUM_POSITION_PROPERTY_DOUBLE", "ENUM_POSITION_PROPERTY_STRING", "ENUM_ORDER_PROPERTY_INTEGER",
    "ENUM_ORDER_PROPERTY_DOUBLE", "ENUM_ORDER_PROPERTY_STRING", "ENUM_DEAL_PROPERTY_INTEGER",
    "ENUM_DEAL_PROPERTY_DOUBLE", "ENUM_DEAL_PROPERTY_STRING", "ENUM_ACCOUNT_INFO_INTEGER",
    "ENUM_ACCOUNT_INFO_DOUBLE", "ENUM_ACCOUNT_INFO_STRING", "ENUM_SYMBOL_INFO_INTEGER",
    "ENUM_SYMBOL_INFO_DOUBLE",
}


class Dialect:
    """What differs between MQL4 and MQL5 for the translator; everything else is shared."""

    def __init__(self, name, define, base, types, structs, handlers):
        self.name, self.define, self.base = name, define, base
        self.types, self.structs, self.handlers = types, structs, handlers


MQL4 = Dialect("MQL4", "__MQL4__", "Program4", TYPES4, set(), {"OnInit", "OnDeinit", "OnTimer", "OnTick"})
MQL5 = Dialect("MQL5", "__MQL5__", "Program5",
               dict(TYPES4, **{n: n for n in sorted(STRUCTS5 | ENUMS5)}), STRUCTS5,
               {"OnInit", "OnDeinit", "OnTimer", "OnTick", "OnTrade", "OnTradeTransaction"})
dialect = MQL4  # the dialect of the program being translated (translate() sets it)
REJECTED = {
    "class", "struct", "union", "enum", "template", "typename", "typedef", "namespace", "using", "new",
    "delete", "operator", "goto", "virtual", "this", "friend", "public", "private", "protected",
    "interface", "dynamic_cast", "static_cast", "reinterpret_cast", "const_cast", "sizeof",
}
# C++ keywords that MQL does not reserve: renamed where a program uses them as names.
CPP_ONLY = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "catch", "char16_t", "char32_t",
    "compl", "constexpr", "decltype", "explicit", "export", "inline", "mutable", "noexcept", "not", "not_eq",
    "nullptr", "or", "or_eq", "register", "signed", "static_assert", "thread_local", "throw", "try", "typeid",
    "unsigned", "volatile", "wchar_t", "xor", "xor_eq", "final", "override",
}
STORAGE = {"input", "extern", "sinput", "static", "const"}


class Stream:
    def __init__(self, toks):
        self.toks, self.i = toks, 0

    def peek(self, k=0):
        j = self.i + k
        return self.toks[j] if j < len(self.toks) else None

    def at(self, text, k=0):
        t = self.peek(k)
        return t is not None and t.kind in ("op", "id") and t.text == text

    def next(self):
        t = self.peek()
        if t is None:
            last = self.toks[-1] if self.toks else Tok("", "", "?", 0)
            fail(last, "unexpected end of the program")
        self.i += 1
        return t

    def expect(self, text):
        t = self.next()
        if t.text != text or t.kind not in ("op", "id"):
            fail(t, "expected '%s', found '%s'" % (text, t.text))
        return t


def is_type(t):
    return t is not None and t.kind == "id" and t.text in dialect.types


class Var:
    """One declarator: type, name, array (None, '' dynamic, or the size tokens), initializer tokens."""

    def __init__(self, storage, type_tok, name, array, init, const):
        self.storage, self.type_tok, self.name, self.array, self.init, self.const = \
            storage, type_tok, name, array, init, const


class Param:
    def __init__(self, const, type_tok, ref, name, array, default):
        self.const, self.type_tok, self.ref, self.name, self.array, self.default = \
            const, type_tok, ref, name, array, default


class Function:
    def __init__(self, type_tok, name, params, body):
        self.type_tok, self.name, self.params, self.body = type_tok, name, params, body


def balanced(s, open_text, close_text):
    """Tokens from the opening bracket at the cursor to its match, both excluded; cursor after it."""
    s.expect(open_text)
    depth, out = 1, []
    while True:
        t = s.next()
        if t.kind == "op" and t.text in "([{":
            depth += 1
        elif t.kind == "op" and t.text in ")]}":
            depth -= 1
            if depth == 0:
                if t.text != close_text:
                    fail(t, "'%s' closes '%s'" % (t.text, open_text))
                return out
        out.append(t)


def until(s, stops, to_end=False):
    """Tokens up to the first of `stops` outside brackets (not taken), or to the end if allowed."""
    depth, out = 0, []
    while True:
        t = s.peek()
        if t is None and to_end:
            return out
        if t is None:
            fail(out[-1] if out else s.toks[-1], "unexpected end of the program")
        if depth == 0 and t.kind == "op" and t.text in stops:
            return out
        if t.kind == "op" and t.text in "([{":
            depth += 1
        elif t.kind == "op" and t.text in ")]}":
            depth -= 1
            if depth < 0:
                fail(t, "unbalanced '%s'" % t.text)
        out.append(s.next())


def parse_params(toks, anchor):
    params = []
    if not toks or (len(toks) == 1 and toks[0].text == "void"):
        return params
    s = Stream(toks)
    while True:
        const = False
        if s.at("const"):
            s.next()
            const = True
        t = s.next()
        if not is_type(t):
            fail(t, "a parameter needs a known type, found '%s'" % t.text)
        ref = False
        if s.at("*"):
            fail(s.peek(), "pointers are not handled")
        if s.at("&"):
            s.next()
            ref = True
        name = None
        if s.peek() is not None and s.peek().kind == "id":
            name = s.next().text
        array = False
        if s.at("["):
            size = balanced(s, "[", "]")
            if size:
                fail(t, "an array parameter takes no size")
            array = True
            if s.at("["):
                fail(t, "arrays of more than one dimension are not handled")
        default = None
        if s.at("="):
            s.next()
            default = until(s, ",", to_end=True)
        params.append(Param(const, t, ref, name, array, default))
        if s.peek() is None:
            return params
        s.expect(",")


def parse_declarators(s, storage, type_tok, const):
    """Declarators after the type up to ';' (taken)."""
    out = []
    while True:
        if s.at("*"):
            fail(s.peek(), "pointers are not handled")
        if s.at("&"):
            fail(s.peek(), "reference variables are not handled")
        name = s.next()
        if name.kind != "id":
            fail(name, "expected a name, found '%s'" % name.text)
        check_name(name)
        array = None
        if s.at("["):
            array = balanced(s, "[", "]")
            if s.at("["):
                fail(name, "arrays of more than one dimension are not handled")
        init = None
        if s.at("="):
            s.next()
            init = until(s, ",;")
        out.append(Var(storage, type_tok, name, array, init, const))
        t = s.next()
        if t.text == ";":
            return out
        if t.text != ",":
            fail(t, "expected ',' or ';', found '%s'" % t.text)


def check_name(t):
    if t.text in REJECTED:
        fail(t, "'%s' is not handled by this terminal" % t.text)
    if t.text in dialect.types:
        fail(t, "'%s' is a type, not a name" % t.text)


class Program:
    def __init__(self):
        self.globals = []
        self.functions = []
        self.prototypes = set()

    def parse(self, toks):
        s = Stream(toks)
        while s.peek() is not None:
            storage = set()
            while s.peek() is not None and s.peek().kind == "id" and s.peek().text in STORAGE:
                storage.add(s.next().text)
            t = s.next()
            if t.kind == "op" and t.text == ";" and not storage:
                continue
            if t.kind == "id" and t.text in REJECTED:
                fail(t, "'%s' is not handled by this terminal" % t.text)
            if not is_type(t):
                fail(t, "expected a declaration, found '%s'" % t.text)
            name = s.peek()
            if name is not None and name.kind == "id" and s.at("(", 1):
                s.next()
                check_name(name)
                if storage - {"static"}:
                    fail(name, "a function cannot be %s" % " ".join(sorted(storage)))
                params = parse_params(balanced(s, "(", ")"), name)
                if s.at(";"):
                    s.next()
                    self.prototypes.add(name.text)
                    continue
                if s.at("const"):
                    fail(s.peek(), "const member functions are not handled")
                body = balanced(s, "{", "}")
                self.functions.append(Function(t, name, params, body))
                continue
            const = "const" in storage
            self.globals.extend(parse_declarators(s, storage - {"const"}, t, const))


# ---- C++ output ---------------------------------------------------------------------------------
class Writer:
    """C++ text with #line whenever the MQL location changes."""

    def __init__(self):
        self.parts = []
        self.where = None

    def raw(self, text):
        self.parts.append(text)
        self.where = None

    def tok(self, anchor, text):
        where = (anchor.file, anchor.line)
        if where != self.where:
            self.parts.append('\n#line %d "%s"\n' % (anchor.line, anchor.file.replace("\\", "/")))
            self.where = where
        self.parts.append(text + " ")

    def text(self):
        return "".join(self.parts)


def cxx_type(t):
    return dialect.types[t.text]


def element_type(t):
    return "mql::array<%s>" % cxx_type(t)


def operand_end(toks, i):
    """Index after the unary expression that starts at toks[i] (the right operand of / or %)."""
    n = len(toks)
    while i < n and toks[i].kind == "op" and toks[i].text in ("-", "+", "!", "~", "++", "--"):
        i += 1
    # A cast: ( type ) operand
    while i + 2 < n and toks[i].text == "(" and is_type(toks[i + 1]) and toks[i + 2].text == ")":
        i += 3
        while i < n and toks[i].kind == "op" and toks[i].text in ("-", "+", "!", "~", "++", "--"):
            i += 1
    if i >= n:
        return n
    if toks[i].kind == "op" and toks[i].text == "(":
        i = match(toks, i) + 1
    else:
        i += 1
    while i < n:
        t = toks[i]
        if t.kind == "op" and t.text in ("(", "["):
            i = match(toks, i) + 1
        elif t.kind == "op" and t.text == "." and i + 1 < n and toks[i + 1].kind == "id":
            i += 2
        elif t.kind == "op" and t.text in ("++", "--"):
            i += 1
        else:
            break
    return i


def match(toks, i):
    pairs = {"(": ")", "[": "]", "{": "}"}
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j]
        if t.kind == "op" and t.text in pairs:
            depth += 1
        elif t.kind == "op" and t.text in pairs.values():
            depth -= 1
            if depth == 0:
                return j
    fail(toks[i], "unbalanced '%s'" % toks[i].text)


def assignment_end(toks, i):
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j]
        if t.kind == "op" and t.text in "([{":
            depth += 1
        elif t.kind == "op" and t.text in ")]}":
            if depth == 0:
                return j
            depth -= 1
        elif depth == 0 and t.kind == "op" and t.text in (",", ";"):
            return j
    return len(toks)


class Emitter:
    def __init__(self, program, imports):
        self.program = program
        self.imports = imports
        self.import_text = []  # (module, result, name, parameters) of each thunk written
        self.w = Writer()

    # Expressions: literals wrapped, division guarded, indexing checked, names mapped.
    def expr(self, toks):
        w = self.w
        i, n = 0, len(toks)
        while i < n:
            t = toks[i]
            prev = toks[i - 1] if i > 0 else None
            if t.kind == "str":
                text = t.text
                while i + 1 < n and toks[i + 1].kind == "str":
                    i += 1
                    text += toks[i].text
                w.tok(t, "string(L\"%s\")" % text)
            elif t.kind == "chr":
                w.tok(t, "((int)L'%s')" % t.text)
            elif t.kind == "num":
                w.tok(t, t.text)
            elif t.kind == "id":
                if t.text in REJECTED:
                    fail(t, "'%s' is not handled by this terminal" % t.text)
                if t.text == "NULL":
                    w.tok(t, "mql::kNull")
                elif t.text in dialect.types:
                    if not (prev is not None and prev.text == "(" and i + 1 < n and toks[i + 1].text == ")"):
                        fail(t, "the type '%s' where an expression was expected" % t.text)
                    w.tok(t, cxx_type(t))
                elif t.text in CPP_ONLY:
                    w.tok(t, "mql_" + t.text)
                else:
                    w.tok(t, t.text)
            elif t.text == "." and dialect.structs and i + 1 < n and toks[i + 1].kind == "id" and prev is not None \
                    and (prev.kind == "id" or prev.text in (")", "]")):
                # A field of a predefined structure: the C++ compiler checks that it is one.
                w.tok(t, ".")
                w.tok(toks[i + 1], toks[i + 1].text)
                i += 2
                continue
            elif t.text in ("::", "->", "."):
                fail(t, "'%s' is not handled by this terminal" % t.text)
            elif t.text in ("/", "%") or t.text in ("/=", "%="):
                w.tok(t, t.text)
                end = operand_end(toks, i + 1) if t.text in ("/", "%") else assignment_end(toks, i + 1)
                w.tok(t, "mql::NonZero(")
                self.expr(toks[i + 1:end])
                w.tok(t, ", __FILE__, __LINE__)")
                i = end
                continue
            elif t.text == "[" and prev is not None and (prev.kind == "id" or prev.text in (")", "]")):
                end = match(toks, i)
                w.tok(t, "[mql::Index(")
                self.expr(toks[i + 1:end])
                w.tok(t, ", __FILE__, __LINE__)]")
                i = end + 1
                continue
            elif t.text == "*" and prev is not None and is_type(prev):
                fail(t, "pointers are not handled")
            elif t.text == "&" and (prev is None or prev.kind == "op" and prev.text not in (")", "]", "++", "--")):
                fail(t, "taking an address is not handled")
            else:
                w.tok(t, t.text)
            i += 1

    def declaration(self, v, member=False):
        """One variable; members of the class are zero-initialised unless given a value."""
        w = self.w
        if v.const and not member:
            w.tok(v.type_tok, "const")
        if v.array is not None:
            w.tok(v.type_tok, element_type(v.type_tok))
            w.tok(v.name, v.name.text)
            if v.array:
                w.tok(v.name, "{mql::Fixed(")
                self.expr(v.array)
                w.tok(v.name, ")")
                if v.init:
                    if v.init[0].text != "{":
                        fail(v.init[0], "an array is initialised with { ... }")
                    w.tok(v.name, ", std::initializer_list<%s>" % cxx_type(v.type_tok))
                    self.expr(v.init)
                w.tok(v.name, "}")
            elif v.init:
                fail(v.init[0], "a dynamic array takes no initialiser")
        else:
            w.tok(v.type_tok, cxx_type(v.type_tok))
            w.tok(v.name, self.name(v.name))
            if v.init:
                w.tok(v.init[0], "=")
                self.expr(v.init)
            else:
                w.tok(v.name, "{}")

    def name(self, t):
        return "mql_" + t.text if t.text in CPP_ONLY else t.text

    def params(self, params, with_defaults=True):
        w = self.w
        for k, p in enumerate(params):
            if k:
                w.tok(p.type_tok, ",")
            if p.const:
                w.tok(p.type_tok, "const")
            if p.array:
                w.tok(p.type_tok, element_type(p.type_tok) + " &")
            else:
                # A structure always goes by reference.
                ref = p.ref or p.type_tok.text in dialect.structs
                w.tok(p.type_tok, cxx_type(p.type_tok) + (" &" if ref else ""))
            w.tok(p.type_tok, self.name(Tok("id", p.name, "", 0)) if p.name else "a%d" % k)
            if p.default and with_defaults:
                w.tok(p.default[0], "=")
                self.expr(p.default)

    # Statements: a declaration starts with a type (or const / static); the rest is expressions.
    def block(self, toks):
        s = Stream(toks)
        while s.peek() is not None:
            self.statement(s)

    def statement(self, s):
        w = self.w
        t = s.peek()
        if t.kind == "op" and t.text == "{":
            w.tok(t, "{")
            self.block(balanced(s, "{", "}"))
            w.tok(t, "}")
            return
        if t.kind == "id" and t.text == "static":
            fail(t, "static local variables are not handled")
        if t.kind == "id" and (is_type(t) or t.text == "const"):
            const = False
            if t.text == "const":
                s.next()
                const = True
            type_tok = s.next()
            if not is_type(type_tok):
                fail(type_tok, "expected a type, found '%s'" % type_tok.text)
            for v in parse_declarators(s, set(), type_tok, const):
                self.declaration(v)
                w.tok(v.name, ";")
            return
        if t.kind == "id" and t.text in ("if", "while", "switch"):
            s.next()
            w.tok(t, t.text + " (")
            self.expr(balanced(s, "(", ")"))
            w.tok(t, ")")
            self.statement(s)
            if t.text == "if" and s.at("else"):
                w.tok(s.next(), "else")
                self.statement(s)
            return
        if t.kind == "id" and t.text == "for":
            s.next()
            inner = Stream(balanced(s, "(", ")"))
            w.tok(t, "for (")
            first = inner.peek()
            if first is not None and (is_type(first) or first.text == "const"):
                self.statement(inner)  # the declaration writes its own ';'
            else:
                self.expr(until(inner, ";"))
                w.tok(t, ";")
                inner.expect(";")
            self.expr(until(inner, ";"))
            w.tok(t, ";")
            inner.expect(";")
            rest = []
            while inner.peek() is not None:
                rest.append(inner.next())
            self.expr(rest)
            w.tok(t, ")")
            self.statement(s)
            return
        if t.kind == "id" and t.text == "do":
            s.next()
            w.tok(t, "do")
            self.statement(s)
            wt = s.expect("while")
            w.tok(wt, "while (")
            self.expr(balanced(s, "(", ")"))
            w.tok(wt, ");")
            s.expect(";")
            return
        if t.kind == "id" and t.text in ("case", "default"):
            s.next()
            w.tok(t, t.text)
            self.expr(until(s, ":"))
            w.tok(s.expect(":"), ":")
            return
        if t.kind == "id" and t.text in ("else", "goto"):
            fail(t, "'%s' is not handled here" % t.text)
        if t.kind == "id" and t.text in ("return", "break", "continue"):
            s.next()
            w.tok(t, t.text)
        self.expr(until(s, ";"))
        w.tok(s.expect(";"), ";")

    # The class.
    def emit(self, class_name, source_files):
        p = self.program
        w = self.w
        names = [f.name.text for f in p.functions]
        for f in p.functions:
            if f.name.text in dialect.handlers and names.count(f.name.text) > 1:
                fail(f.name, "%s is defined twice" % f.name.text)
        w.raw("// Generated by tools/mql_terminal/translate.py from:\n")
        for f in source_files:
            w.raw("//   %s\n" % f)
        w.raw('#include "%s.h"\n\nnamespace mql_program {\nusing namespace mql;\nusing namespace mql::%s;\n\n'
              % (dialect.base, dialect.name.lower()))
        w.raw("class %s final : public mql::%s {\n public:\n" % (class_name, dialect.base))
        w.raw("  explicit %s(mql::Chart& chart) : %s(chart, kImports) {}\n" % (class_name, dialect.base))
        # Globals and inputs.
        for v in p.globals:
            w.raw("\n")
            self.declaration(v, member=True)
            w.tok(v.name, ";")
        # Import thunks.
        for imp in self.imports:
            self.thunk(imp)
        # Functions.
        for f in p.functions:
            w.raw("\n")
            w.tok(f.type_tok, cxx_type(f.type_tok))
            w.tok(f.name, self.name(f.name))
            w.tok(f.name, "(")
            self.params(f.params)
            w.tok(f.name, ")")
            w.tok(f.name, "{")
            self.block(f.body)
            w.tok(f.name, "}")
        w.raw("\n\n // The terminal's side: inputs and events.\n")
        self.glue()
        w.raw("};\n\n")
        w.raw("std::unique_ptr<mql::Program> MakeProgram(mql::Chart& chart) {\n"
              "  return std::make_unique<%s>(chart);\n}\n\n}  // namespace mql_program\n" % class_name)
        return w.text()

    def thunk(self, imp):
        w = self.w
        s = Stream(imp.tokens)
        rt = s.next()
        if not is_type(rt):
            fail(rt, "an import needs a known result type, found '%s'" % rt.text)
        name = s.next()
        if name.kind != "id":
            fail(name, "expected the imported function's name")
        params = parse_params(balanced(s, "(", ")"), name)
        if s.peek() is not None:
            fail(s.peek(), "unexpected '%s' after an import" % s.peek().text)
        w.raw("\n")
        w.tok(rt, cxx_type(rt))
        w.tok(name, name.text + "(")
        self.params(params)
        w.tok(name, ") {")
        args = ", ".join("mql::ImportArg(%s)" % (p.name or "a%d" % k) for k, p in enumerate(params))
        call = 'CallImport("%s", {%s})' % (name.text, args)
        if rt.text == "void":
            w.tok(name, call + ";")
        else:
            w.tok(name, "return mql::ImportResult<%s>(%s);" % (cxx_type(rt), call))
        w.tok(name, "}")
        self.import_text.append((imp.module, rt, name, params))

    def glue(self):
        p = self.program
        w = self.w
        inputs = [v for v in p.globals if v.storage & {"input", "extern", "sinput"}]
        byname = {f.name.text: f for f in p.functions}
        w.raw(" void mqlrt_reset_inputs() override {\n")
        for v in inputs:
            if v.array is not None:
                fail(v.name, "an input cannot be an array")
            if v.type_tok.text in dialect.structs:
                fail(v.name, "an input cannot be a structure")
            w.tok(v.name, "%s =" % self.name(v.name))
            if v.init:
                self.expr(v.init)
            else:
                w.tok(v.name, "%s{}" % cxx_type(v.type_tok))
            w.tok(v.name, ";")
        w.raw("\n }\n")
        w.raw(" bool mqlrt_set_input(const std::wstring& name, const std::wstring& value) override {\n")
        for v in inputs:
            w.raw('  if (name == L"%s") return mql::ParseInput(value, %s);\n' % (v.name.text, self.name(v.name)))
        w.raw("  return false;\n }\n")
        init = byname.get("OnInit")
        if init is None:
            w.raw(" int mqlrt_init() override { return 0; }\n")
        else:
            if init.params:
                fail(init.name, "OnInit takes no parameters")
            if init.type_tok.text == "int":
                w.raw(" int mqlrt_init() override { return OnInit(); }\n")
            elif init.type_tok.text == "void":
                w.raw(" int mqlrt_init() override { OnInit(); return 0; }\n")
            else:
                fail(init.type_tok, "OnInit returns int or void")
        deinit = byname.get("OnDeinit")
        if deinit is not None:
            if len(deinit.params) != 1 or deinit.type_tok.text != "void":
                fail(deinit.name, "OnDeinit is void OnDeinit(const int reason)")
            w.raw(" void mqlrt_deinit(int reason) override { OnDeinit(reason); }\n")
        for handler, glue in (("OnTimer", "mqlrt_timer"), ("OnTick", "mqlrt_tick")):
            f = byname.get(handler)
            if f is not None:
                if f.params or f.type_tok.text != "void":
                    fail(f.name, "%s is void %s()" % (handler, handler))
                w.raw(" void %s() override { %s(); }\n" % (glue, handler))
                w.raw(" bool %s_defined() const override { return true; }\n" % glue)
        f = byname.get("OnTrade")
        if f is not None:
            if f.params or f.type_tok.text != "void":
                fail(f.name, "OnTrade is void OnTrade()")
            w.raw(" void mqlrt_trade() override { OnTrade(); }\n")
        f = byname.get("OnTradeTransaction")
        if f is not None:
            wanted = ["MqlTradeTransaction", "MqlTradeRequest", "MqlTradeResult"]
            if f.type_tok.text != "void" or [p.type_tok.text for p in f.params] != wanted or \
                    not all(p.const and not p.array for p in f.params):
                fail(f.name, "OnTradeTransaction is void OnTradeTransaction(const MqlTradeTransaction& trans, "
                     "const MqlTradeRequest& request, const MqlTradeResult& result)")
            w.raw(" void mqlrt_trade_transaction(const MqlTradeTransaction& t, const MqlTradeRequest& q,"
                  " const MqlTradeResult& r) override { OnTradeTransaction(t, q, r); }\n")
        if "OnStart" in byname:
            fail(byname["OnStart"].name, "OnStart is a script's: this terminal runs Expert Advisors")


def import_table(entries):
    """The #import blocks again as text, the form MqlImports reads at run time."""
    lines = []
    module = None
    for mod, rt, name, params in entries:
        if mod != module:
            if module is not None:
                lines.append("#import")
            lines.append('#import "%s"' % mod)
            module = mod
        ps = []
        for p in params:
            ps.append("%s%s %s%s%s" % ("const " if p.const else "", p.type_tok.text, "&" if p.ref else "",
                                       p.name or "", "[]" if p.array else ""))
        lines.append("%s %s(%s);" % (rt.text, name.text, ", ".join(ps)))
    if module is not None:
        lines.append("#import")
    return "\n".join(lines) + "\n"


def translate(source, include_dir, root):
    """An .mq5 is MQL5 (__MQL5__ defined, MQL5's types, structures and built-ins); anything else MQL4."""
    global dialect
    dialect = MQL5 if source.lower().endswith(".mq5") else MQL4
    pre = Preprocessor(include_dir, root, [dialect.define])
    toks = pre.run(source)
    program = Program()
    program.parse(toks)
    em = Emitter(program, pre.imports)
    body = em.emit("Expert", [pre.name(f) for f in pre.files])
    table = import_table(em.import_text)
    head = ('namespace mql_program {\nextern const char* const kImports;\nconst char* const kImports = R"mqlimports(%s)mqlimports";\n'
            'extern const int kDialect;\nconst int kDialect = %s;\n}\n' % (table, dialect.name[-1]))
    return head + body, pre.files


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--include", required=True, help="the Include folder")
    ap.add_argument("--root", default=".", help="file names in #line are relative to this folder")
    ap.add_argument("--out", required=True)
    ap.add_argument("--depfile", help="a Makefile-style list of the files read, for the build")
    ap.add_argument("source")
    a = ap.parse_args()
    try:
        text, files = translate(a.source, a.include, a.root)
    except MqlError as e:
        print(e, file=sys.stderr)
        return 1
    except OSError as e:
        print("translate: %s" % e, file=sys.stderr)
        return 1
    tmp = a.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, a.out)
    if a.depfile:
        with open(a.depfile, "w", encoding="utf-8") as f:
            f.write("%s: %s\n" % (a.out, " ".join(p.replace(" ", "\\ ") for p in files)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
