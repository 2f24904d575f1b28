# ---------------------------------------------------------------- telemetry export
def init_otel(
    endpoint: str | None = None,
    headers: dict[str, str] | None = None,
    service_name: str | None = None,
    resource_attributes: dict[str, str] | None = None,
    capture_prompts: bool | None = None,
) -> None:
    """Checks OpenTelemetry export settings. This build has no exporter: the settings
    are validated and dropped, nothing is installed and no state is kept."""

def otel_feature_enabled() -> bool:
    """Whether this build contains an OpenTelemetry exporter (it does not)."""
