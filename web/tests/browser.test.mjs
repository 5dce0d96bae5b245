// The page in headless Chromium (Debian's /usr/bin/chromium, driven by
// playwright-core; nothing downloads a browser), held to the native de4:
// what it shows and every download, byte for byte, for the same options.
//
// Environment: DE4 (the native de4), MAKE_BENCH_DB, PAGE (de4.html),
// SAMPLE_DIR (examples/customers), WORK (a scratch folder), SHOTS (where
// the screenshots go), CHROMIUM (default: chromium on PATH).
import { chromium } from 'playwright-core';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, statSync, truncateSync, rmSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const env = (name) => {
  if (!process.env[name]) throw new Error('set ' + name);
  return process.env[name];
};
const DE4 = env('DE4');
const PAGE = env('PAGE');
const SAMPLE_DIR = env('SAMPLE_DIR');
const WORK = env('WORK');
const SHOTS = env('SHOTS');
const MAKE_BENCH_DB = env('MAKE_BENCH_DB');
const CHROMIUM = process.env.CHROMIUM || 'chromium';
mkdirSync(WORK, { recursive: true });
mkdirSync(SHOTS, { recursive: true });

// The command's output for a document, run in the document's folder.
function cli(dir, args) {
  const r = spawnSync(DE4, args, { cwd: dir, maxBuffer: 1 << 30 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}
// What the command says about a document, without its "de4: FILE: ".
function cliMessages(dir, args) {
  return cli(dir, args).stderr.split('\n').filter(Boolean).map((l) => l.replace(/^de4: [^:]*: /, ''));
}

// A workbook's cells or a database's rows as text (office_dump.py, with
// Debian's python3 and its openpyxl and sqlite3).
const OFFICE_DUMP = join(dirname(fileURLToPath(import.meta.url)), 'office_dump.py');
function officeDump(kind, file) {
  const r = spawnSync('/usr/bin/python3', [OFFICE_DUMP, kind, file], { maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`office_dump.py ${kind} ${file}: ${r.stderr}`);
  return r.stdout.toString();
}
// The page's workbook or database (bytes) against the command's, written
// with `args` into a file of its own in `dir`.
let officeFiles = 0;
function writeTemp(bytes, kind) {
  const file = join(WORK, `page-${++officeFiles}.${kind}`);
  writeFileSync(file, bytes);
  return file;
}
function expectSameOffice(kind, bytes, dir, args, what) {
  const n = ++officeFiles;
  const format = kind === 'xlsx' ? 'xlsx' : 'sqlite';
  const mine = join(WORK, `page-${n}.${kind}`);
  const theirs = join(WORK, `cli-${n}.${kind}`);
  writeFileSync(mine, bytes);
  rmSync(theirs, { force: true });
  const r = cli(dir, ['export', '-q', '-f', format, '-o', theirs, ...args]);
  if (r.status !== 0) throw new Error(`de4 export -f ${format}: ${r.stderr}`);
  const a = officeDump(kind, mine).split('\n');
  const b = officeDump(kind, theirs).split('\n');
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  if (i < a.length || i < b.length) {
    throw new Error(`${what}: differs from the command's at line ${i + 1} of ${b.length}: page ` +
      `${JSON.stringify((a[i] || '').slice(0, 200))}, command ${JSON.stringify((b[i] || '').slice(0, 200))}`);
  }
  return b.length;
}

// The memory of the browser, every process of it (the descendants of this
// one): the sum of their proportional set sizes, in MB.
function browserMemory() {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch (e) { /* gone meanwhile */ }
  }
  let kb = 0;
  const todo = [...(children.get(process.pid) || [])];
  while (todo.length) {
    const pid = todo.pop();
    todo.push(...(children.get(pid) || []));
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kb += Number(m[1]);
    } catch (e) { /* gone meanwhile */ }
  }
  return Math.round(kb / 1024);
}
// The browser's memory once it has settled (a few seconds without growth).
async function settledMemory(page) {
  let last = browserMemory();
  for (let i = 0; i < 10; i++) {
    await page.waitForTimeout(1000);
    const now = browserMemory();
    if (Math.abs(now - last) < 8) return now;
    last = now;
  }
  return last;
}

let passed = 0;
let failed = 0;
async function check(name, body) {
  if (process.env.ONLY && !name.includes(process.env.ONLY)) return;
  const t0 = Date.now();
  try {
    await body();
    passed++;
    console.log(`ok    ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  } catch (e) {
    failed++;
    console.log(`FAIL  ${name}\n      ${String(e && e.stack || e).split('\n').join('\n      ')}`);
  }
}
function expectEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
}
function expectBytes(actual, expected, what) {
  if (Buffer.compare(actual, expected) !== 0) {
    let i = 0;
    while (i < actual.length && i < expected.length && actual[i] === expected[i]) i++;
    throw new Error(`${what}: differs from the command's output at byte ${i} (page ${actual.length} bytes, ` +
      `command ${expected.length}): page ${JSON.stringify(actual.subarray(i, i + 60).toString())}, ` +
      `command ${JSON.stringify(expected.subarray(i, i + 60).toString())}`);
  }
}

// axe-core's rules (WCAG 2.x A and AA, and its best practices) on the page
// as it stands: every violation, with the elements it names.
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
async function expectAccessible(page, what) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations.map((v) =>
    `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}` +
    (v.nodes.length > 3 ? ` and ${v.nodes.length - 3} more` : '')));
  if (violations.length) throw new Error(`axe-core, ${what}:\n  ${violations.join('\n  ')}`);
}

const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 860 } });

async function freshPage() {
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log('      page error: ' + e));
  if (process.env.DEBUG_PAGE) page.on('console', (m) => console.log('      console: ' + m.text()));
  await page.goto(pathToFileURL(PAGE).href);
  return page;
}
async function openFiles(page, files) {
  await page.getByLabel('Open database files').setInputFiles(files);
}
async function waitForRecords(page, timeout = 120000) {
  await page.waitForFunction(() => document.getElementById('summary').dataset.records !== undefined ||
    !document.getElementById('message').hidden, null, { timeout });
  const [records, message] = await page.evaluate(() => [document.getElementById('summary').dataset.records,
    document.getElementById('message').textContent]);
  if (records === undefined) throw new Error('no records: ' + message);
  return records;
}
async function gridRow(page, index) {
  return page.evaluate((i) => {
    const row = document.querySelector(`#grid-rows [aria-rowindex="${i + 2}"]`);
    return row ? Array.from(row.children).slice(1).map((c) => c.textContent) : null;
  }, index);
}
async function waitForRow(page, index) {
  await page.waitForFunction((i) => {
    const row = document.querySelector(`#grid-rows [aria-rowindex="${i + 2}"]`);
    return row && !row.textContent.includes('\u2026');
  }, index, { timeout: 30000 });
  return gridRow(page, index);
}
// Row `index` once it shows `expected` (rows are fetched as they come into
// view); the row as it stands when it does not within the time.
async function rowOnceShown(page, index, expected) {
  try {
    await page.waitForFunction(([i, want]) => {
      const row = document.querySelector(`#grid-rows [aria-rowindex="${i + 2}"]`);
      return row && JSON.stringify(Array.from(row.children).slice(1).map((c) => c.textContent)) === want;
    }, [index, JSON.stringify(expected)], { timeout: 15000 });
  } catch (e) { /* reported by the comparison */ }
  return gridRow(page, index);
}
async function download(page, button, timeout = 15000) {
  const [d] = await Promise.all([
    page.waitForEvent('download', { timeout }).catch(async (e) => {
      throw new Error(`no download for ${button}; the page says: ${await page.locator('#message').textContent()}; ` +
        `buttons disabled: ${await page.evaluate(() => Array.from(document.querySelectorAll('#downloads button')).map((b) => b.disabled).join())}`);
    }),
    page.getByRole('button', { name: button, exact: true }).click()]);
  return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()) };
}
async function setOption(page, id, value) {
  await page.evaluate(([i, v]) => {
    const el = document.getElementById(i);
    el.value = v;
    el.dispatchEvent(new Event('change'));
  }, [id, value]);
}

const sampleFiles = [join(SAMPLE_DIR, 'CUSTOMER.DBD'), join(SAMPLE_DIR, 'CUSTOMER.DBM')];
const sampleTsv = cli(SAMPLE_DIR, ['export', '-q', '-f', 'tsv', 'CUSTOMER.DBD']).stdout.toString().split('\n');

await check('the sample: its schema as `de4 schema` gives it, its first rows as `de4 export`', async () => {
  const page = await freshPage();
  await openFiles(page, sampleFiles);
  expectEqual(await waitForRecords(page), '37', 'records');
  expectEqual((await page.locator('#summary').textContent()).replace(/read in [0-9.]+ s.*/, ''),
    '37 records (rows) of 14 fields (columns), ', 'summary');
  const shown = await page.evaluate(() => Array.from(document.querySelectorAll('#schema tr')).map((tr) =>
    Array.from(tr.children).map((c) => c.textContent)));
  const expected = cli(SAMPLE_DIR, ['schema', 'CUSTOMER.DBD']).stdout.toString().trimEnd().split('\n')
    .map((line) => line.split(/ {2,}/).map((s) => s.trim()));
  // The command pads its columns; an empty last column (PLACES) is no word.
  for (const row of expected) while (row.length < 7) row.push('');
  expectEqual(JSON.stringify(shown), JSON.stringify(expected), 'schema');
  for (const i of [0, 1, 2]) {
    expectEqual(JSON.stringify(await waitForRow(page, i)), JSON.stringify(sampleTsv[i + 1].split('\t')), `row ${i + 1}`);
  }
  await page.getByText('Schema', { exact: true }).click();
  await page.screenshot({ path: join(SHOTS, 'sample.png'), fullPage: true });
  await page.close();
});

await check('every download is the command\'s output byte for byte, for the same options', async () => {
  const page = await freshPage();
  await openFiles(page, sampleFiles);
  await waitForRecords(page);
  const cases = [
    ['Download CSV', 'CUSTOMER.csv', ['-f', 'csv']],
    ['Download TSV', 'CUSTOMER.tsv', ['-f', 'tsv']],
    ['Download JSON Lines', 'CUSTOMER.jsonl', ['-f', 'jsonl']],
    ['Download JSON', 'CUSTOMER.json', ['-f', 'json']],
    ['Download SQL', 'CUSTOMER.sql', ['-f', 'sql']],
  ];
  for (const [button, name, args] of cases) {
    const d = await download(page, button);
    expectEqual(d.name, name, 'file name');
    expectBytes(d.bytes, cli(SAMPLE_DIR, ['export', '-q', ...args, 'CUSTOMER.DBD']).stdout, button);
  }
  await setOption(page, 'dialect', 'postgres');
  const postgres = await download(page, 'Download SQL');
  expectEqual(postgres.name, 'CUSTOMER-postgres.sql', 'file name, PostgreSQL');
  expectBytes(postgres.bytes,
    cli(SAMPLE_DIR, ['export', '-q', '-f', 'sql', '--dialect', 'postgres', 'CUSTOMER.DBD']).stdout, 'SQL, PostgreSQL');
  // The byte-order mark: CSV and TSV only (where the command has it).
  await page.getByLabel('Byte-order mark in CSV and TSV').check();
  const withBom = cli(SAMPLE_DIR, ['export', '-q', '--bom', 'CUSTOMER.DBD']).status === 0;
  if (!withBom) console.log('      (not checked: the byte-order mark, which this de4 does not write)');
  for (const [button, format, name] of withBom ? [['Download CSV', 'csv', 'CUSTOMER-bom.csv'],
    ['Download TSV', 'tsv', 'CUSTOMER-bom.tsv'], ['Download JSON Lines', 'jsonl', 'CUSTOMER.jsonl']] : []) {
    const bom = format === 'jsonl' ? [] : ['--bom'];
    const expected = cli(SAMPLE_DIR, ['export', '-q', '-f', format, ...bom, 'CUSTOMER.DBD']);
    if (expected.status !== 0) throw new Error(`de4 export ${bom}: ${expected.stderr}`);
    const d = await download(page, button);
    const bytes = d.bytes;
    expectEqual(d.name, name, `file name, ${format} with the byte-order mark chosen`);
    expectBytes(bytes, expected.stdout, `${button} with the byte-order mark chosen`);
    expectEqual(bytes.subarray(0, 3).toString('hex') === 'efbbbf', format !== 'jsonl', `${format}: begins with the mark`);
  }
  await page.close();
  // Reading options, chosen before the files (a page of its own for each:
  // Chromium holds back a page's automatic downloads after ten or so).
  // The names tell the settings apart; a pivot that changes no date is none of them.
  for (const [encoding, dates, pivot, stem] of [['CP850', 'iso', '90', 'CUSTOMER-cp850-iso-pivot90'],
    ['CP1252', 'raw', '50', 'CUSTOMER-cp1252'], ['CP437', 'iso', '50', 'CUSTOMER-iso'], ['CP437', 'raw', '90', 'CUSTOMER']]) {
    const p = await freshPage();
    await setOption(p, 'encoding', encoding);
    await setOption(p, 'date-format', dates);
    await setOption(p, 'century-pivot', pivot);
    await setOption(p, 'dialect', 'postgres');
    await openFiles(p, sampleFiles);
    expectEqual(await waitForRecords(p), '37', 'records');
    const opts = ['--encoding', encoding, '--date-format', dates, '--century-pivot', pivot];
    for (const [button, format] of [['Download CSV', 'csv'], ['Download JSON', 'json'], ['Download SQL', 'sql']]) {
      const more = format === 'sql' ? ['--dialect', 'postgres'] : [];
      const d = await download(p, button);
      expectEqual(d.name, stem + (format === 'sql' ? '-postgres.sql' : '.' + format), `file name ${opts.join(' ')}`);
      expectBytes(d.bytes,
        cli(SAMPLE_DIR, ['export', '-q', '-f', format, ...opts, ...more, 'CUSTOMER.DBD']).stdout,
        `${button} ${opts.join(' ')}`);
    }
    await p.close();
  }
});

await check('the workbook and the database: the command\'s cells and rows, for the same options', async () => {
  // The pivot makes the workbook's dates of raw texts too, not the database's.
  for (const [encoding, dates, pivot, book, database] of [['CP437', 'raw', '50', 'CUSTOMER.xlsx', 'CUSTOMER.db'],
    ['CP850', 'iso', '90', 'CUSTOMER-cp850-iso-pivot90.xlsx', 'CUSTOMER-cp850-iso-pivot90.db'],
    ['CP437', 'raw', '90', 'CUSTOMER-pivot90.xlsx', 'CUSTOMER.db']]) {
    const page = await freshPage();
    await setOption(page, 'encoding', encoding);
    await setOption(page, 'date-format', dates);
    await setOption(page, 'century-pivot', pivot);
    await openFiles(page, sampleFiles);
    await waitForRecords(page);
    const opts = ['--encoding', encoding, '--date-format', dates, '--century-pivot', pivot, 'CUSTOMER.DBD'];
    const xlsx = await download(page, 'Download Excel workbook (.xlsx)');
    expectEqual(xlsx.name, book, 'file name');
    const cells = expectSameOffice('xlsx', xlsx.bytes, SAMPLE_DIR, opts, `workbook ${opts.join(' ')}`);
    if (cells < 37 * 14) throw new Error(`the workbook holds ${cells} lines only`);
    const db = await download(page, 'Download SQLite database');
    expectEqual(db.name, database, 'file name');
    expectSameOffice('sqlite', db.bytes, SAMPLE_DIR, opts, `database ${opts.join(' ')}`);
    await page.close();
  }
});

await check('a .DBD chosen alone, then its .DBM: one entry; chosen again, still one', async () => {
  const page = await freshPage();
  const entries = () => page.evaluate(() => Array.from(document.querySelectorAll('#database-list li > button:first-child'))
    .map((b) => b.textContent + (b.classList.contains('failed') ? ' (failed)' : '')));
  await openFiles(page, [sampleFiles[0]]);
  await page.waitForFunction(() => !document.getElementById('message').hidden, null, { timeout: 30000 });
  if (!(await page.locator('#message').textContent()).includes('Choose CUSTOMER.DBD and its data file (CUSTOMER.DBM) together')) {
    throw new Error('the message: ' + await page.locator('#message').textContent());
  }
  expectEqual(JSON.stringify(await entries()), '["CUSTOMER.DBD (failed)"]', 'entries after the .DBD alone');
  await openFiles(page, [sampleFiles[1]]);
  expectEqual(await waitForRecords(page), '37', 'records once the .DBM is added');
  expectEqual(await page.locator('#message').isHidden(), true, 'the message once the .DBM is added');
  expectEqual(JSON.stringify(await entries()), '["CUSTOMER.DBD"]', 'entries after the .DBM');
  for (const files of [sampleFiles, [sampleFiles[0]]]) {
    await openFiles(page, files);
    expectEqual(await waitForRecords(page), '37', `records, ${files.length} chosen again`);
    expectEqual(JSON.stringify(await entries()), '["CUSTOMER.DBD"]', `entries, ${files.length} chosen again`);
  }
  // A .DBM without its .DBD, alone: what to do.
  const other = await freshPage();
  await openFiles(other, [sampleFiles[1]]);
  expectEqual(await other.locator('#message').textContent(),
    'No definition file (.DBD) among the files chosen: choose the .DBD and its .DBM together.', 'a .DBM alone');
  await other.close();
  await page.close();
});

await check('the table and the controls: numbers to the right, whole names on hover, the focus ring, sideways', async () => {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.goto(pathToFileURL(PAGE).href);
  await expectAccessible(page, 'before opening');
  // The first Tab rings the first button, the second the next.
  const ring = (text) => page.evaluate((t) => {
    const label = Array.from(document.querySelectorAll('label.button')).find((l) => l.textContent === t);
    return getComputedStyle(label).outlineStyle;
  }, text);
  await page.keyboard.press('Tab');
  expectEqual(JSON.stringify([await ring('Open database files'), await ring('Open a folder')]), '["solid","none"]', 'first Tab');
  await page.keyboard.press('Tab');
  expectEqual(JSON.stringify([await ring('Open database files'), await ring('Open a folder')]), '["none","solid"]', 'second Tab');
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    const [tag, outline] = await page.evaluate(() => [document.activeElement.id || document.activeElement.tagName,
      getComputedStyle(document.activeElement).outlineStyle]);
    expectEqual(outline, 'solid', `the ring on ${tag}`);
  }
  await openFiles(page, sampleFiles);
  await waitForRecords(page);
  await waitForRow(page, 0);
  const heads = await page.evaluate(() => Array.from(document.querySelectorAll('#grid-head .head')).slice(1)
    .map((h) => [h.textContent, h.title, getComputedStyle(h).textAlign]));
  const schema = JSON.parse(cli(SAMPLE_DIR, ['schema', '--json', 'CUSTOMER.DBD']).stdout.toString());
  const fields = schema.fields || schema;
  heads.forEach(([name, title, align], i) => {
    expectEqual(title, name, `header ${name}: its title`);
    const number = ['integer', 'integer64', 'float32', 'float64'].includes(fields[i].kind);
    expectEqual(align === 'right', number, `header ${name}: right-aligned`);
  });
  const aligns = await page.evaluate(() => Array.from(document.querySelectorAll('#grid-rows [aria-rowindex="2"] .cell'))
    .slice(1).map((c) => getComputedStyle(c).textAlign));
  expectEqual(JSON.stringify(aligns), JSON.stringify(heads.map((h) => h[2])), 'cells aligned as their headers');
  await page.getByText('Schema', { exact: true }).click();
  await expectAccessible(page, 'with a table open');
  // End goes to the last column, and the table follows; Home comes back.
  await page.locator('#grid').focus();
  const inView = () => page.evaluate(() => {
    const cell = document.getElementById(document.getElementById('grid').getAttribute('aria-activedescendant'));
    const g = document.getElementById('grid').getBoundingClientRect();
    const r = cell.getBoundingClientRect();
    return r.left >= g.left - 1 && r.right <= g.right + 1;
  });
  await page.keyboard.press('End');
  expectEqual(await inView(), true, 'the last column in view after End');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
  expectEqual(await inView(), true, 'in view after ArrowLeft');
  await page.keyboard.press('Home');
  expectEqual(await page.evaluate(() => document.getElementById('grid').scrollLeft), 0, 'scrolled back after Home');
  await page.screenshot({ path: join(SHOTS, 'laptop.png') });
  await page.close();
});

await check('a folder of several databases: each listed, the companion found ignoring case', async () => {
  const dir = join(WORK, 'several');
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(SAMPLE_DIR, 'CUSTOMER.DBD'), join(dir, 'CUSTOMER.DBD'));
  copyFileSync(join(SAMPLE_DIR, 'CUSTOMER.DBM'), join(dir, 'customer.dbm'));
  mkdirSync(dir, { recursive: true });
  execFileSync(MAKE_BENCH_DB, [dir, '500']);
  const page = await freshPage();
  await page.getByLabel('Open a folder').setInputFiles(dir);
  await waitForRecords(page);
  const names = await page.evaluate(() => Array.from(document.querySelectorAll('#database-list li > button:first-child')).map((b) => b.textContent));
  expectEqual(JSON.stringify(names), JSON.stringify(['several/BENCH.DBD', 'several/CUSTOMER.DBD']), 'databases');
  await page.getByRole('button', { name: 'several/CUSTOMER.DBD', exact: true }).click();
  await page.waitForFunction(() => document.getElementById('summary').dataset.records === '37');
  expectBytes((await download(page, 'Download CSV')).bytes, cli(dir, ['export', '-q', 'CUSTOMER.DBD']).stdout, 'CSV');
  await page.close();
});

await check('a 100,000-record database: the progress reaches the end, the last row is the command\'s', async () => {
  const dir = join(WORK, 'big');
  mkdirSync(dir, { recursive: true });
  execFileSync(MAKE_BENCH_DB, [dir, '100000']);
  const page = await freshPage();
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => window.progressSeen.push(Number(document.getElementById('progress').getAttribute('value'))))
      .observe(document.getElementById('progress'), { attributes: true, attributeFilter: ['value'] });
  });
  const t0 = Date.now();
  await openFiles(page, [join(dir, 'BENCH.DBD'), join(dir, 'BENCH.dbm')]);
  const records = await waitForRecords(page);
  console.log(`      opened in ${((Date.now() - t0) / 1000).toFixed(2)} s`);
  const tsv = cli(dir, ['export', '-q', '-f', 'tsv', 'BENCH.DBD']).stdout.toString().trimEnd().split('\n');
  expectEqual(records, String(tsv.length - 1), 'records');
  const seen = await page.evaluate(() => window.progressSeen);
  if (seen.length < 2 || Math.max(...seen) !== 1) throw new Error('progress seen: ' + seen.slice(-5).join(', '));
  // Keyboard: Ctrl+End goes to the last record.
  await page.locator('#grid').focus();
  await page.keyboard.press('Control+End');
  expectEqual(JSON.stringify(await waitForRow(page, tsv.length - 2)), JSON.stringify(tsv[tsv.length - 1].split('\t')), 'last row');
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const active = await page.evaluate(() => document.getElementById('grid').getAttribute('aria-activedescendant'));
  expectEqual(active, 'cell-2-1', 'active cell after two steps down');
  expectBytes((await download(page, 'Download JSON Lines')).bytes, cli(dir, ['export', '-q', '-f', 'jsonl', 'BENCH.DBD']).stdout, 'JSON Lines');
  await page.screenshot({ path: join(SHOTS, 'large.png') });
  await page.close();
});

await check('the filter box finds text in any column, ignoring case; the found records downloaded', async () => {
  const page = await freshPage();
  await openFiles(page, sampleFiles);
  await waitForRecords(page);
  for (const needle of ['bristol', 'Müller', '555-02', 'ACTIVE']) {
    await page.locator('#filter').fill(needle);
    const expected = sampleTsv.slice(1).filter(Boolean).filter((l) => l.split('\t').some((v) => v.toLowerCase().includes(needle.toLowerCase())));
    await page.waitForFunction((t) => document.getElementById('filter-count').dataset.text === t, needle, { timeout: 30000 });
    const n = expected.length;
    expectEqual(await page.locator('#filter-count').textContent(), `${n} ${n === 1 ? 'record' : 'records'} found`, `count for ${needle}`);
    expectEqual(JSON.stringify(await rowOnceShown(page, 0, expected[0].split('\t'))), JSON.stringify(expected[0].split('\t')), `first row for ${needle}`);
  }
  await page.locator('#filter').fill('555-02');
  await page.waitForFunction(() => document.getElementById('filter-count').dataset.text === '555-02');
  await waitForRow(page, 0);
  // The found records as a download of their own: the command's output of
  // those records (its CSV lines, its JSON objects, its table's rows).
  const found = sampleTsv.slice(1).map((l, i) => [l, i]).filter(([l]) => l && l.includes('555-02'))
    .map(([, i]) => i);
  expectEqual(await page.locator('#scope').textContent().then((t) => t.replace(/\s+/g, ' ').trim()),
    `Download every record (37) the found records (${found.length} of 37)`, 'the choice of records');
  await page.getByRole('radio', { name: /^the found records/ }).check();
  await page.screenshot({ path: join(SHOTS, 'filtered.png') });
  const csv = cli(SAMPLE_DIR, ['export', '-q', 'CUSTOMER.DBD']).stdout.toString().split('\n');
  const foundCsv = await download(page, 'Download CSV');
  expectEqual(foundCsv.name, 'CUSTOMER-found.csv', 'file name of the found records');
  expectBytes(foundCsv.bytes, Buffer.from([csv[0], ...found.map((i) => csv[i + 1])].join('\n') + '\n'),
    'CSV of the found records');
  const json = JSON.parse(cli(SAMPLE_DIR, ['export', '-q', '-f', 'json', 'CUSTOMER.DBD']).stdout.toString());
  expectEqual(JSON.stringify(JSON.parse((await download(page, 'Download JSON')).bytes.toString())),
    JSON.stringify(found.map((i) => json[i])), 'JSON of the found records');
  const foundDb = await download(page, 'Download SQLite database');
  expectEqual(officeDump('sqlite-count', writeTemp(foundDb.bytes, 'sqlite')).trim(), String(found.length),
    'rows of the found records\' database');
  // Every record again once the choice is taken back.
  await page.getByRole('radio', { name: /^every record/ }).check();
  const all = await download(page, 'Download CSV');
  expectEqual(all.name, 'CUSTOMER.csv', 'file name of every record');
  expectEqual(all.bytes.toString(), csv.join('\n'), 'CSV of every record');
  await page.locator('#filter').fill('');
  await page.waitForFunction(() => document.getElementById('filter-count').textContent === '');
  expectEqual(await page.locator('#scope-found-choice').isHidden(), true, 'the found choice once the Find box is empty');
  await page.close();
});

await check('bad input: the command\'s message in the page', async () => {
  const dir = join(WORK, 'bad');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'NOTES.DBD'), 'These are notes, not a database definition at all. '.repeat(20));
  writeFileSync(join(dir, 'NOTES.DBM'), '');
  copyFileSync(join(SAMPLE_DIR, 'CUSTOMER.DBD'), join(dir, 'ALONE.DBD'));
  writeFileSync(join(dir, 'EMPTY.DBD'), '');
  writeFileSync(join(dir, 'EMPTY.DBM'), '');
  const cases = [[['NOTES.DBD', 'NOTES.DBM'], 'NOTES.DBD'], [['ALONE.DBD'], 'ALONE.DBD'], [['EMPTY.DBD', 'EMPTY.DBM'], 'EMPTY.DBD']];
  for (const [files, doc] of cases) {
    const page = await freshPage();
    await openFiles(page, files.map((f) => join(dir, f)));
    await page.waitForFunction(() => !document.getElementById('message').hidden, null, { timeout: 30000 });
    const shown = await page.locator('#message').textContent();
    const hint = doc === 'ALONE.DBD' ? '\nChoose ALONE.DBD and its data file (ALONE.DBM) together, ' +
      'or choose the data file now to add it.' : '';
    expectEqual(shown, doc + ': ' + cliMessages(dir, ['export', '-q', doc])[0] + hint, doc);
    if (doc === 'NOTES.DBD') await expectAccessible(page, 'after an error');
    // A failed entry goes at its Remove button, and its message with it.
    await page.getByRole('button', { name: 'Remove ' + doc }).click();
    expectEqual(await page.locator('#database-list li').count(), 0, `entries after removing ${doc}`);
    expectEqual(await page.locator('#message').isHidden(), true, `message after removing ${doc}`);
    if (doc === 'NOTES.DBD') await page.screenshot({ path: join(SHOTS, 'error.png') });
    await page.close();
  }
});

await check('a data file cut short: the records kept, the command\'s warning shown', async () => {
  const dir = join(WORK, 'cut');
  mkdirSync(dir, { recursive: true });
  execFileSync(MAKE_BENCH_DB, [dir, '50']);
  truncateSync(join(dir, 'BENCH.dbm'), statSync(join(dir, 'BENCH.dbm')).size - 40);
  const page = await freshPage();
  await openFiles(page, [join(dir, 'BENCH.DBD'), join(dir, 'BENCH.dbm')]);
  const records = await waitForRecords(page);
  const tsv = cli(dir, ['export', '-q', '-f', 'tsv', 'BENCH.DBD']).stdout.toString().trimEnd().split('\n');
  expectEqual(records, String(tsv.length - 1), 'records kept');
  const warning = await page.locator('#warning').textContent();
  const expected = cli(dir, ['export', '-f', 'tsv', 'BENCH.DBD']).stderr.split('\n').filter((l) => l.includes('warning:'))
    .map((l) => l.replace(/^de4: /, '')).join('\n');
  expectEqual(warning, expected, 'warning');
  expectBytes((await download(page, 'Download CSV')).bytes, cli(dir, ['export', '-q', 'BENCH.DBD']).stdout, 'CSV of a cut file');
  await page.screenshot({ path: join(SHOTS, 'warning.png') });
  await page.close();
});

await check('a damaged data file: the records the command keeps, and past damage with the choice', async () => {
  // The sample with a record's status byte read as the end of the records.
  const dir = join(WORK, 'damaged');
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(SAMPLE_DIR, 'CUSTOMER.DBD'), join(dir, 'CUSTOMER.DBD'));
  const data = readFileSync(join(SAMPLE_DIR, 'CUSTOMER.DBM'));
  data[2016] = 0x80;
  writeFileSync(join(dir, 'CUSTOMER.DBM'), data);
  const files = [join(dir, 'CUSTOMER.DBD'), join(dir, 'CUSTOMER.DBM')];
  const cliWarnings = (args) => cli(dir, ['export', '-o', '/dev/null', ...args, 'CUSTOMER.DBD']).stderr
    .split('\n').filter((l) => l.includes('warning:')).map((l) => l.replace(/^de4: /, '')).join('\n');
  const page = await freshPage();
  for (const [keepGoing, args] of [[false, []], [true, ['--keep-going']]]) {
    await page.evaluate((on) => {
      const box = document.getElementById('keep-going');
      box.checked = on;
      box.dispatchEvent(new Event('change'));
    }, keepGoing);
    // A change of the choice reads the database again (the summary's
    // count goes at once).
    if (!keepGoing) await openFiles(page, files);
    const records = await waitForRecords(page);
    const tsv = cli(dir, ['export', '-q', '-f', 'tsv', ...args, 'CUSTOMER.DBD']).stdout.toString().trimEnd().split('\n');
    expectEqual(records, String(tsv.length - 1), `records kept (keep going: ${keepGoing})`);
    expectEqual(await page.locator('#warning').textContent(), cliWarnings(args), `warnings (keep going: ${keepGoing})`);
    expectBytes((await download(page, 'Download CSV')).bytes, cli(dir, ['export', '-q', ...args, 'CUSTOMER.DBD']).stdout,
      `CSV (keep going: ${keepGoing})`);
  }
  expectEqual(await page.locator('#summary').textContent().then((t) => /\(20 records after damage\)/.test(t)), true,
    'the summary counts the records after damage');
  await page.screenshot({ path: join(SHOTS, 'damaged.png') });
  await page.close();
});

// The live records of a document, as `de4 info` counts them.
function liveRecords(dir, doc) {
  return /^records:\s+(\d+)$/m.exec(cli(dir, ['info', doc]).stdout.toString())[1];
}

await check('Cancel stops a long scan and the page stays usable; the benchmark\'s million records, timed', async () => {
  const dir = join(WORK, 'long');
  mkdirSync(dir, { recursive: true });
  execFileSync(MAKE_BENCH_DB, [dir, '3000000']);
  const million = join(WORK, 'million');
  mkdirSync(million, { recursive: true });
  execFileSync(MAKE_BENCH_DB, [million, '1000000']);
  const page = await freshPage();
  await openFiles(page, [join(dir, 'BENCH.DBD'), join(dir, 'BENCH.dbm')]);
  await page.waitForFunction(() => Number(document.getElementById('progress').getAttribute('value')) > 0.02, null, { timeout: 60000 });
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.waitForFunction(() => document.getElementById('message').textContent.endsWith('reading cancelled'), null, { timeout: 10000 });
  expectEqual(await page.locator('#progress-box').isHidden(), true, 'progress hidden after Cancel');
  await page.screenshot({ path: join(SHOTS, 'cancelled.png') });
  // The page answers: the sample opens after it, then the million, whose
  // entry (BENCH.DBD) replaces the cancelled one's.
  await openFiles(page, sampleFiles);
  await page.waitForFunction(() => document.getElementById('summary').dataset.records === '37', null, { timeout: 30000 });
  await openFiles(page, [join(million, 'BENCH.DBD'), join(million, 'BENCH.dbm')]);
  await page.waitForFunction(() => document.querySelectorAll('#database-list li').length === 2 &&
    document.getElementById('progress-text').textContent.startsWith('Reading BENCH'));
  const t1 = Date.now();
  const expected = liveRecords(million, 'BENCH.DBD');
  await page.waitForFunction((n) => document.getElementById('summary').dataset.records === n, expected, { timeout: 120000 });
  console.log(`      the 1,000,000-record benchmark database (${expected} live records, ` +
    `${statSync(join(million, 'BENCH.dbm')).size} bytes of data) opened in ${((Date.now() - t1) / 1000).toFixed(2)} s: ` +
    await page.locator('#summary').textContent());
  // The last row number whole.
  await page.locator('#grid').focus();
  await page.keyboard.press('Control+End');
  await waitForRow(page, Number(expected) - 1);
  const [shownNumber, cut] = await page.evaluate((n) => {
    const c = document.getElementById(`cell-${n - 1}-0`);
    return [c.textContent, c.scrollWidth > c.clientWidth];
  }, Number(expected));
  expectEqual(shownNumber, expected, 'the last row number');
  expectEqual(cut, false, 'the last row number cut');
  // A workbook's download cancelled: the page as it was before it.
  const before = await settledMemory(page);
  console.log(`      memory with the table open: ${before} MB (every process of the browser)`);
  await page.getByRole('button', { name: 'Download Excel workbook (.xlsx)' }).click();
  await page.waitForFunction(() => Number(document.getElementById('progress').getAttribute('value')) > 0.05, null, { timeout: 60000 });
  await page.getByRole('button', { name: 'Cancel' }).click();
  expectEqual(await page.locator('#message').textContent(), 'BENCH.DBD: download cancelled', 'message after Cancel');
  expectEqual(await page.locator('#progress-box').isHidden(), true, 'progress hidden after Cancel');
  expectEqual(await page.getByRole('button', { name: 'Download SQLite database' }).isEnabled(), true, 'downloads after Cancel');
  // Each download timed, and the memory after it.
  for (const [button, kind] of [['Download Excel workbook (.xlsx)', 'xlsx'], ['Download SQLite database', 'sqlite'],
    ['Download CSV', 'csv']]) {
    const t = Date.now();
    const d = await download(page, button, 600000);
    const seconds = ((Date.now() - t) / 1000).toFixed(1);
    const after = await settledMemory(page);
    // What the page's collector keeps till it runs: nothing of the output
    // once it has.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const collected = await settledMemory(page);
    console.log(`      ${button}: ${d.bytes.length} bytes in ${seconds} s; memory after it ${after} MB, ` +
      `${collected} MB once the page's garbage is collected`);
    if (collected > before + 48) throw new Error(`${button}: ${collected} MB after it, ${before} MB before`);
    if (kind !== 'csv') {
      const rows = officeDump(kind === 'xlsx' ? 'xlsx-count' : 'sqlite-count', writeTemp(d.bytes, kind));
      expectEqual(rows.trim(), expected, `${kind}: records`);
    }
  }
  // The million chosen again, twice: one entry, and the memory of one
  // (and, at most, of the data file the worker's collector has not yet
  // taken: the worker drops the files it replaces at once).
  const once = await settledMemory(page);
  const dataMB = Math.ceil(statSync(join(million, 'BENCH.dbm')).size / 1048576);
  for (let i = 0; i < 2; i++) {
    await openFiles(page, [join(million, 'BENCH.DBD'), join(million, 'BENCH.dbm')]);
    await page.waitForFunction((n) => document.getElementById('summary').dataset.records === n, expected, { timeout: 120000 });
  }
  const thrice = await settledMemory(page);
  console.log(`      chosen twice again: ${thrice} MB (${once} MB before)`);
  expectEqual(await page.locator('#database-list li').count(), 2, 'entries');
  if (thrice > once + dataMB + 32) throw new Error(`the million chosen three times holds ${thrice} MB, once ${once} MB`);
  await page.close();
});

await check('a phone-sized window', async () => {
  const page = await context.newPage();
  await page.setViewportSize({ width: 390, height: 800 });
  await page.goto(pathToFileURL(PAGE).href);
  await openFiles(page, sampleFiles);
  await waitForRecords(page);
  await waitForRow(page, 0);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  if (overflow > 0) throw new Error(`the page is ${overflow} px wider than the window`);
  await page.screenshot({ path: join(SHOTS, 'phone.png'), fullPage: true });
  await page.close();
});

await browser.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
