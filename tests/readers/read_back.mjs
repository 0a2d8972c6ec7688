// Reads back what write_cases wrote with the libraries that consume the files: npm's dotenv
// for both .env files and the MongoDB driver's connection-string parser for MONGO_URI. Every
// accepted value must read back as typed; every refused one must fail for the reason given.
// Usage: node read_back.mjs WRITE_CASES SEED COUNT
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const dotenv = require('dotenv');
const { ConnectionString } = require('mongodb-connection-string-url');

const [program, seed, count] = process.argv.slice(2);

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

// What the readers do to a value written bare or between single quotes, followed by a line
// that could close any quote the value opens. docker compose's own rules, which no
// installable package here implements, add three: "$" is interpolated in a bare value, a
// leading ' or " opens a quote that must close, and single quotes end at the first quote that
// no backslash precedes. dotenv closes a leading backtick at the next backtick that ends a
// line, in the value or in any line after it; the writer takes every leading backtick for a
// quote, which is stricter than dotenv needs when the value's own next backtick stands inside
// it, and the check holds it to that.
const readInContext = (written) => dotenv.parse(`K=${written}\nL='"\`\n`).K;
const readSingleQuoted = (value) => readInContext(`'${value}'`);
const needsQuoting = (value) =>
  readInContext(value) !== value || value.includes('$') || /^['"`]/.test(value);
const singleQuotesHold = (value) =>
  readSingleQuoted(value) === value && !value.includes("'") && !value.endsWith('\\');
// Between double quotes compose interpolates "$", and both take a backslash for an escape.
const doubleQuotesHold = (value) =>
  readInContext(`"${value}"`) === value && !/["$\\]/.test(value);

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

function acceptedProblems(c, base) {
  const expected = { ...base, [c.field]: trimmed(c.typed) };
  const server = dotenv.parse(c.server);
  const serverExpected = { MONGO_URI: server.MONGO_URI };
  for (const [label, key] of Object.entries(serverKeys)) serverExpected[key] = expected[label];
  if (c.debugging) serverExpected.DEBUGGING = 'true';
  return [
    ...compare('server/.env', server, serverExpected),
    ...(server.MONGO_URI === undefined ? [] : mongoProblems(server.MONGO_URI, expected)),
    ...compare('admin-portal/.env', dotenv.parse(c.portal), { API_BASE_URL: expected['Site URL'] }),
  ];
}

const reasons = {
  ' cannot be empty.': (c, value) => c.field in serverKeys && value === '',
  ' cannot contain line breaks.': (c, value) => /[\n\r\0]/.test(value),
  ' cannot be written safely to the settings file.': (c, value) =>
    (needsQuoting(value) && !singleQuotesHold(value) && !doubleQuotesHold(value)) ||
    (c.field === 'MongoDB Database' && databaseLostInUri(value)),
};

function refusedProblems(c) {
  const value = trimmed(c.typed);
  const reason = Object.keys(reasons).find((r) => c.refusal === c.field + r);
  if (reason === undefined) return [`refused with an unexpected message: ${shown(c.refusal)}`];
  return reasons[reason](c, value) ? [] : [`refused without cause: ${shown(c.refusal)}`];
}

const lines = execFileSync(program, [seed, count], { encoding: 'utf8', maxBuffer: 1 << 30 })
  .split('\n')
  .filter((line) => line !== '');
const { base } = JSON.parse(lines.shift());
let accepted = 0;
let failed = 0;
for (const line of lines) {
  const c = JSON.parse(line);
  const problems = c.refusal === undefined ? acceptedProblems(c, base) : refusedProblems(c);
  if (c.refusal === undefined) accepted += 1;
  if (problems.length === 0) continue;
  failed += 1;
  if (failed <= 25) {
    console.log(`seed ${seed}: ${c.field} typed as ${shown(c.typed)}:`);
    for (const problem of problems) console.log(`    ${problem}`);
  }
}
const passed = lines.length - failed;
console.log(`${lines.length} cases, ${accepted} accepted and ${lines.length - accepted} refused, ` +
  `from seed ${seed}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
