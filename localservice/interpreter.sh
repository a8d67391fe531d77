# The interpreter that localservice/up and localservice/down run: $PYTHON when set, else the one
# scripts/setup made (.venv, which has the drivers they need), else python3. Sourced from the
# repository root.
if [ -z "${PYTHON:-}" ]; then
  if [ -x .venv/bin/python ]; then
    PYTHON=.venv/bin/python
  else
    PYTHON=python3
  fi
fi
