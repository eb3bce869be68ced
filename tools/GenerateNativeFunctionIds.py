#!/usr/bin/env python3
"""Writes the native function identifier table from its row list.

Usage: GenerateNativeFunctionIds.py [--assign] [rows.txt]
Each row: slot package.function 0xIDENTIFIER binding. Slots, identifiers and names must be
unique and the slots must cover the whole table; rows run package by package in alphabetical
order. A spare slot is written "slot - 0xIDENTIFIER -": it carries an identifier that no
function uses and no registration fills. The binding names the native function a row hands
over; rows may share one binding.

A new row may give "?" as its identifier: --assign draws a fresh value for it (unique, inside
the range that the fixed identifiers span) and writes it back into the row list. Existing
identifiers are never changed: plug-ins built for the engine rely on them.

Outputs: src/EngineCore/Kernel/NativeFunctionIds.h (slots and identifiers, used by the kernel's
table) and src/EngineCore/HighLevel/AI/API/NativeAPIBindings.h (the function of every row, used
by the registration of the native API).

Package records: each tools/data/ScriptPackages/<package>.txt holds the function and constant
records of one script package, in table order:
    package <name> <Class> functions <count> <hidden> constants <count> <hidden>
    function <name> | <returns> | <params> | <description> | <hidden> | <binding> | <operation>
    constant <name> | <type 1 number, 2 string> | <value> | <hidden>
    native <package.function> | <operation>      (a native-only function: a row, no record)
The binding names the entry's native binding (the row's) or, for an entry without a row, a
Lua-only binding; entries naming one binding share one Lua function. The operation is the one
the package's source defines before it includes the generated file; "lua:<name>" names a
lua_CFunction of that source published as it is (a Lua-only entry: it has no row). Every entry
names its operation: a record or native-only function without one ("-") is refused. The counts are
checked against the header, every row of the package must name a record or a native-only
function, and rows and records must agree on the binding. Output per package:
src/EngineCore/HighLevel/AI/API/<Class>Records.h, included at the end of <Class>.cpp.
"""
import os
import random
import re
import struct
import sys

SLOT_COUNT = 1542
SPARE = '-'
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..')
IDS_HEADER = os.path.join(ROOT, 'src', 'EngineCore', 'Kernel', 'NativeFunctionIds.h')
BINDINGS_HEADER = os.path.join(ROOT, 'src', 'EngineCore', 'HighLevel', 'AI', 'API', 'NativeAPIBindings.h')
# Drawn identifiers stay strictly inside the span of the fixed ones.
DRAW_LOW, DRAW_HIGH = 0x007B4177, 0xFFE11C31


def fail(message):
    sys.exit(message)


def read_rows(path):
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 4:
                fail('%s:%d: expected "slot name identifier binding"' % (path, number))
            slot, name, identifier, binding = int(parts[0]), parts[1], parts[2], parts[3]
            identifier = None if identifier == '?' else int(identifier, 16)
            if not 0 <= slot < SLOT_COUNT or (identifier is not None and not 0 < identifier <= 0xFFFFFFFF):
                fail('%s:%d: slot or identifier out of range' % (path, number))
            if (name == SPARE) != (binding == SPARE):
                fail('%s:%d: a spare slot has neither name nor binding' % (path, number))
            if name != SPARE and not re.fullmatch(r'[a-z]+\.[A-Za-z0-9]+', name):
                fail('%s:%d: bad name %s' % (path, number, name))
            if binding != SPARE and not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', binding):
                fail('%s:%d: bad binding %s' % (path, number, binding))
            rows.append([slot, name, identifier, binding])
    rows.sort(key=lambda r: r[0])
    for kind, column, values in (('slot', 0, [r[0] for r in rows]),
                                 ('identifier', 2, [r[2] for r in rows if r[2] is not None]),
                                 ('name', 1, [r[1] for r in rows if r[1] != SPARE])):
        if len(set(values)) != len(values):
            fail('%s: duplicate %s' % (path, kind))
    return rows


def check_complete(rows, path):
    if [r[0] for r in rows] != list(range(SLOT_COUNT)):
        fail('%s: the rows must cover slots 0 to %d' % (path, SLOT_COUNT - 1))
    named = [r for r in rows if r[1] != SPARE]
    if any(r[1] == SPARE for r in rows[:len(named)]):
        fail('%s: spare slots come after every function' % path)
    packages = [r[1].split('.')[0] for r in named]
    if packages != sorted(packages):
        fail('%s: packages are not in alphabetical order' % path)
    if any(r[2] is None for r in rows):
        fail('%s: rows without identifier; run with --assign' % path)


def assign(rows, path):
    used = set(r[2] for r in rows if r[2] is not None)
    draw = random.Random(0x5EED1D5)
    for r in rows:
        if r[2] is not None:
            continue
        while True:
            value = draw.randint(DRAW_LOW + 1, DRAW_HIGH - 1)
            if value not in used:
                break
        used.add(value)
        r[2] = value
    with open(path) as f:
        header = [line for line in f if line.startswith('#')]
    with open(path, 'w') as f:
        f.writelines(header)
        for slot, name, identifier, binding in rows:
            f.write('%d %s 0x%08X %s\n' % (slot, name, identifier, binding))


def write_ids(rows):
    named = [r for r in rows if r[1] != SPARE]
    lines = [
        '// Generated by tools/GenerateNativeFunctionIds.py from tools/data/NativeFunctionIds.txt: do not edit.',
        '#pragma once',
        '#include <cstdint>',
        '',
        '// One row per slot of the native function table: the slot, its fixed 32-bit identifier,',
        '// the script name of its function and the name of its native binding; in slot order.',
        '// The spare slots at the end have neither name nor binding.',
        'struct NativeFunctionId',
        '{',
        '    uint32_t    slot;',
        '    uint32_t    identifier;',
        '    const char* name;',
        '    const char* binding;',
        '};',
        '',
        'static constexpr uint32_t kNativeFunctionSlotCount = %d;' % SLOT_COUNT,
        'static constexpr uint32_t kNativeFunctionIdCount   = %d;' % len(rows),
        '// The rows that name a function come first.',
        'static constexpr uint32_t kNativeAPIFunctionCount  = %d;' % len(named),
        '',
        'static constexpr NativeFunctionId kNativeFunctionIds[kNativeFunctionIdCount] = {',
    ]
    for slot, name, identifier, binding in rows:
        if name == SPARE:
            lines.append('    {%d, 0x%08X, nullptr, nullptr},' % (slot, identifier))
        else:
            lines.append('    {%d, 0x%08X, "%s", "%s"},' % (slot, identifier, name, binding))
    lines.append('};')
    with open(IDS_HEADER, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def write_bindings(rows):
    named = [r for r in rows if r[1] != SPARE]
    bindings = []
    for r in named:
        if r[3] not in bindings:
            bindings.append(r[3])
    lines = [
        '// Generated by tools/GenerateNativeFunctionIds.py from tools/data/NativeFunctionIds.txt: do not edit.',
        '#pragma once',
        '#include "EngineCore/Kernel/NativeFunctionIds.h"',
        '#include "EngineCore/VekX/VekXAIVariable.h"',
        '',
        '// A native binding: reads its arguments from in[0] on, writes its results from out[0] on and',
        '// returns their number.',
        'typedef int (*NativeAPIFunction)(int argc, const VekX::AIVariable* in, VekX::AIVariable* out);',
        '',
        '// Every native binding. The generated records of each package define the bindings of its rows',
        '// from the operation each record names), so a row without one fails the link.',
        'namespace NativeAPI',
        '{',
    ]
    for b in bindings:
        lines.append('int %s(int argc, const VekX::AIVariable* in, VekX::AIVariable* out);' % b)
    lines += [
        '} // namespace NativeAPI',
        '',
        '// The binding of each row of kNativeFunctionIds that names a function, in the same order.',
        'static const NativeAPIFunction kNativeAPIFunctions[kNativeAPIFunctionCount] = {',
    ]
    for r in named:
        lines.append('    &NativeAPI::%s,' % r[3])
    lines.append('};')
    with open(BINDINGS_HEADER, 'w') as f:
        f.write('\n'.join(lines) + '\n')


RECORDS_DIR = os.path.join(HERE, 'data', 'ScriptPackages')
API_DIR = os.path.join(ROOT, 'src', 'EngineCore', 'HighLevel', 'AI', 'API')


def c_text(text):
    return '"%s"' % text.replace('\\', '\\\\').replace('"', '\\"')


def read_package(path):
    package = None
    functions, constants, natives = [], [], []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.startswith('#') or not line.strip():
                continue
            line = line.rstrip('\n')
            keyword, _, rest = line.partition(' ')
            fields = [x.strip() for x in rest.split('|')]
            where = '%s:%d' % (path, number)
            if keyword == 'package':
                words = rest.split()
                if len(words) != 8 or words[2] != 'functions' or words[5] != 'constants':
                    fail('%s: expected "package name Class functions n h constants n h"' % where)
                package = {'name': words[0], 'class': words[1], 'functions': int(words[3]),
                           'hiddenFunctions': int(words[4]), 'constants': int(words[6]), 'hiddenConstants': int(words[7])}
            elif keyword == 'function':
                if len(fields) != 7 or fields[4] not in ('0', '1'):
                    fail('%s: expected 7 fields, hidden 0 or 1' % where)
                if not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', fields[5]) or not re.fullmatch(r'-|(lua:)?[A-Za-z_][A-Za-z0-9_]*', fields[6]):
                    fail('%s: bad binding or operation' % where)
                functions.append(fields)
            elif keyword == 'constant':
                if len(fields) != 4 or fields[1] not in ('1', '2') or fields[3] not in ('0', '1'):
                    fail('%s: expected name | type | value | hidden' % where)
                if fields[1] == '1':
                    float(fields[2])
                constants.append(fields)
            elif keyword == 'native':
                if len(fields) != 2:
                    fail('%s: expected package.function | operation' % where)
                natives.append(fields)
            else:
                fail('%s: unknown line' % where)
    if not package:
        fail('%s: no package line' % path)
    return package, functions, constants, natives


def check_package(path, package, functions, constants, natives, rows):
    name = package['name']
    counts = (len(functions), sum(f[4] == '1' for f in functions), len(constants), sum(c[3] == '1' for c in constants))
    wanted = (package['functions'], package['hiddenFunctions'], package['constants'], package['hiddenConstants'])
    if counts != wanted:
        fail('%s: records count %s, the package states %s' % (path, counts, wanted))
    if len(set(f[0] for f in functions)) != len(functions) or len(set(c[0] for c in constants)) != len(constants):
        fail('%s: duplicate record name' % path)
    records = dict((f[0], f) for f in functions)
    native_only = dict((n[0], n[1]) for n in natives)
    row_bindings = {}
    for r in rows:
        if r[1] == SPARE or r[1].split('.')[0] != name:
            continue
        entry = r[1].split('.', 1)[1]
        row_bindings[r[3]] = r[1]
        if r[1] in native_only:
            continue
        if entry not in records:
            fail('%s: native row %s names no record of the package' % (path, r[1]))
        if records[entry][5] != r[3]:
            fail('%s: record %s binds %s, its row %s' % (path, entry, records[entry][5], r[3]))
        if records[entry][6].startswith('lua:'):
            fail('%s: record %s is published as a Lua function but has a native row' % (path, entry))
    for n in natives:
        if n[0] not in [r[1] for r in rows]:
            fail('%s: native-only function %s has no row' % (path, n[0]))
    # A script may call every entry a package describes: each one must name the code that runs.
    for f in functions:
        if f[6] == '-':
            fail('%s: record %s.%s names no operation' % (path, name, f[0]))
    for n in natives:
        if n[1] == '-':
            fail('%s: native-only function %s names no operation' % (path, n[0]))
    # Entries sharing one binding share one operation.
    operations = {}
    for f in functions:
        if operations.setdefault(f[5], f[6]) != f[6]:
            fail('%s: entries of binding %s name two operations' % (path, f[5]))
    return row_bindings


def record_at(table, count):
    # Past the count there is no record; a package without records has none at all.
    if not count:
        return '(void)index; return nullptr;'
    return 'return index < %d ? &%s[index] : nullptr;' % (count, table)


def write_package(path, package, functions, constants, natives, row_bindings):
    cls = package['class']
    name = package['name']
    out = os.path.join(API_DIR, cls + 'Records.h')
    lines = [
        '// Generated by tools/GenerateNativeFunctionIds.py from tools/data/ScriptPackages/%s: do not edit.' % os.path.basename(path),
        '// Included once, at the end of %s.cpp, after the operations it names.' % cls,
        '#include <lua.hpp>',
        '#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"',
        '#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"',
        '',
        'namespace',
        '{',
    ]
    # One operation per binding (checked above: entries sharing a binding share it).
    operation_of = {}
    for f in functions:
        operation_of.setdefault(f[5], f[6])
    lines.append('')
    lines.append('const ScriptPackageFunction kRecordFunctions[] = {')
    for f in functions:
        operation = operation_of[f[5]]
        lua = operation[4:] if operation.startswith('lua:') else 'AIScriptAPI::Lua<&%s>' % operation
        lines.append('    {%s, &%s, %s, %s, %s, %s},' % (c_text(f[0]), lua, c_text(f[1]), c_text(f[2]), c_text(f[3]), f[4]))
    if not functions:
        lines.append('    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},')
    lines.append('};')
    lines.append('const ScriptPackageConstant kRecordConstants[] = {')
    for c in constants:
        if c[1] == '1':
            bits = struct.unpack('<I', struct.pack('<f', float(c[2])))[0]
            lines.append('    {%s, ScriptPackageConstant::kTypeNumber, 0x%08Xu, %s},' % (c_text(c[0]), bits, c[3]))
        else:
            lines.append('    {%s, ScriptPackageConstant::kTypeString, reinterpret_cast<uintptr_t>(%s), %s},' % (c_text(c[0]), c_text(c[2]), c[3]))
    if not constants:
        lines.append('    {nullptr, 0, 0, 0},')
    lines.append('};')
    # Native-only functions: their own operation.
    native_ops = {}
    for full, operation in natives:
        binding = [b for b, n in row_bindings.items() if n == full][0]
        native_ops[binding] = operation
    lines += ['} // namespace', '', 'namespace NativeAPI', '{']
    for binding in sorted(row_bindings):
        operation = operation_of.get(binding) or native_ops[binding]
        lines.append('int %s(int argc, const VekX::AIVariable* in, VekX::AIVariable* out) { return AIScriptAPI::Native<&%s>(argc, in, out); }' % (binding, operation))
    lines += ['} // namespace NativeAPI', '']
    lines += [
        'const char* %s::GetName() const { return %s; }' % (cls, c_text(name)),
        'uint32_t %s::GetFunctionCount() const { return %d; }' % (cls, len(functions)),
        'uint32_t %s::GetConstantCount() const { return %d; }' % (cls, len(constants)),
        'const ScriptPackageFunction* %s::GetFunctionAt(uint32_t index) const { %s }' % (cls, record_at('kRecordFunctions', len(functions))),
        'const ScriptPackageConstant* %s::GetConstantAt(uint32_t index) const { %s }' % (cls, record_at('kRecordConstants', len(constants))),
    ]
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def write_packages(rows):
    if not os.path.isdir(RECORDS_DIR):
        return
    for entry in sorted(os.listdir(RECORDS_DIR)):
        if not entry.endswith('.txt'):
            continue
        path = os.path.join(RECORDS_DIR, entry)
        package, functions, constants, natives = read_package(path)
        row_bindings = check_package(path, package, functions, constants, natives, rows)
        write_package(path, package, functions, constants, natives, row_bindings)


def main():
    args = sys.argv[1:]
    do_assign = '--assign' in args
    args = [a for a in args if a != '--assign']
    source = args[0] if args else os.path.join(HERE, 'data', 'NativeFunctionIds.txt')
    rows = read_rows(source)
    if do_assign:
        assign(rows, source)
    check_complete(rows, source)
    write_ids(rows)
    write_bindings(rows)
    write_packages(rows)


if __name__ == '__main__':
    main()
