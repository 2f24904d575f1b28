import re

import pytest

from conftest import TRUNCATION_CASES, check_truncated
from corvane import (
    ImageData,
    ImageQuality,
    ImageRequest,
    ImageResponse,
    ImageResponseFormat,
    ImageSize,
    ImageStyle,
)


@pytest.mark.parametrize(
    "make, text",
    [
        (ImageSize.size_256x256, "ImageSize(256x256)"),
        (ImageSize.size_512x512, "ImageSize(512x512)"),
        (ImageSize.size_1024x1024, "ImageSize(1024x1024)"),
        (ImageSize.size_1792x1024, "ImageSize(1792x1024)"),
        (ImageSize.size_1024x1792, "ImageSize(1024x1792)"),
        (ImageQuality.standard, "ImageQuality::Standard"),
        (ImageQuality.hd, "ImageQuality::Hd"),
        (ImageStyle.natural, "ImageStyle::Natural"),
        (ImageStyle.vivid, "ImageStyle::Vivid"),
        (ImageResponseFormat.url, "ImageResponseFormat::Url"),
        (ImageResponseFormat.b64_json, "ImageResponseFormat::B64Json"),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_enumeration_reprs(make, text):
    assert repr(make()) == text


@pytest.mark.parametrize(
    "cls", [ImageSize, ImageQuality, ImageStyle, ImageResponseFormat, ImageData, ImageResponse]
)
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_request_keeps_its_prompt():
    req = ImageRequest("a red fox")
    assert req.prompt == "a red fox"
    assert repr(req) == "ImageRequest(prompt='a red fox')"
    assert ImageRequest(prompt="kw").prompt == "kw"


def test_request_requires_a_prompt():
    with pytest.raises(TypeError):
        ImageRequest()


BUILDERS = [
    pytest.param(lambda r: r.with_model("dall-e-2"), id="with_model"),
    pytest.param(lambda r: r.with_n(3), id="with_n"),
    pytest.param(lambda r: r.with_size(ImageSize.size_1792x1024()), id="with_size"),
    pytest.param(lambda r: r.with_quality(ImageQuality.hd()), id="with_quality"),
    pytest.param(lambda r: r.with_style(ImageStyle.vivid()), id="with_style"),
    pytest.param(lambda r: r.with_response_format(ImageResponseFormat.b64_json()), id="with_response_format"),
    pytest.param(lambda r: r.with_user("user-1"), id="with_user"),
]


@pytest.mark.parametrize("build", BUILDERS)
def test_builders_return_new_requests_and_leave_the_receiver(build):
    req = ImageRequest("prompt")
    out = build(req)
    assert isinstance(out, ImageRequest)
    assert out is not req
    assert out.prompt == "prompt" and req.prompt == "prompt"
    assert repr(out) == repr(req) == "ImageRequest(prompt='prompt')"


def test_builders_chain():
    req = (
        ImageRequest("p")
        .with_model("m")
        .with_n(4)
        .with_size(ImageSize.size_256x256())
        .with_quality(ImageQuality.standard())
        .with_style(ImageStyle.natural())
        .with_response_format(ImageResponseFormat.url())
        .with_user("u")
    )
    assert req.prompt == "p"


@pytest.mark.parametrize("prompt", TRUNCATION_CASES)
def test_request_repr_truncates_prompt(prompt):
    req = ImageRequest(prompt)
    match = re.fullmatch(r"ImageRequest\(prompt='(.*)'\)", repr(req), re.S)
    assert match, repr(req)
    check_truncated(prompt, match.group(1))
    assert req.prompt == prompt


def test_request_repr_sixty_byte_prompt():
    assert repr(ImageRequest("y" * 60)) == "ImageRequest(prompt='" + "y" * 50 + "...')"
