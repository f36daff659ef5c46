"""The style calls against the tool's bytes, their refusals, a cancel and ownership."""

import gc
import json

import numpy as np
import pytest
from PIL import Image

import koshadow
from koshadow import _native
from conftest import big_mask, run_tool, sample_image

# style_shadow's keywords and the tool's options that make the same mask.
SHADOW_CASES = [
    (dict(x=6, y=4, blur=10), ["-x", "6", "-y", "4", "--blur", "10"]),
    (dict(angle=45, distance=7, blur=0, spread=3), ["--angle", "45", "--distance", "7", "--blur", "0", "--spread", "3"]),
    (dict(x=-5, y=-3, blur=20, spread=-2, dither=True),
     ["--type", "left-up", "-x", "5", "-y", "3", "--blur", "20", "--choke", "2", "--dither"]),
    (dict(x=0, y=0), ["--type", "center"]),
    (dict(distance=12), ["--distance", "12"]),
    (dict(blur=(20, 4)), ["--blur", "20x4"]),
]


def placement(stdout: bytes):
    p = json.loads(stdout.splitlines()[0])["placement"]
    return p["left"], p["top"], p["width"], p["height"]


@pytest.mark.parametrize("params,args", SHADOW_CASES)
def test_style_shadow_equals_the_tool(tool, tmp_path, write_png, params, args):
    rgba = sample_image(len(args))
    out = run_tool("make", write_png(rgba), *args, "--shadow-only", "--json", "-o", tmp_path / "m.png")
    s = koshadow.style_shadow(rgba[..., 3], **params)
    assert np.array_equal(s.mask, np.asarray(Image.open(tmp_path / "m.png")))
    assert s.placement == placement(out.stdout)
    assert s.mask.base is not None


# Contact floor shadows: contact_shadow's keywords and the tool's options.
CONTACT_CASES = [
    (dict(x=30, y=10, near_blur=3, far_blur=20, far_opacity=40), ["-x", "30", "-y", "10", "--contact", "3,20"]),
    (dict(type="floor-mirror", x=75, y=250, near_blur=5, far_blur=5, floor_limit=300, dither=True, scale=80),
     ["--type", "floor-mirror", "-x", "75", "-y", "250", "--blur", "5", "--floor-limit", "300", "--dither",
      "--scale", "80"]),
    (dict(), []),
]


@pytest.mark.parametrize("params,args", CONTACT_CASES)
def test_contact_shadow_equals_the_tool(tool, tmp_path, write_png, params, args):
    rgba = sample_image(7 + len(args))
    if "--type" not in args:
        args = ["--type", "floor", *args]
    out = run_tool("make", write_png(rgba), *args, "--shadow-only", "--json", "-o", tmp_path / "c.png")
    s = koshadow.contact_shadow(rgba[..., 3], **params)
    assert np.array_equal(s.mask, np.asarray(Image.open(tmp_path / "c.png")))
    assert s.placement == placement(out.stdout)


# Long shadows: long_shadow's keywords and the tool's --long-shadow.
LONG_CASES = [
    (dict(angle=135, length=40), ["--long-shadow", "135,40"]),
    (dict(angle=-70, length=25, end_opacity=60, blur=5), ["--long-shadow", "-70,25,60", "--blur", "5"]),
    (dict(angle=30, length=30, end_opacity=10, line_blur=7), ["--long-shadow", "30,30,10,7"]),
    (dict(angle=250, length=20, line_blur=3, blur=2), ["--long-shadow", "250,20,0,3", "--blur", "2"]),
]


@pytest.mark.parametrize("params,args", LONG_CASES)
def test_long_shadow_equals_the_tool(tool, tmp_path, write_png, params, args):
    rgba = sample_image(11 + len(args))
    out = run_tool("make", write_png(rgba), *args, "--shadow-only", "--json", "-o", tmp_path / "l.png")
    s = koshadow.long_shadow(rgba[..., 3], **params)
    assert np.array_equal(s.mask, np.asarray(Image.open(tmp_path / "l.png")))
    assert s.placement == placement(out.stdout)
    with pytest.raises(ValueError, match="length"):
        koshadow.long_shadow(rgba[..., 3], length=20001)
    with pytest.raises(ValueError, match="line_blur"):
        koshadow.long_shadow(rgba[..., 3], line_blur=1001)


# Lights: light_shadow's keywords and the tool's --light.
LIGHT_CASES = [
    (dict(), ["--light", "0,45"]),
    (dict(lights=[(150, 30, 12, 70), dict(azimuth=-60, elevation=60, size=0)], tilt=75, dither=True),
     ["--light", "150,30,12,70", "--light", "-60,60,0", "--tilt", "75", "--dither"]),
]


@pytest.mark.parametrize("params,args", LIGHT_CASES)
def test_light_shadow_equals_the_tool(tool, tmp_path, write_png, params, args):
    rgba = sample_image(13 + len(args))
    out = run_tool("make", write_png(rgba), *args, "--shadow-only", "--json", "-o", tmp_path / "s.png")
    s = koshadow.light_shadow(rgba[..., 3], **params)
    assert np.array_equal(s.mask, np.asarray(Image.open(tmp_path / "s.png")))
    assert s.placement == placement(out.stdout)
    with pytest.raises(ValueError, match=r"lights\[0\] elevation"):
        koshadow.light_shadow(rgba[..., 3], lights=[(0, 90)])


def test_reflection_is_the_tools(tool, tmp_path, write_png):
    rgba = sample_image(17)
    out = run_tool("make", write_png(rgba), "--reflection", "50,20,4", "--opacity", "0", "--json", "-o",
                   tmp_path / "r.png")
    rec = json.loads(out.stdout.splitlines()[0])
    r = koshadow.reflection(rgba, opacity=50, length=20, blur=4)
    made = np.asarray(Image.open(tmp_path / "r.png").convert("RGBA"))
    left, top = rec["image"]["left"], rec["image"]["top"]
    h, w = r.image.shape[:2]
    # With no shadow drawn the tool's picture is the object and its reflection.
    assert np.array_equal(made[top:top + h, left:left + w], np.where(r.image[..., 3:] == 0, 0, r.image))
    with pytest.raises(ValueError, match="blur"):
        koshadow.reflection(rgba, blur=121)


def test_kept_shadow_measures_the_photographed_shadow():
    # A blue product on white, its shadow to the right taking 30 % of the light.
    img = np.full((40, 80, 3), 255, np.uint8)
    img[8:36, 16:40] = (40, 90, 170)
    img[20:36, 40:70] = 178
    s = koshadow.kept_shadow(img, threshold=0)
    assert s.mask.shape == (40, 80) and s.placement[:2] == (0, 0)
    assert abs(int(s.mask[28, 50]) - 77) <= 2
    assert s.mask[10:30, 20:36].max() == 0 and s.mask[0:6].max() == 0
    with pytest.raises(ValueError, match="depth"):
        koshadow.kept_shadow(img, depth=0)


# style_stack's shadows and the tool's options that paint the same picture.
STACK_CASES = [
    (["4 6 8 2 rgba(255,0,0,0.5)", "inset -2 -2 4 #00ff00"],
     ["--shadow", "4 6 8 2 rgba(255,0,0,0.5)", "--shadow", "inset -2 -2 4 #00ff00"], False),
    ([dict(x=4, y=6, blur=8, spread=2, color="rgba(255,0,0,0.5)"), dict(x=-2, y=-2, blur=4, color=(0, 255, 0),
                                                                       inner=True)],
     ["--shadow", "4 6 8 2 rgba(255,0,0,0.5)", "--shadow", "inset -2 -2 4 #00ff00"], False),
    ([dict(x=3, y=3, blur=6, opacity=70, color=(0x20, 0x30, 0x40), inner=True)],
     ["--type", "inner", "-x", "3", "-y", "3", "--blur", "6", "--opacity", "70", "--color", "#203040"], False),
    (["0 12 30 -4 navy", "0 2 3"], ["--shadow", "0 12 30 -4 navy", "--shadow", "0 2 3", "--dither"], True),
]


@pytest.mark.parametrize("shadows,args,dither", STACK_CASES)
def test_style_stack_equals_the_tool(tool, tmp_path, write_png, shadows, args, dither):
    rgba = sample_image(3 + len(args))
    out = run_tool("make", write_png(rgba), *args, "--json", "-o", tmp_path / "p.png")
    st = koshadow.style_stack(rgba, shadows, dither=dither)
    assert (tmp_path / "p.png").read_bytes() == _native.encode_png(st.image)
    assert st.placement == placement(out.stdout)
    pil = koshadow.style_stack(Image.fromarray(rgba, "RGBA"), shadows, dither=dither)
    assert np.array_equal(pil.image, st.image)


# Pictures as users have them, read through Pillow (Image.open) or given by
# path: the tool reads the same file, and the pictures agree byte for byte.
def _photographs(tmp_path):
    from PIL import ImageCms

    rgba = sample_image(11, 40, 30)
    files = {}
    ex = Image.Exif()
    ex[0x0112] = 6  # turned a quarter: the picture stands upright once turned
    Image.fromarray(rgba[..., :3]).save(tmp_path / "turned.jpg", exif=ex, quality=92)
    files["turned.jpg"] = True
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    Image.fromarray(rgba, "RGBA").save(tmp_path / "icc.png", icc_profile=icc)
    Image.fromarray(rgba[..., 0]).save(tmp_path / "grey.png")
    wide = rgba[..., 0].astype(np.uint16) * 257 + np.arange(30 * 40, dtype=np.uint16).reshape(30, 40) % 200
    Image.fromarray(wide, "I;16").save(tmp_path / "grey16.png")
    Image.fromarray(rgba[..., :3]).quantize(32).save(tmp_path / "palette.png", transparency=0)
    Image.fromarray(rgba, "RGBA").save(tmp_path / "soft.png")
    return ["turned.jpg", "icc.png", "grey.png", "grey16.png", "palette.png", "soft.png"]


def test_photographs_through_pillow_equal_the_tool(tool, tmp_path):
    shadows = ["0 4px 12px rgba(0 0 0 / 50%)", "inset 2px 2px 6px hsl(0 100% 50% / 40%)"]
    for name in _photographs(tmp_path):
        path = tmp_path / name
        run_tool("make", path, "--shadow", ", ".join(shadows), "-o", tmp_path / "t.png")
        want = koshadow._rgba16(_native.read_image(str(tmp_path / "t.png"), keep_depth=True))
        for given in (Image.open(path), path):
            got = koshadow.style_stack(given, shadows).image
            assert got.dtype == want.dtype and np.array_equal(got, want), (name, type(given))
        # apply() too: the tool's default look of the same file.
        run_tool("make", path, "-o", tmp_path / "a.png")
        want = koshadow._rgba16(_native.read_image(str(tmp_path / "a.png"), keep_depth=True))
        assert np.array_equal(np.asarray(koshadow.apply(Image.open(path))), want), name


# style_shadow's colour: the picture `koshadow make --color C --opacity O`
# makes of the round blur.
@pytest.mark.parametrize("params,args", [
    (dict(x=6, y=4, blur=10, color="hsl(200 60% 40%)", opacity=70),
     ["-x", "6", "-y", "4", "--blur", "10", "--color", "hsl(200 60% 40%)", "--opacity", "70"]),
    (dict(angle=45, distance=7, blur=0, spread=3, color=(255, 0, 0, 128)),
     ["--angle", "45", "--distance", "7", "--blur", "0", "--spread", "3", "--color", "#ff000080", "--opacity", "100"]),
    (dict(x=3, y=3, blur=6, opacity=70, color="navy", inner=True),
     ["--type", "inner", "-x", "3", "-y", "3", "--blur", "6", "--opacity", "70", "--color", "navy"]),
])
def test_style_shadow_colour_equals_the_tool(tool, tmp_path, write_png, params, args):
    rgba = sample_image(len(args) + 1)
    out = run_tool("make", write_png(rgba), *args, "--json", "-o", tmp_path / "p.png")
    st = koshadow.style_shadow(rgba, **params)
    assert (tmp_path / "p.png").read_bytes() == _native.encode_png(st.image)
    assert st.left == min(0, placement(out.stdout)[0]) and st.top == min(0, placement(out.stdout)[1])
    # A 16-bit grey file stays 16-bit, as the tool keeps it.
    wide = (rgba[..., 0].astype(np.uint16) * 257) | 0x80
    Image.fromarray(wide, "I;16").save(tmp_path / "w.png")
    run_tool("make", tmp_path / "w.png", *args, "-o", tmp_path / "w16.png")
    st16 = koshadow.style_shadow(Image.open(tmp_path / "w.png"), **params)
    want16 = koshadow._rgba16(_native.read_image(str(tmp_path / "w16.png"), keep_depth=True))
    assert st16.image.dtype == np.uint16 and np.array_equal(st16.image, want16)
    # A mask alone gives the painted shadow: the colour, the mask as alpha.
    m = rgba[..., 3]
    alone = koshadow.style_shadow(m, **params)
    if not params.get("inner"):
        mask = koshadow.style_shadow(m, **{k: v for k, v in params.items() if k not in ("color", "opacity")})
        assert alone.placement[2:] >= mask.placement[2:]
        c = koshadow._color(params["color"])
        painted = alone.image[..., 3] > 0
        assert painted.any() and (alone.image[painted][:, :3] == c[:3]).all()


def test_stack_of_a_mask_alone_and_relative_lengths():
    m = np.zeros((40, 50), np.uint8)
    m[10:30, 10:40] = 255
    st = koshadow.style_stack(m, ["5 5 4 0 #ff0000"])
    one = koshadow.style_shadow(m, x=5, y=5, blur=4)
    assert st.placement == one.placement
    # The canvas is the shadow's colour with the shadow mask as alpha.
    assert np.array_equal(st.image[..., 3], one.mask)
    assert (st.image[..., 0][one.mask > 0] == 255).all() and not st.image[..., 1:3].any()
    # 1/100 percent of the content's diagonal: 10000 is one diagonal (36 px).
    diag = np.hypot(30, 20)
    rel = koshadow.style_shadow(m, x=1000, y=0, blur=2000, relative=True)
    px = koshadow.style_shadow(m, x=round(diag / 10), y=0, blur=round(diag / 5))
    assert np.array_equal(rel.mask, px.mask) and rel.placement == px.placement


@pytest.mark.parametrize("call,match", [
    (lambda m: koshadow.style_shadow(m, blur=4001), "blur 4001 is out of range: allowed 0..4000"),
    (lambda m: koshadow.style_shadow(m, spread=-4001), "spread -4001 is out of range"),
    (lambda m: koshadow.style_shadow(m, x=1_000_001), "x 1000001 is out of range"),
    (lambda m: koshadow.style_shadow(m, distance=-1), "distance -1 is out of range"),
    (lambda m: koshadow.style_shadow(m, opacity=101), "opacity 101 is out of range: allowed 0..100"),
    (lambda m: koshadow.style_shadow(m, blur="wide"), "blur must be a number"),
    (lambda m: koshadow.style_shadow(m, progress=3), "progress must be a callable"),
    (lambda m: koshadow.style_stack(m, []), "allowed 1..16"),
    (lambda m: koshadow.style_stack(m, ["1 1"] * 17), "allowed 1..16"),
    (lambda m: koshadow.style_stack(m, {"x": 1}), "list of dicts or strings"),
    (lambda m: koshadow.style_stack(m, "1 1, "), "shadows '1 1, ': an empty shadow in the list"),
    (lambda m: koshadow.style_stack(m, ", ".join(["1 1"] * 17)), "a stack holds at most 16 shadows"),
    (lambda m: koshadow.style_stack(m, ["1 1"] * 15 + ["2 2, 3 3"]), r"shadows\[15\] .*at most 16 shadows"),
    (lambda m: koshadow.style_stack(m, ["1 1 rgb(1 2"]), r"shadows\[0\] '1 1 rgb\(1 2': rgb\( is not closed"),
    (lambda m: koshadow.style_shadow(m, color="hsl(1 2 3 4 5)"), "color 'hsl.*takes 3 values"),
    (lambda m: koshadow.style_stack(m, ["7"]), r"shadows\[0\] '7' needs at least an x and a y"),
    (lambda m: koshadow.style_stack(m, ["1 1", "1 1 2 0 nocolour"]), r"shadows\[1\] '1 1 2 0 nocolour'.*not a colour"),
    (lambda m: koshadow.style_stack(m, ["1 1 4001"]), "blur 4001 is out of range"),
    (lambda m: koshadow.style_stack(m, [dict(x=1, y=1, size=3)]), r"shadows\[0\] has unknown keys \['size'\]"),
    (lambda m: koshadow.style_stack(m, [dict(blur=3)]), "needs x and y"),
    (lambda m: koshadow.style_stack(m, [dict(x=1, y=1, blur=-1)]), r"shadows\[0\].blur -1 is out of range"),
    (lambda m: koshadow.style_stack(m, [dict(x=1, y=1, color="nocolour")]), "not a colour"),
    (lambda m: koshadow.contact_shadow(m, type="right-down"), "floor or floor-mirror"),
    (lambda m: koshadow.contact_shadow(m, x=76), "x 76 is out of range: allowed 0..75"),
    (lambda m: koshadow.contact_shadow(m, far_blur=4001), "far_blur 4001 is out of range"),
    (lambda m: koshadow.contact_shadow(m, falloff=101), "falloff 101 is out of range: allowed -100..100"),
    (lambda m: koshadow.contact_shadow(m, near_opacity=-1), "near_opacity -1 is out of range"),
])
def test_bad_parameters_name_themselves(call, match):
    with pytest.raises(ValueError, match=match) as e:
        call(np.full((8, 8), 255, np.uint8))
    assert "--" not in str(e.value), "a Python call's error names a command-line flag"


def test_library_refusals_carry_their_report():
    m = big_mask(300)
    # Relative lengths pass the Python checks; in pixels they exceed the
    # library's bounds.
    for call in (lambda: koshadow.style_shadow(m, blur=200000, relative=True),
                 lambda: koshadow.style_stack(m, [dict(x=0, y=0, spread=200000, relative=True)]),
                 lambda: koshadow.contact_shadow(m, near_blur=200000, relative=True)):
        with pytest.raises(koshadow.Error) as e:
            call()
        assert e.value.code == 3200 and e.value.site > 0 and "refused" in str(e.value)
    with pytest.raises(koshadow.Error):
        _native.style_shadow(m, (0x100, 0, 0, 0, 0, 3, 0, 100, 0), None)  # an unknown flag


@pytest.mark.parametrize("call", [
    lambda m, p: koshadow.style_shadow(m, blur=300, progress=p),
    lambda m, p: koshadow.style_stack(m, ["0 0 300", "inset 2 2 40"], progress=p),
    lambda m, p: koshadow.contact_shadow(m, near_blur=40, far_blur=300, progress=p),
])
def test_progress_reports_and_false_cancels(call):
    m = big_mask(600)
    seen = []
    call(m, lambda d, t: seen.append((d, t)))
    assert seen and seen[-1] == (100, 100)
    assert [d for d, _ in seen] == sorted(d for d, _ in seen)
    calls = []
    with pytest.raises(koshadow.Cancelled) as e:
        call(m, lambda d, t: calls.append(d) or d < 10)
    assert e.value.code == 5200 and calls[-1] < 100


def test_style_results_own_their_buffers_and_nothing_leaks(counted):
    base = counted.live_counts()
    rgba = sample_image(5)
    s = koshadow.style_shadow(rgba[..., 3], blur=6)
    assert counted.live_counts() == (base[0] + 1, 1, base[2], 0)
    del s
    gc.collect()
    assert counted.live_counts() == base
    st = koshadow.style_stack(rgba, ["2 2 4 0 red", "inset 1 1 2"])
    c = koshadow.contact_shadow(rgba[..., 3], x=20, near_blur=2, far_blur=9)
    assert counted.live_counts()[0] == base[0] + 1  # the contact mask; the canvas is a copy
    del st, c
    with pytest.raises(koshadow.Cancelled):
        koshadow.style_stack(big_mask(300), ["0 0 200"], progress=lambda d, t: False)
    with pytest.raises(koshadow.Error):
        koshadow.contact_shadow(big_mask(300), near_blur=200000, relative=True)
    with pytest.raises(ValueError):
        koshadow.style_stack(rgba, ["1 1", "x"])
    with pytest.raises(ZeroDivisionError):
        koshadow.style_shadow(big_mask(300), blur=200, progress=lambda d, t: 1 / 0)
    gc.collect()
    assert counted.live_counts() == base


def test_number_lists_take_their_count_of_numbers_and_no_more(tool, tmp_path, write_png):
    src = write_png(sample_image(3, 30, 24))
    for args, words in [(["--reflection", "40,30,2,9"], "START,LENGTH[,BLUR]"),
                        (["--light", "30,45,5,100,7"], "AZIMUTH,ELEVATION[,SIZE[,STRENGTH]]"),
                        (["--long-shadow", "135,40,0,1,2"], "ANGLE,LENGTH[,END[,LINE_BLUR]]"),
                        (["--type", "floor", "--contact", ",20"], "NEAR,FAR"),
                        (["--type", "floor", "--contact", "3,20,"], "NEAR,FAR")]:
        proc = run_tool("make", src, *args, "-o", tmp_path / "out.png", check=False)
        assert proc.returncode == 2 and words in proc.stderr.decode(), (args, proc.stderr)
    for args in (["--reflection", "40,30,2"], ["--light", "30,45,5,100"], ["--long-shadow", "135,40,0"],
                 ["--long-shadow", "135,40,0,1"]):
        assert run_tool("make", src, *args, "-o", tmp_path / "out.png", check=False).returncode == 0, args
