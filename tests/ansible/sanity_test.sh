#!/usr/bin/env bash
# The checks of `ansible-test sanity` that run offline with Debian's packages, on the
# kavrix.kxtfw collection: validate-modules (the documentation against the argument
# specs), pep8 (pycodestyle with ansible-test's settings) and pylint (its collection
# configuration and plugins), and pyflakes. ansible-test itself wants to install
# pinned requirements from PyPI into a virtual environment first, which needs the
# network, so its checkers are run here the way it runs them.
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
python=/usr/bin/python3
sanity=$($python -c 'import ansible_test, os; print(os.path.join(os.path.dirname(ansible_test.__file__), "_util/controller/sanity"))' 2>/dev/null) ||
  fail "ansible-test is not installed (Debian's ansible-core: scripts/setup.sh installs it)"
for module in pycodestyle pylint pyflakes voluptuous; do
  $python -c "import $module" 2>/dev/null ||
    fail "$python cannot import $module (scripts/setup.sh installs python3-$module or pylint)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/ansible_collections/kavrix/kxtfw"
mkdir -p "$(dirname "$root")"
cp -r "$source_dir/ansible" "$root"
cd "$root"
modules=(plugins/modules/*.py)
status=0

# validate-modules, less what tests/sanity/ignore-2.14.txt excuses (with its reason).
ANSIBLE_COLLECTIONS_PATH="$work" PYTHONPATH="$sanity/validate-modules" \
  $python "$sanity/validate-modules/validate.py" --format json --arg-spec \
  --collection ansible_collections/kavrix/kxtfw \
  --collection-version "$(sed -n 's/^version: *//p' galaxy.yml)" "${modules[@]}" >validate.json || true
$python - validate.json tests/sanity/ignore-2.14.txt <<'PY' || status=1
import json, sys
found = json.load(open(sys.argv[1]))
excused = set()
for line in open(sys.argv[2]):
    path, check = line.split("#")[0].split()
    excused.add((path, check.split(":", 1)[1]))
left = [(path, error["code"], error["msg"]) for path, report in found.items()
        for error in report["errors"] if (path, error["code"]) not in excused]
for path, code, message in left:
    print("validate-modules: %s: %s: %s" % (path, code, message))
unused = excused - {(path, error["code"]) for path, report in found.items() for error in report["errors"]}
for path, code in sorted(unused):
    print("validate-modules: %s: %s is excused but not found" % (path, code))
sys.exit(1 if left or unused else 0)
PY

$python -m pycodestyle --max-line-length 160 \
  --ignore "$(paste -sd, "$sanity/pep8/current-ignore.txt")" plugins || status=1
$python -m pyflakes plugins || status=1
ANSIBLE_TEST_MODULES_PATH=/nonexistent ANSIBLE_TEST_MODULE_UTILS_PATH=/nonexistent \
  ANSIBLE_COLLECTIONS_PATH="$work" PYTHONPATH="$sanity/pylint/plugins:$work" \
  $python -m pylint --rcfile "$sanity/pylint/config/collection.cfg" \
  --load-plugins string_format,unwanted,deprecated --score n plugins || status=1
[ "$status" = 0 ] || fail "the collection does not pass the sanity checks above"
