#!/usr/bin/env python3
"""Compares what pixmill's GetExif reads from real camera files with exiftool's reading.

Usage: exif_compare.py PIXMILL [SAMPLE_DIR] [-v]
The samples are the camera JPEG files of Debian's golang-github-rwcarlsen-goexif-dev; exiftool
comes from libimage-exiftool-perl. Without either the script says so and exits 0.
Many samples hold only their EXIF segment, so each test file is the sample's APPn segments put
in front of the image data of testdata/small.jpg.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SAMPLES = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples"


def segments(data):
    """The APPn segments after the start-of-image marker, as bytes."""
    if data[:2] != b"\xff\xd8":
        return None
    at, out = 2, b""
    while at + 4 <= len(data) and data[at] == 0xFF and 0xE0 <= data[at + 1] <= 0xEF:
        length = data[at + 2] << 8 | data[at + 3]
        segment = data[at:at + 2 + length]
        # Some samples stop inside their segment: pad it to its stated length with zeros, which
        # both readers then see alike.
        out += segment + bytes(2 + length - len(segment))
        at += 2 + length
    return out


def image_data(jpeg):
    """small.jpg from its first marker that is not APPn."""
    at = 2
    while jpeg[at] == 0xFF and 0xE0 <= jpeg[at + 1] <= 0xEF:
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3])
    return jpeg[at:]


# (our entry, how to turn it into a comparable text, exiftool tags in order of preference)
def number_of(text, prefix="", suffix=""):
    text = text.strip()
    if text.startswith(prefix):
        text = text[len(prefix):]
    if suffix:
        text = text.split(suffix)[0]
    return text.split(" ")[0] if text else ""


def fmt(pattern):
    return lambda v: pattern % float(v)


CHECKS = [
    ("Make", lambda t: t, "IFD0:Make", str),
    ("Model", lambda t: t, "IFD0:Model", str),
    ("Date", lambda t: t, "@date", str),
    ("s", lambda t: number_of(t, "", "s"), "ExifIFD:ExposureTime", fmt("%.3f")),
    ("f", lambda t: number_of(t, "f/"), "ExifIFD:FNumber", fmt("%.1f")),
    ("ISO", lambda t: t, "ExifIFD:ISO", lambda v: str(int(v))),
    ("Focal", lambda t: number_of(t, "", "mm"), "ExifIFD:FocalLength", fmt("%.1f")),
    ("ExpBias", lambda t: t, "ExifIFD:ExposureCompensation",
     lambda v: "" if float(v) == 0 else "%+.2f" % float(v)),  # no entry for 0
    ("Res", lambda t: t, "@res", str),
    ("Sub.meter", None, "ExifIFD:MeteringMode", None),
    ("Sub.prog", None, "ExifIFD:ExposureProgram", None),
    ("Sub.flash", None, "ExifIFD:Flash", None),
    ("Sub.ls", None, "ExifIFD:LightSource", None),
    ("Canon.Macro", None, "Canon:MacroMode", None),
    ("Canon.Flash", None, "Canon:CanonFlashMode", None),
    ("Canon.Focus", None, "Canon:FocusMode", None),
    ("Canon.Shoot", None, "Canon:EasyMode", None),
    ("Canon.Contrast", None, "Canon:Contrast", None),
    ("Canon.Saturation", None, "Canon:Saturation", None),
    ("Canon.Sharpness", None, "Canon:Sharpness", None),
    ("Canon.WhiteBal", None, "Canon:WhiteBalance", None),
    ("Canon.ImageType", lambda t: t, "Canon:CanonImageType", str),
    ("Canon.Software", lambda t: t, "Canon:CanonFirmwareVersion", str),
    ("Canon.Owner", lambda t: t, "Canon:OwnerName", str),
    ("Oly.Quality", None, "Olympus:Quality", None),
    ("Oly.Macro", None, "Olympus:Macro", None),
    ("Nikon.Quality", lambda t: t, "Nikon:Quality", lambda v: str(v).strip().lower()),
    ("Nikon.Focus", lambda t: t, "Nikon:FocusMode", lambda v: str(v).strip().lower()),
]


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    if not args:
        print(__doc__)
        return 2
    pixmill = args[0]
    samples = args[1] if len(args) > 1 else DEFAULT_SAMPLES
    if not shutil.which("exiftool") or not os.path.isdir(samples):
        print("exif_compare: exiftool or the goexif samples are not installed; nothing compared")
        return 0
    small = open(os.path.join(HERE, "testdata", "small.jpg"), "rb").read()
    tmp = tempfile.mkdtemp(prefix="exif_compare_")
    files = []
    for path in sorted(glob.glob(os.path.join(samples, "*.jpg"))):
        head = segments(open(path, "rb").read())
        if head is None:
            continue
        out = os.path.join(tmp, os.path.basename(path))
        open(out, "wb").write(b"\xff\xd8" + head + image_data(small))
        files.append(out)

    tags = sorted({c[2].split(":")[-1] for c in CHECKS if not c[2].startswith("@")} |
                  {"ModifyDate", "DateTimeOriginal", "CreateDate", "ExifImageWidth",
                   "ExifImageHeight"})
    ref = json.loads(subprocess.run(
        ["exiftool", "-j", "-n", "-G1", "-a"] + ["-" + t for t in tags] + files,
        capture_output=True, text=True).stdout)
    by_file = {r["SourceFile"]: r for r in ref}

    agree = differ = 0
    lines = ["OpenImageFile {}"] + ["GetExif " + c[0] for c in CHECKS] + ["LastError"]
    for f in files:
        script = [l.format(f) for l in lines]
        # Numbers of the maker-note values: GetExif gives texts, so ask for the raw tag too.
        run = subprocess.run([pixmill] + sum((["-c", l] for l in script), []),
                             capture_output=True, text=True)
        got = run.stdout.split("\n")[-(len(CHECKS) + 2):]
        ours = dict(zip([c[0] for c in CHECKS], got[:len(CHECKS)]))
        error = got[-2] if len(got) >= 2 else ""
        r = by_file.get(f, {})

        def ref_values(name):
            """exiftool's values of a tag in its group (a maker note may hold the same name
            in several of its tables; -a keeps them all)."""
            if name == "@date":
                v = None
                for t in ("IFD0:ModifyDate", "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate"):
                    v = r.get(t, v)
                return [] if v is None else [v]
            if name == "@res":
                w, h = r.get("ExifIFD:ExifImageWidth"), r.get("ExifIFD:ExifImageHeight")
                return ["%s x %s" % ("" if w is None else w, "" if h is None else h)]
            found = [v for k, v in r.items() if k == name or k.startswith(name + " ")]
            return found

        for name, ours_form, ref_tag, ref_form in CHECKS:
            values = ref_values(ref_tag)
            mine = ours.get(name, "")
            if not values and mine == "":
                continue
            candidates = []
            for rv in values or [None]:
              if ours_form is None:  # a value-table text: exiftool's number through our table
                  theirs = "" if rv is None else str(int(rv) if not isinstance(rv, str) else rv)
                  if theirs.lstrip("-").isdigit() and int(theirs) < 0:
                      theirs = str(int(theirs) + 65536)  # the camera's signed value as a short
                  theirs = {v: k for k, v in VALUE_NUMBERS.get(name, {}).items()}.get(theirs, theirs)
              else:
                  theirs = "" if rv is None else ref_form(rv)
              candidates.append(str(theirs).strip())
            if ours_form is not None:
                mine = ours_form(mine)
            theirs = candidates[0] if len(candidates) == 1 else candidates
            if str(mine).strip() in candidates:
                agree += 1
                if verbose:
                    print("  same  %-44s %-16s %r" % (os.path.basename(f)[:44], name, mine))
            else:
                differ += 1
                print("  DIFF  %-44s %-16s ours %r  exiftool %r" % (os.path.basename(f)[:44], name, mine, theirs))
        if error:
            print("  ERROR %s: %s" % (os.path.basename(f), error))
    print("exif_compare: %d files, %d values agree, %d differ" % (len(files), agree, differ))
    shutil.rmtree(tmp)
    return 0


VALUE_NUMBERS = {
    "Sub.meter": {"unknown": "0", "average": "1", "center weighted": "2", "spot": "3",
                  "multi-spot": "4", "multi-segment": "5", "spot AF area": "6"},
    "Sub.prog": {"manual": "1", "program": "2", "aperture priority": "3",
                 "shutter priority": "4", "slow": "5", "action": "6", "portiat": "7",
                 "landscape": "8"},
    "Sub.flash": {"no": "0", "yes": "1", "yes, but no return detect": "5",
                  "yes, return detected": "7"},
    "Sub.ls": {"unknown/cloudy": "0", "daylight": "1", "fluorescent": "2", "tungsten": "3",
               "flash": "10", "standard light A": "17", "standard light B": "18",
               "standard light C": "19", "D55": "20", "D65": "21", "D75": "22"},
    "Canon.Macro": {"macro": "1", "off": "2"},
    "Canon.Flash": {"off": "0", "auto": "1", "on": "2", "red-eye": "3", "slow": "4",
                    "auto + red-eye": "5", "on + red-eye": "6", "external": "16"},
    "Canon.Focus": {"one-shot": "0", "AI servo": "1", "AI Focus": "2", "Single": "4",
                    "Continuous": "5", "Manual": "3"},
    "Canon.Shoot": {"Full auto": "0", "Manual": "1", "Landscape": "2", "Fast shutter": "3",
                    "Slow shutter": "4", "Night": "5", "B & W": "6", "Sepia": "7",
                    "Portrait": "8", "Sports": "9", "Macro": "10", "Pan Focus": "11"},
    "Canon.Contrast": {"low": "65535", "normal": "0", "high": "1"},
    "Canon.Saturation": {"low": "65535", "normal": "0", "high": "1"},
    "Canon.Sharpness": {"low": "65535", "normal": "0", "high": "1"},
    "Canon.WhiteBal": {"auto": "0", "sunny": "1", "cloudy": "2", "tungsten": "3",
                       "flourescent": "4", "flash": "5", "custom": "6"},
    "Oly.Quality": {"SQ": "1", "HQ": "2", "SHQ": "3"},
    "Oly.Macro": {"normal": "0", "macro": "1"},
}

if __name__ == "__main__":
    sys.exit(main())
