# ---------------------------------------------------------------- streaming
@final
class CompletionStream:
    """The chunks of a streamed chat completion (made by
    AsyncBraskClient.complete_stream). Iterate with `async for`; a malformed or
    failed piece raises RuntimeError and the stream goes on; the end raises
    StopAsyncIteration("Stream exhausted"), every time."""
    def __aiter__(self) -> CompletionStream: ...
    def __anext__(self) -> asyncio.Future[dict[str, Any]]: ...
