#!/usr/bin/env python3
"""check_layers.py against small trees written to a temporary folder."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# (what, files and the lines they hold, the faults expected: each a list of texts one fault's
# output holds, in the order the checker prints them)
CASES = [
    ("each layer including its own and lower ones", {
        "platform/rt/a.hpp": "#pragma once\n",
        "platform/net/b.cpp": '#include "platform/rt/a.hpp"\n',
        "core/records/c.hpp": '#include "platform/net/b.hpp"\n',
        "core/state/d.hpp": '#include "core/records/c.hpp"\n',
        "brellix/book/e.hpp": '#include "core/records/c.hpp"\n',
        "app/backend/f.cpp": '#include "brellix/book/e.hpp"\n#include "core/state/d.hpp"\n',
        "testing/fake_x/g.cpp": '#include "app/backend/f.hpp"\n',
        "app/backend/tests/f_test.cpp": '#include "testing/fake_x/g.hpp"\n',
        "platform/net/tests/b_test.cpp": '#include "testing/fake_x/g.hpp"\n',
        "core/records/bench/c_bench.cpp": '#include "testing/fake_x/g.hpp"\n',
        "brellix/book/fuzz/e_fuzz.cpp": '#include "testing/fake_x/g.hpp"\n',
        "core/state/test/d_test.cpp": '#include "testing/fake_x/g.hpp"\n',
    }, []),
    ("platform including core", {
        "platform/net/b.cpp": '#include <vector>\n#include "core/records/c.hpp"\n',
    }, [['platform/net/b.cpp:2: #include "core/records/c.hpp"', "platform may not include core"]]),
    ("platform including brellix and app, spaced and angled", {
        "platform/rt/a.hpp": '  #  include "brellix/items/log.hpp"\n#include <app/main/x.hpp>\n',
    }, [["platform/rt/a.hpp:1:", "brellix/items/log.hpp", "platform may not include brellix"],
        ["platform/rt/a.hpp:2:", "app/main/x.hpp", "platform may not include app"]]),
    ("platform production code including testing", {
        "platform/net/b.cpp": '#include "testing/fake_x/g.hpp"\n',
    }, [['platform/net/b.cpp:1: #include "testing/fake_x/g.hpp"',
         "production code may not include testing"]]),
    ("core including app and brellix, a test too", {
        "core/state/d.cpp": '#include "app/backend/f.hpp"\n',
        "core/state/tests/d_test.cpp": '#include "brellix/book/e.hpp"\n',
    }, [["core/state/d.cpp:1:", "core may not include app"],
        ["core/state/tests/d_test.cpp:1:", "core may not include brellix"]]),
    ("brellix including app", {
        "brellix/book/e.hpp": '#include "app/backend/f.hpp"\n',
    }, [["brellix/book/e.hpp:1:", "brellix may not include app"]]),
    ("app production code including testing, a folder named like a test one", {
        "app/backend/f.cpp": '#include "testing/fake_x/g.hpp"\n',
        "app/testsuite/h.cpp": '#include "testing/fake_x/g.hpp"\n',
    }, [["app/backend/f.cpp:1:", "production code may not include testing"],
        ["app/testsuite/h.cpp:1:", "production code may not include testing"]]),
    ("a folder cycle of two", {
        "app/backend/f.cpp": '#include "app/market_data/m.hpp"\n',
        "app/market_data/m.hpp": '#pragma once\n#include "app/backend/f.hpp"\n',
    }, [["folder cycle in app: app/backend -> app/market_data -> app/backend",
         'app/backend/f.cpp:1: #include "app/market_data/m.hpp"',
         'app/market_data/m.hpp:2: #include "app/backend/f.hpp"']]),
    ("a folder cycle of three, deeper files counting for their folder", {
        "core/dxtrade/session/s.hpp": '#include "core/broker/b.hpp"\n',
        "core/broker/b.hpp": '#include "core/state/d.hpp"\n',
        "core/state/detail/d.hpp": '#include "core/dxtrade/rest/r.hpp"\n',
        "core/state/d.hpp": '#include "core/state/detail/d.hpp"\n',
    }, [["folder cycle in core: core/broker -> core/state -> core/dxtrade -> core/broker",
         "core/broker/b.hpp:1:", "core/state/detail/d.hpp:1:", "core/dxtrade/session/s.hpp:1:"]]),
    ("the shortest cycle named, the rest of its component listed", {
        "app/a/x.cpp": '#include "app/b/x.hpp"\n#include "app/c/x.hpp"\n',
        "app/b/x.hpp": '#include "app/a/x.hpp"\n',
        "app/c/x.hpp": '#include "app/d/x.hpp"\n',
        "app/d/x.hpp": '#include "app/a/x.hpp"\n',
    }, [["folder cycle in app: app/a -> app/b -> app/a", "also holds app/c, app/d"]]),
    ("two cycles in two top folders", {
        "app/a/x.cpp": '#include "app/b/x.hpp"\n',
        "app/b/x.hpp": '#include "app/a/x.hpp"\n',
        "brellix/a/x.cpp": '#include "brellix/b/x.hpp"\n',
        "brellix/b/x.hpp": '#include "brellix/a/x.hpp"\n',
    }, [["folder cycle in app:"], ["folder cycle in brellix:"]]),
    ("a cycle only through tests, or across top folders, is none", {
        "brellix/book/o.hpp": '#include "brellix/items/i.hpp"\n',
        "brellix/items/tests/t.cpp": '#include "brellix/book/o.hpp"\n',
        "app/a/x.cpp": '#include "testing/f/y.hpp"\n',
        "testing/f/y.cpp": '#include "app/a/x.hpp"\n',
        "core/a/x.cpp": '#include "core/a/detail/y.hpp"\n',
        "core/a/detail/y.hpp": '#include "core/a/x.hpp"\n',
    }, [["app/a/x.cpp:1:", "production code may not include testing"]]),
    ("includes outside the top folders, comments and other files pass", {
        "core/a/x.cpp": ('#include "nlohmann/json.hpp"\n// #include "app/b/x.hpp"\n'
                         '#include "x.hpp"\n'),
        "core/a/notes.md": '#include "app/b/x.hpp"\n',
        "core/a/CMakeLists.txt": '#include "app/b/x.hpp"\n',
    }, []),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run(root):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = check_layers.main(["--root", root])
    return code, out.getvalue()


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                write_tree(root, files)
                faults, _ = check_layers.check(root)
                self.assertEqual(len(faults), len(expected), "\n".join(faults))
                for fault, texts in zip(faults, expected):
                    for text in texts:
                        self.assertIn(text, fault)
                code, output = run(root)
                self.assertEqual(code, 1 if expected else 0, output)

    def test_output_names_every_fault_and_their_count(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"platform/a/x.cpp": '#include "core/b/y.hpp"\n',
                              "core/b/y.cpp": '#include "app/c/z.hpp"\n'})
            code, output = run(root)
        self.assertEqual(code, 1)
        self.assertIn('platform/a/x.cpp:1: #include "core/b/y.hpp"', output)
        self.assertIn('core/b/y.cpp:1: #include "app/c/z.hpp"', output)
        self.assertTrue(output.endswith("check_layers: 2 fault(s)\n"), output)

    def test_clean_tree_says_how_many_files_it_read(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"core/a/x.cpp": '#include "core/a/x.hpp"\n',
                              "app/b/y.cpp": '#include "core/a/x.hpp"\n'})
            code, output = run(root)
        self.assertEqual((code, output), (0, "check_layers: no fault in the includes of 2 files\n"))


if __name__ == "__main__":
    unittest.main()
