"""A Pipeline's exports (CSV, JSON, dicts, category names) and building one from JSON."""

import csv
import io
import json
import math

import pytest

from three_groups import LABELS, ROWS

KEYS = ["id", "category", "r", "theta", "phi", "x", "y", "z", "certainty", "intensity"]
# Labels a CSV writer must quote: a comma, a double quote, a line break, a carriage return.
AWKWARD = ['a,b', 'say "hi"', "two\nlines", "cr\rlf"]


def document(categories, embeddings, **extra):
    return json.dumps(dict(categories=categories, embeddings=embeddings, **extra))


def test_exported_points_are_fresh_dicts_in_item_order(pipe):
    points = pipe.exported_points()
    assert points is not pipe.exported_points()
    assert [list(p) for p in points] == [KEYS] * 12
    assert [(p["id"], p["category"]) for p in points] == [("s-%04d" % i, LABELS[i]) for i in range(12)]
    for p in points:
        assert all(type(p[key]) is float for key in KEYS[2:])
        # The stored position and the Cartesian point describe the same place.
        r, theta, phi = p["r"], p["theta"], p["phi"]
        cart = (r * math.sin(phi) * math.cos(theta), r * math.sin(phi) * math.sin(theta), r * math.cos(phi))
        assert cart == pytest.approx((p["x"], p["y"], p["z"]), abs=1e-9)


def test_to_json_agrees_with_exported_points(pipe):
    text = pipe.to_json()
    assert " " not in text and "\n" not in text
    parsed = json.loads(text)
    assert [list(obj) for obj in parsed] == [KEYS] * 12
    assert parsed == pipe.exported_points()  # finite values read back exactly


def test_to_csv_parses_back_to_the_exported_points(pipe):
    text = pipe.to_csv()
    lines = text.split("\n")
    assert lines[0] == ",".join(KEYS) and lines[-1] == "" and len(lines) == 14 and "\r" not in text
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert rows[0] == KEYS
    for row, point in zip(rows[1:], pipe.exported_points(), strict=True):
        assert row[:2] == [point["id"], point["category"]]
        for cell, key in zip(row[2:], KEYS[2:]):
            assert len(cell.split(".")[1]) == 6 and "e" not in cell
            assert float(cell) == pytest.approx(point[key], abs=5e-7)
            assert cell == "%.6f" % point[key]


def test_three_items_with_awkward_labels(zelvorin):
    labels = AWKWARD[:3]
    p = zelvorin.Pipeline(labels, [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])
    text = p.to_csv()
    assert text.startswith("id,category,r,theta,phi,x,y,z,certainty,intensity\n") and text.endswith("\n")
    assert '"say ""hi"""' in text and '"a,b"' in text and '"two\nlines"' in text
    rows = list(csv.reader(io.StringIO(text, newline="")))
    assert len(rows) == 4 and [row[1] for row in rows[1:]] == labels
    # Certainty of a plain PCA item is 1: six decimals in CSV, the float form in JSON.
    assert all(row[8] == "1.000000" for row in rows[1:])
    parsed = json.loads(p.to_json())
    assert len(parsed) == 3 and [o["category"] for o in parsed] == labels
    assert '"certainty":1.0,' in p.to_json()


def test_unique_categories_in_order_of_first_appearance(zelvorin, pipe):
    p = zelvorin.Pipeline(["b", "a", "b", "c"], [[1.0, 0.0, 0.2], [0.0, 1.0, 0.1], [0.9, 0.1, 0.0], [0.1, 0.2, 1.0]])
    assert p.unique_categories() == ["b", "a", "c"]
    assert pipe.unique_categories() == ["a", "b", "c"]
    # Categories below the configured minimum size are not in the layer.
    small = zelvorin.Pipeline(LABELS[:-2] + ["d", "d"], ROWS, config={"min_category_size": 3})
    assert small.categories[-2:] == ["d", "d"] and small.unique_categories() == ["a", "b", "c"]


def test_from_json_builds_what_the_constructor_builds(zelvorin, pipe):
    built = zelvorin.Pipeline.from_json(document(LABELS, ROWS))
    assert type(built) is zelvorin.Pipeline and len(built) == 12
    assert built.to_json() == pipe.to_json() and built.to_csv() == pipe.to_csv()
    assert built.config() == pipe.config() and built.categories == LABELS
    # The recorded dimension is the embeddings' length: queries of another length are refused.
    assert built.nearest(ROWS[0], 3) == pipe.nearest(ROWS[0], 3)
    with pytest.raises(ValueError, match="^query dimension mismatch: expected 5, got 4$"):
        built.nearest(ROWS[0][:4])
    # Also callable on an instance, and by keyword.
    assert pipe.from_json(json=document(LABELS, ROWS)).to_json() == pipe.to_json()


def test_from_json_round_trip_of_the_exported_points(zelvorin, pipe):
    # The export is not an input document; its points, written as one, rebuild the same layout.
    points = json.loads(pipe.to_json())
    rebuilt = zelvorin.Pipeline.from_json(
        document([p["category"] for p in points], [[p["x"], p["y"], p["z"]] for p in points]))
    again = zelvorin.Pipeline([p["category"] for p in points], [[p["x"], p["y"], p["z"]] for p in points])
    assert rebuilt.to_json() == again.to_json()
    assert rebuilt.unique_categories() == pipe.unique_categories()


def test_from_json_integers_read_as_floats_and_extra_members_are_ignored(zelvorin):
    ints = [[1, 0, 0], [0, 2, 0], [0, 0, 3], [1, 1, -1]]
    floats = [[float(v) for v in row] for row in ints]
    labels = ["a", "b", "c", "a"]
    a = zelvorin.Pipeline.from_json(document(labels, ints))
    b = zelvorin.Pipeline.from_json(document(labels, floats))
    assert a.to_json() == b.to_json() == zelvorin.Pipeline(labels, floats).to_json()
    c = zelvorin.Pipeline.from_json(document(labels, floats, config={"min_category_size": 5,
                                                                     "projection_kind": "KernelPca"}))
    assert c.config() == b.config() and c.projection_kind == "pca" and c.to_json() == b.to_json()


@pytest.mark.parametrize(
    "text, message",
    [
        ("[]", "missing 'categories' array"),
        ("{}", "missing 'categories' array"),
        # A lone surrogate has no UTF-8 form: the reader refuses it where it stands.
        ('{"categories": ["a\ud800"]}', "invalid UTF-8 in string at line 1 column 19"),
        ("\udfff", "expected value at line 1 column 1"),
        ("5", "missing 'categories' array"),
        ('{"categories": "abc", "embeddings": []}', "missing 'categories' array"),
        ('{"embeddings": [[1, 2, 3]]}', "missing 'categories' array"),
        ('{"categories": ["a", 1], "embeddings": "not looked at"}', "category at index 1 must be a string"),
        ('{"categories": [null]}', "category at index 0 must be a string"),
        ('{"categories": ["a", "b", "c"]}', "missing 'embeddings' array"),
        ('{"categories": ["a", "b", "c"], "embeddings": {"0": [1]}}', "missing 'embeddings' array"),
        ('{"categories": ["a", "b", "c"], "embeddings": [[1, 0, 0], [0, 1, 0], "0 0 1"]}',
         "embedding at index 2 must be an array"),
        ('{"categories": ["a", "b", "c"], "embeddings": [[1, 0, 0], [0, "1", 0], 7]}',
         "embedding[1][1] must be a number"),
        ('{"categories": ["a", "b", "c"], "embeddings": [[1, 0, true], [0, 1, 0], [0, 0, 1]]}',
         "embedding[0][2] must be a number"),
        ('{"categories": ["a", "b", "c"], "embeddings": [[1, 0, 0], [0, 1, null], [0, 0, 1]]}',
         "embedding[1][2] must be a number"),
        # Everything else is the build's to refuse.
        ('{"categories": ["a", "b"], "embeddings": [[1, 0, 0], [0, 1, 0]]}', "need at least 3 embeddings, got 2"),
        ('{"categories": [], "embeddings": []}', "projection fit failed: need at least one embedding to fit a projection"),
        ('{"categories": ["a", "b", "c"], "embeddings": [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]]}',
         "projection fit failed: auxiliary slice has length 3, expected 4"),
    ],
)
def test_from_json_refusals(zelvorin, text, message):
    with pytest.raises(ValueError) as caught:
        zelvorin.Pipeline.from_json(text)
    assert str(caught.value) == message


def test_from_json_whole_document_problems(zelvorin, pipe):
    with pytest.raises(ValueError, match="line 1 column"):
        zelvorin.Pipeline.from_json('{"categories": [')
    # from_json does not read what to_json writes.
    with pytest.raises(ValueError, match="^missing 'categories' array$"):
        zelvorin.Pipeline.from_json(pipe.to_json())
    # Ragged rows reach the build, which refuses them.
    with pytest.raises(ValueError):
        zelvorin.Pipeline.from_json(document(["a", "b", "c"], [[1.0, 0.0, 0.0], [0.0, 1.0], [0.0, 0.0, 1.0]]))
    for bad in (b"{}", None, 5, ["{}"]):
        with pytest.raises(TypeError, match="^argument 'json': '.*' (object )?is not an instance of 'str'$"):
            zelvorin.Pipeline.from_json(bad)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'json'"):
        zelvorin.Pipeline.from_json()


@pytest.mark.parametrize("number", ["1e999", "-1e999", "1" + "0" * 400, "-0.5e309"])
def test_from_json_never_builds_from_an_infinite_value(zelvorin, number):
    # A number too large for a float never becomes an infinity in the fit: the reader refuses it.
    text = '{"categories": ["a", "b", "c"], "embeddings": [[1, 0, 0], [0, %s, 0], [0, 0, 1]]}' % number
    with pytest.raises(ValueError, match="^number out of range at line 1 column 63$"):
        zelvorin.Pipeline.from_json(text)


def test_text_signatures(zelvorin):
    cls = zelvorin.Pipeline
    assert {name: getattr(cls, name).__text_signature__ for name in (
        "to_csv", "to_json", "exported_points", "unique_categories", "from_json")} == {
        "to_csv": "($self)", "to_json": "($self)", "exported_points": "($self)", "unique_categories": "($self)",
        "from_json": "(json)"}
    for name in ("to_csv", "to_json", "exported_points", "unique_categories"):
        with pytest.raises(TypeError, match="Pipeline"):
            getattr(cls, name)("x")
