"""Writes the dashboard page as the program serves it.

The page's script is kept as ES modules of one concern each; the program
serves one page with nothing fetched from elsewhere, so the modules are
joined here into the page's one script, in the order given, with their
import statements dropped and their export keywords taken off. Since the
joined modules share one scope, every import must name something that the
module it names exports, and that module must be one of those joined; a
page or module that breaks this fails the build. @VERSION@ and @ICON_URL@
are filled in as well; a page that lacks a placeholder fails the build, so
an edit cannot silently drop the version, the icon or the script.

usage: make_page.py PAGE OUTPUT VERSION ICON_URL_FILE MODULE...
"""
import os
import re
import sys

IMPORT = re.compile(r"^import\s*\{([^}]*)\}\s*from\s*'\./([\w.]+)';\n", re.M)
EXPORT = re.compile(r"^export (?=(?:async function|function|const|let|class) )", re.M)
DECLARED = re.compile(r"^export (?:async function|function|const|let|class) (\w+)", re.M)


def fail(message):
    sys.exit('make_page.py: ' + message)


def join(paths):
    sources = {}
    for path in paths:
        with open(path, encoding='utf-8') as file:
            sources[os.path.basename(path)] = file.read()
    exported = {name: set(DECLARED.findall(text)) for name, text in sources.items()}
    parts = []
    for name, text in sources.items():
        for names, module in IMPORT.findall(text):
            if module not in sources:
                fail(f'{name} imports from {module}, which is not part of the page')
            for imported in (n.strip() for n in names.split(',')):
                if imported and imported not in exported[module]:
                    fail(f'{name} imports {imported}, which {module} does not export')
        body = EXPORT.sub('', IMPORT.sub('', text))
        leftover = re.search(r'^(import|export)\b.*', body, re.M)
        if leftover:
            fail(f'{name}: "{leftover.group(0)}" cannot be joined into one script')
        parts.append(f'// ---- {name} ----\n{body.strip()}\n')
    return "'use strict';\n\n" + '\n'.join(parts)


def fill(page, placeholder, value):
    if placeholder not in page:
        fail(f'the page has no {placeholder}')
    return page.replace(placeholder, value)


def main():
    if len(sys.argv) < 6:
        fail('usage: make_page.py PAGE OUTPUT VERSION ICON_URL_FILE MODULE...')
    page_path, output, version, icon_url_file = sys.argv[1:5]
    with open(page_path, encoding='utf-8') as file:
        page = file.read()
    with open(icon_url_file, encoding='utf-8') as file:
        icon_url = file.read().strip()
    page = fill(page, '@SCRIPT@', join(sys.argv[5:]))
    page = fill(page, '@VERSION@', version)
    page = fill(page, '@ICON_URL@', icon_url)
    with open(output, 'w', encoding='utf-8', newline='\n') as file:
        file.write(page)


main()
