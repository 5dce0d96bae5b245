// The page's worker: the library's C API (de4.js, the WebAssembly module)
// over the files the user chose. Every reading and every output text is
// the library's; this file only moves values between the API and the page.
//
// Messages in: formats {}, mount {id, files, drop}, drop {id}, open {doc, path, options}, rows {doc,
// start, count, view}, filter {doc, text}, positions {doc, view}, cancel {}; and, to a
// worker of its own that the page ends when it is done (or cancelled),
// convert {files, name, format, options, output, positions}.
// Messages out carry the request's `req` back.
'use strict';

// Offsets in the C API's structs (wasm32), from the module's own table
// (struct_layout.c) when it starts: each struct's size, then the offsets
// of these members, in this order.
const LAYOUT_MEMBERS = {
  field: ['name', 'column', 'kind', 'width', 'form', 'length', 'places'],
  value: ['type', 'text', 'textLength'],
  end: ['kind', 'records', 'dataSize', 'error', 'warning', 'note', 'invalidDates', 'unreadable',
        'skipped', 'encodingWarning'],
  info: ['dataSize'],
  warning: ['kind', 'text'],
  column: ['nulls', 'offsets', 'lengths', 'text'],
};
let LAYOUT = null;

function readLayout() {
  const countPtr = M._malloc(4);
  try {
    const table = M._de4_web_layout(countPtr) >> 2;
    const count = u32(countPtr);
    const layout = {};
    let at = 0;
    for (const [struct, members] of Object.entries(LAYOUT_MEMBERS)) {
      layout[struct] = { size: M.HEAPU32[table + at++] };
      for (const m of members) layout[struct][m] = M.HEAPU32[table + at++];
    }
    if (at !== count) throw new Error(`the module's struct layout has ${count} entries, not ${at}`);
    return layout;
  } finally { M._free(countPtr); }
}

// A struct of `kind` for a call to fill: its size member (the first, 32
// bits on wasm32) set, as every such call wants.
function sized(kind) {
  const p = M._malloc(LAYOUT[kind].size);
  M.HEAPU32[p >> 2] = LAYOUT[kind].size;
  return p;
}
const DE4_OK = 0, DE4_ROW = 100, DE4_DONE = 101;
const BATCH_ROWS = 4096;

let M = null;            // the module
const docs = new Map();  // doc id -> {handle, path, positions, count, ...}
let cancelled = false;

const ready = createDe4Module().then((m) => { M = m; LAYOUT = readLayout(); });

function cstr(s) {
  const n = M.lengthBytesUTF8(s) + 1;
  const p = M._malloc(n);
  M.stringToUTF8(s, p, n);
  return p;
}
function withStrings(strings, fn) {
  const ptrs = strings.map((s) => (s === null ? 0 : cstr(s)));
  try { return fn(...ptrs); } finally { ptrs.forEach((p) => p && M._free(p)); }
}
function u32(p) { return M.HEAPU32[p >> 2]; }
function i32(p) { return M.HEAP32[p >> 2]; }
function u64(p) { return u32(p) + u32(p + 4) * 4294967296; }
function i64(p) { return u32(p) + i32(p + 4) * 4294967296; }
function text(p) { return M.UTF8ToString(u32(p)); }

class ApiError extends Error {}

// A handle opened with the page's options; throws ApiError with the
// library's message.
// The path is opened from its own directory, so that the library's
// messages name the files as the command does when run beside them.
function openHandle(path, options) {
  const slash = path.lastIndexOf('/');
  M.FS.chdir(path.slice(0, slash));
  path = path.slice(slash + 1);
  const h = M._de4_new();
  if (!h) throw new ApiError('out of memory');
  try {
    for (const [name, value] of Object.entries(options)) {
      const rc = withStrings([name, value], (n, v) => M._de4_set_option(h, n, v));
      if (rc !== DE4_OK) throw new ApiError(M.UTF8ToString(M._de4_errmsg(h)));
    }
    const rc = withStrings([path], (p) => M._de4_open(h, p));
    if (rc !== DE4_OK) throw new ApiError(M.UTF8ToString(M._de4_errmsg(h)));
  } catch (e) {
    M._de4_free(h);
    throw e;
  }
  return h;
}

function fail(h) { throw new ApiError(M.UTF8ToString(M._de4_errmsg(h))); }

function schemaOf(h) {
  const countPtr = M._malloc(8);
  const f = sized('field');
  try {
    if (M._de4_field_count(h, countPtr) !== DE4_OK) fail(h);
    const n = u32(countPtr);
    const fields = [];
    for (let i = 0; i < n; i++) {
      if (M._de4_field_get(h, i, f) !== DE4_OK) fail(h);
      fields.push({
        name: text(f + LAYOUT.field.name), column: text(f + LAYOUT.field.column),
        kind: i32(f + LAYOUT.field.kind), width: u32(f + LAYOUT.field.width),
        form: u32(f + LAYOUT.field.form), length: u32(f + LAYOUT.field.length),
        places: i32(f + LAYOUT.field.places),
      });
      // The kind's and the value form's names, as the command's schema shows them.
      const field = fields[i];
      field.kindName = M.UTF8ToString(M._de4_kind_name(field.kind));
      const form = M._de4_form_name(field.form);
      field.formName = form !== 0 ? M.UTF8ToString(form) : 'form ' + field.form;
    }
    return fields;
  } finally { M._free(countPtr); M._free(f); }
}

function scanEnd(h) {
  const e = sized('end');
  try {
    if (M._de4_scan_end_get(h, e) !== DE4_OK) return null;
    return {
      kind: i32(e + LAYOUT.end.kind), records: u64(e + LAYOUT.end.records),
      error: text(e + LAYOUT.end.error), warning: text(e + LAYOUT.end.warning),
      note: text(e + LAYOUT.end.note), invalidDates: u64(e + LAYOUT.end.invalidDates),
      unreadable: u64(e + LAYOUT.end.unreadable),
      encodingWarning: text(e + LAYOUT.end.encodingWarning),
      warnings: scanWarnings(h), afterDamage: recordsAfterDamage(h),
    };
  } finally { M._free(e); }
}

// The scan's warnings as the library words them, each with its kind: the
// lines de4 export prints.
function scanWarnings(h) {
  const countPtr = M._malloc(8);
  const w = sized('warning');
  try {
    if (M._de4_warning_count(h, countPtr) !== DE4_OK) return [];
    const out = [];
    for (let i = 0; i < u32(countPtr); i++) {
      if (M._de4_warning_get(h, i, w) !== DE4_OK) break;
      out.push({ kind: text(w + LAYOUT.warning.kind), text: text(w + LAYOUT.warning.text) });
    }
    return out;
  } finally { M._free(w); M._free(countPtr); }
}

// "keep-going": of the scan's records, those read after damage.
function recordsAfterDamage(h) {
  const p = M._malloc(8);
  try {
    return M._de4_damage_records_after(h, p) === DE4_OK ? u64(p) : 0;
  } finally { M._free(p); }
}

function dataSize(h) {
  const p = sized('info');
  try {
    return M._de4_info_get(h, p) === DE4_OK ? i64(p + LAYOUT.info.dataSize) : -1;
  } finally { M._free(p); }
}

// Lets the worker take the messages that came in meanwhile (a Cancel).
const channel = new MessageChannel();
const pending = [];
channel.port1.onmessage = () => pending.shift()();
function yieldToMessages() {
  return new Promise((resolve) => { pending.push(resolve); channel.port2.postMessage(0); });
}

// Every record of a fresh handle in batches: `each(batch)` per batch,
// progress to the page. Answers the scan's end, or null when cancelled.
async function scanAll(path, options, req, each) {
  const h = openHandle(path, options);
  const rowsPtr = M._malloc(8);
  const posPtr = M._malloc(4);
  try {
    const size = dataSize(h);
    let records = 0;
    let last = 0;
    for (;;) {
      const rc = M._de4_batch_next(h, BATCH_ROWS, rowsPtr);
      const rows = u32(rowsPtr);
      if (rows > 0) {
        if (M._de4_batch_positions(h, posPtr) !== DE4_OK) fail(h);
        each(h, rows, u32(posPtr));
        records += rows;
      }
      if (rc === DE4_DONE) break;
      if (rc !== DE4_ROW) {
        return { failed: true, end: scanEnd(h), message: M.UTF8ToString(M._de4_errmsg(h)) };
      }
      const now = Date.now();
      if (now - last > 50) {
        last = now;
        const position = i64(u32(posPtr) + (rows - 1) * 8);
        postMessage({ type: 'progress', req, records,
                      fraction: size > 0 ? Math.min(1, position / size) : 0 });
        await yieldToMessages();
        if (cancelled) return null;
      }
    }
    postMessage({ type: 'progress', req, records, fraction: 1 });
    return { failed: false, end: scanEnd(h), fields: schemaOf(h) };
  } finally {
    M._free(rowsPtr); M._free(posPtr); M._de4_free(h);
  }
}

function appendPositions(doc, base, rows) {
  if (doc.count + rows > doc.positions.length) {
    const grown = new Float64Array(Math.max(doc.positions.length * 2, doc.count + rows, 4096));
    grown.set(doc.positions.subarray(0, doc.count));
    doc.positions = grown;
  }
  for (let r = 0; r < rows; r++) doc.positions[doc.count + r] = i64(base + r * 8);
  doc.count += rows;
}

async function open(msg) {
  const old = docs.get(msg.doc);
  if (old && old.view) M._de4_free(old.view);
  docs.delete(msg.doc);
  const doc = { path: msg.path, options: msg.options, positions: new Float64Array(0), count: 0,
                view: 0, fields: null };
  // The schema first, so that the page shows it while the records load.
  const view = openHandle(msg.path, msg.options);
  doc.view = view;
  doc.fields = schemaOf(view);
  docs.set(msg.doc, doc);
  postMessage({ type: 'schema', req: msg.req, fields: doc.fields });
  const result = await scanAll(msg.path, msg.options, msg.req, (h, rows, base) =>
    appendPositions(doc, base, rows));
  if (result === null) {
    M._de4_free(view);
    docs.delete(msg.doc);
    postMessage({ type: 'cancelled', req: msg.req });
    return;
  }
  postMessage({ type: 'opened', req: msg.req, records: doc.count, failed: result.failed,
                message: result.message || '', end: result.end });
}

function rowsOf(msg) {
  const doc = docs.get(msg.doc);
  const v = sized('value');
  const out = [];
  try {
    const n = doc.fields.length;
    for (let i = msg.start; i < Math.min(msg.start + msg.count, msg.total); i++) {
      const index = msg.view ? msg.view[i - msg.start] : i;
      const row = [];
      if (M._de4_read_record(doc.view, doc.positions[index], 0) !== DE4_OK) {
        out.push(null);
        continue;
      }
      for (let f = 0; f < n; f++) {
        if (M._de4_value_get(doc.view, f, v) !== DE4_OK) { row.push(''); continue; }
        row.push(i32(v + LAYOUT.value.type) === 0 ? '' : text(v + LAYOUT.value.text));
      }
      out.push(row);
    }
  } finally { M._free(v); }
  postMessage({ type: 'rows', req: msg.req, start: msg.start, rows: out });
}

// The data-file positions of rows `view` (the found records), for a
// download of just those.
function positionsOf(msg) {
  const doc = docs.get(msg.doc);
  const out = new Float64Array(msg.view.length);
  for (let i = 0; i < msg.view.length; i++) out[i] = doc.positions[msg.view[i]];
  postMessage({ type: 'positions', req: msg.req, positions: out }, [out.buffer]);
}

// The rows that hold `needle` in any column, ignoring case.
async function filter(msg) {
  const doc = docs.get(msg.doc);
  const needle = msg.text.toLowerCase();
  const encoder = new TextEncoder();
  const raw = encoder.encode(msg.text);
  const decoder = new TextDecoder();
  const ascii = /^[\x00-\x7f]*$/.test(msg.text);
  const lower = encoder.encode(needle);
  const col = sized('column');
  const matches = [];
  let row = 0;
  const n = doc.fields.length;
  try {
    const result = await scanAll(doc.path, doc.options, msg.req, (h, rows) => {
      const cols = [];
      for (let f = 0; f < n; f++) {
        if (M._de4_batch_column_get(h, f, col) !== DE4_OK) fail(h);
        cols.push({ offsets: u32(col + LAYOUT.column.offsets) >> 2,
                    lengths: u32(col + LAYOUT.column.lengths) >> 2,
                    text: u32(col + LAYOUT.column.text) });
      }
      const heap = M.HEAPU8;
      const heap32 = M.HEAPU32;
      for (let r = 0; r < rows; r++, row++) {
        for (const c of cols) {
          const start = c.text + heap32[c.offsets + r * 2];
          const len = heap32[c.lengths + r];
          if (len < raw.length && len < lower.length) continue;
          let hit;
          if (ascii) {
            hit = findFolded(heap, start, len, lower);
          } else {
            hit = decoder.decode(heap.subarray(start, start + len)).toLowerCase().includes(needle);
          }
          if (hit) { matches.push(row); break; }
        }
      }
    });
    if (result === null) { postMessage({ type: 'cancelled', req: msg.req }); return; }
  } finally { M._free(col); }
  const view = Int32Array.from(matches);
  postMessage({ type: 'filtered', req: msg.req, text: msg.text, view }, [view.buffer]);
}

// Whether bytes [start, start+len) hold `lower` (ASCII, lower case),
// ignoring the case of ASCII letters.
function findFolded(heap, start, len, lower) {
  const m = lower.length;
  if (m === 0) return true;
  const first = lower[0];
  for (let i = start, end = start + len - m; i <= end; i++) {
    let b = heap[i];
    if (b >= 65 && b <= 90) b |= 32;
    if (b !== first) continue;
    let k = 1;
    for (; k < m; k++) {
      let c = heap[i + k];
      if (c >= 65 && c <= 90) c |= 32;
      if (c !== lower[k]) break;
    }
    if (k === m) return true;
  }
  return false;
}

// A download: the export into a file of the module's memory file system
// (de4_export_file, which every format can write, workbooks and databases
// too), read out as a Blob and deleted at once. The export runs to its end
// without taking messages: this worker is one of its own, which the page
// ends to cancel it, or once it has the Blob, and which takes every byte
// it used with it when it ends. Its progress is how far the data file has
// been read. With `positions`, the records at those positions only
// (de4_export_records_file).
function convertDoc(msg) {
  const dir = mountFiles(msg.req, msg.files);
  const data = msg.files.filter((f) => /\.dbm$/i.test(f.name))
    .map((f) => M.FS.lookupPath(dir + '/' + f.name).node);
  const size = msg.files.filter((f) => /\.dbm$/i.test(f.name)).reduce((n, f) => n + f.size, 0);
  const read = M.FS.read;
  let last = 0;
  M.FS.read = function (stream, buffer, offset, length, position) {
    const n = read.apply(this, arguments);
    const now = Date.now();
    if (now - last >= 100 && data.includes(stream.node)) {
      last = now;
      const at = typeof position === 'number' ? position + n : stream.position;
      postMessage({ type: 'progress', req: msg.req, bytes: at,
                    fraction: size > 0 ? Math.min(1, at / size) : 0 });
    }
    return n;
  };
  M.FS.mkdirTree('/out');
  const output = '/out/' + msg.output;
  const h = openHandle(dir + '/' + msg.name, msg.options);
  const list = msg.positions ? M._malloc(Math.max(1, msg.positions.length) * 8) : 0;
  try {
    if (list) {
      // int64 positions, below 2^31: the low word, and a high word of 0.
      for (let i = 0; i < msg.positions.length; i++) {
        M.HEAP32[(list >> 2) + 2 * i] = msg.positions[i];
        M.HEAP32[(list >> 2) + 2 * i + 1] = 0;
      }
    }
    const rc = withStrings([msg.format, output], (f, o) => (list
      ? M._de4_export_records_file(h, f, list, msg.positions.length, o)
      : M._de4_export_file(h, f, o)));
    if (rc !== DE4_OK) {
      postMessage({ type: 'exported', req: msg.req, failed: true,
                    message: M.UTF8ToString(M._de4_errmsg(h)), end: scanEnd(h) });
      return;
    }
    const node = M.FS.lookupPath(output).node;
    const blob = new Blob([node.contents.subarray(0, node.usedBytes)]);
    M.FS.unlink(output);
    postMessage({ type: 'exported', req: msg.req, failed: false, blob, end: scanEnd(h) });
  } finally {
    M.FS.read = read;
    if (list) M._free(list);
    M._de4_free(h);
  }
}

// The files go into memory whole, once (a data file is read some 2 KB at a
// time, and a read of a File from the worker costs far more than the copy);
// beyond MEMORY_LIMIT they are read from the File at each read instead.
const MEMORY_LIMIT = 1 << 30;
// A database's files, in a folder of its own; `drop`, the folder (and
// document) of the entry it replaces.
function mount(msg) {
  if (msg.drop > 0) drop({ id: msg.drop });
  const dir = mountFiles(msg.id, msg.files);
  const definitions = msg.files.map((f) => f.name).filter((n) => /\.dbd$/i.test(n)).sort();
  postMessage({ type: 'mounted', req: msg.req, dir, definitions });
}
// The export formats the module writes (a build without SQLite or
// libxlsxwriter has no "sqlite" or "xlsx").
function formats(msg) {
  const names = [];
  const extensions = {};
  for (let i = 0, p; (p = M._de4_format_name(i)) !== 0; i++) {
    const name = M.UTF8ToString(p);
    names.push(name);
    // The extension of a file of the format, as the library names its outputs.
    extensions[name] = withStrings([name], (n) => M.UTF8ToString(M._de4_format_extension(n)));
  }
  postMessage({ type: 'formats', req: msg.req, names, extensions });
}

// Everything of an entry: its document (handle and positions) and files.
function drop(msg) {
  const doc = docs.get(msg.id);
  if (doc && doc.view) M._de4_free(doc.view);
  docs.delete(msg.id);
  const dir = '/in/' + msg.id;
  let node;
  try { node = M.FS.lookupPath(dir).node; } catch (e) { return; }
  if (node.mount && node.mount.mountpoint === dir) {
    M.FS.unmount(dir);
  } else {
    for (const name of M.FS.readdir(dir)) if (name !== '.' && name !== '..') M.FS.unlink(dir + '/' + name);
  }
  M.FS.chdir('/');
  M.FS.rmdir(dir);
}
function mountFiles(id, files) {
  const dir = '/in/' + id;
  M.FS.mkdirTree(dir);
  if (files.some((f) => f.size > MEMORY_LIMIT)) {
    M.FS.mount(M.FS.filesystems.WORKERFS, { files }, dir);
  } else {
    const reader = new FileReaderSync();
    for (const f of files) {
      M.FS.writeFile(dir + '/' + f.name, new Uint8Array(reader.readAsArrayBuffer(f)), { canOwn: true });
    }
  }
  return dir;
}

// One request at a time, in order; a Cancel goes past the queue.
let queue = Promise.resolve();
onmessage = (event) => {
  const msg = event.data;
  if (msg.type === 'cancel') { cancelled = true; return; }
  queue = queue.then(() => ready).then(async () => {
    cancelled = false;
    try {
      if (msg.type === 'mount') mount(msg);
      else if (msg.type === 'open') await open(msg);
      else if (msg.type === 'rows') rowsOf(msg);
      else if (msg.type === 'filter') await filter(msg);
      else if (msg.type === 'positions') positionsOf(msg);
      else if (msg.type === 'convert') convertDoc(msg);
      else if (msg.type === 'formats') formats(msg);
      else if (msg.type === 'drop') { drop(msg); postMessage({ type: 'dropped', req: msg.req }); }
    } catch (e) {
      postMessage({ type: 'failed', req: msg.req,
                    message: e instanceof ApiError ? e.message : 'internal error: ' + e });
    }
  });
};
