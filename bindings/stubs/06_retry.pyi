# ---------------------------------------------------------------- retry
@final
class RetryConfig:
    """How often a chat completion is retried after a transient failure and how long to wait."""
    def __init__(
        self,
        max_retries: int = 3,
        initial_delay_ms: int = 500,
        max_delay_ms: int = 30000,
        backoff_multiplier: float = 2.0,
    ) -> None: ...
    @property
    def max_retries(self) -> int: ...
    @property
    def initial_delay_ms(self) -> int: ...
    @property
    def max_delay_ms(self) -> int: ...
    @property
    def backoff_multiplier(self) -> float: ...
