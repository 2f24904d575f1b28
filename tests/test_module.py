import json

import types

import pytest

import corvane

# Every class and function of the module, in registration order.
ORDER = [
    ("BraskClient", "class"),
    ("AsyncBraskClient", "class"),
    ("init_otel", "function"),
    ("otel_feature_enabled", "function"),
    ("CompletionStream", "class"),
    ("Chunk", "class"),
    ("chunk", "function"),
    ("GuardrailResult", "class"),
    ("detect_pii", "function"),
    ("redact_pii", "function"),
    ("find_pii", "function"),
    ("detect_injection", "function"),
    ("check_all", "function"),
    ("RetryConfig", "class"),
    ("PyTool", "class"),
    ("ToolRegistry", "class"),
    ("ToolExecutor", "class"),
    ("ToolResult", "class"),
    ("create_tool", "function"),
    ("validate_json_schema", "function"),
    ("Document", "class"),
    ("SearchResult", "class"),
    ("SearchOptions", "class"),
    ("ListOptions", "class"),
    ("KnowledgeStats", "class"),
    ("LocalKnowledgeBackend", "class"),
    ("EmbeddedDocument", "class"),
    ("VectorSearchResult", "class"),
    ("VectorIndex", "class"),
    ("cosine_similarity", "function"),
    ("dot_product", "function"),
    ("euclidean_distance", "function"),
    ("normalize", "function"),
    ("EventType", "class"),
    ("Event", "class"),
    ("EventBus", "class"),
    ("HookEvent", "class"),
    ("HookContext", "class"),
    ("HookResult", "class"),
    ("HookManager", "class"),
    ("AgentState", "class"),
    ("AgentMemory", "class"),
    ("AgentConfig", "class"),
    ("StepType", "class"),
    ("StepResult", "class"),
    ("AgentStep", "class"),
    ("ToolCallingAgent", "class"),
    ("Intent", "class"),
    ("IntentRoute", "class"),
    ("CommonIntents", "class"),
    ("IntentRouter", "class"),
    ("RoutingDecision", "class"),
    ("SessionMessage", "class"),
    ("Session", "class"),
    ("SessionStore", "class"),
    ("WorkflowStep", "class"),
    ("Workflow", "class"),
    ("OrchestrationStepStatus", "class"),
    ("OrchestrationStrategy", "class"),
    ("OrchestratorConfig", "class"),
    ("OrchestrationResult", "class"),
    ("TransportType", "class"),
    ("McpServerConfig", "class"),
    ("McpConfig", "class"),
    ("McpServerState", "class"),
    ("McpStdioServer", "class"),
    ("McpHttpServer", "class"),
    ("McpSseServer", "class"),
    ("SpanKind", "class"),
    ("SpanStatus", "class"),
    ("SpanContext", "class"),
    ("Span", "class"),
    ("Tracer", "class"),
    ("MetricValue", "class"),
    ("MetricsCollector", "class"),
    ("SummarizationStrategy", "class"),
    ("ConversationConfig", "class"),
    ("ManagedConversation", "class"),
    ("CompactingConversation", "class"),
    ("RiskLevel", "class"),
    ("ApprovalStatus", "class"),
    ("ApprovalRequest", "class"),
    ("ApprovalResult", "class"),
    ("TestCase", "class"),
    ("EvalResult", "class"),
    ("SuiteStats", "class"),
    ("SuiteResult", "class"),
    ("ScheduleType", "class"),
    ("JobStatus", "class"),
    ("OnceSchedule", "class"),
    ("IntervalSchedule", "class"),
    ("CronSchedule", "class"),
    ("SkillConfig", "class"),
    ("SkillInput", "class"),
    ("SkillOutput", "class"),
    ("PromptSkill", "class"),
    ("get_summarize_skill", "function"),
    ("get_translate_skill", "function"),
    ("get_extract_skill", "function"),
    ("get_rewrite_skill", "function"),
    ("get_qa_skill", "function"),
    ("PipelineContext", "class"),
    ("PipelineStepOutput", "class"),
    ("ImageSize", "class"),
    ("ImageQuality", "class"),
    ("ImageStyle", "class"),
    ("ImageResponseFormat", "class"),
    ("ImageRequest", "class"),
    ("ImageData", "class"),
    ("ImageResponse", "class"),
    ("PromptTemplate", "class"),
    ("PromptConfig", "class"),
    ("PromptLibrary", "class"),
    ("CommonPrompts", "class"),
    ("AutomationTaskStatus", "class"),
    ("AutomationScheduleConfig", "class"),
    ("AutomationConfig", "class"),
    ("AutomationTaskContext", "class"),
    ("AutomationTaskOutput", "class"),
    ("ExecutionRecord", "class"),
    ("AutomationBuilder", "class"),
]

# The classes registered so far, in registration order.
REGISTERED = [
    "SessionMessage",
    "Session",
    "SessionStore",
    "PipelineContext",
    "PipelineStepOutput",
    "ImageSize",
    "ImageQuality",
    "ImageStyle",
    "ImageResponseFormat",
    "ImageRequest",
    "ImageData",
    "ImageResponse",
]


def test_module_registers_exactly_its_classes_and_functions_in_order():
    public = [n for n in vars(corvane) if not n.startswith("_")]
    assert public == [n for n, _ in ORDER]
    kinds = {"class": 0, "function": 0}
    for name, kind in ORDER:
        obj = getattr(corvane, name)
        if kind == "class":
            assert isinstance(obj, type), name
        else:
            assert callable(obj) and not isinstance(obj, type), name
        kinds[kind] += 1
    assert kinds == {"class": 102, "function": 19}


def test_module_name_and_docstring():
    assert corvane.__name__ == "corvane"
    assert corvane.__doc__ == "corvane - High-performance Python bindings for LLM completions"


def test_registered_names_are_classes_in_registration_order():
    public = dir(corvane)
    for name in REGISTERED:
        assert name in public
        assert isinstance(getattr(corvane, name), type), name
    # The module namespace keeps insertion order, which is the registration order.
    registered = [n for n in vars(corvane) if n in REGISTERED]
    assert registered == REGISTERED


@pytest.mark.parametrize("name", ["ImageData", "ImageResponse", "SessionMessage"])
def test_classes_without_constructor_refuse_to_be_called(name):
    with pytest.raises(TypeError):
        getattr(corvane, name)()


@pytest.mark.parametrize("name", REGISTERED)
def test_classes_are_final(name):
    # A subclass could skip __init__ and hand the library an unconstructed record.
    with pytest.raises(TypeError):
        type("Sub", (getattr(corvane, name),), {})


# Counts the threads of the subprocess at each stage of its life and prints them as JSON.
THREAD_PROBE = """
    import asyncio, json, os

    def threads():
        return len(os.listdir("/proc/self/task"))

    counts = {"start": threads()}
    import corvane
    counts["imported"] = threads()

    ctx = corvane.PipelineContext()
    ctx.set("k", {"a": [1, 2.5, None]})
    ctx.get("k")
    corvane.PipelineStepOutput("t").with_data([1]).stop()
    corvane.ImageRequest("p").with_n(2).with_size(corvane.ImageSize.size_512x512())
    session = corvane.Session("s")
    session.add_message(corvane.SessionMessage.user("hi"))
    store = corvane.SessionStore().with_default_ttl_secs(10)
    repr(store)
    counts["plain_objects"] = threads()

    async def main():
        await store.count()
        counts["first_awaitable"] = threads()
        await asyncio.gather(*(store.create(f"s{i}") for i in range(200)))
        counts["many_awaitables"] = threads()

    asyncio.run(main())
    counts["cpus"] = os.cpu_count()
    print(json.dumps(counts), flush=True)
    # Only the counts matter here; how the process ends with the runtime alive is
    # checked on its own in the session store tests.
    os._exit(0)
"""


def test_import_and_plain_objects_start_no_thread_and_awaitables_share_one_runtime(python_subprocess):
    proc = python_subprocess(THREAD_PROBE)
    assert proc.returncode == 0, proc.stderr
    counts = json.loads(proc.stdout)
    assert counts["imported"] == counts["start"]
    assert counts["plain_objects"] == counts["start"]
    # The first awaitable starts the shared runtime: one worker per core.
    assert counts["first_awaitable"] == counts["start"] + counts["cpus"]
    # Later awaitables run on the same runtime; no thread per call.
    assert counts["many_awaitables"] == counts["first_awaitable"]


def test_awaitable_refused_for_lack_of_a_loop_starts_no_runtime(python_subprocess):
    # A call that fails at once because no event loop runs has produced no awaitable,
    # so it has no reason to spin up the runtime's worker threads.
    proc = python_subprocess(
        """
        import json, os
        import corvane

        def threads():
            return len(os.listdir("/proc/self/task"))

        before = threads()
        try:
            corvane.SessionStore().count()
        except RuntimeError:
            pass
        else:
            raise SystemExit("count() outside a loop did not raise")
        print(json.dumps({"before": before, "after": threads()}))
        """
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    counts = json.loads(proc.stdout)
    assert counts["after"] == counts["before"]


def test_program_using_every_class_ends_without_leaked_objects(python_subprocess):
    # nanobind reports instances, types and functions still alive at shutdown: any
    # report means a reference the bindings never gave back.
    proc = python_subprocess(
        """
        import asyncio, time
        import corvane as c

        ctx = c.PipelineContext()
        ctx.set("k", {"a": [1, (2, 3)]})
        ctx.set_metadata("m", 1)
        ctx.get("k"), ctx.get_string("k"), repr(ctx)
        try:
            ctx.set("bad", {1: 2})
        except TypeError:
            pass
        out = c.PipelineStepOutput("t").with_data([1]).stop()
        out.data, repr(out)
        req = c.ImageRequest("p").with_n(2).with_size(c.ImageSize.size_256x256())
        req = req.with_quality(c.ImageQuality.hd()).with_style(c.ImageStyle.vivid())
        req = req.with_response_format(c.ImageResponseFormat.b64_json()).with_user("u")
        repr(req)

        async def main():
            store = c.SessionStore()
            ttl = store.with_default_ttl_secs(0)
            s = await ttl.create("a")
            s.add_message(c.SessionMessage.assistant("hi", "bot"))
            await store.update(s)
            (await store.get("a")).get_history()
            futs = [store.get("a") for _ in range(200)]
            for f in futs[::2]:
                f.cancel()
            await asyncio.gather(*futs, return_exceptions=True)
            await store.cleanup_expired()
            await store.remove("a")
            await store.count()

        asyncio.run(main())
        # Let the runtime threads finish handing over the last results before exit.
        time.sleep(0.5)
        """
    )
    assert "leaked" not in proc.stderr, proc.stderr[-3000:]
    assert proc.returncode == 0, proc.stderr[-2000:]
