"""The code of a Markdown page, run as a reader would run it.

    page_code.py PAGE    runs PAGE's ```python and ```sh blocks in order in
                         the current folder: the python blocks in one
                         namespace (a block of >>> lines as a doctest, its
                         outputs checked), each sh block in bash -e

A block that is not meant to run here (it needs a cluster, installs
packages, or builds and runs the tests themselves) has the line
``<!-- not run: why -->`` right above it; it is shown as any other block
(an HTML comment is not) and skipped. Exit status 1, naming the block's
first line, when a block fails.
"""

import doctest
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

RUN = ("python", "sh")
NOT_RUN = re.compile(r"<!-- not run: (\S.*?) -->")


@dataclass
class Block:
    language: str
    code: str
    line: int            # of the opening fence, from 1
    not_run: str = ""    # why, when marked so


def blocks(text):
    """The page's ```python and ```sh blocks, in order."""
    found = []
    lines = text.splitlines(keepends=True)
    index = 0
    while index < len(lines):
        opening = re.match(r"( *)```(\S*)", lines[index])
        if not opening:
            index += 1
            continue
        indent, language = opening.groups()
        end = next((i for i in range(index + 1, len(lines)) if re.match(rf"{indent}```\s*$", lines[i])), len(lines))
        code = "".join(line[len(indent):] for line in lines[index + 1:end])
        above = lines[index - 1] if index else ""
        marked = NOT_RUN.search(above)
        if "<!-- not run" in above and not marked:
            raise ValueError(f"line {index}: {above.strip()}: say why, <!-- not run: why -->")
        if language in RUN:
            found.append(Block(language, code, index + 1, marked.group(1) if marked else ""))
        index = end + 1
    return found


def run_python(block, namespace, page):
    if block.code.lstrip().startswith(">>>"):
        test = doctest.DocTestParser().get_doctest(block.code, namespace, f"{page}:{block.line}", str(page),
                                                   block.line)
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
        runner.run(test, clear_globs=False)
        return runner.summarize(verbose=False).failed == 0
    exec(compile(block.code, f"{page}:{block.line}", "exec"), namespace)
    return True


def main():
    page = Path(sys.argv[1])
    namespace = {"__name__": "__main__"}
    for block in blocks(page.read_text(encoding="utf-8")):
        if block.not_run:
            continue
        first = block.code.strip().splitlines()[0]
        print(f"{page.name}:{block.line}: {block.language}: {first}", flush=True)
        if block.language == "python":
            good = run_python(block, namespace, page)
        else:
            good = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.code]).returncode == 0
        if not good:
            sys.exit(f"{page}:{block.line}: the {block.language} block failed: {first}")


if __name__ == "__main__":
    main()
