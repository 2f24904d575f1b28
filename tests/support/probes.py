"""ctypes access to the module's test probes (bindings/src/probes.cpp)."""
from __future__ import annotations

import ctypes

import corvane

_lib = ctypes.PyDLL(corvane.__file__)


def _probe(name: str):
    fn = getattr(_lib, f"corvane_probe_{name}")
    fn.restype = ctypes.py_object
    fn.argtypes = [ctypes.py_object]
    return fn


_block = _probe("block")
_sleep = _probe("sleep")
_aborted = _probe("aborted")
_borrow_hold = _probe("borrow_hold")
_borrow_read = _probe("borrow_read")
_borrow_write = _probe("borrow_write")
_block_on_worker = _probe("block_on_worker")
_fault_on_worker = _probe("fault_on_worker")


def block(seconds: float) -> None:
    """A blocking call that waits `seconds` on the shared runtime."""
    _block(float(seconds))


def sleep(seconds: float):
    """An awaitable resolved to None after `seconds` on the shared runtime."""
    return _sleep(float(seconds))


def aborted():
    """An awaitable whose operation fails with 'operation aborted'."""
    return _aborted(None)


def borrow_hold(seconds: float) -> None:
    """Holds the probe object exclusively through a blocking wait of `seconds`."""
    _borrow_hold(float(seconds))


def borrow_read(callback=None):
    """Borrows the probe object shared and calls `callback` meanwhile."""
    return _borrow_read(callback)


def borrow_write(callback=None):
    """Borrows the probe object exclusively and calls `callback` meanwhile."""
    return _borrow_write(callback)


def block_on_worker() -> str:
    """The error a blocking call raises on a runtime worker thread ('' for none)."""
    return _block_on_worker(None)


def fault_on_worker() -> None:
    """Makes a runtime worker thread write through a null pointer."""
    _fault_on_worker(None)


_f32 = _probe("f32")
_metadata = _probe("metadata")


def f32(value) -> float:
    """The 32-bit float argument extraction of `value`, widened back."""
    return _f32(value)


def metadata(value) -> dict:
    """The metadata argument extraction of `value` (argument name 'metadata')."""
    return _metadata(value)


_sleep_holding = _probe("sleep_holding")


def sleep_holding(obj, seconds: float):
    """An awaitable resolved to `obj` after `seconds`; its conversion holds `obj`."""
    return _sleep_holding((obj, float(seconds)))
