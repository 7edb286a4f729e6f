"""Reference pictures kept on disk for the picture tests that draw the same reference from the
same inputs: the flat world's entry under X and its offscreen twin capture the same camera, and
each would otherwise rasterise the same frames for it.

  cached(name, key, compute)

answers compute(), or what an earlier compute() with the same name and key answered, from the
folder KILN_REFERENCE_CACHE names (the test entries share one in the build tree); without that
variable it computes every time. The key is what the value is made from besides the code
(cameras, shifts, powers: anything whose repr() tells it apart); the code is in the key too, as
a hash of every python file of tools/ and of this folder (and the header the model builder
reads its archive number from), so a changed reference is drawn anew.

A value comes in whole by one rename, so that no entry reads a half-written one; while one
entry computes a value, the others that want it wait on its lock instead of drawing it too
(processor time is what entries side by side share). A loaded value is what was computed:
pickle keeps floats exactly. Values left unused for an hour are removed when a new one is
written.
"""
import fcntl
import hashlib
import os
import pickle
import tempfile
import time

FOLDER_VARIABLE = "KILN_REFERENCE_CACHE"
HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(HERE))
# Values unused for this long are removed when a new one is written: no entry runs that long.
UNUSED_SECONDS = 3600

_code = []


# Sources of the checkout's besides python that the builders read: the model archive's number.
READ_SOURCES = (os.path.join("src", "archive", "ModelArchive.h"),)


def code_digest():
    """SHA-256 over the python files of tools/ (with its world/ package) and of this folder and
    the other sources the builders read, by path relative to the checkout and content."""
    if not _code:
        digest = hashlib.sha256()
        paths = [os.path.join(CHECKOUT, p) for p in READ_SOURCES]
        for top in (os.path.join(CHECKOUT, "tools"), HERE):
            for folder, subfolders, files in os.walk(top):
                subfolders[:] = sorted(s for s in subfolders if s != "__pycache__")
                paths += [os.path.join(folder, f) for f in files if f.endswith(".py")]
        for path in sorted(paths):
            digest.update(os.path.relpath(path, CHECKOUT).encode() + b"\0")
            with open(path, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
        _code.append(digest.hexdigest())
    return _code[0]


def path_for(folder, name, key):
    digest = hashlib.sha256(repr((code_digest(), name, key)).encode()).hexdigest()
    return os.path.join(folder, "%s-%s.pickle" % (name, digest[:40]))


_MISSING = object()


def _load(path):
    try:
        with open(path, "rb") as f:
            value = pickle.load(f)
    except FileNotFoundError:
        return _MISSING
    try:
        os.utime(path)
    except OSError:
        # A folder one may read but not write serves its values all the same.
        pass
    return value


def _remove_unused(folder):
    now = time.time()
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        try:
            if now - os.stat(path).st_mtime > UNUSED_SECONDS:
                os.remove(path)
        except OSError:
            pass


def cached(name, key, compute):
    folder = os.environ.get(FOLDER_VARIABLE)
    if not folder:
        return compute()
    os.makedirs(folder, exist_ok=True)
    path = path_for(folder, name, key)
    value = _load(path)
    if value is not _MISSING:
        return value
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        value = _load(path)
        if value is _MISSING:
            value = compute()
            descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-")
            try:
                with os.fdopen(descriptor, "wb") as f:
                    pickle.dump(value, f, protocol=pickle.HIGHEST_PROTOCOL)
                os.replace(temporary, path)
            except BaseException:
                os.unlink(temporary)
                raise
            _remove_unused(folder)
    return value


def camera_key(camera):
    """A world_reference.Camera told apart by everything that places its pixels."""
    return (camera.eye, camera.target, camera.fov, camera.near, camera.far, camera.width, camera.height,
            camera.axes)


def lighting_key(lighting):
    """A world_reference.Lighting told apart by all its values."""
    return tuple(sorted(vars(lighting).items()))
