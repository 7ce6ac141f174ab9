import os
import sys

# scripts/test puts <build>/python on PYTHONPATH; NORVAX_BUILD_DIR alone is enough too.
_build_dir = os.environ.get("NORVAX_BUILD_DIR")
if _build_dir:
    _module_dir = os.path.join(_build_dir, "python")
    if _module_dir not in sys.path:
        sys.path.insert(0, _module_dir)
