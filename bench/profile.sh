#!/usr/bin/env bash
# Instruction profile of one kelvaro call under callgrind (hardware counters
# are not available on every machine, callgrind counts exactly everywhere).
#
#   bench/profile.sh FILE parse_tddft|parse_casscf [PYTHON]
#
# Only the call itself is collected (interpreter start-up and import are not).
# Writes build/profile/callgrind.<function>.out and prints the top functions,
# self cost and inclusive cost. Use a file of a few MB: callgrind runs the
# call some 50 times slower.
set -euo pipefail
file=${1:?file}
func=${2:?parse_tddft or parse_casscf}
py=${3:-build/venv-3.12/bin/python}
out=build/profile/callgrind.$func.out
mkdir -p build/profile
valgrind --tool=callgrind --callgrind-out-file="$out" \
  --toggle-collect="kelvaro::module::(anonymous namespace)::${func}_entry*" \
  "$py" -c 'import sys, kelvaro; getattr(kelvaro, sys.argv[2])(sys.argv[1])' "$file" "$func" \
  2> "$out.log"
tidy() {
  sed -E 's#/tmp/python-build[^ ]*/Python-3[.0-9]+/##; s# \[[^]]*\]$##;
          s#std::basic_string_view<char, std::char_traits<char> >#string_view#g;
          s#\(anonymous namespace\)#(anon)#g' | cut -c1-200
}
echo "== self cost"
callgrind_annotate "$out" 2>/dev/null | grep -E '^ *[0-9][0-9,]* \(' | sed -n 1,25p | tidy
echo "== inclusive cost"
callgrind_annotate --inclusive=yes "$out" 2>/dev/null | grep -E '^ *[0-9][0-9,]* \(' | sed -n 1,60p \
  | grep -v -E 'python\.c|main\.c|pythonrun\.c|ceval|bytecodes\.c|call\.c|methodobject\.c|csu/|below main|\?\?\?:0x|pycore_call' \
  | sed -n 1,30p | tidy
