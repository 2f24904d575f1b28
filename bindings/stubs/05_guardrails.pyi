# ---------------------------------------------------------------- guardrails
@final
class GuardrailResult:
    """The outcome of one guardrail check; true when the check passed. Only
    returned by detect_pii, detect_injection and check_all."""
    @property
    def passed(self) -> bool: ...
    @property
    def value(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def guardrail_name(self) -> str: ...
    def __bool__(self) -> bool: ...

def detect_pii(text: str) -> GuardrailResult:
    """Fails with "PII detected: <kind>" for the first PII kind found (SSN, phone
    number, email address, credit card, IP address, in that order)."""
def redact_pii(text: str) -> str:
    """`text` with every PII match replaced by "[REDACTED]", one kind after another."""
def find_pii(text: str) -> list[tuple[str, str]]:
    """Every PII match as (type name, matched text), grouped by kind in the order
    ssn, phone, email, credit_card, ip_address; text order within a kind."""
def detect_injection(text: str) -> GuardrailResult:
    """Fails with "Potential injection detected: <label>" for the first likely
    prompt-injection pattern that matches."""
def check_all(text: str) -> GuardrailResult:
    """detect_pii, then detect_injection: the first failure, or a passed result
    named "all"."""
