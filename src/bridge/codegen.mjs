#!/usr/bin/env node
// Writes the code and the reference that follow from the bridge schema (schema.json beside this
// file): the views' TypeScript client, the C++ parameter structs with their parsing and the
// method table, and docs/bridge.md. No dependencies: run with the project's Node.js.
//
//   node src/bridge/codegen.mjs [--ts FILE] [--docs FILE] [--cpp DIR]
//   (no option: the TypeScript client and the reference at their places in the source tree)
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const schema = JSON.parse(readFileSync(path.join(here, 'schema.json'), 'utf8'));

const PRIMS = new Set(['string', 'integer', 'number', 'boolean', 'null', 'json', 'true', 'false']);

function fail(msg) {
  console.error(`[codegen] ${msg}`);
  process.exit(1);
}

// ---- Types: the schema's notation into one tree form ---------------------------------------

function parseExpr(text, where) {
  const alts = text.split('|').map((s) => s.trim());
  const nodes = alts.map((a) => {
    let depth = 0;
    while (a.endsWith('[]')) {
      a = a.slice(0, -2).trim();
      depth++;
    }
    let node;
    if (/^'.*'$/.test(a)) node = { k: 'lit', v: a.slice(1, -1) };
    else if (PRIMS.has(a)) node = a === 'true' || a === 'false' ? { k: 'lit', v: a === 'true' } : { k: 'prim', p: a };
    else if (schema.enums[a]) node = { k: 'ref', name: a, enum: true };
    else if (schema.types[a]) node = { k: 'ref', name: a };
    else fail(`${where}: unknown type "${a}"`);
    for (let i = 0; i < depth; i++) node = { k: 'array', of: node };
    return node;
  });
  return nodes.length === 1 ? nodes[0] : { k: 'union', of: nodes };
}

function parseType(t, where) {
  if (typeof t === 'string') return parseExpr(t, where);
  if (Array.isArray(t) || typeof t !== 'object' || t === null) fail(`${where}: unreadable type`);
  if (t.$union) return { k: 'union', of: t.$union.map((o, i) => parseType(o, `${where}[${i}]`)) };
  if (t.$record) return { k: 'record', of: parseType(t.$record, `${where}.$record`) };
  const fields = [];
  for (const [key, v] of Object.entries(t)) {
    if (key.startsWith('$')) continue;
    const optional = key.endsWith('?');
    const name = optional ? key.slice(0, -1) : key;
    fields.push({ name, optional, type: parseType(v, `${where}.${name}`) });
  }
  return { k: 'object', fields, open: !!t.$open };
}

const types = Object.fromEntries(Object.entries(schema.types).map(([n, t]) => [n, parseType(t, n)]));
const methods = Object.entries(schema.methods).map(([name, m]) => {
  if (!schema.groups[m.group]) fail(`${name}: unknown group ${m.group}`);
  const params = parseType(m.params ?? {}, `${name}.params`);
  for (const d of Object.keys(m.defaults ?? {})) {
    if (!params.fields.find((f) => f.name === d && f.optional)) fail(`${name}: default for ${d}, not an optional param`);
  }
  return {
    name,
    group: m.group,
    doc: m.doc ?? '',
    params,
    defaults: m.defaults ?? {},
    minimum: m.minimum ?? {},
    result: parseType(m.result, `${name}.result`),
    resultText: typeof m.result === 'string' ? m.result : null,
    resend: !!m.resend,
    session: m.session !== false,
    async: !!m.async,
    testing: m.group === 'testing',
  };
});
const events = Object.entries(schema.events).map(([name, e]) => ({ name, doc: e.doc, data: parseType(e.data, `event ${name}`) }));
const errors = Object.entries(schema.errors);

// ---- TypeScript -----------------------------------------------------------------------------

// In the reference, integers are named as such; TypeScript knows only number.
let docsMode = false;

function tsType(node, indent = '') {
  switch (node.k) {
    case 'prim':
      return { string: 'string', integer: docsMode ? 'integer' : 'number', number: 'number', boolean: 'boolean', null: 'null', json: 'unknown' }[node.p];
    case 'lit':
      return typeof node.v === 'string' ? `'${node.v}'` : String(node.v);
    case 'ref':
      return node.name;
    case 'array': {
      const inner = tsType(node.of, indent);
      return node.of.k === 'union' ? `(${inner})[]` : `${inner}[]`;
    }
    case 'union':
      return node.of.map((n) => tsType(n, indent)).join(' | ');
    case 'record':
      return `Record<string, ${tsType(node.of, indent)}>`;
    case 'object': {
      if (!node.fields.length) return node.open ? 'Record<string, unknown>' : 'Record<string, never>';
      const inner = indent + '  ';
      const lines = node.fields.map((f) => `${inner}${f.name}${f.optional ? '?' : ''}: ${tsType(f.type, inner)};`);
      if (node.open) lines.push(`${inner}[field: string]: unknown;`);
      return `{\n${lines.join('\n')}\n${indent}}`;
    }
  }
  fail(`no TypeScript for ${JSON.stringify(node)}`);
}

const camel = (s) => s[0].toUpperCase() + s.slice(1);

function tsClient() {
  const out = [];
  out.push('// Generated from src/bridge/schema.json by src/bridge/codegen.mjs: do not edit.');
  out.push('// The views\' typed client of the core: one function per method, typed events.');
  out.push("import type { Bridge } from './bridge';");
  out.push('');
  for (const [name, values] of Object.entries(schema.enums)) {
    out.push(`export type ${name} = ${values.map((v) => `'${v}'`).join(' | ')};`);
  }
  out.push('');
  for (const [name, node] of Object.entries(types)) {
    const doc = schema.types[name].$doc;
    if (doc) out.push(`/** ${doc} */`);
    out.push(`export type ${name} = ${tsType(node)};`);
  }
  out.push('');
  out.push('/** What each event carries. */');
  out.push('export type Events = {');
  for (const e of events) out.push(`  ${e.name}: ${tsType(e.data, '  ')};`);
  out.push('};');
  out.push('export type EventName = keyof Events;');
  out.push(`export type ErrorCode = ${errors.map(([c]) => `'${c}'`).join(' | ')};`);
  out.push('');
  out.push('export class Api {');
  out.push('  constructor(readonly bridge: Bridge) {}');
  out.push('');
  out.push('  on<E extends EventName>(event: E, fn: (data: Events[E]) => void): () => void {');
  out.push('    return this.bridge.on(event, fn as (data: unknown) => void);');
  out.push('  }');
  for (const m of methods) {
    if (m.testing) continue;
    out.push('');
    out.push(`  /** ${m.doc.replace(/\*\//g, '*\\/')} */`);
    // Positional parameters in the schema's order; an optional one before a required one takes
    // `undefined` explicitly.
    const fields = m.params.fields;
    const args = fields.map((f, i) => {
      const later = fields.slice(i + 1).some((g) => !g.optional);
      const t = tsType(f.type, '  ');
      if (!f.optional) return `${f.name}: ${t}`;
      return later ? `${f.name}: ${t} | undefined` : `${f.name}?: ${t}`;
    });
    const obj = fields.length ? `{ ${fields.map((f) => f.name).join(', ')} }` : '{}';
    const opts = m.resend ? ', { resend: true }' : '';
    out.push(`  ${m.name} = (${args.join(', ')}) =>`);
    out.push(`    this.bridge.call<${tsType(m.result, '    ')}>('${m.name}', ${obj}${opts});`);
  }
  out.push('}');
  out.push('');
  return out.join('\n');
}

// ---- C++ ------------------------------------------------------------------------------------

// The C++ member type of a parameter: plain types where the value has one shape, JSON where it is
// a structure the operation reads itself (routes, options).
function cppType(node) {
  if (node.k === 'prim') {
    return { string: 'std::string', integer: 'std::int64_t', number: 'double', boolean: 'bool', json: 'nlohmann::json' }[node.p];
  }
  if (node.k === 'ref' && node.enum) return 'std::string';
  if (node.k === 'lit' && typeof node.v === 'string') return 'std::string';
  if (node.k === 'array' && node.of.k === 'prim' && node.of.p === 'string') return 'std::vector<std::string>';
  return 'nlohmann::json';
}

function nonNull(node) {
  if (node.k !== 'union') return { inner: node, nullable: false };
  const rest = node.of.filter((n) => !(n.k === 'prim' && n.p === 'null'));
  const nullable = rest.length !== node.of.length;
  return { inner: rest.length === 1 ? rest[0] : { k: 'union', of: rest }, nullable };
}

function cppMember(m, f) {
  const { inner, nullable } = nonNull(f.type);
  const base = cppType(inner);
  if (base === 'nlohmann::json') return { type: base, kind: 'json' };
  if (f.name in m.defaults) return { type: base, kind: 'default', def: JSON.stringify(m.defaults[f.name]) };
  if (f.optional || nullable) return { type: `std::optional<${base}>`, kind: 'optional', base };
  return { type: base, kind: 'plain', base };
}

const structName = (m) => `${camel(m.name)}Params`;

function cppHeader() {
  const out = [];
  out.push('// Generated from src/bridge/schema.json by src/bridge/codegen.mjs: do not edit.');
  out.push('// Every bridge method\'s parameters as a struct, and the operation each method runs: the');
  out.push('// bindings (src/bridge/methods_*.cpp) define one function per method.');
  out.push('#pragma once');
  out.push('#include <cstdint>');
  out.push('#include <nlohmann/json.hpp>');
  out.push('#include <optional>');
  out.push('#include <string>');
  out.push('#include <vector>');
  out.push('');
  out.push('#include "core/async.h"');
  out.push('#include "core/result.h"');
  out.push('');
  out.push('namespace qm {');
  out.push('class Page;');
  out.push('class Repository;');
  out.push('}  // namespace qm');
  out.push('');
  out.push('namespace qm::api {');
  out.push('');
  out.push('using Json = nlohmann::json;');
  out.push('');
  for (const m of methods) {
    out.push(`struct ${structName(m)} {`);
    for (const f of m.params.fields) {
      const mem = cppMember(m, f);
      out.push(`  ${mem.type} ${f.name}${mem.kind === 'default' ? ` = ${mem.def}` : ''};`);
    }
    out.push('};');
  }
  out.push('');
  out.push('// Parsing: the params object checked against the schema (a wrong type, a missing required');
  out.push('// parameter or an unknown enum value is the error "badParams"), then read into the struct.');
  for (const m of methods) {
    out.push(`Result<${structName(m)}> parse${structName(m)}(const Json& params);`);
  }
  out.push('');
  out.push('// The operations, defined by the bindings. Methods that need the open session get its');
  out.push('// Repository; the method table answers "sessionNotOpen" before it is open.');
  for (const m of methods) {
    const ret = m.async ? 'Task<Result<Json>>' : 'Result<Json>';
    const repo = m.session ? 'Repository& repo, ' : '';
    out.push(`${ret} ${m.name}(Page& page, ${repo}const ${structName(m)}& p);`);
  }
  out.push('');
  out.push('// The schema in its checked form (types resolved), as the answer checks and tests read it.');
  out.push('const Json& schema();');
  out.push('');
  out.push('}  // namespace qm::api');
  out.push('');
  return out.join('\n');
}

function cppRead(m, f) {
  const mem = cppMember(m, f);
  const key = JSON.stringify(f.name);
  const lines = [];
  if (mem.kind === 'json') {
    lines.push(`  if (auto it = params.find(${key}); it != params.end()) out.${f.name} = *it;`);
    return lines;
  }
  const get = (t) => `it->get<${t}>()`;
  if (mem.kind === 'default') {
    lines.push(`  if (auto it = params.find(${key}); it != params.end() && !it->is_null()) out.${f.name} = ${get(mem.type)};`);
  } else if (mem.kind === 'optional') {
    lines.push(`  if (auto it = params.find(${key}); it != params.end() && !it->is_null()) out.${f.name} = ${get(mem.base)};`);
  } else {
    lines.push(`  out.${f.name} = params.at(${key}).get<${mem.base}>();`);
  }
  if (f.name in m.minimum) {
    const v = mem.kind === 'optional' ? `out.${f.name}.value_or(0)` : `out.${f.name}`;
    lines.push(`  if (${v} < ${m.minimum[f.name]}) return Error{"params.${f.name} must be at least ${m.minimum[f.name]}", "badParams"};`);
  }
  return lines;
}

function cppSource() {
  const out = [];
  out.push('// Generated from src/bridge/schema.json by src/bridge/codegen.mjs: do not edit.');
  out.push('#include "bridge/generated/bridge_api.h"');
  out.push('');
  out.push('#include "app/page.h"');
  out.push('#include "bridge/method_table.h"');
  out.push('#include "bridge/schema_check.h"');
  out.push('');
  out.push('namespace qm::api {');
  out.push('');
  out.push('namespace {');
  out.push('');
  out.push('// The schema with every type written out as a tree (see schema_check.h).');
  const compiled = {
    types,
    enums: schema.enums,
    methods: Object.fromEntries(
      methods.map((m) => [m.name, { params: m.params, result: m.result, session: m.session, testing: m.testing, resend: m.resend }]),
    ),
    events: Object.fromEntries(events.map((e) => [e.name, e.data])),
    errors: Object.fromEntries(errors),
  };
  // Raw string literals have a length limit in some compilers: the text goes in pieces.
  const text = JSON.stringify(compiled);
  const pieces = text.match(/[\s\S]{1,8000}/g);
  out.push('const char* const kSchemaPieces[] = {');
  for (const p of pieces) out.push(`    R"qmschema(${p})qmschema",`);
  out.push('};');
  out.push('');
  out.push('}  // namespace');
  out.push('');
  out.push('const Json& schema() {');
  out.push('  static const Json parsed = [] {');
  out.push('    std::string text;');
  out.push('    for (const char* p : kSchemaPieces) text += p;');
  out.push('    return Json::parse(text);');
  out.push('  }();');
  out.push('  return parsed;');
  out.push('}');
  out.push('');
  for (const m of methods) {
    const s = structName(m);
    out.push(`Result<${s}> parse${s}(const Json& params) {`);
    out.push(`  if (Status ok = checkParams(schema(), "${m.name}", params); !ok) return Error{ok.message(), "badParams"};`);
    out.push(`  ${s} out;`);
    for (const f of m.params.fields) out.push(...cppRead(m, f));
    out.push('  return out;');
    out.push('}');
    out.push('');
  }
  out.push('}  // namespace qm::api');
  out.push('');
  out.push('namespace qm {');
  out.push('');
  out.push('void addSchemaMethods(MethodTable& table, bool testing) {');
  for (const m of methods) {
    const s = `api::${structName(m)}`;
    const indent = m.testing ? '    ' : '  ';
    if (m.testing) out.push('  if (testing) {');
    const kind = m.async ? 'Async' : 'Sync';
    const repo = m.session ? 'Repo' : 'Page';
    out.push(`${indent}table.add${kind}${repo}<${s}>("${m.name}", api::parse${structName(m)}, api::${m.name});`);
    if (m.testing) out.push('  }');
  }
  out.push('}');
  out.push('');
  out.push('}  // namespace qm');
  out.push('');
  return out.join('\n');
}

// ---- Reference ------------------------------------------------------------------------------

function docParams(m) {
  if (!m.params.fields.length) return '`{}`';
  const parts = m.params.fields.map((f) => {
    const def = f.name in m.defaults ? ` = ${JSON.stringify(m.defaults[f.name])}` : '';
    return `${f.name}${f.optional ? '?' : ''}: ${tsType(f.type).replace(/\s+/g, ' ')}${def}`;
  });
  return '`{' + parts.join(', ') + '}`';
}

function docs() {
  docsMode = true;
  const out = [];
  const intro = readFileSync(path.join(here, 'bridge_intro.md'), 'utf8').trimEnd();
  out.push('<!-- Generated from src/bridge/schema.json by src/bridge/codegen.mjs: edit those, not this file. -->');
  out.push(intro);
  out.push('');
  out.push('## Errors');
  out.push('');
  out.push('An error answer is `{"id", "error": {"code", "message"}}`; `message` is developer text, never');
  out.push('shown to users. An operation given an id that does not exist does nothing and answers `null`.');
  out.push('');
  out.push('| code | when |');
  out.push('|---|---|');
  for (const [c, d] of errors) out.push(`| \`${c}\` | ${d} |`);
  out.push('');
  out.push('## Events');
  out.push('');
  for (const e of events) out.push(`- \`${e.name}\` (data \`${tsType(e.data).replace(/\s+/g, ' ')}\`): ${e.doc}`);
  out.push('');
  for (const [group, gdoc] of Object.entries(schema.groups)) {
    const ms = methods.filter((m) => m.group === group);
    if (!ms.length) continue;
    out.push(`## Methods: ${group}`);
    out.push('');
    out.push(gdoc);
    out.push('');
    for (const m of ms) {
      const result = tsType(m.result).replace(/\s+/g, ' ');
      out.push(`### \`${m.name}\` ${docParams(m)} → \`${result}\``);
      const notes = [];
      if (!m.session) notes.push('works without an open session');
      if (m.resend) notes.push('sent again after a reconnect');
      if (m.doc) out.push(m.doc + (notes.length ? ` (${notes.join('; ')}.)` : ''));
      else if (notes.length) out.push(`(${notes.join('; ')}.)`);
      out.push('');
    }
  }
  out.push('## Types');
  out.push('');
  out.push('```ts');
  for (const [name, values] of Object.entries(schema.enums)) out.push(`type ${name} = ${values.map((v) => `'${v}'`).join(' | ')};`);
  for (const [name, node] of Object.entries(types)) {
    const doc = schema.types[name].$doc;
    if (doc) out.push(`// ${doc}`);
    out.push(`type ${name} = ${tsType(node)};`);
  }
  out.push('```');
  out.push('');
  docsMode = false;
  return out.join('\n');
}

// ---- Output ---------------------------------------------------------------------------------

function write(file, text) {
  mkdirSync(path.dirname(file), { recursive: true });
  // Unchanged files keep their time stamps, so what is built from them is not built again.
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return;
  writeFileSync(file, text);
}

const argv = process.argv.slice(2);
const opts = {};
for (let i = 0; i < argv.length; i += 2) {
  if (!['--ts', '--docs', '--cpp'].includes(argv[i]) || argv[i + 1] === undefined) fail(`usage: codegen.mjs [--ts FILE] [--docs FILE] [--cpp DIR]`);
  opts[argv[i].slice(2)] = path.resolve(argv[i + 1]);
}
if (!argv.length) {
  opts.ts = path.join(root, 'ui', 'src', 'bridge_api.ts');
  opts.docs = path.join(root, 'docs', 'bridge.md');
}
if (opts.ts) write(opts.ts, tsClient());
if (opts.docs) write(opts.docs, docs());
if (opts.cpp) {
  write(path.join(opts.cpp, 'bridge', 'generated', 'bridge_api.h'), cppHeader());
  write(path.join(opts.cpp, 'bridge', 'generated', 'bridge_api.cpp'), cppSource());
}
