# The documentation site: these Markdown pages (MyST) and the Python package's docstrings (autodoc),
# built by `make docs` into build/docs. The package is imported from the build tree, whose folder
# comes in $ACOUSTIC_PYTHON_PATH (make docs and the test set it).
import os
import re
import sys

sys.path.insert(0, os.environ.get("ACOUSTIC_PYTHON_PATH", os.path.join(os.path.dirname(__file__), "..", "build", "python")))

project = "AcousticBSDF"
with open(os.path.join(os.path.dirname(__file__), "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
    release = version = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", cmake.read()).group(1)

# Napoleon reads the docstrings' NumPy sections (Parameters, Returns, Attributes, ...).
extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon"]
napoleon_google_docstring = False
napoleon_use_ivar = True
source_suffix = {".md": "markdown"}
master_doc = "index"
exclude_patterns = []
myst_heading_anchors = 3
autodoc_member_order = "bysource"
# Some JSON examples elide their lists ("[...]"): shown as they are, without colours.
suppress_warnings = ["misc.highlighting_failure"]
html_theme = "alabaster"
html_title = f"AcousticBSDF {release}"
