"""FeedbackEvent and FeedbackAggregator: events, summaries, and the two files they use."""

import json
import math
import os
import pathlib
import stat
import subprocess
import sys

import pytest
import zelvorin
from zelvorin import FeedbackAggregator, FeedbackEvent


@pytest.fixture
def home(tmp_path, monkeypatch):
    """A temporary HOME, so the store file never touches the real one."""
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("USERPROFILE", raising=False)
    return tmp_path


def store_path(home):
    return home / ".zelvorin" / "feedback_events.json"


def aggregator_of(*pairs):
    aggregator = FeedbackAggregator()
    for corpus, score in pairs:
        aggregator.record(FeedbackEvent(corpus, "q", score, "1"))
    return aggregator


# ---- FeedbackEvent ----------------------------------------------------------------------------

@pytest.mark.parametrize("score, kept", [(1.5, 1.5), (1, 1.0), (True, 1.0), (-0.25, -0.25)])
def test_event_keeps_its_raw_score_as_float(score, kept):
    event = FeedbackEvent("c", "q", score)
    assert type(event.score) is float and event.score == kept
    assert event.to_dict()["score"] == kept


def test_event_arguments_by_keyword_and_timestamp():
    event = FeedbackEvent(timestamp="yesterday", score=0.5, query_id="q", corpus_id="c")
    assert (event.corpus_id, event.query_id, event.score, event.timestamp) == ("c", "q", 0.5, "yesterday")
    stamped = FeedbackEvent("c", "q", 0.5, None)
    assert stamped.timestamp.isdigit()
    assert list(event.to_dict()) == ["corpus_id", "query_id", "score", "timestamp"]
    assert event.to_dict() is not event.to_dict()


@pytest.mark.parametrize("args, argument", [
    (("c", "q", "0.5"), "score"),
    ((1, "q", 0.5), "corpus_id"),
    (("c", None, 0.5), "query_id"),
    (("c", "q", 0.5, 17), "timestamp"),
])
def test_event_refuses_arguments_of_the_wrong_type(args, argument):
    with pytest.raises(TypeError, match=f"argument '{argument}'"):
        FeedbackEvent(*args)


@pytest.mark.parametrize("corpus, shown", [
    ('say "hi"', r'"say \"hi\""'),
    ("tab\there\n\\", r'"tab\there\n\\"'),
    ("bell\x07nul\x00", r'"bell\u{7}nul\0"'),
    ("e\u0301 caf\u00e9", '"e\\u{301} caf\u00e9"'),
])
def test_event_repr_quotes_its_ids(corpus, shown):
    assert repr(FeedbackEvent(corpus, "q", 1.5)) == f'FeedbackEvent(corpus_id={shown}, query_id="q", score=1.5000)'


@pytest.mark.parametrize("score, shown", [(float("nan"), "NaN"), (float("inf"), "inf"), (-float("inf"), "-inf"),
                                          (0.123456, "0.1235")])
def test_event_repr_score_has_four_decimals(score, shown):
    assert repr(FeedbackEvent("c", "q", score)).endswith(f"score={shown})")


def test_text_signatures_and_docs():
    assert FeedbackEvent.__text_signature__ == "(corpus_id, query_id, score, timestamp=None)"
    assert FeedbackAggregator.__text_signature__ == "()"
    assert FeedbackAggregator.load.__text_signature__ == "(path)"
    assert FeedbackAggregator.load_default.__text_signature__ == "()"
    assert FeedbackAggregator.save.__text_signature__ == "($self, path)"
    assert FeedbackAggregator.summarize.__doc__ == "Summarize feedback for one corpus. Returns None if no events."
    assert FeedbackEvent.append_to_default_store.__doc__.startswith("Append this event to")


# ---- FeedbackAggregator -----------------------------------------------------------------------

def test_new_aggregator_is_empty():
    aggregator = FeedbackAggregator()
    assert len(aggregator) == 0 and not aggregator
    assert repr(aggregator) == "FeedbackAggregator(events=0)"
    assert aggregator.summarize("a") is None
    assert aggregator.summarize_all() == {}
    assert aggregator.corpus_ids() == []


def test_record_copies_events_and_refuses_other_objects():
    aggregator = FeedbackAggregator()
    event = FeedbackEvent("a", "q", 0.5)
    aggregator.record(event)
    aggregator.record(event=event)
    assert len(aggregator) == 2 and aggregator and repr(aggregator) == "FeedbackAggregator(events=2)"
    with pytest.raises(TypeError, match="argument 'event'"):
        aggregator.record({"corpus_id": "a", "query_id": "q", "score": 0.5, "timestamp": "1"})
    assert len(aggregator) == 2


def test_summaries_clamp_and_order_by_bytes():
    aggregator = aggregator_of(("b", 1.7), ("B", 0.2), ("a", 0.3), ("b", -0.2), ("n", 0.2), ("n", float("nan")))
    assert aggregator.corpus_ids() == ["B", "a", "b", "n"]
    assert aggregator.summarize(corpus_id="b") == {
        "corpus_id": "b", "n_events": 2, "mean_score": 0.5, "min_score": 0.0, "max_score": 1.0}
    everything = aggregator.summarize_all()
    assert list(everything) == ["B", "a", "b", "n"]
    assert everything["b"] == aggregator.summarize("b")
    nan = everything["n"]
    assert nan["n_events"] == 2 and math.isnan(nan["mean_score"])
    assert nan["min_score"] == nan["max_score"] == 0.2
    assert aggregator_of(("x", float("nan"))).summarize("x")["min_score"] == math.inf


# ---- files ------------------------------------------------------------------------------------

def test_save_then_load_gives_the_same_events(tmp_path):
    path = tmp_path / "sub" / "events.json"
    aggregator = aggregator_of(("a", 0.25), ("b", 1.5))
    assert aggregator.save(str(path)) is None
    assert json.loads(path.read_text()) == [
        {"corpus_id": "a", "query_id": "q", "score": 0.25, "timestamp": "1"},
        {"corpus_id": "b", "query_id": "q", "score": 1.5, "timestamp": "1"},
    ]
    loaded = FeedbackAggregator.load(str(path))
    assert loaded.summarize_all() == aggregator.summarize_all()
    assert len(loaded) == 2
    FeedbackAggregator().save(path=str(path))
    assert path.read_text() == "[]"


# The file is replaced by a rename, yet it stays the file it was: a link keeps pointing to the
# saved events, and a file made read-only stays read-only.
def test_save_writes_through_a_link_and_keeps_the_file_mode(tmp_path):
    target = tmp_path / "target.json"
    target.write_text("old")
    target.chmod(0o444)
    link = tmp_path / "link.json"
    link.symlink_to(target.name)
    aggregator_of(("a", 0.5)).save(str(link))
    assert link.is_symlink() and os.readlink(link) == target.name
    assert [e["corpus_id"] for e in json.loads(target.read_text())] == ["a"]
    assert stat.S_IMODE(target.stat().st_mode) == 0o444
    assert sorted(os.listdir(tmp_path)) == ["link.json", "target.json"]


def test_load_of_nothing_is_empty_and_a_path_object_is_refused(tmp_path):
    assert len(FeedbackAggregator.load(str(tmp_path / "absent.json"))) == 0
    with pytest.raises(TypeError, match="argument 'path'"):
        FeedbackAggregator.load(tmp_path / "absent.json")


@pytest.mark.parametrize("text, message", [
    ('{"corpus_id":"a","query_id":"q","score":0.5,"timestamp":"1"}\n{"corpus_id":"a","query_id":"q","score":0.5}\n',
     "missing field `timestamp`"),
    ('{"corpus_id":"a","query_id":"q","score":null,"timestamp":"1"}\n', "invalid type: null"),
    ("[1, 2", "line 1"),
])
def test_load_of_a_bad_file_says_why(tmp_path, text, message):
    path = tmp_path / "events.json"
    path.write_text(text)
    with pytest.raises(ValueError, match="^failed to load: ") as raised:
        FeedbackAggregator.load(str(path))
    assert message in str(raised.value)


# Only a store that is not there loads as empty. One that is there but cannot be read fails with
# the load's own ValueError (not an error that `except Exception` misses), as appends to it do.
def unreadable(kind, store):
    if kind == "folder at the file":
        store.mkdir(parents=True)
    elif kind == "file at the folder":
        store.parent.write_text("")
    elif kind == "link loop":
        store.parent.mkdir()
        store.symlink_to(store.name)
    elif kind == "folder without read permission":
        if os.geteuid() == 0:
            pytest.skip("permissions do not bind the superuser")
        store.parent.mkdir()
        store.write_text("")
        store.parent.chmod(0)


LOADERS = {
    "load_default": (FeedbackAggregator.load_default, "failed to load default store: ", "feedback_events.json"),
    "load": (None, "failed to load: ", "feedback_events.json"),
    "load_default_store": (zelvorin.load_default_store, "failed to load default store: ", "meta_records.json"),
}


@pytest.mark.parametrize("kind", ["folder at the file", "file at the folder", "link loop",
                                  "folder without read permission"])
@pytest.mark.parametrize("loader", LOADERS)
def test_a_store_that_is_there_but_cannot_be_read_fails_to_load(home, kind, loader):
    call, prefix, name = LOADERS[loader]
    store = home / ".zelvorin" / name
    unreadable(kind, store)
    try:
        with pytest.raises(ValueError, match="^" + prefix + ".+"):
            call() if call else FeedbackAggregator.load(str(store))
    finally:
        if store.parent.is_dir():
            store.parent.chmod(0o755)


def test_a_missing_store_or_data_folder_loads_as_empty(home):
    assert len(FeedbackAggregator.load_default()) == 0
    assert len(FeedbackAggregator.load(str(home / "absent" / "events.json"))) == 0
    (home / ".zelvorin").mkdir()
    assert len(FeedbackAggregator.load_default()) == 0


def test_the_store_round_trip(home):
    first = FeedbackEvent("a", "q1", 0.5)
    path = first.append_to_default_store()
    assert path == str(store_path(home))
    FeedbackEvent("b", "q2", 1.0, "t").append_to_default_store()
    instance = aggregator_of(("z", 0.1))
    loaded = instance.load_default()  # a static method: the instance is left alone
    assert len(instance) == 1
    assert loaded.corpus_ids() == ["a", "b"]
    assert store_path(home).read_text().count("\n") == 2


def test_the_store_converts_a_legacy_array(home):
    store_path(home).parent.mkdir()
    store_path(home).write_text('\u00a0[["x", "q", 0.5, "1"], {"corpus_id": "y", "query_id": "q", "score": 1, '
                                '"timestamp": "2"}]')
    assert FeedbackAggregator.load_default().corpus_ids() == ["x", "y"]
    FeedbackEvent("z", "q", 0.5, "3").append_to_default_store()
    lines = store_path(home).read_text().splitlines()
    assert [json.loads(line)["corpus_id"] for line in lines] == ["x", "y", "z"]


def test_no_home_and_no_user_profile(monkeypatch):
    monkeypatch.delenv("HOME", raising=False)
    monkeypatch.delenv("USERPROFILE", raising=False)
    with pytest.raises(ValueError, match="^failed to load default store: neither HOME nor USERPROFILE is set$"):
        FeedbackAggregator.load_default()
    with pytest.raises(ValueError, match="^failed to append event: neither HOME nor USERPROFILE is set$"):
        FeedbackEvent("a", "q", 0.5).append_to_default_store()


# A score without a JSON number form would be written as null, which no reader takes: the file
# would stop loading. It is refused before anything is written.
@pytest.mark.parametrize("score", [float("nan"), float("inf"), -float("inf")])
def test_a_score_without_json_form_is_refused_unwritten(home, tmp_path, score):
    with pytest.raises(ValueError, match="^failed to append event: "):
        FeedbackEvent("a", "q", score).append_to_default_store()
    assert not store_path(home).parent.exists()
    saved = tmp_path / "saved.json"
    aggregator_of(("a", 0.5)).save(str(saved))
    before = saved.read_text()
    with pytest.raises(ValueError, match="^failed to save: "):
        aggregator_of(("a", 0.5), ("b", score)).save(str(saved))
    assert saved.read_text() == before
    assert len(aggregator_of(("b", score))) == 1  # events in memory are never refused


APPENDER = """
import os, sys, time
import zelvorin
tag, count, go = sys.argv[1], int(sys.argv[2]), sys.argv[3]
while not os.path.exists(go):  # start together, so the appends really overlap
    time.sleep(0.001)
for i in range(count):
    zelvorin.FeedbackEvent(tag * 20000, str(i), 0.5, "1").append_to_default_store()
"""


def test_processes_appending_at_once_keep_every_line(home):
    store_path(home).parent.mkdir()
    store_path(home).write_text('[{"corpus_id":"legacy","query_id":"q","score":1,"timestamp":"0"}]')
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    tags, count, go = "abcdefgh", 40, home / "go"
    workers = [subprocess.Popen([sys.executable, "-c", APPENDER, tag, str(count), str(go)], env=env) for tag in tags]
    go.touch()
    assert [w.wait(timeout=120) for w in workers] == [0] * len(tags)
    loaded = FeedbackAggregator.load_default()
    assert len(loaded) == 1 + len(tags) * count
    summaries = loaded.summarize_all()
    assert {key[:1]: value["n_events"] for key, value in summaries.items() if key != "legacy"} == \
        {tag: count for tag in tags}
