# ---------------------------------------------------------------- tools
from collections.abc import Callable

@final
class PyTool:
    """A Python callable described as a tool: name, description and the JSON
    Schema of its arguments. Made by create_tool; registering it copies its fields."""
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def requires_confirmation(self) -> bool: ...
    @property
    def parameters(self) -> dict[str, Any]:
        """A new dict of the schema at every access."""
    def execute(self, args: dict[str, Any]) -> Any:
        """Calls the function with `args` as its only argument and returns what it returns."""

def create_tool(
    name: str,
    description: str,
    parameters: dict[str, Any],
    func: Callable[[dict[str, Any]], Any],
    requires_confirmation: bool = False,
) -> PyTool:
    """A tool named `name` that calls `func(args)` with the arguments dict."""

@final
class ToolResult:
    """The outcome of one tool call. True when the tool ran and returned."""
    @property
    def tool_call_id(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def success(self) -> bool: ...
    @property
    def result(self) -> Any:
        """The same object at every access; None on failure."""
    @property
    def error(self) -> str | None: ...
    @property
    def execution_time_ms(self) -> int | None: ...
    def __bool__(self) -> bool: ...
    def to_message_content(self) -> str:
        """The tool message's content: the result as compact JSON, or {"error": "..."}."""

@final
class ToolRegistry:
    """Tools by unique name; listing order is unspecified."""
    def __init__(self) -> None: ...
    def register(self, tool: PyTool) -> None:
        """Adds a copy of `tool`, replacing a tool of the same name."""
    def unregister(self, name: str) -> bool:
        """True when a tool was removed."""
    def contains(self, name: str) -> bool: ...
    def names(self) -> list[str]: ...
    def definitions(self) -> list[dict[str, Any]]:
        """Each tool's definition as sent to the model."""
    def is_empty(self) -> bool: ...
    def __len__(self) -> int: ...

@final
class ToolExecutor:
    """Runs tools of a registry (copied at construction), validating arguments
    against each tool's schema unless validate_args is False."""
    def __init__(self, registry: ToolRegistry, validate_args: bool = True) -> None: ...
    def execute(self, name: str, args: dict[str, Any]) -> ToolResult: ...
    def execute_with_id(self, call_id: str, name: str, args: dict[str, Any]) -> ToolResult: ...
    def execute_call(self, tool_call: dict[str, Any]) -> ToolResult:
        """Runs a model tool call {"id", "function": {"name", "arguments"}}; a
        malformed call raises (KeyError, TypeError, ValueError)."""
    def execute_calls(self, tool_calls: list[dict[str, Any]]) -> list[ToolResult]: ...
    def has_tool(self, name: str) -> bool: ...

def validate_json_schema(value: dict[str, Any], schema: dict[str, Any]) -> bool:
    """True when `value` satisfies `schema`; otherwise ValueError listing every failure."""
