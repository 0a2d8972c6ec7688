// Reads back what write_cases wrote with the programs that consume the files: docker compose
// (its env_file reader) and npm's dotenv for both .env files, and the MongoDB driver's
// connection-string parser for MONGO_URI. Every accepted value must read back as typed in each;
// every refused one must fail for the reason given. A file rewritten over an old one must read
// as the form's values and the old file's other settings.
// Usage: node read_back.mjs WRITE_CASES SEED COUNT COMPOSE (COMPOSE: the docker compose plugin)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const require = createRequire(import.meta.url);
const dotenv = require('dotenv');
const { ConnectionString } = require('mongodb-connection-string-url');

const [program, seed, count, composeArgument] = process.argv.slice(2);
const compose = resolve(composeArgument ?? '');
if (!existsSync(compose)) {
  console.log(`no docker compose plugin at ${compose}: run scripts/install-deps test`);
  process.exit(process.env.CI === 'true' ? 1 : 77);  // 77: skipped, where CI is not
}

// The form's white space: the 29 characters of Unicode's White_Space property.
const white = '[\\t-\\r\\x1c-\\x20\\x85\\xa0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const trimmed = (text) => text.replace(new RegExp(`^${white}+|${white}+$`, 'gu'), '');

// JSON text with every character outside printable ASCII escaped: U+2028, U+2029 and U+FEFF
// are invisible on a terminal, and JSON.stringify leaves them as they are.
const shown = (value) =>
  JSON.stringify(value).replace(/[^\x20-\x7e]/gu, (c) => `\\u{${c.codePointAt(0).toString(16)}}`);

const serverKeys = {
  Port: 'PORT',
  'Secret Key': 'SECRET_KEY',
  'MongoDB User': 'MONGO_INITDB_ROOT_USERNAME',
  'MongoDB Password': 'MONGO_INITDB_ROOT_PASSWORD',
  'MongoDB Database': 'MONGO_DATABASE',
  'Email Sender': 'EMAIL_SENDER',
  'Email User': 'EMAIL_USER',
  'Email Password': 'EMAIL_PASS',
  'SMTP Host': 'EMAIL_SMTP_HOST',
  'SMTP Port': 'EMAIL_SMTP_PORT',
};

// What compose's env_file reader makes of each file, many files to a call of `compose config`:
// each file's settings, or compose's reason for refusing it. Its output writes a literal "$" as
// "$$". A call that fails is split until the file that compose refuses is found.
function composeReads(files) {
  const dir = mkdtempSync(join(tmpdir(), 'server_setup_readers.'));
  try {
    files.forEach((text, i) => writeFileSync(join(dir, `f${i}.env`), text));
    const services = files.map((_, i) => `  s${i}:\n    image: x\n    env_file: f${i}.env\n`);
    writeFileSync(join(dir, 'compose.yaml'), `services:\n${services.join('')}`);
    const json = execFileSync(compose, ['-p', 'readers', 'config', '--format', 'json'],
      { cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 30 });
    const read = JSON.parse(json).services;
    return files.map((_, i) => Object.fromEntries(Object.entries(read[`s${i}`].environment ?? {})
      .map(([key, value]) => [key, value === null ? value : value.replaceAll('$$', '$')])));
  } catch (error) {
    if (typeof error.status !== 'number') throw error;  // compose did not run at all
    if (files.length === 1) return [{ refused: `${error.stderr}`.trim() }];
    const half = files.length >> 1;
    return [...composeReads(files.slice(0, half)), ...composeReads(files.slice(half))];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Reads each distinct text once, in calls of `batch` files.
function composeReadAll(texts, batch = 800) {
  const distinct = [...new Set(texts)];
  const read = new Map();
  for (let at = 0; at < distinct.length; at += batch) {
    const slice = distinct.slice(at, at + batch);
    composeReads(slice).forEach((settings, i) => read.set(slice[i], settings));
  }
  return read;
}

// The three ways the writer may put a value, each followed by a line that could close any
// quote the value opens: a value "holds" in a form that both readers read back as typed. The
// real readers alone decide it; a refusal is justified only where no form holds.
const forms = {
  bare: (value) => value,
  single: (value) => `'${value}'`,
  double: (value) => `"${value}"`,
};
const dotenvContext = (written) => `K=${written}\nL='"\`\n`;
const composeContext = (written) => `K=${written}\nL=after\n`;
const holds = (form, value, composeRead) => {
  const written = forms[form](value);
  const compose = composeRead.get(composeContext(written));
  return dotenv.parse(dotenvContext(written)).K === value &&
    compose.K === value && compose.L === 'after';
};
const noFormHolds = (value, composeRead) =>
  Object.keys(forms).every((form) => !holds(form, value, composeRead));

// As the driver decodes each part; it fails on a "%" that starts no escape.
function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch (error) {
    return `(undecodable ${shown(text)}: ${error.message})`;
  }
}

// However the name is encoded, the parser may drop it from the path.
const databaseLostInUri = (name) =>
  decoded(new ConnectionString(`mongodb://u:p@mongodb:27017/${encodeURIComponent(name)}`)
    .pathname.replace(/^\//, '')) !== name;

function mongoProblems(uri, expected) {
  let parsed;
  try {
    parsed = new ConnectionString(uri);
  } catch (error) {
    return [`MONGO_URI ${shown(uri)} refused by the parser: ${error.message}`];
  }
  const seen = {
    hosts: parsed.hosts.join(','),
    user: decoded(parsed.username),
    password: decoded(parsed.password),
    database: decoded(parsed.pathname.replace(/^\//, '')),
    query: [...parsed.searchParams].map(([k, v]) => `${k}=${v}`).join('&'),
  };
  const want = {
    hosts: 'mongodb:27017',
    user: expected['MongoDB User'],
    password: expected['MongoDB Password'],
    database: expected['MongoDB Database'],
    query: 'authSource=admin',
  };
  return Object.keys(want)
    .filter((part) => seen[part] !== want[part])
    .map((part) => `MONGO_URI ${part} read as ${shown(seen[part])}, ` +
      `expected ${shown(want[part])} (URI ${shown(uri)})`);
}

function compare(file, parsed, expected) {
  const problems = [];
  const keys = new Set([...Object.keys(parsed), ...Object.keys(expected)]);
  for (const key of keys) {
    if (parsed[key] !== expected[key]) {
      problems.push(`${file} ${key} read as ${shown(parsed[key])}, ` +
        `expected ${shown(expected[key])}`);
    }
  }
  return problems;
}

function composeProblems(file, read, expected) {
  if (read.refused !== undefined) return [`${file} refused by compose: ${shown(read.refused)}`];
  return compare(`${file} (compose)`, read, expected);
}

function acceptedProblems(c, base, composeRead) {
  const expected = { ...base, [c.field]: trimmed(c.typed) };
  const server = dotenv.parse(c.server);
  const serverExpected = { MONGO_URI: server.MONGO_URI };
  for (const [label, key] of Object.entries(serverKeys)) serverExpected[key] = expected[label];
  if (c.debugging) serverExpected.DEBUGGING = 'true';
  const portalExpected = { API_BASE_URL: expected['Site URL'] };
  return [
    ...compare('server/.env', server, serverExpected),
    ...(server.MONGO_URI === undefined ? [] : mongoProblems(server.MONGO_URI, expected)),
    ...compare('admin-portal/.env', dotenv.parse(c.portal), portalExpected),
    // The program's own reader, which opens the deployment in the form, reads what dotenv does.
    ...compare("server/.env (the program's reader)", c.server_read, server),
    ...compare("admin-portal/.env (the program's reader)", c.portal_read, portalExpected),
    ...composeProblems('server/.env', composeRead.get(c.server), serverExpected),
    ...composeProblems('admin-portal/.env', composeRead.get(c.portal), portalExpected),
  ];
}

const unsafe = ' cannot be written safely to the settings file.';
const reasons = {
  ' cannot be empty.': (c, value) => c.field in serverKeys && value === '',
  ' cannot contain line breaks.': (c, value) => /[\n\r\0]/.test(value),
  [unsafe]: (c, value, composeRead) =>
    noFormHolds(value, composeRead) ||
    (c.field === 'MongoDB Database' && databaseLostInUri(value)),
};

function refusedProblems(c, composeRead) {
  const value = trimmed(c.typed);
  const reason = Object.keys(reasons).find((r) => c.refusal === c.field + r);
  if (reason === undefined) return [`refused with an unexpected message: ${shown(c.refusal)}`];
  return reasons[reason](c, value, composeRead) ? [] : [`refused without cause: ${shown(c.refusal)}`];
}

const lines = execFileSync(program, [seed, count], { encoding: 'utf8', maxBuffer: 1 << 30 })
  .split('\n')
  .filter((line) => line !== '');
const { base } = JSON.parse(lines.shift());
const records = lines.map((line) => JSON.parse(line));
const cases = records.filter((r) => r.rewrite === undefined);
const rewrites = records.filter((r) => r.rewrite !== undefined).map((r) => r.rewrite);
const composeRead = composeReadAll([
  ...rewrites.map((r) => r.new),
  ...cases.filter((c) => c.refusal === undefined).flatMap((c) => [c.server, c.portal]),
  ...cases.filter((c) => c.refusal === c.field + unsafe).flatMap((c) =>
    Object.values(forms).map((form) => composeContext(form(trimmed(c.typed))))),
]);
let accepted = 0;
let failed = 0;
for (const c of cases) {
  const problems = c.refusal === undefined ? acceptedProblems(c, base, composeRead)
    : refusedProblems(c, composeRead);
  if (c.refusal === undefined) accepted += 1;
  if (problems.length === 0) continue;
  failed += 1;
  if (failed <= 25) {
    console.log(`seed ${seed}: ${c.field} typed as ${shown(c.typed)}:`);
    for (const problem of problems) console.log(`    ${problem}`);
  }
}
// A rewrite holds the form's values for the program's keys and the old file's for every other.
function rewriteProblems(r) {
  const expected = Object.fromEntries(Object.entries(dotenv.parse(r.old))
    .filter(([key]) => !r.keys.includes(key)));
  Object.assign(expected, dotenv.parse(r.program));
  return [
    ...compare('the rewrite (dotenv)', dotenv.parse(r.new), expected),
    ...composeProblems('the rewrite', composeRead.get(r.new), expected),
  ];
}
for (const r of rewrites) {
  const problems = rewriteProblems(r);
  if (problems.length === 0) continue;
  failed += 1;
  console.log(`rewrite of ${shown(r.old)} as ${shown(r.new)}:`);
  for (const problem of problems) console.log(`    ${problem}`);
}
const passed = lines.length - failed;
console.log(`${cases.length} cases, ${accepted} accepted and ${cases.length - accepted} refused, ` +
  `and ${rewrites.length} rewrites, from seed ${seed}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
