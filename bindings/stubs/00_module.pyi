"""corvane - High-performance Python bindings for LLM completions"""

from __future__ import annotations

import asyncio
from typing import Any, final

# Values that convert to JSON: None, bool, int, float, str, list and dict[str, ...]
# convert structurally; any other object is stored as its str() text.
JsonLike = Any
