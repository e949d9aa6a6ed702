# SPDX-License-Identifier: MIT
"""The image format's plane streams, written from the format's description, independently of
the programs' codec: what a picture's file must hold, and the planes a file gives back."""

ZERO_RUN_MARK, ONES_RUN_MARK, PLANE_END_MARK = 16009, 16008, 9999
RUN_MARK_SUBSTITUTE, PLANE_END_SUBSTITUTE = 16007, 9998


def substituted(w):
    """A plane word as it comes back from a file: the marks' own values are stored as their
    substitutes."""
    if w in (ZERO_RUN_MARK, ONES_RUN_MARK):
        return RUN_MARK_SUBSTITUTE
    return PLANE_END_SUBSTITUTE if w == PLANE_END_MARK else w


def encode_plane(words):
    """Plane stream of one plane (list of 16-bit words)."""
    out = []
    prev = None
    zeros = ones = 0
    for j, w in enumerate(words):
        w = substituted(w)
        if j == 0:
            prev = w
        if w == prev:
            if w == 0:
                zeros += 1
            elif w == 0xFFFF:
                ones += 1
            else:
                out.append(w)
        elif prev in (0, 0xFFFF):
            count, fill, mark = (zeros, 0, ZERO_RUN_MARK) if prev == 0 else (ones, 0xFFFF, ONES_RUN_MARK)
            out.extend([mark, count] if count > 2 else [fill] * count)
            out.append(w)
            zeros = ones = 0
        else:
            if w == 0xFFFF:
                ones += 1
            elif w == 0:
                zeros += 1
            else:
                out.append(w)
        prev = w
    if prev == 0xFFFF:
        out.extend([ONES_RUN_MARK, ones] if ones >= 2 else [0xFFFF] * ones)
    out.append(PLANE_END_MARK)
    return b"".join(v.to_bytes(2, "little") for v in out)


def decode_planes(data, plane_words):
    """The four planes (lists of `plane_words` words) of a file's plane streams, the bytes after
    its palette block; raises ValueError on streams that are not complete and well-formed."""
    if len(data) % 2:
        raise ValueError("odd length")
    words = [data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)]
    planes, i = [], 0
    for _ in range(4):
        plane = []
        while True:
            if i >= len(words):
                raise ValueError("stream ends before plane %d is closed" % len(planes))
            w = words[i]
            i += 1
            if w == PLANE_END_MARK:
                break
            if w in (ZERO_RUN_MARK, ONES_RUN_MARK):
                if i >= len(words):
                    raise ValueError("stream ends inside a run in plane %d" % len(planes))
                plane.extend([0 if w == ZERO_RUN_MARK else 0xFFFF] * words[i])
                i += 1
            else:
                plane.append(w)
        if len(plane) > plane_words:
            raise ValueError("plane %d has %d words" % (len(planes), len(plane)))
        planes.append(plane + [0] * (plane_words - len(plane)))
    if i != len(words):
        # A file ends at its fourth end mark.
        raise ValueError("%d words after the fourth end mark" % (len(words) - i))
    return planes
