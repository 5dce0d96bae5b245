"""The Python examples of python/README.md and of the repository's README
run, from the repository's root, and print what the page shows below them
(a ```text block right after the example). An example that needs files the
tests do not have is marked with a "<!-- not run" line just before it."""

from __future__ import annotations

import contextlib
import io
import re
import warnings

import pytest

from conftest import ROOT

FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)


def examples(text: str) -> list[tuple[str, str | None]]:
    """Each example's code and the text shown after it (None: none)."""
    blocks = list(FENCE.finditer(text))
    found = []
    for i, block in enumerate(blocks):
        if block.group(1) != "python":
            continue
        line_before = text[:block.start()].rstrip("\n").rsplit("\n", 1)[-1]
        if line_before.startswith("<!-- not run"):
            continue
        shown = None
        if i + 1 < len(blocks):
            after = blocks[i + 1]
            if after.group(1) == "text" and not text[block.end():after.start()].strip():
                shown = after.group(2)
        found.append((block.group(2), shown))
    return found


@pytest.mark.parametrize("page", ["python/README.md", "README.md"])
def test_examples_print_what_the_page_shows(page, monkeypatch):
    monkeypatch.chdir(ROOT)
    runnable = examples((ROOT / page).read_text(encoding="utf-8"))
    assert runnable, f"{page} has no Python example"
    namespace: dict = {}
    for code, shown in runnable:
        out = io.StringIO()
        with warnings.catch_warnings(record=True) as caught, contextlib.redirect_stdout(out):
            warnings.simplefilter("always")
            exec(compile(code, page, "exec"), namespace)
        assert [str(w.message) for w in caught] == [], f"{page}: the example warns:\n{code}"
        if shown is not None:
            assert out.getvalue() == shown, f"{page}: the example prints otherwise:\n{code}"


def test_examples_are_found_as_the_pages_mark_them():
    page = """
```python
print(1)
```

```text
1
```

<!-- not run: needs a file -->
```python
print(2)
```

  ```python
  indented, not an example of its own
  ```

```python
print(3)
```
Some words, then
```text
3
```
"""
    assert examples(page) == [("print(1)\n", "1\n"), ("print(3)\n", None)]
