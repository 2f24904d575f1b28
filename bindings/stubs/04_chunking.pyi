
# ---------------------------------------------------------------- chunking
@final
class Chunk:
    """One piece of a chunked text. Made only by chunk(). Positions and len() are
    byte counts of the UTF-8 text."""
    @property
    def text(self) -> str: ...
    @property
    def index(self) -> int: ...
    @property
    def start_char(self) -> int: ...
    @property
    def end_char(self) -> int: ...
    def __len__(self) -> int: ...

def chunk(
    text: str, size: int = 500, overlap: int = 50, strategy: str = "recursive"
) -> list[Chunk]:
    """Splits `text` with the strategy "fixed", "recursive", "sentence" or
    "paragraph" (any case); ValueError for another name. A size of 0 gives no
    fixed window; an overlap not below size is ignored."""
