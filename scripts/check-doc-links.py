#!/usr/bin/env python3
"""Checks that every relative link and image in the Markdown pages under a folder leads
to a file that exists.

Usage: scripts/check-doc-links.py FOLDER [FOLDER ...]

Looked at: inline links and images [text](target) / ![alt](target), reference
definitions "[name]: target", and <img src="..."> / <a href="...">. Not looked at:
http(s), mailto and other scheme links, links that are only a #fragment, and anything
inside fenced or indented code blocks and `code spans`. A #fragment after a file name is
cut off; the file must exist. Prints one line per broken link, "page:line: target", and
ends with status 1 when there was one, 0 otherwise (2 for a wrong command line).
"""

import os
import re
import sys
from urllib.parse import unquote

INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+[\"'(][^)]*)?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML = re.compile(r"<(?:img|a)\b[^>]*?\b(?:src|href)\s*=\s*[\"']([^\"']+)[\"']", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
FENCE = re.compile(r"^\s{0,3}(```+|~~~+)")


def targets(text):
    """Yields (line number, target) of every link on the page outside code."""
    fence = None
    previous_blank = True
    for number, line in enumerate(text.splitlines(), start=1):
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        # An indented code block starts after a blank line (list items aside, which the
        # pages indent by two, not four).
        if previous_blank and line.startswith("    ") and not line.lstrip().startswith(("-", "*")):
            continue
        previous_blank = not line.strip()
        prose = CODE_SPAN.sub("", line)
        for pattern in (INLINE, REFERENCE, HTML):
            for match in pattern.finditer(prose):
                yield number, match.group(1).strip("<>")


def broken_links(folder):
    """Lists "page:line: target" for every relative link that leads nowhere."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            page = os.path.join(root, name)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for number, target in targets(text):
                if SCHEME.match(target) or target.startswith("#"):
                    continue
                path = unquote(target.split("#", 1)[0].split("?", 1)[0])
                if not path:
                    continue
                resolved = os.path.normpath(os.path.join(root, path))
                if not os.path.exists(resolved):
                    found.append(f"{os.path.relpath(page, folder)}:{number}: {target}")
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    bad = False
    for folder in argv[1:]:
        if not os.path.isdir(folder):
            print(f"check-doc-links: {folder}: no such folder", file=sys.stderr)
            bad = True
            continue
        pages = sum(1 for _, _, files in os.walk(folder) for n in files if n.endswith(".md"))
        if pages == 0:
            print(f"check-doc-links: {folder}: no .md pages", file=sys.stderr)
            bad = True
            continue
        broken = broken_links(folder)
        for line in broken:
            print(f"{folder}/{line}")
        print(f"check-doc-links: {folder}: {pages} pages, {len(broken)} broken links",
              file=sys.stderr)
        bad = bad or bool(broken)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
