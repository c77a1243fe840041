#!/usr/bin/env python3
"""The MQL translator (tools/mql_terminal/translate.py): what it rejects, with the file and line,
and the rewrites that keep MQL's meaning in C++, for MQL4 (.mq4) and MQL5 (.mq5)."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "mql_terminal"))
import translate  # noqa: E402


def run(source, include=None, name="t.mq4"):
    with tempfile.TemporaryDirectory() as d:
        inc = os.path.join(d, "Include")
        os.mkdir(inc)
        for file, text in (include or {}).items():
            with open(os.path.join(inc, file), "w") as f:
                f.write(text)
        path = os.path.join(d, name)
        with open(path, "w") as f:
            f.write(source)
        text, _ = translate.translate(path, inc, d)
        return text


class Rejected(unittest.TestCase):
    # (source, words of the message, line)
    CASES = [
        ("class C {};", "'class' is not handled", 1),
        ("struct S { int a; };", "'struct' is not handled", 1),
        ("template<typename T> void f() {}", "'template' is not handled", 1),
        ("enum E { A };", "'enum' is not handled", 1),
        ("int x;\nint *p;", "pointers are not handled", 2),
        ("void f()\n{\n  int a = ::g();\n}", "'::' is not handled", 3),
        ("void f() { new int; }", "'new' is not handled", 1),
        ("void f() { delete x; }", "'delete' is not handled", 1),
        ("void f() { goto end; }", "'goto' is not handled", 1),
        ("int operator+(int a) { return a; }", "'operator' is not handled", 1),
        ("#pragma once\n", "the directive #pragma is not handled", 1),
        ("#if 1\n#endif\n", "the directive #if is not handled", 1),
        ("#define F(x) x\n", "a #define with parameters is not handled", 1),
        ("#import \"a.dll\"\nint f();\n", "is never closed", 2),
        ("#ifdef X\n", "#ifdef without #endif", 1),
        ("#include <Missing.mqh>\n", "cannot find the include", 1),
        ("void f() { static int n; }", "static local variables are not handled", 1),
        ("double m[2][3];", "more than one dimension", 1),
        ("void f() { int a = 1; int b = &a; }", "taking an address is not handled", 1),
        ("void OnStart() {}", "OnStart is a script's", 1),
        ("int OnInit(int a) { return 0; }", "OnInit takes no parameters", 1),
        ("input int a[3];", "an input cannot be an array", 1),
        ("string s = \"open", "unterminated literal", 1),
    ]

    def test_each_names_its_file_and_line(self):
        for source, words, line in self.CASES:
            with self.subTest(source=source):
                with self.assertRaises(translate.MqlError) as e:
                    run(source)
                self.assertIn("t.mq4:%d: error:" % line, str(e.exception))
                self.assertIn(words, str(e.exception))

    def test_an_include_names_itself(self):
        with self.assertRaises(translate.MqlError) as e:
            run("#include <A.mqh>\n", {"A.mqh": "int a;\nclass B {};\n"})
        self.assertIn("Include/A.mqh:2: error:", str(e.exception))


class Rewritten(unittest.TestCase):
    def test_meaning_kept(self):
        # (source, text that the C++ must contain)
        cases = [
            ('string s = "a" + 5;', 'string s = string(L"a") + 5'),
            ('string s = "a" "b";', 'string(L"ab")'),
            ("int f(int a, int b) { return a / b; }", "a / mql::NonZero( b , __FILE__, __LINE__)"),
            ("int f(int a, int b) { return a % (b + 1) * 2; }", "mql::NonZero( ( b + 1 ) , __FILE__, __LINE__) * 2"),
            ("void f(int a) { a /= a - 1; }", "a /= mql::NonZero( a - 1 , __FILE__, __LINE__)"),
            ("int g[]; int f() { return g[1]; }", "g [mql::Index( 1 , __FILE__, __LINE__)]"),
            ("void f(const int &a[]) {}", "const mql::array<int> & a"),
            ('string f(int a, const string p = "x") { return p; }', 'const string p = string(L"x")'),
            ("void f(double a[]) {}", "mql::array<double> & a"),
            ("long a;", "mql::mlong a {}"),
            ("int n[3];", "mql::array<int> n {mql::Fixed( 3 )"),
            ("int f() { return (int)2.5; }", "( int ) 2.5"),
            ("string s = NULL;", "mql::kNull"),
            ("int auto = 1;", "int mql_auto = 1"),
            ("#define N 7\nint a = N;", "int a = 7"),
            ("#ifdef __MQL4__\nint a4;\n#else\nint a5;\n#endif\n", "int a4"),
            ("#ifdef __MQL5__\nint a5;\n#else\nint a4;\n#endif\n", "int a4"),
            ("input int I = 3;", 'if (name == L"I") return mql::ParseInput(value, I);'),
            ('#import "k.dll"\nint F(uchar &b[], double d);\n#import\n',
             'return mql::ImportResult<int>(CallImport("F", {mql::ImportArg(b), mql::ImportArg(d)}));'),
            ("void OnInit() {}", "int mqlrt_init() override { OnInit(); return 0; }"),
        ]
        for source, wanted in cases:
            with self.subTest(source=source):
                self.assertIn(wanted, " ".join(run(source).split()).replace("\n", " "))

    def test_lines_follow_the_source(self):
        text = run("int a;\n\n\nint b;\n")
        self.assertIn('#line 4 "t.mq4"', text)

    def test_import_table_as_declared(self):
        text = run('#import "k.dll"\nvoid F(uchar &b[], int n);\n#import\n')
        self.assertIn('#import "k.dll"\nvoid F(uchar &b[], int n);\n#import\n', text)

    def test_a_file_included_twice_is_read_once(self):
        text = run("#include <A.mqh>\n#include <A.mqh>\n", {"A.mqh": "int a;\n"})
        self.assertEqual(text.count("int a {}"), 1)


class Mql5(unittest.TestCase):
    """An .mq5: MQL5's define, types, predefined structures and trade handlers; still no own types."""

    def test_rejected(self):
        # (source, file name, words of the message, line)
        cases = [
            ("struct S { int a; };", "t.mq5", "'struct' is not handled", 1),
            ("class C {};", "t.mq5", "'class' is not handled", 1),
            ("input MqlTick t;", "t.mq5", "an input cannot be a structure", 1),
            ("void OnTradeTransaction(const MqlTradeTransaction& t) {}", "t.mq5", "OnTradeTransaction is void", 1),
            ("void OnTradeTransaction(MqlTradeTransaction& t, MqlTradeRequest& q, MqlTradeResult& r) {}", "t.mq5",
             "OnTradeTransaction is void", 1),
            ("int OnTrade() { return 0; }", "t.mq5", "OnTrade is void OnTrade()", 1),
            ("void f()\n{\n  MqlTick t;\n  t.;\n}", "t.mq5", "'.' is not handled", 4),
            ("void f() { int a = b->c; }", "t.mq5", "'->' is not handled", 1),
            # MQL4 knows none of it.
            ("MqlTick t;", "t.mq4", "expected a declaration, found 'MqlTick'", 1),
            ("int f(int a) { return a.b; }", "t.mq4", "'.' is not handled", 1),
        ]
        for source, name, words, line in cases:
            with self.subTest(source=source, name=name):
                with self.assertRaises(translate.MqlError) as e:
                    run(source, name=name)
                self.assertIn("%s:%d: error:" % (name, line), str(e.exception))
                self.assertIn(words, str(e.exception))

    def test_meaning_kept(self):
        # (source, text that the C++ must contain)
        cases = [
            ("#ifdef __MQL5__\nint a5;\n#else\nint a4;\n#endif\n", "int a5"),
            ("#ifdef __MQL4__\nint a4;\n#else\nint a5;\n#endif\n", "int a5"),
            ("int f() { return 0; }", "class Expert final : public mql::Program5"),
            ("int f() { return 0; }", "using namespace mql::mql5;"),
            ("int f() { return 0; }", "const int kDialect = 5;"),
            ("double f(MqlTick t) { return t.bid; }", "double f ( MqlTick & t ) { return t . bid ; }"),
            ("double f(const MqlTick &t[]) { return t[0].ask; }", "t [mql::Index( 0 , __FILE__, __LINE__)] . ask"),
            ("double f(const MqlTick& t, double a) { return a / t.bid; }", "a / mql::NonZero( t . bid , __FILE__, __LINE__)"),
            ("ENUM_ORDER_TYPE f(long v) { return (ENUM_ORDER_TYPE)v; }", "( ENUM_ORDER_TYPE ) v"),
            ("ulong t = 3000000000;", "ulong t = 3000000000"),
            ('#import "k.dll"\nlong F(long a);\n#import\n',
             'return mql::ImportResult<mql::mlong>(CallImport("F", {mql::ImportArg(a)}));'),
            ("void OnTrade() {}", "void mqlrt_trade() override { OnTrade(); }"),
            ("void OnTradeTransaction(const MqlTradeTransaction& trans, const MqlTradeRequest& request,\n"
             "                        const MqlTradeResult& result) {}",
             "override { OnTradeTransaction(t, q, r); }"),
        ]
        for source, wanted in cases:
            with self.subTest(source=source):
                self.assertIn(wanted, " ".join(run(source, name="t.mq5").split()))

    def test_mql4_stays_mql4(self):
        text = run("int f() { return 0; }")
        self.assertIn("public mql::Program4", text)
        self.assertIn("const int kDialect = 4;", text)


if __name__ == "__main__":
    unittest.main()
