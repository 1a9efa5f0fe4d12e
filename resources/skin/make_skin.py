#!/usr/bin/python3
"""Draws the launcher's skin: every picture of the window, from code.

Usage: make_skin.py OUT_DIR
       make_skin.py --compose OUT_DIR

Writes the PNGs, OUT_DIR/pack.args (NUMBER=PATH lines for the image pack), OUT_DIR/form.args
(the same for the window description's pictures), OUT_DIR/preview.png (the window as a player
sees it) and OUT_DIR/preview_states.png (every state of every button). The output is the same
bytes on every run: the only noise is seeded, and PNGs carry no time stamp.

The background carries no baked-in title: background_untitled.png is the art, title.png the
game's title, and background.png (the pack's picture -1) is title.png composed onto it at TITLE.
--compose writes background.png anew from the folder's two pictures, perhaps the operator's own,
and changes nothing else, so a new brand is a new title.png and one run.

Rules the art keeps (see README.md): no opaque or blended pixel is pure white, because white is
the see-through colour of the foreground window; under every control's rectangle the background
is either fully opaque or fully transparent; the start button's strips keep one alpha for all
frames and encode frames 1..59 as XOR deltas of their colours.
"""

import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

W, H = 835, 600
SS = 4  # supersampling factor for shapes drawn with PIL
FRAMES = 60

FONT_DIR = "/usr/share/fonts"
SERIF_DISPLAY = FONT_DIR + "/opentype/quattrocento/Quattrocento-Regular.otf"
SANS = FONT_DIR + "/truetype/dejavu/DejaVuSans.ttf"
SANS_BOLD = FONT_DIR + "/truetype/dejavu/DejaVuSans-Bold.ttf"
SANS_COND_BOLD = FONT_DIR + "/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"
SERIF_BOLD = FONT_DIR + "/truetype/dejavu/DejaVuSerif-Bold.ttf"

# Control rectangles: left, top, width, height.
FILE_BAR = (243, 334, 453, 23)
TOTAL_BAR = (243, 359, 453, 23)
LBL_STATUS = (243, 322, 453, 15)
SPEED_STATUS = (243, 380, 75, 15)
DOWNLOAD_STATUS = (496, 380, 200, 15)
CLOSE = (757, 89, 38, 24)
MIN = (714, 89, 38, 24)
WEBSITE = (308, 216, 54, 64)
CP = (398, 216, 60, 64)
LB = (492, 216, 59, 64)
FB = (583, 216, 66, 64)
FORUM = (405, 8, 47, 64)
ENG = (802, 53, 19, 12)
SECOND_LANG = (802, 35, 19, 12)
START = (375, 406, 201, 40)
FULL_CHECK = (717, 323, 47, 74)
CORNER_STRIP = (802, 8, 33, 21)  # also covered by the foreground window

# The title picture's place in the background: centred on the crown, above the header's divider.
TITLE = (320, 8, 311, 112)

CONTROL_RECTS = [FILE_BAR, TOTAL_BAR, LBL_STATUS, SPEED_STATUS, DOWNLOAD_STATUS, CLOSE, MIN,
                 WEBSITE, CP, LB, FB, FORUM, ENG, SECOND_LANG, START, FULL_CHECK, CORNER_STRIP]

# Panel geometry: a rounded body with a crown rising in the middle of its top edge for the title.
PANEL = (146, 80, 805, 482)  # x0, y0, x1, y1
PANEL_RADIUS = 16
CROWN_CX = 475.5
CROWN_FLAT = 100  # half-width of the crown's flat top
CROWN_SPAN = 180  # half-width where the crown's shoulders meet the panel's top edge
CROWN_TOP = 5

# Palette.
INK = np.array([12, 13, 19], float)
INK_TOP = np.array([22, 22, 32], float)
GOLD = np.array([196, 160, 96], float)
GOLD_LIGHT = np.array([240, 214, 150], float)
GOLD_DARK = np.array([110, 84, 44], float)
EMBER = np.array([214, 96, 34], float)
EMBER_DARK = np.array([120, 34, 18], float)
ARCANE = np.array([70, 170, 220], float)
TEXT = np.array([212, 212, 212], float)
MAX_CHANNEL = 254.0  # pure white is the foreground window's see-through colour


# ----------------------------------------------------------------------------- helpers


def grid(w, h, x0=0.0, y0=0.0):
    """Pixel-centre coordinates of a w x h area whose top-left pixel is at (x0, y0)."""
    ys, xs = np.mgrid[0:h, 0:w].astype(float)
    return xs + x0 + 0.5, ys + y0 + 0.5


def rrect_sdf(xs, ys, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = np.abs(xs - cx) - hx, np.abs(ys - cy) - hy
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return outside + np.minimum(np.maximum(qx, qy), 0) - r


def coverage(sdf):
    return np.clip(0.5 - sdf, 0.0, 1.0)


def smoothstep(t):
    t = np.clip(t, 0.0, 1.0)
    return t * t * (3 - 2 * t)


def lerp(a, b, t):
    t = np.asarray(t)[..., None] if np.ndim(t) else t
    return a + (b - a) * t


def paint(rgb, colour, mask):
    """Paints colour (a triple or an h x w x 3 array) over rgb with the given coverage."""
    m = np.clip(mask, 0, 1)[..., None]
    rgb[:] = rgb * (1 - m) + np.asarray(colour, float) * m


def over(dst, src):
    """Straight-alpha 'over' of float RGBA arrays (alpha 0..1)."""
    sa, da = src[..., 3:4], dst[..., 3:4]
    oa = sa + da * (1 - sa)
    safe = np.where(oa > 0, oa, 1)
    rgb = (src[..., :3] * sa + dst[..., :3] * da * (1 - sa)) / safe
    return np.concatenate([rgb, oa], axis=-1)


def blur(mask, radius):
    img = Image.fromarray(np.clip(mask * 255 + 0.5, 0, 255).astype(np.uint8), "L")
    return np.asarray(img.filter(ImageFilter.GaussianBlur(radius)), float) / 255


def shape_mask(w, h, draw_fn):
    """Coverage of a shape drawn by draw_fn(draw, s) on a canvas SS times larger."""
    img = Image.new("L", (w * SS, h * SS), 0)
    draw_fn(ImageDraw.Draw(img), SS)
    return np.asarray(img.resize((w, h), Image.BOX), float) / 255


def font(path, size):
    return ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.RAQM)


def text_mask(w, h, text, font_obj, cx, cy, spacing=0.0, rtl=False, stroke=0):
    """Coverage of a text centred on (cx, cy); spacing adds letter spacing (left-to-right only)."""
    img = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(img)
    if rtl:
        draw.text((cx, cy), text, fill=255, font=font_obj, anchor="mm", direction="rtl",
                  language="ar", stroke_width=stroke, stroke_fill=255)
    elif spacing == 0:
        draw.text((cx, cy), text, fill=255, font=font_obj, anchor="mm", stroke_width=stroke,
                  stroke_fill=255)
    else:
        widths = [font_obj.getlength(c) for c in text]
        total = sum(widths) + spacing * (len(text) - 1)
        x = cx - total / 2
        for c, cw in zip(text, widths):
            draw.text((x, cy), c, fill=255, font=font_obj, anchor="lm", stroke_width=stroke,
                      stroke_fill=255)
            x += cw + spacing
    return np.asarray(img, float) / 255


def small_text_mask(w, h, text, path, size, cx, cy):
    """Text drawn SS times larger and reduced: even spacing where hinting at small sizes would
    open gaps between letters."""
    big = text_mask(w * SS, h * SS, text, font(path, size * SS), cx * SS, cy * SS)
    img = Image.fromarray(np.round(big * 255).astype(np.uint8), "L")
    small = np.asarray(img.resize((w, h), Image.BOX), float) / 255
    return np.clip(small * 1.25, 0, 1)  # keep thin strokes from fading


def to_uint8(rgba):
    """Float RGBA (colour 0..255, alpha 0..1) to bytes; colour clamped below pure white and
    zeroed where fully transparent so the files stay small and stable."""
    rgb = np.clip(rgba[..., :3], 0, MAX_CHANNEL)
    a = np.clip(np.round(rgba[..., 3] * 255), 0, 255)
    rgb = np.where(a[..., None] > 0, np.round(rgb), 0)
    return np.concatenate([rgb, a[..., None]], axis=-1).astype(np.uint8)


def opaque_uint8(rgb):
    return np.round(np.clip(rgb, 0, MAX_CHANNEL)).astype(np.uint8)


def rng():
    return np.random.default_rng(20260)


# ----------------------------------------------------------------------------- background


def crown_top(xs):
    """The panel's top edge: CROWN_TOP over the crown, falling over the shoulders to PANEL's top."""
    dx = np.abs(xs - CROWN_CX)
    t = (dx - CROWN_FLAT) / (CROWN_SPAN - CROWN_FLAT)
    return CROWN_TOP + (PANEL[1] - CROWN_TOP) * smoothstep(t)


def panel_sdf(xs, ys):
    body = rrect_sdf(xs, ys, *PANEL, PANEL_RADIUS)
    top = crown_top(xs)
    # Slope of the top edge, to turn the vertical distance into a distance along the normal.
    slope = np.gradient(crown_top(xs[0:1, :]), axis=1)
    crown = (top - ys) / np.sqrt(1 + slope ** 2)
    crown = np.maximum(crown, ys - (PANEL[1] + 30))
    crown = np.maximum(crown, np.abs(xs - CROWN_CX) - (CROWN_SPAN + 4))
    # Round the crown's upper corners a little.
    return np.minimum(body, crown)


def clear_zone(xs, ys, rect, feather):
    """1 outside, 0 inside rect, ramping over feather pixels around it."""
    x, y, w, h = rect
    d = rrect_sdf(xs, ys, x, y, x + w, y + h, 0.01)
    return smoothstep(d / feather)


def ridge(xs, base, amp, seed, roughness):
    """A mountain ridge line: a sum of seeded sines."""
    g = np.random.default_rng(seed)
    y = np.full_like(xs, base)
    for octave in range(5):
        freq = (0.006 + 0.004 * octave) * (1.9 ** octave)
        phase = g.uniform(0, 2 * math.pi)
        y -= amp * (roughness ** octave) * np.abs(np.sin(xs * freq + phase))
    return y


def draw_keep(d, s, x, base):
    """A small castle keep standing on a ridge: a tower, a roof, two lower walls."""
    def poly(points):
        d.polygon([(px * s, py * s) for px, py in points], fill=255)
    poly([(x - 6, base), (x - 6, base - 40), (x + 6, base - 40), (x + 6, base)])
    poly([(x - 8, base - 40), (x, base - 56), (x + 8, base - 40)])
    poly([(x - 22, base), (x - 22, base - 20), (x - 6, base - 20), (x - 6, base)])
    poly([(x + 6, base), (x + 6, base - 26), (x + 16, base - 26), (x + 16, base)])
    for k in range(4):  # battlements
        bx = x - 22 + k * 4.5
        poly([(bx, base - 20), (bx, base - 23), (bx + 2.5, base - 23), (bx + 2.5, base - 20)])
    poly([(x + 16, base - 26), (x + 11, base - 34), (x + 6, base - 26)])


def paint_title(rgb, xs, ys):
    """The game's title in the crown: "VALDREN", "WORLD" letter-spaced beneath it, gold with a
    glow, and ornamental rules either side of "WORLD"."""
    title = text_mask(W, H, "VALDREN", font(SERIF_DISPLAY, 42), CROWN_CX, 46, spacing=5,
                      stroke=1)
    sub = text_mask(W, H, "WORLD", font(SERIF_DISPLAY, 17), CROWN_CX, 92, spacing=9)
    letters = np.maximum(title, sub)
    paint(rgb, [255, 170, 70], blur(letters, 7) * 0.55)
    paint(rgb, [20, 12, 6], blur(np.roll(letters, 2, axis=0), 1.5) * 0.8)
    gold_face = lerp(GOLD_LIGHT, GOLD_DARK, smoothstep((ys - 26) / 44))
    paint(rgb, gold_face, title)
    paint(rgb, lerp(GOLD_LIGHT, GOLD, smoothstep((ys - 85) / 14)), sub)
    # Ornamental rules either side of "WORLD", each ending in a diamond.
    for side in (-1, 1):
        x_in, x_out = CROWN_CX + side * 52, CROWN_CX + side * 136
        lo, hi = min(x_in, x_out), max(x_in, x_out)
        dist_line = np.abs(ys - 92.5) - 0.5
        inside = (xs > lo) & (xs < hi)
        along = np.where(inside, 1 - np.abs(xs - x_in) / 84, 0)
        paint(rgb, GOLD, coverage(dist_line) * inside * (0.25 + 0.6 * along))
        diamond = np.abs(xs - x_in) + np.abs(ys - 92.5) - 3.5
        paint(rgb, GOLD_LIGHT, coverage(diamond))


def draw_background(with_title=True):
    """The window background; without the title, the picture that title.png is composed onto."""
    xs, ys = grid(W, H)
    sdf = panel_sdf(xs, ys)
    body = coverage(sdf)

    rgb = np.zeros((H, W, 3))
    # Base: a vertical gradient, a little lighter at the top, with a soft inner vignette.
    t = np.clip((ys - PANEL[1]) / (PANEL[3] - PANEL[1]), 0, 1)
    rgb[:] = lerp(INK_TOP, INK, smoothstep(t))

    # Header sky: night blue darkening upwards, lighter towards the horizon behind the ridges.
    horizon = np.exp(-(((ys - 170) / 55) ** 2)) * smoothstep((220 - ys) / 40)
    paint(rgb, [44, 46, 66], horizon * 0.85)
    sky = np.exp(-(((xs - CROWN_CX) / 260) ** 2 + ((ys - 60) / 120) ** 2))
    paint(rgb, [34, 36, 56], sky * 0.6)

    # Stars, seeded, only in the header.
    g = rng()
    n = 160
    sx = g.uniform(PANEL[0] + 10, PANEL[2] - 10, n)
    sy = g.uniform(CROWN_TOP + 6, 180, n)
    sb = g.uniform(0.15, 0.75, n) ** 2
    stars = np.zeros((H, W))
    for x, y, b in zip(sx, sy, sb):
        stars[int(y), int(x)] = max(stars[int(y), int(x)], b)
    stars = np.maximum(stars, blur(stars, 0.8) * 1.5)
    stars *= smoothstep((190 - ys) / 60)
    paint(rgb, [200, 210, 235], stars)

    # The moon, low on the left, with a halo.
    mx, my, mr = 252, 114, 12
    md = np.hypot(xs - mx, ys - my)
    paint(rgb, [120, 130, 160], np.exp(-((md / 46) ** 2)) * 0.35)
    paint(rgb, [70, 76, 100], np.exp(-((md / 110) ** 2)) * 0.3)
    moon_face = lerp(np.array([236, 232, 214.]), np.array([176, 180, 196.]),
                     smoothstep((xs - mx + ys - my + mr) / (3 * mr)))
    craters = (np.exp(-(((xs - mx + 4) ** 2 + (ys - my - 3) ** 2) / 14))
               + np.exp(-(((xs - mx - 5) ** 2 + (ys - my + 4) ** 2) / 8))) * 0.18
    paint(rgb, moon_face * (1 - craters[..., None]), coverage(md - mr))

    # Mountains: three ridges, the farthest lit by the haze, the nearest darkest, melting into
    # the panel's ink below.
    layers = [(164, 20, 11, 0.55, [36, 38, 56]), (182, 16, 23, 0.5, [24, 25, 37]),
              (204, 12, 37, 0.45, [15, 16, 23])]
    ridges = []
    for base, amp, seed, rough, colour in layers:
        line = ridge(xs[0], base, amp, seed, rough)
        ridges.append(line)
        m = coverage(line[None, :] - ys)
        fade = smoothstep((ys - line[None, :]) / 70)
        colour = lerp(np.array(colour, float), INK, fade)
        paint(rgb, colour, m)
        # Moonlight catching the crests.
        crest = coverage(np.abs(ys - line[None, :] - 0.8) - 0.6)
        lit = np.exp(-(((xs - mx) / 260) ** 2))
        paint(rgb, [70, 74, 100], crest * lit * 0.5)
    # A keep on the middle ridge, with one warm window.
    keep_x = 668
    keep_base = float(ridges[1][keep_x]) + 6
    keep = shape_mask(W, H, lambda d, s: draw_keep(d, s, keep_x, keep_base))
    paint(rgb, [20, 21, 31], keep)
    window = np.exp(-(((xs - keep_x - 1.5) / 1.2) ** 2 + ((ys - keep_base + 34) / 1.6) ** 2))
    paint(rgb, [255, 170, 80], window * 0.9)
    paint(rgb, [200, 110, 40], np.exp(-(((xs - keep_x) ** 2 + (ys - keep_base + 34) ** 2)
                                        / 60)) * 0.25)
    # Mist over the feet of the mountains.
    mist = np.exp(-(((ys - 200) / 14) ** 2)) * (0.35 + 0.25 * np.sin(xs * 0.013) ** 2)
    paint(rgb, [40, 44, 62], mist * 0.55)

    # Warm glow behind the title.
    glow = np.exp(-(((xs - CROWN_CX) / 150) ** 2 + ((ys - 46) / 34) ** 2))
    paint(rgb, [90, 60, 30], glow * 0.45)

    if with_title:
        paint_title(rgb, xs, ys)

    # Dividers: under the header and between the web buttons and the status area.
    for y, half in ((206, 250), (298, 230)):
        d = np.abs(ys - y - 0.5) - 0.5
        fade = np.clip(1 - np.abs(xs - CROWN_CX) / half, 0, 1) ** 0.8
        paint(rgb, GOLD_DARK, coverage(d) * fade * 0.9)
        diamond = np.abs(xs - CROWN_CX) + np.abs(ys - y - 0.5) - 4
        paint(rgb, GOLD, coverage(diamond))
        paint(rgb, INK, coverage(diamond + 2))

    # Web buttons' row: a faint band of light behind the medallions.
    band = np.exp(-(((ys - 240) / 30) ** 2) - ((xs - 478) / 210) ** 4)
    paint(rgb, [30, 32, 46], band * 0.7)

    # Status area: a recessed strip behind the labels and bars, and a niche for the check button.
    for (x0, y0, x1, y1, r) in ((231, 316, 708, 400, 8), (710, 317, 771, 403, 8)):
        rec = rrect_sdf(xs, ys, x0, y0, x1, y1, r)
        shadow = coverage(rec) * (1 - smoothstep(-rec / 7))
        paint(rgb, [7, 8, 11], coverage(rec))
        paint(rgb, [0, 0, 0], shadow * 0.6)
        rim = coverage(np.abs(rec + 0.5) - 0.5)
        lower = smoothstep((ys - (y0 + y1) / 2) / ((y1 - y0) / 2))
        paint(rgb, lerp(np.array([4, 4, 6], float), np.array([58, 52, 44], float), lower), rim)

    # A low ember glow under the play button.
    ember = np.exp(-(((xs - 475.5) / 150) ** 2 + ((ys - 430) / 30) ** 2))
    paint(rgb, [120, 50, 20], ember * 0.35)

    # Gold filigree in the lower corners: an inner corner line ending in diamonds.
    for cx in (PANEL[0] + 14, PANEL[2] - 14):
        side = 1 if cx < CROWN_CX else -1
        cy = PANEL[3] - 14
        along_x = side * (xs - cx)
        along_y = cy - ys
        arm_h = coverage(np.abs(ys - cy) - 0.5) * (along_x >= 0) * np.clip(1 - along_x / 70, 0, 1)
        arm_v = coverage(np.abs(xs - cx) - 0.5) * (along_y >= 0) * np.clip(1 - along_y / 70, 0, 1)
        paint(rgb, GOLD_DARK, np.maximum(arm_h, arm_v) * 0.9)
        for dx, dy in ((0, 0), (side * 74, 0), (0, -74)):
            paint(rgb, GOLD, coverage(np.abs(xs - cx - dx) + np.abs(ys - cy - dy) - 3))

    # Film grain, seeded and faint, so the gradients do not band.
    grain = rng().normal(0, 1.0, (H, W))
    rgb += grain[..., None]

    # Rim: a thin gold line just inside the edge, with a dark line inside it.
    rim = coverage(np.abs(sdf + 2.0) - 0.6)
    paint(rgb, lerp(GOLD, GOLD_DARK, smoothstep((ys - 60) / 420)), rim * 0.85)
    paint(rgb, [3, 3, 5], coverage(np.abs(sdf + 0.5) - 0.5) * 0.9)
    inner = coverage(np.abs(sdf + 4.0) - 0.5)
    paint(rgb, [4, 4, 6], inner * 0.6)

    # Drop shadow, kept fully transparent around the hidden controls in the top margin and
    # fading to nothing at the image's edges.
    shadow = blur(coverage(panel_sdf(xs, ys - 7)), 11) * 0.8
    edge = np.minimum.reduce([xs, ys, W - xs, H - ys])
    shadow *= smoothstep((edge - 1) / 14)
    for rect in (FORUM, ENG, SECOND_LANG, CORNER_STRIP):
        shadow *= clear_zone(xs, ys, rect, 8)
    alpha = body + shadow * (1 - body)
    colour = np.where(body[..., None] > 0, rgb, 0)
    out = np.concatenate([colour, alpha[..., None]], axis=-1)
    return to_uint8(out)


# ----------------------------------------------------------------------------- progress bars


def bar_images(bg, rect, hue):
    """Background, full bar, peak and decoration of a bar at rect over the background art."""
    x, y, w, h = rect
    under = bg[y:y + h, x:x + w, :3].astype(float)
    xs, ys = grid(w, h)
    groove = rrect_sdf(xs, ys, 0, 1, w, h - 1, 5)
    inner = rrect_sdf(xs, ys, 2, 3, w - 2, h - 3, 3.5)

    back = under.copy()
    paint(back, [3, 3, 5], coverage(groove))
    paint(back, [44, 40, 36], coverage(np.abs(groove + 0.5) - 0.5) * smoothstep((ys - 6) / 12))
    paint(back, [10, 10, 14], coverage(inner))
    # Tick marks every tenth, barely visible, so the empty groove has some life.
    ticks = np.zeros((h, w))
    for i in range(1, 10):
        tx = round(w * i / 10)
        ticks[5:h - 5, tx] = 1
    paint(back, [22, 22, 28], ticks * coverage(inner))

    full = back.copy()
    light = hue * 1.25 + 20
    dark = hue * 0.45
    vert = np.abs(ys - h / 2) / (h / 2 - 3)
    fill = lerp(light, dark, smoothstep(vert * 1.1))
    # A gentle stripe texture along the bar.
    stripes = 0.5 + 0.5 * np.sin((xs + ys) * (2 * math.pi / 14))
    fill = fill * (0.9 + 0.1 * stripes[..., None])
    paint(full, fill, coverage(inner))
    core = coverage(np.abs(ys - h / 2 + 1.5) - 1.2) * coverage(inner + 1)
    paint(full, np.minimum(light + 60, 250), core * 0.35)

    pw = 24
    pxs, pys = grid(pw, h)
    d = np.hypot((pxs - pw / 2) / (pw / 2), (pys - h / 2) / (h / 2 - 2))
    glow = np.clip(1 - d, 0, 1) ** 1.6
    spark = np.clip(1 - np.hypot((pxs - pw / 2) / 3, (pys - h / 2) / 6), 0, 1)
    palpha = np.clip(glow * 0.85 + spark, 0, 1)
    pcol = lerp(np.minimum(light + 70, 254), np.array([254, 250, 240], float), spark)
    peak = np.concatenate([pcol, palpha[..., None]], axis=-1)

    # Glass: a soft highlight over the upper half of the groove and a lit lower lip.
    deco = np.zeros((h, w, 4))
    top = coverage(inner) * smoothstep((h / 2 - ys) / 6) * 0.22
    deco[..., :3] = 254
    deco[..., 3] = top
    lip = coverage(np.abs(inner + 0.5) - 0.5) * smoothstep((ys - h / 2) / 6) * 0.25
    deco = over(deco, np.concatenate([np.broadcast_to(light, (h, w, 3)), lip[..., None]], -1))
    return opaque_uint8(back), opaque_uint8(full), to_uint8(peak), to_uint8(deco)


# ----------------------------------------------------------------------------- icons


def icon_globe(d, s, cx, cy, r):
    lw = max(1, int(1.5 * s))
    d.ellipse([(cx - r) * s, (cy - r) * s, (cx + r) * s, (cy + r) * s], outline=255, width=lw)
    d.ellipse([(cx - r * 0.45) * s, (cy - r) * s, (cx + r * 0.45) * s, (cy + r) * s],
              outline=255, width=lw)
    d.line([(cx * s, (cy - r) * s), (cx * s, (cy + r) * s)], fill=255, width=lw)
    d.line([((cx - r) * s, cy * s), ((cx + r) * s, cy * s)], fill=255, width=lw)
    for f in (-0.5, 0.5):
        yy = cy + f * r
        half = r * math.sqrt(1 - f * f)
        d.line([((cx - half) * s, yy * s), ((cx + half) * s, yy * s)], fill=255, width=lw)


def icon_chat(d, s, cx, cy, r):
    x0, y0, x1, y1 = cx - r, cy - r * 0.75, cx + r, cy + r * 0.45
    d.rounded_rectangle([x0 * s, y0 * s, x1 * s, y1 * s], radius=r * 0.45 * s, fill=255)
    d.polygon([((cx - r * 0.45) * s, (y1 - 1) * s), ((cx - r * 0.7) * s, (cy + r * 0.95) * s),
               ((cx - r * 0.05) * s, (y1 - 1) * s)], fill=255)
    for k in (-1, 0, 1):
        ex, ey, er = cx + k * r * 0.45, (y0 + y1) / 2, r * 0.13
        d.ellipse([(ex - er) * s, (ey - er) * s, (ex + er) * s, (ey + er) * s], fill=0)


def icon_play(d, s, cx, cy, r):
    x0, y0, x1, y1 = cx - r * 1.05, cy - r * 0.72, cx + r * 1.05, cy + r * 0.72
    d.rounded_rectangle([x0 * s, y0 * s, x1 * s, y1 * s], radius=r * 0.32 * s, fill=255)
    t = r * 0.42
    d.polygon([((cx - t * 0.7) * s, (cy - t) * s), ((cx - t * 0.7) * s, (cy + t) * s),
               ((cx + t) * s, cy * s)], fill=0)


def icon_people(d, s, cx, cy, r):
    def person(px, py, k, fill):
        hr = r * 0.3 * k
        d.ellipse([(px - hr) * s, (py - r * 0.55 * k - hr) * s, (px + hr) * s,
                   (py - r * 0.55 * k + hr) * s], fill=fill)
        bw = r * 0.58 * k
        d.chord([(px - bw) * s, (py - r * 0.05 * k) * s, (px + bw) * s,
                 (py + r * 1.05 * k) * s], 180, 360, fill=fill)
    # The back figures first, with a dark outline cut by the front one.
    person(cx - r * 0.55, cy + r * 0.05, 0.8, 255)
    person(cx + r * 0.55, cy + r * 0.05, 0.8, 255)
    person(cx, cy + r * 0.18, 1.08, 0)
    person(cx, cy + r * 0.25, 1.0, 255)


def icon_scroll(d, s, cx, cy, r):
    x0, y0, x1, y1 = cx - r * 0.75, cy - r, cx + r * 0.75, cy + r
    d.rounded_rectangle([x0 * s, y0 * s, x1 * s, y1 * s], radius=r * 0.2 * s, fill=255)
    for k in range(4):
        ly = y0 + r * (0.45 + 0.42 * k)
        lx1 = x1 - r * (0.3 if k < 3 else 0.75)
        d.line([((x0 + r * 0.3) * s, ly * s), (lx1 * s, ly * s)], fill=0, width=int(1.8 * s))


def icon_shield_check(d, s, cx, cy, r):
    top, bot = cy - r, cy + r * 1.05
    # The left half of a heater shield: straight down to 40 %, then an arc to the point.
    left = []
    for i in range(33):
        t = i / 32
        if t < 0.4:
            left.append((cx - r * 0.9, top + (bot - top) * t))
        else:
            a = (t - 0.4) / 0.6 * math.pi / 2
            left.append((cx - r * 0.9 * math.cos(a), top + (bot - top) * (0.4 + 0.6 * math.sin(a))))
    # The top edge rises slightly towards the middle.
    arch = [(cx - r * 0.9 * (1 - k / 8), top - r * 0.12 * math.sin(k / 8 * math.pi / 2))
            for k in range(9)]
    right = [(2 * cx - x, y) for x, y in left]
    outline = list(reversed(left)) + arch[1:] + [(2 * cx - x, y) for x, y in reversed(arch[:-1])]
    outline += right
    d.polygon([(x * s, y * s) for x, y in outline], fill=255)
    lw = int(2.6 * s)
    d.line([((cx - r * 0.42) * s, (cy + r * 0.02) * s), ((cx - r * 0.1) * s, (cy + r * 0.36) * s),
            ((cx + r * 0.45) * s, (cy - r * 0.34) * s)], fill=0, width=lw, joint="curve")


# ----------------------------------------------------------------------------- buttons


STATES = ("up", "over", "down", "disabled")


def medallion_button(rect, icon_fn, caption):
    """A round medallion with an icon and a caption beneath; returns pictures by state."""
    x, y, w, h = rect
    xs, ys = grid(w, h)
    cx, cy, r = w / 2, 22.5, 19
    out = {}
    for state in STATES:
        lit = {"up": 0.0, "over": 1.0, "down": -0.3, "disabled": -0.6}[state]
        shift = 1 if state == "down" else 0
        ring_s = np.hypot(xs - cx, ys - cy - shift) - r
        img = np.zeros((h, w, 4))
        # Soft halo behind the medallion when hovered.
        if lit > 0:
            halo = np.clip(1 - np.maximum(ring_s, 0) / 4.5, 0, 1) ** 2 * 0.5
            img = over(img, np.concatenate([np.broadcast_to(EMBER + 30, (h, w, 3)),
                                            halo[..., None]], -1))
        face_t = smoothstep((ys - (cy - r)) / (2 * r))
        face = lerp(np.array([44, 42, 52], float), np.array([14, 14, 20], float), face_t)
        face = face * (1 + 0.25 * max(lit, 0)) * (1 + 0.3 * min(lit, 0))
        img = over(img, np.concatenate([face, coverage(ring_s)[..., None]], -1))
        rim_col = lerp(GOLD_LIGHT, GOLD_DARK, face_t) * (1 + 0.15 * lit)
        if state == "disabled":
            rim_col = np.broadcast_to(np.array([80, 78, 76], float), (h, w, 3))
        rim = coverage(np.abs(ring_s + 1.2) - 0.9)
        img = over(img, np.concatenate([rim_col, rim[..., None]], -1))
        glyph = shape_mask(w, h, lambda d, s: icon_fn(d, s, cx, cy + shift, 10.5))
        gcol = {"up": [222, 200, 150], "over": [254, 236, 190], "down": [170, 150, 110],
                "disabled": [90, 88, 86]}[state]
        glow = blur(glyph, 2.5) * (0.6 if lit > 0 else 0.0)
        img[..., :3] = np.where(glow[..., None] > 0,
                                img[..., :3] * (1 - glow[..., None]) + (EMBER + 40) * glow[..., None],
                                img[..., :3])
        img = over(img, np.concatenate([np.broadcast_to(np.array(gcol, float), (h, w, 3)),
                                        (glyph * coverage(ring_s + 3))[..., None]], -1))
        cap = small_text_mask(w, h, caption, SANS_COND_BOLD, 9, cx, 55.5 + shift)
        ccol = {"up": [200, 186, 160], "over": [250, 232, 196], "down": [160, 144, 120],
                "disabled": [96, 94, 92]}[state]
        shadow = np.roll(cap, 1, axis=0) * 0.8
        img = over(img, np.concatenate([np.zeros((h, w, 3)), shadow[..., None]], -1))
        img = over(img, np.concatenate([np.broadcast_to(np.array(ccol, float), (h, w, 3)),
                                        cap[..., None]], -1))
        out[state] = to_uint8(img)
    return out


def chip_button(rect, glyph_fn, hover_colour):
    """The small window buttons (close, minimise) and the language chips."""
    x, y, w, h = rect
    xs, ys = grid(w, h)
    body_sdf = rrect_sdf(xs, ys, 0.5, 0.5, w - 0.5, h - 0.5, min(5, h / 2 - 1))
    out = {}
    for state in STATES:
        shift = 1 if state == "down" else 0
        img = np.zeros((h, w, 4))
        top_col, bot_col = {
            "up": ([40, 38, 46], [20, 20, 26]),
            "over": (hover_colour * 1.15, hover_colour * 0.6),
            "down": (hover_colour * 0.5, hover_colour * 0.35),
            "disabled": ([26, 26, 28], [18, 18, 20]),
        }[state]
        t = smoothstep(ys / h)
        face = lerp(np.array(top_col, float), np.array(bot_col, float), t)
        img = over(img, np.concatenate([face, coverage(body_sdf)[..., None]], -1))
        rim_col = {"up": GOLD_DARK, "over": GOLD, "down": GOLD_DARK,
                   "disabled": np.array([60, 58, 56], float)}[state]
        rim = coverage(np.abs(body_sdf + 0.5) - 0.5) * 0.9
        img = over(img, np.concatenate([np.broadcast_to(rim_col, (h, w, 3)), rim[..., None]], -1))
        glyph = glyph_fn(w, h, shift)
        gcol = {"up": [214, 200, 170], "over": [254, 244, 226], "down": [200, 186, 160],
                "disabled": [84, 82, 80]}[state]
        img = over(img, np.concatenate([np.broadcast_to(np.array(gcol, float), (h, w, 3)),
                                        glyph[..., None]], -1))
        out[state] = to_uint8(img)
    return out


def close_glyph(w, h, shift):
    def draw(d, s):
        cx, cy, k = w / 2, h / 2 + shift, 4.5
        lw = int(1.8 * s)
        d.line([((cx - k) * s, (cy - k) * s), ((cx + k) * s, (cy + k) * s)], fill=255, width=lw)
        d.line([((cx - k) * s, (cy + k) * s), ((cx + k) * s, (cy - k) * s)], fill=255, width=lw)
    return shape_mask(w, h, draw)


def min_glyph(w, h, shift):
    def draw(d, s):
        cx, cy = w / 2, h / 2 + 4 + shift
        d.rectangle([(cx - 5.5) * s, (cy - 1) * s, (cx + 5.5) * s, (cy + 0.8) * s], fill=255)
    return shape_mask(w, h, draw)


def label_glyph(text, rtl=False):
    def glyph(w, h, shift):
        return text_mask(w, h, text, font(SANS_BOLD, 8), w / 2, h / 2 + shift, rtl=rtl)
    return glyph


def full_check_button(rect, caption, rtl):
    """The check-files button: a shield with a tick over a tile, a caption below."""
    x, y, w, h = rect
    xs, ys = grid(w, h)
    tile = rrect_sdf(xs, ys, 0.5, 0.5, w - 0.5, h - 0.5, 7)
    cap_font = font(SANS_BOLD if rtl else SANS_COND_BOLD, 10 if rtl else 9)
    out = {}
    for state in ("disabled", "up", "over"):
        lit = {"up": 0.0, "over": 1.0, "disabled": -1.0}[state]
        img = np.zeros((h, w, 4))
        t = smoothstep(ys / h)
        face = lerp(np.array([38, 36, 44], float), np.array([14, 14, 20], float), t)
        if lit > 0:
            face = face + np.array([26, 14, 4], float) * (1 - t)[..., None]
        img = over(img, np.concatenate([face, coverage(tile)[..., None]], -1))
        rim_col = {"up": GOLD_DARK * 1.2, "over": GOLD_LIGHT, "disabled": np.array([58, 56, 54.])}
        rim = coverage(np.abs(tile + 0.5) - 0.5) * (0.9 if lit >= 0 else 0.7)
        img = over(img, np.concatenate([np.broadcast_to(rim_col[state], (h, w, 3)),
                                        rim[..., None]], -1))
        shield = shape_mask(w, h, lambda d, s: icon_shield_check(d, s, w / 2, 27, 14))
        scol_top = {"up": GOLD_LIGHT, "over": np.array([254, 232, 170.]),
                    "disabled": np.array([92, 90, 88.])}[state]
        scol_bot = {"up": GOLD_DARK, "over": GOLD, "disabled": np.array([60, 58, 56.])}[state]
        scol = lerp(scol_top, scol_bot, smoothstep((ys - 12) / 32))
        if lit > 0:
            glow = blur(shield, 3) * 0.7
            img = over(img, np.concatenate([np.broadcast_to(EMBER + 30, (h, w, 3)),
                                            (glow * coverage(tile + 1))[..., None]], -1))
        img = over(img, np.concatenate([scol, shield[..., None]], -1))
        cap = text_mask(w, h, caption, cap_font, w / 2, 61.5, rtl=rtl)
        ccol = {"up": [206, 192, 164], "over": [252, 236, 200], "disabled": [92, 90, 88]}[state]
        img = over(img, np.concatenate([np.broadcast_to(np.array(ccol, float), (h, w, 3)),
                                        cap[..., None]], -1))
        out[state] = to_uint8(img)
    return out


# ----------------------------------------------------------------------------- start button


def start_frames(label, rtl, state):
    """The frames of the start button in one state: 'disabled' gives one, others FRAMES."""
    w, h = START[2], START[3]
    xs, ys = grid(w, h)
    body = rrect_sdf(xs, ys, 1, 1, w - 1, h - 1, 9)
    alpha = coverage(body)
    if rtl:
        text = text_mask(w, h, label, font(SANS_BOLD, 19), w / 2, h / 2 - 1, rtl=True)
    else:
        text = text_mask(w, h, label, font(SERIF_BOLD, 21), w / 2, h / 2 + 0.5, spacing=6)
    text_shadow = blur(np.roll(text, 1, axis=0), 1.2)
    t = smoothstep(ys / h)
    bright = 1.12 if state == "over" else 1.0

    def frame(k):
        if state == "disabled":
            face = lerp(np.array([58, 52, 50], float), np.array([30, 28, 30], float), t)
        else:
            face = lerp(EMBER * bright + [10, 10, 0], EMBER_DARK * bright, t)
        rgb = face.copy()
        if state != "disabled":
            phase = 2 * math.pi * k / FRAMES
            # Breathing inner glow, periodic over the loop.
            breath = 0.5 + 0.5 * math.sin(phase)
            inner = np.clip(1 - (-body) / 10, 0, 1) ** 2
            paint(rgb, [255, 170, 80], inner * (0.18 + 0.2 * breath) * bright)
            # A diagonal shimmer sweeping left to right in the first part of the loop and out of
            # sight in the rest, so the last frame leads straight back to the first.
            centre = -50 + (w + 100) * (k / (FRAMES * 0.6))
            band = np.exp(-(((xs + (ys - h / 2) * 0.6) - centre) / 14) ** 2)
            paint(rgb, [255, 226, 170], band * 0.45 * bright)
        # Glossy upper half.
        gloss = coverage(body + 2) * smoothstep((h * 0.5 - ys) / 10) * 0.18
        paint(rgb, [254, 240, 220], gloss)
        # Rim: bright gold on top, darker below.
        rim = coverage(np.abs(body + 1.0) - 0.8)
        rim_col = lerp(GOLD_LIGHT, GOLD_DARK * 0.8, t)
        if state == "disabled":
            rim_col = lerp(np.array([110, 104, 96.]), np.array([56, 52, 50.]), t)
        paint(rgb, rim_col, rim)
        paint(rgb, [30, 8, 2] if state != "disabled" else [10, 10, 10], text_shadow * 0.8)
        tcol = [254, 244, 224] if state != "disabled" else [128, 122, 116]
        if state == "over":
            paint(rgb, [255, 200, 120], blur(text, 3) * 0.6)
        paint(rgb, tcol, text)
        return to_uint8(np.concatenate([rgb, alpha[..., None]], -1))

    if state == "disabled":
        return [frame(0)]
    return [frame(k) for k in range(FRAMES)]


def encode_strip(frames):
    """Band 0 is frame 0; band k holds frame k XOR frame k-1 in its colours, band 0's alpha."""
    bands = [frames[0]]
    for k in range(1, len(frames)):
        delta = np.empty_like(frames[k])
        delta[..., :3] = frames[k][..., :3] ^ frames[k - 1][..., :3]
        delta[..., 3] = frames[0][..., 3]
        bands.append(delta)
    return np.concatenate(bands, axis=0)


def decode_strip(strip, h):
    """What the launcher does: XOR each band's colours into the running frame."""
    frame = strip[:h].copy()
    frames = [frame.copy()]
    for k in range(1, strip.shape[0] // h):
        frame[..., :3] ^= strip[k * h:(k + 1) * h, :, :3]
        frames.append(frame.copy())
    return frames


# ----------------------------------------------------------------------------- title


def blend_title(under, title):
    """Colour of title (RGBA bytes) over under (RGB bytes) in whole numbers, rounded, clamped
    below pure white: the one blend both the template and --compose use, so that composing the
    template's own title gives back the drawn background byte for byte."""
    b = under.astype(np.int64)
    t = title[..., :3].astype(np.int64)
    a = title[..., 3:4].astype(np.int64)
    out = (b * (255 - a) + t * a + 127) // 255
    return np.minimum(out, int(MAX_CHANNEL)).astype(np.uint8)


def compose_title(untitled, title):
    """The background with the title picture at TITLE. The title colours only pixels the
    background shows (alpha above 0) and leaves the alpha as it is: it cannot change the
    window's shape, its soft edge or what lies under the controls."""
    x, y, w, h = TITLE
    if title.shape[:2] != (h, w):
        raise SystemExit(f"title.png: {title.shape[1]}x{title.shape[0]}, expected {w}x{h}")
    if title.shape[2] == 3:
        title = np.concatenate([title, np.full((h, w, 1), 255, np.uint8)], axis=-1)
    out = untitled.copy()
    area = out[y:y + h, x:x + w]
    shown = area[..., 3:4] > 0
    area[..., :3] = np.where(shown, blend_title(area[..., :3], title), area[..., :3])
    return out


def extract_title(untitled, titled):
    """The title picture that blend_title turns untitled into titled, pixel for pixel: per pixel
    the least alpha that reaches the drawn colours, and the colour that reaches them at it. The
    drawn title's glow thus comes out as soft alpha, its letters opaque."""
    x, y, w, h = TITLE
    if np.any(titled[..., 3] != untitled[..., 3]):
        raise SystemExit("title: the drawn title changes the background's alpha")
    outside = np.ones(titled.shape[:2], bool)
    outside[y:y + h, x:x + w] = False
    if np.any(np.any(titled != untitled, axis=-1) & outside):
        raise SystemExit(f"title: the drawn title reaches beyond its place {TITLE}")
    b = untitled[y:y + h, x:x + w, :3].astype(np.int64)
    r = titled[y:y + h, x:x + w, :3].astype(np.int64)
    alpha = np.zeros((h, w), np.int64)
    open_ = np.any(r != b, axis=-1)
    for a in range(1, 256):
        lowest = (b * (255 - a) + 127) // 255
        highest = (b * (255 - a) + 255 * a + 127) // 255
        reached = open_ & np.all((lowest <= r) & (r <= highest), axis=-1)
        alpha[reached] = a
        open_ &= ~reached
    safe = np.maximum(alpha, 1)[..., None]
    colour = -((b * (255 - safe) + 127 - 255 * r) // safe)  # the least colour that reaches r
    colour = np.where(alpha[..., None] > 0, np.clip(colour, 0, 255), 0)
    title = np.concatenate([colour, alpha[..., None]], axis=-1).astype(np.uint8)
    if not np.array_equal(compose_title(untitled, title), titled):
        raise SystemExit("title: the title picture does not compose back to the background")
    return title


def compose_folder(folder):
    """--compose: background.png anew from the folder's background_untitled.png and title.png,
    both perhaps the operator's own; nothing else in the folder changes."""
    out = Writer(folder)
    untitled = read_png(os.path.join(out.out_dir, "background_untitled.png"), "RGBA")
    if untitled.shape[:2] != (H, W):
        raise SystemExit(f"background_untitled.png: {untitled.shape[1]}x{untitled.shape[0]}, "
                         f"expected {W}x{H}")
    title = read_png(os.path.join(out.out_dir, "title.png"), "RGBA")
    bg = compose_title(untitled, title)
    check_background(bg)
    path = out.save("background", bg, (W, H))
    print(f"{path}: background_untitled.png with title.png at {TITLE[0]},{TITLE[1]}")


def read_png(path, mode):
    try:
        with Image.open(path) as image:
            return np.asarray(image.convert(mode))
    except OSError as error:
        raise SystemExit(f"{path}: {error}")


# ----------------------------------------------------------------------------- output


def check_image(name, pixels, size):
    h, w = pixels.shape[:2]
    if (w, h) != size:
        raise SystemExit(f"{name}: {w}x{h}, expected {size[0]}x{size[1]}")
    rgb = pixels[..., :3]
    visible = pixels[..., 3] > 0 if pixels.shape[2] == 4 else np.ones((h, w), bool)
    if np.any(np.all(rgb == 255, axis=-1) & visible):
        raise SystemExit(f"{name}: pure white in a visible pixel")


def check_background(bg):
    a = bg[..., 3]
    for (x, y, w, h) in CONTROL_RECTS:
        part = a[y:y + h, x:x + w]
        if np.any((part > 0) & (part < 255)):
            raise SystemExit(f"background: half-transparent pixels under {x},{y} {w}x{h}")
    if np.any(a[0, :]) or np.any(a[-1, :]) or np.any(a[:, 0]) or np.any(a[:, -1]):
        raise SystemExit("background: the outer edge is not fully transparent")


class Writer:
    def __init__(self, out_dir):
        self.out_dir = os.path.abspath(out_dir)
        os.makedirs(self.out_dir, exist_ok=True)

    def save(self, name, pixels, size):
        if name.endswith("strip"):
            check_image(name, pixels[:size[1]], size)
        else:
            check_image(name, pixels, size)
        mode = "RGBA" if pixels.shape[2] == 4 else "RGB"
        path = os.path.join(self.out_dir, name + ".png")
        Image.fromarray(pixels, mode).save(path, optimize=False, compress_level=9)
        return path

    def save_title(self, pixels):
        Image.fromarray(pixels, "RGBA").save(os.path.join(self.out_dir, "title.png"),
                                             optimize=False, compress_level=9)

    def write_args(self, name, entries):
        with open(os.path.join(self.out_dir, name), "w", encoding="utf-8") as f:
            for number, path in sorted(entries.items()):
                f.write(f"{number}={path}\n")


def rect_size(rect):
    return (rect[2], rect[3])


def compose_preview(bg, form, pack, desktop=True):
    """The window as a player sees it, over a neutral desktop."""
    xs, ys = grid(W, H)
    canvas = np.zeros((H, W, 4))
    if desktop:
        canvas[..., :3] = lerp(np.array([84, 96, 112.]), np.array([150, 160, 170.]),
                               (xs + ys) / (W + H))
        canvas[..., 3] = 1
    canvas = over(canvas, to_float(bg))

    def put(pixels, x, y):
        nonlocal canvas
        h, w = pixels.shape[:2]
        layer = np.zeros((H, W, 4))
        layer[y:y + h, x:x + w] = to_float(pixels)
        canvas = over(canvas, layer)

    for idx, rect in ((1, FILE_BAR), (3, TOTAL_BAR)):
        x, y, w, h = rect
        put(form[idx * 10 + 5], x, y)
        fill = round(w * 0.6)
        put(form[idx * 10 + 6][:, :fill], x, y)
        peak = form[idx * 10 + 7]
        pw = peak.shape[1]
        put(peak, x + fill - pw // 2, y + (h - peak.shape[0]) // 2)
        put(form[idx * 10 + 8], x, y)
    for idx, rect in ((2, CLOSE), (4, MIN), (5, WEBSITE), (7, FB), (8, CP), (16, LB)):
        put(form[idx * 10], rect[0], rect[1])
    put(pack[51], FULL_CHECK[0], FULL_CHECK[1])
    put(pack[54][:START[3]], START[0], START[1])

    label_font = font(SANS, 11)
    img = Image.fromarray(to_uint8(canvas)[..., :3], "RGB")
    draw = ImageDraw.Draw(img)
    colour = tuple(int(c) for c in TEXT)
    draw.text((LBL_STATUS[0], LBL_STATUS[1]), "Downloading data\\maps\\world.pak", fill=colour,
              font=label_font)
    draw.text((SPEED_STATUS[0], SPEED_STATUS[1]), "1.2 MB/s", fill=colour, font=label_font)
    draw.text((DOWNLOAD_STATUS[0] + DOWNLOAD_STATUS[2], DOWNLOAD_STATUS[1]),
              "12 MB of 40 MB (30%)", fill=colour, font=label_font, anchor="ra")
    return img


def to_float(pixels):
    f = pixels.astype(float)
    if f.shape[2] == 3:
        f = np.concatenate([f, np.full(f.shape[:2] + (1,), 255.0)], -1)
    f[..., 3] /= 255
    return f


def compose_states(bg, form, pack):
    """Every state of every button over the background beneath it, at twice the size."""
    label_font = font(SANS, 11)

    def over_bg(pixels, rect):
        x, y, w, h = rect
        base = to_float(bg[y:y + h, x:x + w])
        base[..., 3] = np.where(base[..., 3] > 0, 1, 0)
        base[..., :3] = np.where(base[..., 3:4] > 0, base[..., :3], [40, 40, 48])
        base[..., 3] = 1
        return to_uint8(over(base, to_float(pixels)))[..., :3]

    groups = [("close", CLOSE, [form[n] for n in (21, 22, 23)]),
              ("min", MIN, [form[n] for n in (41, 42, 43)]),
              ("website", WEBSITE, [form[n] for n in (51, 52, 53)]),
              ("forum", FORUM, [form[n] for n in (61, 62, 63)]),
              ("facebook", FB, [form[n] for n in (71, 72, 73)]),
              ("discord", CP, [form[n] for n in (81, 82, 83)]),
              ("videos", LB, [form[n] for n in (161, 162, 163)]),
              ("EN", ENG, [form[n] for n in (131, 132, 133, 134)]),
              ("AR", SECOND_LANG, [form[n] for n in (141, 142, 143, 144)]),
              ("check EN", FULL_CHECK, [pack[n] for n in (50, 51, 52)]),
              ("check AR", FULL_CHECK, [pack[n] for n in (150, 151, 152)])]
    for base, lang in ((0, "EN"), (100, "AR")):
        groups.append((f"start {lang} dis.", START, [pack[base + 53]]))
        for n, state in ((54, "up"), (55, "over")):
            frames = decode_strip(pack[base + n], START[3])
            groups.append((f"start {lang} {state}", START, [frames[k] for k in (0, 12, 24)]))

    scale = 2
    pad = 10
    tiles = []
    for name, rect, pics in groups:
        imgs = [Image.fromarray(over_bg(p, rect), "RGB") for p in pics]
        imgs = [i.resize((i.width * scale, i.height * scale), Image.NEAREST) for i in imgs]
        tiles.append((name, imgs))
    width = max(90 + sum(i.width + pad for i in imgs) for _, imgs in tiles)
    height = sum(max(i.height for i in imgs) + pad for _, imgs in tiles) + pad
    sheet = Image.new("RGB", (width, height), (28, 28, 34))
    draw = ImageDraw.Draw(sheet)
    y = pad
    for name, imgs in tiles:
        draw.text((8, y + 4), name, fill=(212, 212, 212), font=label_font)
        x = 90
        for i in imgs:
            sheet.paste(i, (x, y))
            x += i.width + pad
        y += max(i.height for i in imgs) + pad
    return sheet


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--compose":
        compose_folder(sys.argv[2])
        return
    if len(sys.argv) != 2 or sys.argv[1].startswith("--"):
        raise SystemExit("usage: make_skin.py OUT_DIR | make_skin.py --compose OUT_DIR")
    out = Writer(sys.argv[1])
    pack, form = {}, {}
    pack_paths, form_paths = {}, {}

    # The background as the pack holds it is always the untitled one with title.png on it, so
    # that the template and a new brand go through the same composition.
    untitled = draw_background(with_title=False)
    title = extract_title(untitled, draw_background())
    bg = compose_title(untitled, title)
    check_background(bg)
    out.save("background_untitled", untitled, (W, H))
    out.save_title(title)
    pack[-1] = bg
    pack_paths[-1] = out.save("background", bg, (W, H))

    for idx, rect, hue, name in ((1, FILE_BAR, ARCANE, "file_bar"),
                                 (3, TOTAL_BAR, GOLD * 0.95, "total_bar")):
        images = bar_images(bg, rect, hue)
        for role, pixels, suffix in zip((5, 6, 7, 8), images,
                                        ("background", "fill", "peak", "decoration")):
            size = (pixels.shape[1], pixels.shape[0]) if role == 7 else rect_size(rect)
            form[idx * 10 + role] = pixels
            form_paths[idx * 10 + role] = out.save(f"{name}_{suffix}", pixels, size)

    def save_states(idx, name, rect, states, roles):
        for role, state in roles.items():
            pixels = states[state]
            form[idx * 10 + role] = pixels
            form_paths[idx * 10 + role] = out.save(f"{name}_{state}", pixels, rect_size(rect))
        if 0 in roles:  # "displayed" shares the file of "up"
            form_paths[idx * 10] = form_paths[idx * 10 + 1]

    button_roles = {0: "up", 1: "up", 2: "over", 3: "down"}
    chip_roles = {0: "up", 1: "up", 2: "over", 3: "down", 4: "disabled"}
    save_states(2, "close", CLOSE, chip_button(CLOSE, close_glyph, np.array([150, 40, 32.])),
                button_roles)
    save_states(4, "min", MIN, chip_button(MIN, min_glyph, np.array([70, 66, 84.])), button_roles)
    for idx, name, rect, icon, caption in ((5, "website", WEBSITE, icon_globe, "WEBSITE"),
                                           (8, "community", CP, icon_chat, "DISCORD"),
                                           (16, "videos", LB, icon_play, "VIDEOS"),
                                           (7, "facebook", FB, icon_people, "FACEBOOK"),
                                           (6, "forum", FORUM, icon_scroll, "FORUM")):
        roles = {1: "up", 2: "over", 3: "down"} if idx == 6 else button_roles
        save_states(idx, name, rect, medallion_button(rect, icon, caption), roles)
    save_states(13, "lang_en", ENG, chip_button(ENG, label_glyph("EN"),
                                                np.array([90, 70, 40.])), chip_roles)
    save_states(14, "lang_ar", SECOND_LANG, chip_button(SECOND_LANG, label_glyph("AR"),
                                                        np.array([90, 70, 40.])), chip_roles)

    for base, lang, check_caption, play_label, rtl in (
            (0, "en", "CHECK", "PLAY", False), (100, "ar", "فحص", "ابدأ اللعب", True)):
        check = full_check_button(FULL_CHECK, check_caption, rtl)
        for n, state in ((50, "disabled"), (51, "up"), (52, "over")):
            pack[base + n] = check[state]
            pack_paths[base + n] = out.save(f"check_{lang}_{state}", check[state],
                                            rect_size(FULL_CHECK))
        disabled = start_frames(play_label, rtl, "disabled")[0]
        pack[base + 53] = disabled
        pack_paths[base + 53] = out.save(f"start_{lang}_disabled", disabled, rect_size(START))
        for n, state in ((54, "up"), (55, "over")):
            frames = start_frames(play_label, rtl, state)
            strip = encode_strip(frames)
            decoded = decode_strip(strip, START[3])
            if len(decoded) != FRAMES or any(not np.array_equal(a, b)
                                             for a, b in zip(decoded, frames)):
                raise SystemExit(f"start {lang} {state}: the strip does not decode to its frames")
            for k, f in enumerate(decoded):
                check_image(f"start {lang} {state} frame {k}", f, rect_size(START))
            pack[base + n] = strip
            pack_paths[base + n] = out.save(f"start_{lang}_{state}_strip", strip,
                                            rect_size(START))
            if strip.shape != (START[3] * FRAMES, START[2], 4):
                raise SystemExit(f"start {lang} {state}: strip is {strip.shape}")

    out.write_args("pack.args", pack_paths)
    out.write_args("form.args", form_paths)
    compose_preview(bg, form, pack).save(os.path.join(out.out_dir, "preview.png"))
    compose_states(bg, form, pack).save(os.path.join(out.out_dir, "preview_states.png"))
    print(f"{len(pack_paths)} pack images, {len(form_paths)} window pictures in {out.out_dir}; "
          "strips decode to their frames")


if __name__ == "__main__":
    main()
