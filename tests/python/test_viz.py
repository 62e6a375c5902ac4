"""visualize and visualize_pipeline: the written page, its escaping, and opening it."""

import html
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import types

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HOSTILE = [
    "</script><script>window.__pwned=1</script>",
    "<!--<script>",
    '<img class="injected" src=x onerror="window.__pwned=1">',
    "it's \"quoted\" & <b>bold</b>",
    "__ZELVORIN_TITLE__",
    "/*__ZELVORIN_DATA__*/",
    "back\\slash\u2028line ü",
]


def rows(n, dim=4, seed=3):
    """Deterministic embeddings of n rows, spread enough for a PCA fit."""
    out, state = [], seed
    for _ in range(n):
        row = []
        for _ in range(dim):
            state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
            row.append((state >> 11) / 2**53 - 0.5)
        out.append(row)
    return out


def page_parts(path):
    """The page's bytes, its title text and its data constant (parsed)."""
    raw = pathlib.Path(path).read_bytes()
    text = raw.decode("utf-8")
    title = re.search(r"<title>(.*?)</title>", text, re.S).group(1)
    data_text = re.search(r"const DATA = (.*?);\r\n", text, re.S).group(1)
    return raw, text, title, data_text


def test_three_points_page(zelvorin, tmp_path):
    out = tmp_path / "page.html"
    path = zelvorin.visualize(["a", "b", "a"], [[1, 0, 0], [0, 1, 0], [0, 0, 2]], output=str(out),
                              open_browser=False)
    assert path == str(out.resolve()) and os.path.isabs(path)
    raw, text, title, data_text = page_parts(path)
    assert raw.count(b"\n") == raw.count(b"\r\n") > 10
    assert title == "Zelvorin Visualization"
    assert "/ajax/libs/three.js/r128/three.min.js" in text
    data = json.loads(data_text)
    assert list(data) == ["evr", "points"]
    assert [list(p) for p in data["points"]] == [["x", "y", "z", "r", "theta", "phi", "cat", "label"]] * 3
    assert [(p["cat"], p["label"]) for p in data["points"]] == [("a", ""), ("b", ""), ("a", "")]
    for p, r in zip(data["points"], (1, 1, 2)):
        assert p["r"] == pytest.approx(r, rel=1e-12)
        assert p["x"] == p["r"] * math.sin(p["phi"]) * math.cos(p["theta"])
        assert p["z"] == p["r"] * math.cos(p["phi"])


@pytest.mark.parametrize("name, signature, opening", [
    ("visualize", '(categories, embeddings, output="sphere_viz.html", labels=None, title=None, open_browser=True)',
     "Generate an interactive 3D sphere visualization from embeddings."),
    ("visualize_pipeline", '(pipeline, output="sphere_viz.html", title=None, open_browser=True)',
     "Generate a visualization from an already-built Pipeline."),
])
def test_signatures_and_documentation(zelvorin, name, signature, opening):
    f = getattr(zelvorin, name)
    assert f.__text_signature__ == signature
    assert f.__doc__.startswith(opening + "\n\n")


@pytest.mark.parametrize("given, kept", [
    (["one", "two"], ["one", "two", ""]),
    (["1", "2", "3", "4", "5"], ["1", "2", "3"]),
    (("t1", "t2", "t3"), ["t1", "t2", "t3"]),
])
def test_labels_fill_in_order(zelvorin, tmp_path, given, kept):
    path = zelvorin.visualize(["c"] * 3, rows(3), str(tmp_path / "p.html"), given, open_browser=False)
    assert [p["label"] for p in json.loads(page_parts(path)[3])["points"]] == kept


@pytest.mark.parametrize("title", HOSTILE + ["</title><script>alert(1)</script>", "plain", ""])
def test_hostile_title_and_labels_stay_text(zelvorin, tmp_path, title):
    labels = HOSTILE
    cats = [HOSTILE[(i + 1) % len(HOSTILE)] for i in range(len(labels))]
    path = zelvorin.visualize(cats, rows(len(labels)), str(tmp_path / "p.html"), labels, title, False)
    _, text, shown, data_text = page_parts(path)
    assert html.unescape(shown) == title
    assert not set("<>\"'") & set(shown)
    data = json.loads(data_text)
    assert [p["label"] for p in data["points"]] == labels
    assert [p["cat"] for p in data["points"]] == cats
    assert "</" not in data_text and "<!--" not in data_text
    assert text.lower().count("</script") == 2
    # The placeholders spelt by labels stay in the data; the page's own ones are gone.
    assert "__ZELVORIN_TITLE__" in data_text and "/*__ZELVORIN_DATA__*/" in data_text
    outside = text.replace(data_text, "").replace(f"<title>{shown}</title>", "").lower()
    assert outside.count("<script") == 2 and "__zelvorin_" not in outside


def test_relative_output_is_resolved_from_the_working_folder(zelvorin, tmp_path, monkeypatch):
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "real")
    monkeypatch.chdir(tmp_path / "link")
    path = zelvorin.visualize(["a", "b", "c"], rows(3), open_browser=False)
    assert path == str((tmp_path / "real" / "sphere_viz.html").resolve())
    assert pathlib.Path(path).is_file()


NAN = float("nan")


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((["a", "b", "c"], rows(4)), {}, ValueError, "categories length (3) != embeddings length (4)"),
    ((["a", "b", "c"], [[1, NAN, 0]] + rows(3)), {}, ValueError, "categories length (3) != embeddings length (4)"),
    ((["a", "b"], rows(2)), {}, ValueError, "need at least 3 embeddings"),
    ((["a", "b", "c"], [[1, 2, 3], [4, 5, NAN], [7, 8, 9]]), {}, ValueError,
     "embeddings[1][2] must be finite (no NaN or Inf)"),
    ((["a", "b", "c"], [[1, 2], [3, 4], [5, 6]]), {}, ValueError, "PCA fit failed: "),
    (("abc", rows(3)), {}, TypeError, "argument 'categories': "),
    ((["a", "b", "c"], "xyz"), {}, TypeError, "argument 'embeddings': "),
    ((["a", "b", "c"], rows(3)), {"labels": "abc"}, TypeError, "argument 'labels': "),
    ((["a", "b", "c"], rows(3)), {"output": None}, TypeError, "argument 'output': "),
    ((["a", "b", "c"], rows(3)), {"title": 5}, TypeError, "argument 'title': "),
    ((["a", "b", "c"], rows(3)), {"open_browser": None}, TypeError, "argument 'open_browser': "),
    ((["a", "b", "c"], rows(3)), {"open_browser": 1}, TypeError, "argument 'open_browser': "),
])
def test_visualize_refusals(zelvorin, tmp_path, monkeypatch, args, kwargs, error, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as caught:
        zelvorin.visualize(*args, **{"open_browser": False, **kwargs})
    assert str(caught.value).startswith(message)
    assert not (tmp_path / "sphere_viz.html").exists()


def test_missing_folder_fails_naming_the_path_and_opens_nothing(zelvorin, tmp_path, monkeypatch):
    opened = []
    monkeypatch.setitem(sys.modules, "webbrowser", types.SimpleNamespace(open=opened.append))
    out = str(tmp_path / "missing" / "p.html")
    with pytest.raises(ValueError, match=re.escape(f"failed to write {out}: ")):
        zelvorin.visualize(["a", "b", "c"], rows(3), out)
    assert opened == []


def test_numpy_embeddings_are_read_row_by_row(zelvorin, tmp_path, np):
    data = rows(5)
    a = zelvorin.visualize(["c"] * 5, data, str(tmp_path / "a.html"), open_browser=False)
    b = zelvorin.visualize(["c"] * 5, np.array(data), str(tmp_path / "b.html"), open_browser=False)
    assert page_parts(a)[3] == page_parts(b)[3]
    with pytest.raises(ValueError, match=re.escape("embeddings[2][1] must be finite")):
        bad = np.array(data)
        bad[2, 1] = np.inf
        zelvorin.visualize(["c"] * 5, bad, open_browser=False)


class Browser:
    def __init__(self, fail=None):
        self.urls, self.fail = [], fail

    def open(self, url, *args, **kwargs):
        self.urls.append(url)
        if self.fail:
            raise self.fail
        return False


@pytest.mark.parametrize("name", ["page.html", "my page #1?.html", "100% ü.html"])
def test_open_browser_gets_the_percent_encoded_file_url(zelvorin, tmp_path, monkeypatch, name):
    browser = Browser()
    monkeypatch.setitem(sys.modules, "webbrowser", browser)
    path = zelvorin.visualize(["a", "b", "c"], rows(3), str(tmp_path / name))
    assert browser.urls == [pathlib.Path(path).as_uri()]
    assert path == str((tmp_path / name).resolve())


# The returned path is decoded as the interpreter's os functions decode file names, so a folder
# whose name is not UTF-8 gives back the path os.path would, not an error after the write.
def test_a_folder_name_that_is_not_utf8_comes_back_as_os_gives_it(zelvorin, tmp_path, monkeypatch):
    folder = os.path.join(os.fsencode(tmp_path), b"caf\xe9")
    os.mkdir(folder)
    monkeypatch.chdir(folder)
    browser = Browser()
    monkeypatch.setitem(sys.modules, "webbrowser", browser)
    path = zelvorin.visualize(["a", "b", "c"], rows(3), "page.html")
    assert path == os.path.realpath(os.path.join(os.getcwd(), "page.html"))
    assert os.fsencode(path) == os.path.realpath(os.path.join(folder, b"page.html"))
    assert browser.urls == [pathlib.Path(path).as_uri()]


def test_browser_failures_propagate_after_the_write(zelvorin, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "webbrowser", Browser(fail=RuntimeError("no display")))
    with pytest.raises(RuntimeError, match="no display"):
        zelvorin.visualize(["a", "b", "c"], rows(3), str(tmp_path / "p.html"))
    assert (tmp_path / "p.html").is_file()
    monkeypatch.setitem(sys.modules, "webbrowser", None)  # import fails
    with pytest.raises(ImportError):
        zelvorin.visualize(["a", "b", "c"], rows(3), str(tmp_path / "q.html"))
    assert (tmp_path / "q.html").is_file()
    # Without open_browser the module is not even imported.
    zelvorin.visualize(["a", "b", "c"], rows(3), str(tmp_path / "r.html"), open_browser=False)


def test_visualize_pipeline_shows_items_by_id(zelvorin, tmp_path, monkeypatch):
    cats = [f"c{i % 3}" for i in range(12)]
    pipeline = zelvorin.Pipeline(cats, rows(12, dim=6))
    browser = Browser()
    monkeypatch.setitem(sys.modules, "webbrowser", browser)
    path = zelvorin.visualize_pipeline(pipeline, str(tmp_path / "p.html"), title="<Digits>")
    assert browser.urls == [pathlib.Path(path).as_uri()]
    _, _, title, data_text = page_parts(path)
    assert title == "&lt;Digits&gt;"
    data = json.loads(data_text)
    assert data["evr"] == pipeline.explained_variance_ratio
    assert [p["label"] for p in data["points"]] == [f"s-{i:04d}" for i in range(12)]
    assert [p["cat"] for p in data["points"]] == cats
    for p in data["points"]:
        assert p["r"] == pytest.approx(math.sqrt(p["x"] ** 2 + p["y"] ** 2 + p["z"] ** 2), rel=1e-12)
        assert p["z"] == pytest.approx(p["r"] * math.cos(p["phi"]), abs=1e-12)
    with pytest.raises(TypeError, match="argument 'pipeline': "):
        zelvorin.visualize_pipeline(None, open_browser=False)
    with pytest.raises(TypeError, match="argument 'open_browser': "):
        zelvorin.visualize_pipeline(pipeline, open_browser=None)


# ---- the page in a real browser ---------------------------------------------------------------

# The npm modules live here, and the test leaves its page and screenshot here.
BROWSER_DIR = pathlib.Path(os.environ.get("ZELVORIN_BROWSER_DIR", ROOT / "build" / "browser")).resolve()


def browser_setup():
    """The node_modules folder of the page test, or the reason the test cannot run here."""
    chromium = os.environ.get("CHROMIUM", "/usr/bin/chromium")
    if not os.path.exists(chromium):
        return None, f"Chromium is not installed ({chromium}); the page is not checked in a browser"
    if shutil.which("node") is None:
        return None, "node is not installed; the page is not checked in a browser"
    modules = BROWSER_DIR / "node_modules"
    if not (modules / "playwright-core").is_dir() or not (modules / "three" / "build" / "three.min.js").is_file():
        return None, f"playwright-core and three@0.128.0 are not installed in {modules} (tests/browser/install.sh)"
    return modules, None


def test_page_renders_in_chromium(zelvorin):
    modules, reason = browser_setup()
    if modules is None:
        pytest.skip(reason)
    artifacts = BROWSER_DIR
    artifacts.mkdir(parents=True, exist_ok=True)
    tag = f"py{sys.version_info[0]}{sys.version_info[1]}"
    labels = [HOSTILE[i % len(HOSTILE)] for i in range(40)]
    cats = [f"group {i % 3}" if i % 5 else "<b>&amp;</b>" for i in range(40)]
    title = "</title><script>window.__pwned=1</script> & 'so'"
    page = zelvorin.visualize(cats, rows(40, dim=8), str(artifacts / f"page_{tag}.html"), labels, title, False)
    shot = artifacts / f"page_{tag}.png"
    run = subprocess.run(["node", str(ROOT / "tests" / "browser" / "check_page.cjs"), page, str(shot), str(modules)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout)
    assert seen["errors"] == []
    assert seen["revision"] == "128"
    assert seen["refused"] == []
    assert seen["title"] == title
    assert seen["labels"] == labels and seen["cats"] == cats
    assert seen["injected"] == 0
    assert seen["legendHeading"] == "Categories"
    counts = {c: cats.count(c) for c in sorted(set(cats))}
    assert seen["legend"] == [f"{c}{n}" for c, n in counts.items()]
    assert seen["statsHeading"] == "Stats"
    assert seen["stats"][:3] == ["Points40", "Categories4", seen["stats"][2]]
    assert re.fullmatch(r"PCA variance\d+\.\d%", seen["stats"][2])
    assert [s.split("[")[0] for s in seen["stats"][3:]] == ["r range", "\u03b8 range", "\u03c6 range"]
    assert seen["searchPlaceholder"] == "Search labels..."
    i = seen["hovered"]
    assert i is not None
    assert seen["tooltip"]["shown"] and seen["tooltip"]["cursor"] == "pointer"
    assert seen["tooltip"]["bold"] == labels[i]
    assert f"Category: {cats[i]}" in seen["tooltip"]["text"]
    assert seen["info"]["shown"] and seen["info"]["title"] == labels[i]
    assert len(seen["info"]["neighbors"]) == 5
    assert shot.is_file() and shot.stat().st_size > 1000
