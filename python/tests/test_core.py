"""The module against the tool's bytes, its refusals, cancels, threads and ownership."""

import gc
import json
import multiprocessing
import os
import signal
import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import koshadow
from koshadow import _native
from conftest import big_mask, looks_fixtures, run_tool, sample_image

CASES = [
    dict(type="right-down", x=6, y=4, softness=3),
    dict(type="left-up", x=9, y=-5, scale=150, softness=0, engine="pyramid"),
    dict(type=koshadow.ShadowType.CENTER, scale=77, softness=12),
    dict(type="floor", x=30, y=10, scale=120, softness=5),
    dict(type=6, x=75, y=250, scale=50, softness=2, floor_limit=300, engine="pyramid"),
]


def tool_args(p):
    args = ["--type", p["type"] if isinstance(p["type"], str) else koshadow.ShadowType(p["type"]).name.lower().replace("_", "-")]
    for k in ("x", "y", "scale", "softness"):
        if k in p:
            args += [f"--{k}", str(p[k])]
    if "engine" in p:
        args += ["--engine", p["engine"]]
    if "floor_limit" in p:
        args += ["--floor-limit", str(p["floor_limit"])]
    return args


@pytest.mark.parametrize("params", CASES)
def test_shadow_and_apply_equal_the_tool(tool, tmp_path, write_png, params):
    rgba = sample_image(len(str(params)))
    src = write_png(rgba)
    run_tool("make", src, *tool_args(params), "--shadow-only", "--json", "-o", tmp_path / "mask.png")
    run_tool("make", src, *tool_args(params), "--harden", "--opacity", "45", "--color", "#2040ff",
             "-o", tmp_path / "pic.png")

    s = koshadow.shadow(rgba[..., 3], harden=False, **params)
    assert np.array_equal(s.mask, np.asarray(Image.open(tmp_path / "mask.png")))
    assert s.mask.flags.owndata is False and s.mask.base is not None

    out = koshadow.apply(rgba, harden=True, opacity=45, color=(0x20, 0x40, 0xFF), **params)
    assert (tmp_path / "pic.png").read_bytes() == _native.encode_png(out)
    pil = koshadow.apply(Image.fromarray(rgba, "RGBA"), harden=True, opacity=45, color=(0x20, 0x40, 0xFF), **params)
    assert pil.mode == "RGBA" and np.array_equal(np.asarray(pil), out)


def test_placements_match_the_shadows():
    rgba = sample_image(3)
    mask = rgba[..., 3]
    for p in CASES:
        s = koshadow.shadow(mask, **p)
        p = {k: v for k, v in p.items() if k != "engine"}
        if koshadow._type(p["type"]) >= koshadow.ShadowType.FLOOR:
            assert koshadow.floor_placement(mask, **p) == s.placement
            full = koshadow.shadow(np.full_like(mask, 255), **p)
            assert koshadow.predict(mask.shape[1], mask.shape[0], **p) == full.placement
        else:
            assert koshadow.predict(mask.shape[1], mask.shape[0], **p) == s.placement
    m = np.zeros((30, 40), np.uint8)
    assert koshadow.bounds(m) == (0, 0, 40, 30)
    m[5:9, 12:30] = 1
    assert koshadow.bounds(m) == (12, 5, 18, 4)
    r = koshadow.floor_rect(40, 30, x=30, y=10)
    p = koshadow.predict(40, 30, type="floor", x=30, y=10, softness=0)
    assert (r.right - r.left + 1, r.bottom - r.top + 1) == (p.width, p.height)


def test_softness_across_and_down_equals_the_tool(tool, tmp_path, write_png):
    rgba = sample_image(11)
    src = write_png(rgba)
    mask = rgba[..., 3]
    for engine in ("soft", "pyramid"):
        for params, across, down in [(dict(type="right-down", x=6, y=4), 14, 3),
                                     (dict(type="floor", x=30, y=10), 4, 11),
                                     (dict(type="left-up", x=3, y=5), 24, 0)]:
            run_tool("make", src, *tool_args(params), "--softness", f"{across}x{down}", "--engine", engine,
                     "--shadow-only", "-o", tmp_path / "mask.png", timeout=120)
            s = koshadow.shadow(mask, softness=(across, down), engine=engine, **params)
            assert np.array_equal(s.mask, np.asarray(Image.open(tmp_path / "mask.png"))), (engine, across, down)
        assert np.array_equal(koshadow.shadow(mask, softness=(7, 7), engine=engine).mask,
                              koshadow.shadow(mask, softness=7, engine=engine).mask)
        s = koshadow.shadow(mask, softness=(9, 2), engine=engine)
        assert koshadow.predict(mask.shape[1], mask.shape[0], softness=(9, 2)) == s.placement
    assert not np.array_equal(koshadow.shadow(mask, softness=(9, 2), engine="pyramid").mask,
                              koshadow.shadow(mask, softness=(9, 2)).mask)
    with pytest.raises(ValueError, match="softness must be an amount or"):
        koshadow.shadow(mask, softness=(1, 2, 3))
    with pytest.raises(ValueError, match="softness 151 is out of range"):
        koshadow.predict(40, 30, softness=(4, 151))


def test_inputs_grey_rgb_and_strided_arrays_equal_their_rgba_form():
    rgba = sample_image(5)
    rgb = rgba[..., :3]
    grey = rgba[..., 0]
    for given, as_rgba in [
        (rgb, np.dstack([rgb, np.full(grey.shape, 255, np.uint8)])),
        (grey, np.dstack([grey, grey, grey, np.full(grey.shape, 255, np.uint8)])),
        (np.dstack([grey, rgba[..., 3]]), np.dstack([grey, grey, grey, rgba[..., 3]])),
        (np.asfortranarray(rgba), rgba),
    ]:
        assert np.array_equal(koshadow.apply(given, mask="luma"), koshadow.apply(as_rgba, mask="luma"))
    wide = np.zeros((30, 80), np.uint8)
    wide[5:25, 10:70] = 200
    assert np.array_equal(koshadow.shadow(wide[:, ::2]).mask, koshadow.shadow(wide[:, ::2].copy()).mask)


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda m: koshadow.shadow(m, scale=49), "scale 49 is out of range: allowed 50..200"),
        (lambda m: koshadow.shadow(m, softness=151), "softness 151 is out of range: allowed 0..150"),
        (lambda m: koshadow.shadow(m, type="floor", x=76), "x 76 is out of range: allowed 0..75"),
        (lambda m: koshadow.shadow(m, type="floor", y=101), "y 101 is out of range: allowed 0..100"),
        (lambda m: koshadow.shadow(m, type="floor", y=150, floor_limit=149), "allowed 0..149"),
        (lambda m: koshadow.shadow(m, floor_limit=0), "floor_limit 0 is out of range"),
        (lambda m: koshadow.shadow(m, x=2**31), "x 2147483648 is out of range"),
        (lambda m: koshadow.shadow(m, type="sideways"), "type 'sideways' is not a shadow type"),
        (lambda m: koshadow.shadow(m, type=7), "type 7 is out of range: allowed 0..6"),
        (lambda m: koshadow.shadow(m, engine="fast"), "engine 'fast' is not an engine"),
        (lambda m: koshadow.shadow(m, x=1.5), "x must be an integer"),
        (lambda m: koshadow.shadow(m[0]), "mask must be a 2-D array"),
        (lambda m: koshadow.shadow(m[:0]), "at least one pixel"),
        (lambda m: koshadow.apply(m, opacity=101), "opacity 101 is out of range: allowed 0..100"),
        (lambda m: koshadow.apply(m, color=(1, 2)), "color must be"),
        (lambda m: koshadow.apply(m, mask="depth"), "mask 'depth' is not a mask source"),
        (lambda m: koshadow.apply(np.zeros((4, 4, 5), np.uint8)), "image must be H x W"),
        (lambda m: koshadow.predict(0, 5), "width 0 is out of range"),
        (lambda m: koshadow.floor_rect(5, 5, type="center"), "type must be floor"),
        (lambda m: koshadow.apply(m, background="#fff", fit="squash"), "fit 'squash' is not a fit"),
        (lambda m: koshadow.make("in.png", "out.png", reflection="40,30,2,9"), "reflection"),
        (lambda m: koshadow.make("in.png", "out.png", long_shadow="45,20001"), "long_shadow"),
    ],
)
def test_bad_parameters_raise_value_error_naming_them(call, words):
    with pytest.raises(ValueError, match=words.replace("(", r"\(").replace(".", r"\.")) as e:
        call(np.full((8, 8), 255, np.uint8))
    assert "--" not in str(e.value), "a Python call's error names a command-line flag"


def test_non_uint8_is_refused_and_library_failures_carry_their_report():
    with pytest.raises(TypeError, match="uint8"):
        koshadow.shadow(np.ones((4, 4), np.float32))
    with pytest.raises(TypeError, match="uint8"):
        koshadow.apply(np.ones((4, 4, 4), np.int32))
    # Past the Python checks, the library's own refusal.
    with pytest.raises(koshadow.Error) as e:
        _native.shadow(np.ones((4, 4), np.uint8), 0, 0, 0, 300, 0, True, True, 100, None)
    assert e.value.code == 3200 and e.value.site > 0
    assert "refused" in str(e.value) and not isinstance(e.value, koshadow.Cancelled)


def test_progress_reports_and_false_cancels():
    seen = []
    koshadow.shadow(big_mask(300), softness=40, progress=lambda d, t: seen.append((d, t)))
    assert seen and seen[-1] == (100, 100) and all(t == 100 for _, t in seen)
    assert [d for d, _ in seen] == sorted(d for d, _ in seen)

    calls = []
    with pytest.raises(koshadow.Cancelled) as e:
        koshadow.shadow(big_mask(300), softness=40, progress=lambda d, t: calls.append(d) or d < 20)
    assert e.value.code == 5200 and 20 <= calls[-1] < 100

    with pytest.raises(ZeroDivisionError):
        koshadow.shadow(big_mask(300), softness=40, progress=lambda d, t: 1 / 0)


def test_ctrl_c_cancels_a_running_call():
    # Started in the background or under nohup, SIGINT is ignored and Python
    # raises nothing: the test installs Python's own handler while it runs.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        _interrupt_a_running_call()
    finally:
        signal.signal(signal.SIGINT, previous)


def _interrupt_a_running_call():
    started = threading.Event()
    seen = []

    def progress(done, total):
        seen.append(done)
        started.set()

    def interrupt():
        started.wait(10)
        os.kill(os.getpid(), signal.SIGINT)

    t = threading.Thread(target=interrupt)
    t.start()
    with pytest.raises(KeyboardInterrupt):
        koshadow.shadow(big_mask(), softness=150, progress=progress)
    t.join()
    assert seen and seen[-1] < 100


def test_threads_run_at_once_and_agree():
    mask = big_mask(1600)
    want = koshadow.shadow(mask, softness=150).mask
    events, results = [], {}
    # One thread a call, and both calls started together: a call on every
    # core can end before a second thread has even started.
    start = threading.Barrier(2)

    def work(i):
        start.wait()
        results[i] = koshadow.shadow(mask, softness=150, progress=lambda d, t: events.append(i)).mask

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    before = koshadow.set_thread_count(1)
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        koshadow.set_thread_count(before)
    assert all(np.array_equal(r, want) for r in results.values())
    # Were the GIL held through a call, the other thread could start only
    # in a callback and then hold it to its end: at most two switches.
    switches = sum(1 for a, b in zip(events, events[1:]) if a != b)
    assert switches >= 3, events


def _shadow_in_child(softness):
    return koshadow.shadow(big_mask(1000)[:750], softness=softness).mask.tobytes()


def test_a_forked_pool_makes_shadows_after_the_parent_made_one():
    # The parent's threads have run a pass; a default fork-started pool's
    # children then make theirs on threads of their own, with the parent's
    # bytes. A hung child fails the test at the deadline instead of hanging it.
    before = koshadow.set_thread_count(4)
    try:
        want = {s: koshadow.shadow(big_mask(1000)[:750], softness=s).mask.tobytes() for s in (8, 40)}
        with multiprocessing.get_context("fork").Pool(2) as pool:
            got = pool.map_async(_shadow_in_child, [8, 40, 8, 40]).get(timeout=120)
    finally:
        koshadow.set_thread_count(before)
    assert got == [want[8], want[40], want[8], want[40]]


def test_results_own_their_buffers_and_nothing_leaks(counted):
    base = counted.live_counts()
    rgba = sample_image(9)
    s = koshadow.shadow(rgba[..., 3], softness=4)
    assert counted.live_counts() == (base[0] + 1, 1, base[2], 0)  # the result array holds one buffer, locked
    view = s.mask[2:5]
    del s
    gc.collect()
    assert counted.live_counts()[0] == base[0] + 1  # a view keeps the buffer
    del view
    gc.collect()
    assert counted.live_counts() == base

    koshadow.apply(rgba, type="floor", x=20, y=5)
    koshadow.predict(20, 10, type="floor")
    koshadow.bounds(rgba[..., 3])
    with pytest.raises(koshadow.Cancelled):
        koshadow.shadow(big_mask(300), softness=40, progress=lambda d, t: False)
    with pytest.raises(koshadow.Error):
        counted.shadow(np.ones((4, 4), np.uint8), 0, 0, 0, 300, 0, True, True, 100, None)
    with pytest.raises(ZeroDivisionError):
        koshadow.shadow(big_mask(300), softness=40, progress=lambda d, t: 1 / 0)
    gc.collect()
    assert counted.live_counts() == base


# Every call that takes a mask, with a 0/255 mask, a 0/1 mask and a bool one.
ZERO_ONE_CALLS = [
    lambda m: koshadow.shadow(m, softness=4).mask,
    lambda m: koshadow.shadow(m, type="floor", x=20, y=3, harden=False, engine="pyramid").mask,
    lambda m: koshadow.style_shadow(m, blur=6, spread=2).mask,
    lambda m: koshadow.contact_shadow(m, near_blur=2, far_blur=8).mask,
    lambda m: koshadow.style_stack(m, ["3 3 4 red"]).image,
    lambda m: koshadow.long_shadow(m, length=12, blur=2).mask,
    lambda m: koshadow.light_shadow(m).mask,
    lambda m: np.array(koshadow.floor_placement(m, x=10)),
    lambda m: np.array(koshadow.bounds(m)),
]


@pytest.mark.parametrize("call", ZERO_ONE_CALLS)
def test_zero_one_and_bool_masks_are_the_object_as_0_255_is(call):
    m = np.zeros((30, 40), np.uint8)
    m[8:22, 10:31] = 255
    m[3, 35] = 255
    want = call(m)
    assert want.any()
    for other in (m // 255, m > 0, np.asfortranarray(m > 0)):
        assert np.array_equal(call(other), want), other.dtype


@pytest.mark.parametrize("answer,cancels", [(None, False), (True, False), (1, False), ("go", False),
                                            (False, True), (0, True), ("", True), ([], True),
                                            (np.bool_(False), True)])
def test_any_false_value_but_none_cancels(answer, cancels):
    calls = []

    def progress(done, total):
        calls.append(done)
        return answer if done >= 10 else None

    if cancels:
        with pytest.raises(koshadow.Cancelled):
            koshadow.shadow(big_mask(300), softness=40, progress=progress)
        assert calls[-1] < 100
    else:
        koshadow.shadow(big_mask(300), softness=40, progress=progress)
        assert calls[-1] == 100


def test_colours_are_css_or_numbers_and_errors_name_the_parameter():
    rgba = sample_image(5)
    want = koshadow.apply(rgba, color=(255, 0, 0), opacity=50)
    for css in ("red", "#f00", "#ff0000ff", "rgb(255, 0, 0)", "rgba(255,0,0,1)", "rgb(100% 0 0 / 100%)",
                "hsl(0 100% 50%)", "hsla(360, 100%, 50%, 1)", "hwb(0turn 0% 0%)"):
        assert np.array_equal(koshadow.apply(rgba, color=css, opacity=50), want), css
    for bad, words in [("reddish", "color 'reddish' is not a colour"), ((1, 2), "color must be a CSS colour"),
                       ("hsl(0 100% 50%", r"color 'hsl\(0 100% 50%' is not a colour: hsl\( is not closed"),
                       ("rgb(1e999 0 0)", "too large"), ("", "color '' is not a colour"),
                       (("a", "b", "c"), "color must be a CSS colour")]:
        with pytest.raises(ValueError, match=words):
            koshadow.apply(rgba, color=bad)
    with pytest.raises(ValueError, match=r"shadows\[1\]\.color 'nope' is not a colour"):
        koshadow.style_stack(rgba, ["1 1 2", dict(x=1, y=1, color="nope")])


def test_a_path_is_opened_where_a_picture_is_meant(tmp_path, write_png):
    rgba = sample_image(6)
    p = write_png(rgba)
    want = koshadow.apply(Image.fromarray(rgba, "RGBA"))
    for given in (p, str(p)):
        got = koshadow.apply(given)
        assert isinstance(got, Image.Image) and np.array_equal(np.asarray(got), np.asarray(want))
        assert np.array_equal(koshadow.style_stack(given, ["2 2 3"]).image,
                              koshadow.style_stack(rgba, ["2 2 3"]).image)
    with pytest.raises(FileNotFoundError):
        koshadow.apply(str(tmp_path / "missing.png"))


def test_out_of_memory_is_a_memory_error():
    # In a child with a small address space: the library's allocation fails.
    code = ("import resource, numpy as np, koshadow\n"
            "m = np.zeros((6000, 6000), np.uint8); m[1000:5000, 1000:5000] = 255\n"
            "soft, hard = resource.getrlimit(resource.RLIMIT_AS)\n"
            "used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
            "resource.setrlimit(resource.RLIMIT_AS, (used + (60 << 20), hard))\n"
            "try:\n"
            "    koshadow.style_shadow(m, blur=200)\n"
            "except MemoryError as e:\n"
            "    print(type(e).__name__, isinstance(e, koshadow.Error) and e.code)\n")
    import subprocess
    import sys

    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[0] in ("OutOfMemory", "MemoryError"), out.stdout


# Each call with its defaults alone, and the tool with only what selects the same look.
DEFAULT_CALLS = [
    (lambda img: koshadow.shadow(img[..., 3]).mask, ["make", "--engine", "soft", "--shadow-only"]),
    (lambda img: koshadow.apply(img), ["make"]),
    (lambda img: koshadow.apply(img, engine="soft"), ["make", "--engine", "soft"]),
    (lambda img: koshadow.style_shadow(img[..., 3]).mask, ["make", "--shadow-only"]),
    (lambda img: koshadow.contact_shadow(img[..., 3]).mask, ["make", "--type", "floor", "--shadow-only"]),
]


@pytest.mark.parametrize("call,args", DEFAULT_CALLS)
def test_every_call_s_defaults_are_the_tool_s(tool, tmp_path, write_png, call, args):
    img = sample_image(21, 60, 44)
    run_tool(args[0], write_png(img), *args[1:], "--quiet", "-o", tmp_path / "out.png")
    want = np.asarray(Image.open(tmp_path / "out.png"))
    got = call(img)
    assert got.shape == want.shape and np.array_equal(got, want)


def test_placement_defaults_are_the_tool_s(tool, write_png):
    import json

    img = sample_image(22, 60, 44)
    # The engines' floor placement: the tool's predict with the default softness named.
    rec = json.loads(run_tool("predict", write_png(img), "--type", "floor", "--softness", "8", "--json").stdout)
    assert rec["params"] == dict(rec["params"], type="floor", x=10, y=10, scale=100, softness=8, floorLimit=100)
    p = rec["placement"]
    want = koshadow.Placement(p["left"], p["top"], p["width"], p["height"])
    assert koshadow.floor_placement(img[..., 3]) == want


def test_continuous_parameters_take_floats_rounded_half_away_from_zero():
    m = big_mask(60)
    for call, name in [
        (lambda v: koshadow.shadow(m, softness=v).mask, "softness"),
        (lambda v: koshadow.style_shadow(m, blur=v, spread=-v).mask, "blur"),
        (lambda v: koshadow.apply(np.dstack([m] * 4), opacity=v + 40), "opacity"),
        (lambda v: koshadow.contact_shadow(m, near_blur=v, far_opacity=v + 30).mask, "near_blur"),
    ]:
        assert np.array_equal(call(4.5), call(5)) and np.array_equal(call(np.float32(3.4)), call(3)), name
        with pytest.raises(ValueError, match=f"{name} must be a finite number"):
            call(float("nan"))
    with pytest.raises(ValueError, match="x must be an integer"):
        koshadow.shadow(m, x=2.5)


def test_a_pil_picture_keeps_its_icc_profile_and_dpi(tmp_path):
    from PIL import ImageCms

    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    p = tmp_path / "in.png"
    Image.fromarray(sample_image(9), "RGBA").save(p, icc_profile=icc, dpi=(300, 300))
    out = koshadow.apply(Image.open(p))
    assert tuple(round(v) for v in out.info["dpi"]) == (300, 300)
    out.save(tmp_path / "out.png")  # Pillow writes the profile from info, the DPI only when told
    assert Image.open(tmp_path / "out.png").info.get("icc_profile") == icc


@pytest.mark.parametrize("ground,key_args,key_kw", [
    ((255, 255, 255), [], {}),
    ((0x10, 0x20, 0xF0), ["--key", "#1020f0", "--tolerance", "40"], dict(key="#1020f0", tolerance=40)),
])
def test_a_key_mask_picture_equals_the_tool_s(tool, tmp_path, ground, key_args, key_kw):
    # An object photographed on a plain ground, with a soft edge and noise in the ground.
    ground = np.array(ground, np.int16)
    rgb = sample_image(11, 64, 48)[..., :3].astype(np.int16)
    a = sample_image(11, 64, 48)[..., 3:].astype(np.int16)
    noise = np.random.default_rng(2).integers(-6, 7, rgb.shape)
    img = ((rgb * a + (ground + noise) * (255 - a)) // 255).clip(0, 255).astype(np.uint8)
    src = tmp_path / "photo.png"
    Image.fromarray(img, "RGB").save(src)
    run_tool("make", src, "--mask", "key", *key_args, "-o", tmp_path / "out.png")
    got = koshadow.apply(img, mask="key", **key_kw)
    assert (tmp_path / "out.png").read_bytes() == _native.encode_png(got)
    with pytest.raises(ValueError, match="key 'plaid' is not a colour"):
        koshadow.apply(img, mask="key", key="plaid")


def png16(path, pixels):
    """Writes an H x W x C uint16 array (C 1..4) as a 16-bit PNG, which Pillow cannot write for colour."""
    import struct
    import zlib

    h, w, c = pixels.shape
    kind = {1: 0, 2: 4, 3: 2, 4: 6}[c]
    raw = b"".join(b"\0" + pixels[y].astype(">u2").tobytes() for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, kind, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


@pytest.mark.parametrize("channels", [4, 1])
def test_sixteen_bit_pictures_stay_sixteen_bit_as_the_tool_makes_them(tool, tmp_path, channels):
    rng = np.random.default_rng(channels)
    rgba = sample_image(12 + channels, 50, 40).astype(np.uint16) * 257 + rng.integers(0, 257, (40, 50, 4)).astype(np.uint16)
    px = rgba if channels == 4 else rgba[..., :1]
    src = tmp_path / "in.png"
    png16(src, px)
    run_tool("make", src, "--color", "#203040", "-o", tmp_path / "out.png")
    want = koshadow._rgba16(_native.read_image(str(tmp_path / "out.png"), keep_depth=True))
    got = koshadow.apply(px, color="#203040")
    assert got.dtype == np.uint16 and np.array_equal(got, want)
    if channels == 1:
        # Pillow opens it in mode "I"; the picture is the same, not clipped at 255.
        assert np.array_equal(koshadow.apply(Image.open(src), color="#203040"), want)
        assert np.array_equal(koshadow.apply(Image.fromarray(px[..., 0]), color="#203040"), want)


SWEEP = Path(__file__).resolve().parents[2] / "tests/host/failure_sweep.json"


def test_failure_sweep_reads_the_reports_as_every_face_does(counted):
    # The table the tool's calls and the page replay too: the same failure
    # gives the same code, group and site.
    sweep = json.loads(SWEEP.read_text())
    m, p = sweep["mask"], sweep["param"]
    mask = np.zeros((m["height"], m["width"]), np.uint8)
    mask[m["top"]:m["bottom"], m["left"]:m["right"]] = 255
    threads = koshadow.set_thread_count(1)
    try:
        for kind, want in sweep["reports"].items():
            got = []
            for n in range(1, 1000):
                counted.fail_nth_alloc(kind, n)
                try:
                    koshadow.shadow(mask, type=p["type"], x=p["x"], y=p["y"], scale=p["scale"],
                                    softness=p["softness"], harden=bool(p["harden"]),
                                    engine="soft" if p["softBlur"] else "pyramid")
                    break
                except koshadow.Error as e:
                    got.append([e.code, e.group, e.site] if e.code else None)
                except MemoryError:
                    got.append(None)
                finally:
                    counted.fail_nth_alloc(kind, 0)
            assert got == want, kind
    finally:
        koshadow.set_thread_count(threads)


def test_version_and_ranges_come_from_the_library():
    assert koshadow.__version__ == _native.version
    assert all(part.isdigit() for part in koshadow.__version__.split("."))
    lo, hi = koshadow.KO_SCALE_MIN, koshadow.KO_SCALE_MAX
    koshadow.predict(10, 10, scale=hi)
    for bad in (lo - 1, hi + 1):
        with pytest.raises(ValueError, match=f"allowed {lo}..{hi}"):
            koshadow.predict(10, 10, scale=bad)
    with pytest.raises(ValueError, match=f"allowed {koshadow.KO_SLANT_MIN}..{koshadow.KO_SLANT_MAX}"):
        koshadow.predict(10, 10, type="floor", x=koshadow.KO_SLANT_MAX + 1, y=0)


@pytest.mark.parametrize("args,kw", [
    (["--type", "floor", "--contact", "4,20"], dict(type="floor", contact=(4, 20))),
    (["--type", "floor-mirror", "-x", "25", "-y", "6", "--contact", "2,30", "--opacity", "45", "--color", "#204080",
      "--harden"], dict(type="floor-mirror", x=25, y=6, contact=(2, 30), opacity=45, color="#204080", harden=True)),
])
def test_apply_makes_the_contact_shadow_picture_as_the_tool(tool, tmp_path, write_png, args, kw):
    img = sample_image(31, 60, 44)
    run_tool("make", write_png(img), *args, "--quiet", "-o", tmp_path / "out.png")
    assert (tmp_path / "out.png").read_bytes() == _native.encode_png(koshadow.apply(img, **kw))
    with pytest.raises(ValueError, match="contact must be"):
        koshadow.apply(img, type="floor", contact=4)
    with pytest.raises(ValueError, match="floor or floor-mirror"):
        koshadow.apply(img, contact=(4, 20))


# apply() without engine options makes the tool's default look, the round blur.
ROUND_LOOKS = [
    (["--type", "left-up"], dict(type="left-up")),
    (["--type", "center", "--harden"], dict(type="center", harden=True)),
    (["--type", "right-up", "-x", "7", "-y", "3", "--opacity", "45", "--color", "#2040ff"],
     dict(type="right-up", x=7, y=3, opacity=45, color="#2040ff")),
    (["--type", "floor", "-x", "20", "-y", "5"], dict(type="floor", x=20, y=5)),
    (["--type", "floor-mirror", "--color", "rgba(255,0,0,0.5)"], dict(type="floor-mirror", color="rgba(255,0,0,0.5)")),
    (["--scale", "150"], dict(scale=150)),
]


@pytest.mark.parametrize("args,kw", ROUND_LOOKS)
def test_apply_without_engine_options_makes_the_tool_s_round_blur_look(tool, tmp_path, write_png, args, kw):
    img = sample_image(41, 60, 44)
    run_tool("make", write_png(img), *args, "--quiet", "-o", tmp_path / "out.png")
    assert (tmp_path / "out.png").read_bytes() == _native.encode_png(koshadow.apply(img, **kw))


def _frames_in_native_call(thread, calls):
    """Whether thread's innermost frame is the wrapper's line that calls into the library."""
    import linecache
    import sys

    frame = sys._current_frames().get(thread.ident)
    if frame is None or not frame.f_code.co_filename.endswith(os.path.join("koshadow", "__init__.py")):
        return False
    return any(c in linecache.getline(frame.f_code.co_filename, frame.f_lineno) for c in calls)


def test_another_thread_runs_all_through_a_call_without_a_callback():
    # One long call at one thread. With the GIL held through it, the watcher
    # could run only before it starts and after it ends: it would find the
    # caller inside the library once or twice. With the GIL released it
    # finds it there on every wake-up of its own.
    mask = big_mask(2400)
    inside, finished = [], threading.Event()

    def watch(caller):
        while not finished.is_set():
            inside.append(_frames_in_native_call(caller, ["_native.style_shadow("]))
            finished.wait(0.0005)

    before = koshadow.set_thread_count(1)
    caller = threading.current_thread()
    watcher = threading.Thread(target=watch, args=(caller,))
    try:
        watcher.start()
        koshadow.style_shadow(mask, blur=1200)
    finally:
        finished.set()
        watcher.join(60)
        koshadow.set_thread_count(before)
    assert not watcher.is_alive()
    assert sum(inside) >= 20, f"the watcher found the call under way {sum(inside)} times of {len(inside)}"


def test_what_a_callback_returns_is_given_back():
    import sys

    token = object()
    plain = sys.getrefcount(token)
    calls = []
    koshadow.shadow(big_mask(300), softness=40, progress=lambda d, t: calls.append(d) or token)
    koshadow.style_shadow(big_mask(300), blur=30, progress=lambda d, t: calls.append(d) or token)
    assert len(calls) > 4
    gc.collect()
    assert sys.getrefcount(token) == plain


_M = np.zeros((12, 16), np.uint8)
_M[3:9, 4:12] = 255
_M[5, 6] = 90


def _strided(a):
    wide = np.repeat(a, 2, axis=1)
    return wide[:, ::2]


def _reversed(a):
    return a[::-1].copy()[::-1]


def _read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def _outcome(call, given):
    """What call gives for given, or the class of the error it raised."""
    try:
        return call(given)
    except (TypeError, ValueError) as e:
        return type(e)


MASK_CALLS = {
    "shadow": lambda m: koshadow.shadow(m, softness=2).mask,
    "bounds": lambda m: koshadow.bounds(m),
    "floor_placement": lambda m: koshadow.floor_placement(m, x=20, y=2),
    "style_shadow": lambda m: koshadow.style_shadow(m, blur=3).mask,
    "contact_shadow": lambda m: koshadow.contact_shadow(m, near_blur=1, far_blur=4).mask,
    "style_stack": lambda m: koshadow.style_stack(m, ["2 2 3 #000"]).image,
}


@pytest.mark.parametrize("call", MASK_CALLS.values(), ids=MASK_CALLS.keys())
def test_masks_accepted_or_refused_as_documented(call):
    want = call(_M)
    for name, given, outcome in [
        ("Fortran order", np.asfortranarray(_M), None),
        ("every other column of a wider array", _strided(_M), None),
        ("negative strides", _reversed(_M), None),
        ("read-only", _read_only(_M), None),
        ("bool", _M > 0, "as 0/255"),
        ("int8", _M.astype(np.int8), TypeError),
        ("uint16", _M.astype(np.uint16), TypeError),
        ("float32", _M.astype(np.float32), TypeError),
        ("a list of rows", _M.tolist(), TypeError),
        ("1-D", _M[0], ValueError),
        ("no rows", _M[:0], ValueError),
        ("no columns", _M[:, :0], ValueError),
    ] + ([] if call is MASK_CALLS["style_stack"] else [("3-D", _M[..., None], ValueError)]):
        got = _outcome(call, given)
        if outcome is None:
            assert np.array_equal(np.asarray(got), np.asarray(want)), name
        elif outcome == "as 0/255":
            assert np.array_equal(np.asarray(got), np.asarray(call(np.where(_M > 0, 255, 0).astype(np.uint8)))), name
        else:
            assert got is outcome, name


_IMAGE_CALLS = [lambda a: koshadow.apply(a, softness=2), lambda a: koshadow.style_stack(a, ["2 2 3 #000"]).image]


@pytest.mark.parametrize("call", _IMAGE_CALLS, ids=["apply", "style_stack"])
def test_images_accepted_or_refused_as_documented(call):
    rgba = sample_image(3, 16, 12)
    want = call(rgba)
    for name, given, outcome in [
        ("Fortran order", np.asfortranarray(rgba), None),
        ("negative strides", _reversed(rgba), None),
        ("read-only", _read_only(rgba), None),
        ("five channels", np.dstack([rgba, rgba[..., :1]]), ValueError),
        ("4-D", rgba[None], ValueError),
        ("no rows", rgba[:0], ValueError),
        ("bool", rgba > 0, TypeError),
        # A uint16 picture is made at 16 bits, as the tool makes a 16-bit file.
        ("uint16", rgba.astype(np.uint16), "16-bit"),
        ("float64", rgba / 255.0, TypeError),
    ]:
        got = _outcome(call, given)
        if outcome is None:
            assert np.array_equal(got, want), name
        elif outcome == "16-bit":
            assert got.dtype == np.uint16 and got.shape == want.shape, name
        else:
            assert got is outcome, name


# apply()'s looks over the shadow, each against the picture `koshadow make` writes.
APPLY_LOOKS = [
    ("object.png", ["--background", "#f0e0d0"], dict(background="#f0e0d0")),
    ("object.png", ["--background", "GROUND", "--blend", "multiply", "--fit", "tile"],
     dict(background="GROUND", blend="multiply", fit="tile")),
    ("object.png", ["--background", "#3366cc", "--linear", "--type", "floor", "-x", "20"],
     dict(background=(0x33, 0x66, 0xcc), linear=True, type="floor", x=20)),
    ("glass.png", ["--tint", "--softness", "6"], dict(tint=True, softness=6)),
    ("product.png", ["--mask", "key", "--keep-shadow", "--background", "white", "--opacity", "30"],
     dict(mask="key", keep_shadow=True, background="white", opacity=30)),
    ("icc.png", ["--background", "black", "--contact", "3,25", "--type", "floor"],
     dict(background="black", contact=(3, 25), type="floor")),
]


@pytest.mark.parametrize("src,args,kw", APPLY_LOOKS)
def test_apply_lays_the_looks_as_the_tool_does(tool, tmp_path, src, args, kw):
    folder = tmp_path / "pictures"
    looks_fixtures(folder)
    ground = str(folder / "ground.png")
    args = [ground if a == "GROUND" else a for a in args]
    kw = {k: ground if v == "GROUND" else v for k, v in kw.items()}
    run_tool("make", folder / src, *args, "--quiet", "-o", tmp_path / "out.png")
    made = np.asarray(Image.open(tmp_path / "out.png"))
    from_array = koshadow.apply(np.asarray(Image.open(folder / src)), **kw)
    assert from_array.dtype == made.dtype and np.array_equal(from_array, made)
    pil = koshadow.apply(Image.open(folder / src), **kw)
    assert np.array_equal(np.asarray(pil), made)
    if src == "icc.png":
        assert pil.info.get("icc_profile") and pil.info.get("dpi")


def test_apply_s_looks_refuse_what_the_tool_refuses(tmp_path):
    img = sample_image(5, 40, 30)
    for kw, words in [(dict(blend="multiply"), "apply with background"),
                      (dict(background="#00000080"), "not opaque"),
                      (dict(keep_shadow=True), "takes mask key"),
                      (dict(background="white", fit="stretch"), "not a fit"),
                      (dict(keep_depth=0, keep_shadow=True), "keep_depth")]:
        with pytest.raises(ValueError, match=words) as e:
            koshadow.apply(img, **kw)
        assert "--" not in str(e.value), "a Python call's error names a command-line flag"


def _picture(tmp_path):
    src = tmp_path / "in.png"
    Image.fromarray(sample_image(7, 400, 300), "RGBA").save(src)
    return src


def test_make_reports_progress_to_the_end_and_makes_the_same_file(tmp_path):
    src = _picture(tmp_path)
    seen = []
    koshadow.make(src, tmp_path / "heard.png", softness=12, progress=lambda d, t: seen.append((d, t)))
    koshadow.make(src, tmp_path / "plain.png", softness=12)
    assert len(seen) > 4 and seen[-1] == (100, 100) and all(t == 100 for _, t in seen)
    assert [d for d, _ in seen] == sorted(d for d, _ in seen)
    assert (tmp_path / "heard.png").read_bytes() == (tmp_path / "plain.png").read_bytes()
    with pytest.raises(ValueError, match="progress must be a callable"):
        koshadow.make(src, tmp_path / "x.png", progress=3)


@pytest.mark.parametrize("stop", ["first", "last", "raise"])
def test_a_stopped_make_leaves_the_output_as_it_was(tmp_path, stop):
    src = _picture(tmp_path)
    calls = []

    def progress(done, total):
        calls.append(done)
        if stop == "raise":
            raise LookupError("stop here")
        return stop == "last" and done < 100

    # A new folder goes again; an output already there keeps its bytes.
    fresh = tmp_path / "new" / "deeper" / "out.png"
    kept = tmp_path / "kept.png"
    kept.write_bytes(b"made before")
    for out in (fresh, kept):
        calls.clear()
        with pytest.raises(LookupError if stop == "raise" else koshadow.Cancelled) as e:
            koshadow.make(src, out, blur=20, progress=progress)
        assert stop == "raise" or e.value.code == 5200
        assert calls[-1] == 100 if stop == "last" else len(calls) == 1
    assert not (tmp_path / "new").exists() and kept.read_bytes() == b"made before"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.png", "kept.png"]
