# ---------------------------------------------------------------- clients
from collections.abc import Sequence

@final
class BraskClient:
    """Blocking client for an OpenAI-style gateway. Configuration comes from the
    arguments, then the environment (and `.env`), then `~/.brask/config.toml`.
    Calls wait with the interpreter lock released; Ctrl-C abandons the request and
    raises KeyboardInterrupt. Errors raise RuntimeError with the error's text
    ("[401] ...", "Network error: ...", "Timeout: ...", "Config error: ...").
    A client cannot be used in a forked child (RuntimeError); build a new one there."""
    def __init__(
        self,
        api_key: str | None = None,
        base_url: str | None = None,
        default_model: str | None = None,
        timeout: int | None = None,
    ) -> None: ...
    def complete(
        self,
        messages: list[dict[str, Any]],
        model: str | None = None,
        temperature: float | None = None,
        max_tokens: int | None = None,
    ) -> dict[str, Any]: ...
    def complete_with_retry(
        self,
        messages: list[dict[str, Any]],
        retry_config: RetryConfig | None = None,
        model: str | None = None,
        temperature: float | None = None,
        max_tokens: int | None = None,
    ) -> dict[str, Any]: ...
    def embed(self, text: str, model: str | None = None) -> dict[str, Any]: ...
    def embed_batch(self, texts: Sequence[str], model: str | None = None) -> dict[str, Any]: ...
    def list_models(self) -> dict[str, Any]: ...
    @property
    def base_url(self) -> str: ...
    @property
    def model(self) -> str: ...

@final
class AsyncBraskClient:
    """Asynchronous client for an OpenAI-style gateway. Request methods return
    awaitables resolved on the calling thread's running event loop; cancelling one
    abandons its request."""
    def __init__(
        self,
        api_key: str | None = None,
        base_url: str | None = None,
        default_model: str | None = None,
        timeout: int | None = None,
        default_headers: dict[str, str] | None = None,
        default_metadata: dict[str, JsonLike] | None = None,
        otel_endpoint: str | None = None,
        otel_headers: dict[str, str] | None = None,
        otel_service_name: str | None = None,
        otel_resource_attributes: dict[str, str] | None = None,
        otel_capture_prompts: bool | None = None,
    ) -> None: ...
    def complete(
        self,
        messages: list[dict[str, Any]],
        model: str | None = None,
        temperature: float | None = None,
        max_tokens: int | None = None,
        metadata: dict[str, JsonLike] | None = None,
    ) -> asyncio.Future[dict[str, Any]]: ...
    def complete_stream(
        self,
        messages: list[dict[str, Any]],
        model: str | None = None,
        temperature: float | None = None,
        max_tokens: int | None = None,
    ) -> asyncio.Future[CompletionStream]: ...
    def complete_with_retry(
        self,
        messages: list[dict[str, Any]],
        retry_config: RetryConfig | None = None,
        model: str | None = None,
        temperature: float | None = None,
        max_tokens: int | None = None,
    ) -> asyncio.Future[dict[str, Any]]: ...
    def embed(self, text: str, model: str | None = None) -> asyncio.Future[dict[str, Any]]: ...
    def embed_batch(self, texts: Sequence[str], model: str | None = None) -> asyncio.Future[dict[str, Any]]: ...
    def list_models(self) -> asyncio.Future[dict[str, Any]]: ...
    @property
    def base_url(self) -> str: ...
    @property
    def model(self) -> str: ...
