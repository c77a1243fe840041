#!/usr/bin/env python3
"""The MQL4 translator (tools/mql_terminal/translate.py): what it rejects, with the file and line,
and the rewrites that keep MQL's meaning in C++."""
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


if __name__ == "__main__":
    unittest.main()
