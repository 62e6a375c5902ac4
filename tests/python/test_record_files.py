"""The two record files and `FeedbackAggregator.save` under crashes, special files and a store
locked by another process."""

import fcntl
import json
import os
import stat
import threading
import time

import pytest
import zelvorin
from zelvorin import FeedbackAggregator, FeedbackEvent


@pytest.fixture
def home(tmp_path, monkeypatch):
    """A temporary HOME, so the store files never touch the real ones."""
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("USERPROFILE", raising=False)
    return tmp_path


FEATURES = {"n_items": 10, "n_categories": 2, "dim": 4, "mean_members_per_category": 5.0,
            "category_size_entropy": 1.0, "mean_sparsity": 0.0, "axis_utilization_entropy": 1.0,
            "noise_estimate": 0.1, "mean_intra_category_similarity": 0.8, "mean_inter_category_similarity": 0.1,
            "category_separation_ratio": 8.0}


def training_record(tag):
    return {"corpus_id": tag, "features": FEATURES, "best_config": {}, "best_score": 0.5, "metric_name": "m",
            "strategy": "grid", "timestamp": "1"}


# Each store: its file name, an append of a record tagged `tag`, and the tags a load gives.
STORES = {
    "feedback": ("feedback_events.json", lambda tag: FeedbackEvent(tag, "q", 0.5, "1").append_to_default_store(),
                 lambda: FeedbackAggregator.load_default().corpus_ids()),
    "training": ("meta_records.json", lambda tag: zelvorin.append_to_default_store(training_record(tag)),
                 lambda: [r["corpus_id"] for r in zelvorin.load_default_store()]),
}


# An append killed mid-write leaves part of its line at the end. Loads skip it, instead of failing
# and making every earlier record unreachable; the next append cuts it away instead of burying it
# mid-file, where it would fail every later load.
@pytest.mark.parametrize("store", STORES)
def test_a_torn_last_line_is_skipped_and_cut_by_the_next_append(home, store):
    name, append, tags = STORES[store]
    path = home / ".zelvorin" / name
    append("a")
    append("b")
    two = path.read_bytes()
    append("c")
    path.write_bytes(path.read_bytes()[:-9])
    assert tags() == ["a", "b"]
    if store == "feedback":
        assert FeedbackAggregator.load(str(path)).corpus_ids() == ["a", "b"]
    append("n")
    assert tags() == ["a", "b", "n"]
    text = path.read_bytes()
    assert text.startswith(two) and text.count(b"\n") == 3 and b'"c"' not in text


def make_special(kind, path):
    """A FIFO, a link to one, or a character device with the null device's numbers (made here,
    never the system's own: should a write reach it after all, nothing is harmed)."""
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "link to a fifo":
        os.mkfifo(path.with_name(path.name + ".fifo"))
        path.symlink_to(path.name + ".fifo")
    else:
        try:
            os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except PermissionError:
            pytest.skip("making a device node needs the superuser")


def still_special(kind, path):
    mode = os.stat(path).st_mode
    return stat.S_ISCHR(mode) if kind == "device" else stat.S_ISFIFO(mode)


SPECIAL = ["fifo", "link to a fifo", "device"]

STORE_CALLS = """
import json, os
import zelvorin
from zelvorin import FeedbackAggregator, FeedbackEvent
events = os.path.join(os.environ["HOME"], ".zelvorin", "feedback_events.json")
calls = {
    "load_default": FeedbackAggregator.load_default,
    "load": lambda: FeedbackAggregator.load(events),
    "event append": lambda: FeedbackEvent("a", "q", 0.5, "1").append_to_default_store(),
    "load_default_store": zelvorin.load_default_store,
    "record append": lambda: zelvorin.append_to_default_store(%r),
}
said = {}
for name, call in calls.items():
    try:
        call()
        said[name] = None
    except ValueError as error:
        said[name] = str(error)
print(json.dumps(said))
"""


# Opening a FIFO for reading waits for a writer, for good, with the interpreter lock held; a device
# would be read or written. Every store call refuses both, naming the path. The calls run in a
# child interpreter with a time limit, so that a call that blocks fails the test instead of
# hanging it.
@pytest.mark.parametrize("kind", SPECIAL)
def test_special_files_at_the_store_paths_are_refused_without_waiting(home, run_python, kind):
    folder = home / ".zelvorin"
    folder.mkdir()
    events, records = folder / "feedback_events.json", folder / "meta_records.json"
    make_special(kind, events)
    make_special(kind, records)
    ran = run_python(STORE_CALLS % training_record("a"), timeout=60)
    assert ran.returncode == 0, ran.stderr
    refused = '"{}" is not a regular file'
    assert json.loads(ran.stdout) == {
        "load_default": "failed to load default store: " + refused.format(events),
        "load": "failed to load: " + refused.format(events),
        "event append": "failed to append event: " + refused.format(events),
        "load_default_store": "failed to load default store: " + refused.format(records),
        "record append": "failed to append record: " + refused.format(records),
    }
    assert still_special(kind, events) and still_special(kind, records)


# A rename would put a plain file where the FIFO or device was (as root, even over the system's
# own device nodes): refused before anything is written.
@pytest.mark.parametrize("kind", SPECIAL)
def test_save_refuses_what_is_not_a_regular_file(tmp_path, kind):
    target = tmp_path / "target"
    make_special(kind, target)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match=f'^failed to save: "{target}" is not a regular file$'):
        FeedbackAggregator().save(str(target))
    assert still_special(kind, target)
    assert sorted(os.listdir(tmp_path)) == before


# A folder is refused as a FIFO is, naming the path, before a temporary file is written beside it.
@pytest.mark.parametrize("kind", ["folder", "link to a folder"])
def test_save_refuses_a_folder(tmp_path, kind):
    folder = tmp_path / "folder"
    folder.mkdir()
    (folder / "inside").write_text("x")
    target = folder if kind == "folder" else tmp_path / "link"
    if kind == "link to a folder":
        target.symlink_to("folder")
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match=f'^failed to save: "{target}" is not a regular file$'):
        FeedbackAggregator().save(str(target))
    assert sorted(os.listdir(tmp_path)) == before
    assert os.listdir(folder) == ["inside"] and (folder / "inside").read_text() == "x"


def test_save_keeps_the_owner_and_group(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only the superuser gives files away")
    target = tmp_path / "events.json"
    target.write_text("old")
    os.chown(target, 1234, 4321)
    target.chmod(0o640)
    FeedbackAggregator().save(str(target))
    kept = target.stat()
    assert (kept.st_uid, kept.st_gid, stat.S_IMODE(kept.st_mode)) == (1234, 4321, 0o640)
    assert target.read_text() == "[]"


# Every name of a file with several names sees what was saved: a rename would leave the others
# on the old text.
def test_save_writes_a_file_with_several_names_in_place(tmp_path):
    target = tmp_path / "events.json"
    target.write_text("an old text")
    os.link(target, tmp_path / "other.json")
    inode = target.stat().st_ino
    FeedbackAggregator().save(str(target))
    assert (tmp_path / "other.json").read_text() == "[]"
    assert target.stat().st_ino == inode and target.stat().st_nlink == 2
    assert sorted(os.listdir(tmp_path)) == ["events.json", "other.json"]


SAVE_UNDER_A_SIZE_LIMIT = """
import resource, signal
from zelvorin import FeedbackAggregator, FeedbackEvent
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
large = FeedbackAggregator()
for i in range(2000):
    large.record(FeedbackEvent(f"corpus-{i}", "q", 0.5, "1"))
try:
    large.save(%r)
    print("saved")
except ValueError as error:
    print(error)
"""


# A save in place that cannot have the room for its text (here the file-size limit refuses it)
# fails before the first old byte changes: both names still see the previous events.
def test_a_save_in_place_without_room_leaves_the_file_whole(tmp_path, run_python):
    target = tmp_path / "events.json"
    previous = FeedbackAggregator()
    previous.record(FeedbackEvent("a", "q", 0.5, "1"))
    previous.save(str(target))
    os.link(target, tmp_path / "other.json")
    before = target.read_bytes()
    ran = run_python(SAVE_UNDER_A_SIZE_LIMIT % str(target))
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == "failed to save: File too large\n"
    assert target.read_bytes() == (tmp_path / "other.json").read_bytes() == before
    assert FeedbackAggregator.load(str(tmp_path / "other.json")).corpus_ids() == ["a"]
    assert sorted(os.listdir(tmp_path)) == ["events.json", "other.json"]


# An append waits up to seconds for another process's lock on the store. Other threads run
# meanwhile. The lock is held here as another process would hold it: an flock on another open
# file of the store.
@pytest.mark.parametrize("store", STORES)
def test_other_threads_run_while_an_append_waits_for_the_store_lock(home, store):
    name, append, tags = STORES[store]
    path = home / ".zelvorin" / name
    path.parent.mkdir()
    holder = os.open(path, os.O_RDWR | os.O_CREAT)
    fcntl.flock(holder, fcntl.LOCK_EX)
    appended = []
    appender = threading.Thread(target=lambda: appended.append(append("a")))
    try:
        appender.start()
        ticks, until = 0, time.monotonic() + 0.5
        while time.monotonic() < until:
            ticks += 1
            time.sleep(0.001)
        waited = appender.is_alive()
    finally:
        fcntl.flock(holder, fcntl.LOCK_UN)
        os.close(holder)
        appender.join(timeout=30)
    assert waited and ticks > 50
    assert appended == [str(path)] and tags() == ["a"]
