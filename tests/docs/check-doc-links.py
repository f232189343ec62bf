#!/usr/bin/env python3
"""Checks that every relative link and picture of the documentation resolves.

  check-doc-links.py CHECKOUT   checks README.md and every .md file under docs/ of CHECKOUT
  check-doc-links.py --rows     runs the checker over the fixture texts below, each with the
                                problems it must find

A relative link or picture must name a file or folder of the checkout; a "#..." anchor into a
Markdown file must name one of its headings, spelled as GitHub names them. Links in code (fenced,
indented or between backticks) are text, not links. Addresses with a scheme ("https:",
"mailto:") are not followed.
"""

import os
import sys
import tempfile
import unicodedata
import urllib.parse


def is_fence(line):
    stripped = line.lstrip(' ')
    if len(line) - len(stripped) > 3:
        return None
    for mark in ('```', '~~~'):
        if stripped.startswith(mark):
            return mark
    return None


def prose_lines(text):
    """The lines outside fenced and indented code blocks, as (number, line)."""
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split('\n'), 1):
        if fence:
            if line.lstrip(' ').startswith(fence):
                fence = None
            previous_blank = False
            continue
        mark = is_fence(line)
        if mark:
            fence = mark
            continue
        blank = line.strip() == ''
        indented = line.startswith('    ') or line.startswith('\t')
        # an indented block starts only after a blank line: it cannot interrupt a paragraph
        if indented and (previous_blank or in_indented):
            in_indented = True
            previous_blank = blank
            continue
        if not blank:
            in_indented = False
        previous_blank = blank
        yield number, line


def without_code_spans(line):
    out = []
    i = 0
    while i < len(line):
        if line[i] == '`':
            run = 1
            while i + run < len(line) and line[i + run] == '`':
                run += 1
            end = line.find('`' * run, i + run)
            if end < 0:
                out.append(line[i:i + run])
                i += run
                continue
            i = end + run
            continue
        out.append(line[i])
        i += 1
    return ''.join(out)


def link_destinations(line):
    """The destinations of the inline links and pictures "[...](dest)" of one line."""
    found = []
    start = 0
    while True:
        at = line.find('](', start)
        if at < 0:
            return found
        i = at + 2
        while i < len(line) and line[i] == ' ':
            i += 1
        if i < len(line) and line[i] == '<':
            end = line.find('>', i)
            if end < 0:
                return found
            found.append(line[i + 1:end])
            start = end
            continue
        depth = 0
        j = i
        while j < len(line):
            c = line[j]
            if c == '(':
                depth += 1
            elif c == ')':
                if depth == 0:
                    break
                depth -= 1
            elif c == ' ':
                break
            j += 1
        found.append(line[i:j])
        start = j


def reference_destination(line):
    """The destination of a reference definition "[label]: dest", or None."""
    stripped = line.lstrip(' ')
    if len(line) - len(stripped) > 3 or not stripped.startswith('['):
        return None
    close = stripped.find(']:')
    if close < 0:
        return None
    rest = stripped[close + 2:].strip()
    if not rest:
        return None
    if rest.startswith('<'):
        return rest[1:rest.find('>')] if '>' in rest else None
    return rest.split()[0]


def html_destinations(line):
    found = []
    for attribute in ('src="', 'href="', "src='", "href='"):
        start = 0
        while True:
            at = line.find(attribute, start)
            if at < 0:
                break
            quote = attribute[-1]
            end = line.find(quote, at + len(attribute))
            if end < 0:
                break
            found.append(line[at + len(attribute):end])
            start = end
    return found


def heading_text(line):
    stripped = line.lstrip(' ')
    if len(line) - len(stripped) > 3:
        return None
    level = len(stripped) - len(stripped.lstrip('#'))
    if level < 1 or level > 6:
        return None
    rest = stripped[level:]
    if rest and rest[0] not in ' \t':
        return None
    rest = rest.strip()
    # a closing sequence of "#" after a space
    trimmed = rest.rstrip('#')
    if trimmed != rest and (trimmed == '' or trimmed.endswith((' ', '\t'))):
        rest = trimmed.strip()
    return rest


def rendered_text(markdown):
    """What a heading shows: link texts without their targets, no code or emphasis marks."""
    out = []
    i = 0
    while i < len(markdown):
        c = markdown[i]
        if c == ']' and markdown[i + 1:i + 2] == '(':
            close = markdown.find(')', i)
            i = close + 1 if close > 0 else len(markdown)
            continue
        if c in '`*[!' or (c == '_' and (i == 0 or i + 1 == len(markdown)
                                        or not markdown[i - 1].isalnum()
                                        or not markdown[i + 1].isalnum())):
            if c == '!' and markdown[i + 1:i + 2] != '[':
                out.append(c)
            i += 1
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def github_slug(text):
    """The anchor GitHub gives a heading: lower case, letters, digits, marks, "_" and "-" kept,
    every other character dropped, each space a "-"."""
    out = []
    for c in rendered_text(text).strip().lower():
        if c == ' ':
            out.append('-')
        elif c in '-_' or c.isalnum() or unicodedata.category(c)[0] == 'M':
            out.append(c)
    return ''.join(out)


def anchors(path):
    names = set()
    seen = {}
    with open(path, encoding='utf-8') as file:
        text = file.read()
    for _, line in prose_lines(text):
        heading = heading_text(line)
        if heading is not None:
            slug = github_slug(heading)
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            names.add(slug if count == 0 else '%s-%d' % (slug, count))
        for attribute in ('id="', 'name="'):
            at = line.find('<a ' + attribute) if attribute == 'name="' else line.find(attribute)
            if at >= 0:
                start = line.find('"', at) + 1
                end = line.find('"', start)
                if end > start:
                    names.add(line[start:end])
    return names


def has_scheme(destination):
    colon = destination.find(':')
    if colon <= 0:
        return destination.startswith('//')
    scheme = destination[:colon]
    return scheme[0].isalpha() and all(c.isalnum() or c in '+.-' for c in scheme)


def check_file(top, path):
    problems = []
    with open(path, encoding='utf-8') as file:
        text = file.read()
    shown = os.path.relpath(path, top)
    for number, line in prose_lines(text):
        prose = without_code_spans(line)
        destinations = link_destinations(prose) + html_destinations(prose)
        reference = reference_destination(prose)
        if reference is not None:
            destinations.append(reference)
        for destination in destinations:
            if not destination or has_scheme(destination):
                continue
            target, _, fragment = destination.partition('#')
            target = urllib.parse.unquote(target.split('?')[0])
            if target == '':
                resolved = path
            elif target.startswith('/'):
                resolved = os.path.join(top, target.lstrip('/'))
            else:
                resolved = os.path.join(os.path.dirname(path), target)
            resolved = os.path.normpath(resolved)
            inside = os.path.commonpath([os.path.abspath(top), os.path.abspath(resolved)])
            if inside != os.path.abspath(top):
                problems.append('%s:%d: %s leads out of the checkout' % (shown, number, destination))
                continue
            if not os.path.exists(resolved):
                problems.append('%s:%d: %s: no such file' % (shown, number, destination))
                continue
            if fragment and resolved.endswith('.md') and os.path.isfile(resolved):
                if urllib.parse.unquote(fragment) not in anchors(resolved):
                    problems.append('%s:%d: %s: no heading "#%s" in %s'
                                    % (shown, number, destination, fragment,
                                       os.path.relpath(resolved, top)))
    return problems


def documentation_files(top):
    files = [os.path.join(top, 'README.md')]
    for folder, _, names in os.walk(os.path.join(top, 'docs')):
        files += [os.path.join(folder, name) for name in sorted(names) if name.endswith('.md')]
    return sorted(files)


def check(top):
    problems = []
    for path in documentation_files(top):
        if not os.path.isfile(path):
            problems.append('%s: missing' % os.path.relpath(path, top))
            continue
        problems += check_file(top, path)
    return problems


# Fixture texts: each row a checkout's files and the problems the check must report.
ROWS = [
    ('links that resolve',
     {'README.md': '# Top\n\nSee [the guide](docs/guide.md) and ![a picture](docs/images/a.png).\n'
                   'A [folder](docs/) and [this page](#top).\n',
      'docs/guide.md': '# Guide\n\n[Back](../README.md)\n',
      'docs/images/a.png': ''},
     []),
    ('a missing page',
     {'README.md': 'See [the guide](docs/gide.md).\n'},
     ['README.md:1: docs/gide.md: no such file']),
    ('a missing picture',
     {'README.md': '![window](docs/images/missing.png)\n'},
     ['README.md:1: docs/images/missing.png: no such file']),
    ('a link from docs/ taken relative to the page, not the checkout',
     {'README.md': '', 'docs/a.md': '[b](docs/b.md)\n', 'docs/b.md': ''},
     ['docs/a.md:1: docs/b.md: no such file']),
    ('a reference definition',
     {'README.md': 'See [guide][g].\n\n[g]: docs/none.md\n'},
     ['README.md:3: docs/none.md: no such file']),
    ('an HTML picture',
     {'README.md': '<img src="docs/images/none.png" alt="x">\n'},
     ['README.md:1: docs/images/none.png: no such file']),
    ('an escaped space',
     {'README.md': '[viewer log](docs/Selvarine%20Viewer.md)\n', 'docs/Selvarine Viewer.md': ''},
     []),
    ('out of the checkout',
     {'README.md': '[up](../outside.md)\n'},
     ['README.md:1: ../outside.md leads out of the checkout']),
    ('code is no link',
     {'README.md': 'Text `[a](missing.md)` here.\n\n    [b](missing.md)\n\n```\n[c](missing.md)\n```\n'},
     []),
    ('addresses with a scheme are not followed',
     {'README.md': '[site](https://example.com/none.md) [mail](mailto:a@example.com)\n'},
     []),
    ('anchors spelled as GitHub names headings',
     {'README.md': '[a](docs/p.md#the-web-logins-callback) [b](docs/p.md#time-outs-and-limits)'
                   ' [c](docs/p.md#notes-1) [d](docs/p.md#the-settings-file)'
                   ' [e](docs/p.md#vdi-proxy)\n',
      'docs/p.md': "## The web login's callback\n## Time-outs and limits\n## Notes\n## Notes\n"
                   '### The `settings` file ##\n# vdi-proxy\n'},
     []),
    ('an anchor that names no heading',
     {'README.md': '[a](docs/p.md#the-web-login-callback) [b](#nothing)\n',
      'docs/p.md': "## The web login's callback\n"},
     ['README.md:1: docs/p.md#the-web-login-callback: no heading "#the-web-login-callback"'
      ' in docs/p.md',
      'README.md:1: #nothing: no heading "#nothing" in README.md']),
    ('a heading inside code is no anchor',
     {'README.md': '```\n# Code\n```\n[a](#code)\n'},
     ['README.md:4: #code: no heading "#code" in README.md']),
]


def run_rows():
    failed = 0
    for name, files, expected in ROWS:
        with tempfile.TemporaryDirectory() as top:
            for relative, text in files.items():
                path = os.path.join(top, 'checkout', relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as file:
                    file.write(text)
            found = check(os.path.join(top, 'checkout'))
        if found != expected:
            failed += 1
            print('FAIL %s\n  expected: %s\n  found:    %s' % (name, expected, found))
        else:
            print('PASS %s' % name)
    print('%d of %d rows failed' % (failed, len(ROWS)))
    return 1 if failed else 0


def main(arguments):
    if arguments == ['--rows']:
        return run_rows()
    if len(arguments) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(arguments[0])
    for problem in problems:
        print(problem)
    if problems:
        print('%d broken links' % len(problems))
        return 1
    print('every relative link and picture resolves')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
