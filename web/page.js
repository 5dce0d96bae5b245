// The page: files in, the worker's answers out. The worker (worker.js) does
// all reading and writing through the library; this file lays it out.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  // The code pages whose tables the module's C library gives exactly as the
  // command's does (scripts/test-web.sh compares them).
  const ENCODINGS = ['CP437', 'CP850', 'CP866', 'CP1250', 'CP1251', 'CP1252', 'ISO-8859-1',
                     'ISO-8859-2', 'ISO-8859-15', 'KOI8-R'];
  const NUMBER_KINDS = new Set([1, 2, 3, 4]);  // right-aligned in the table
  let extensions = {};  // of each format's files, as the library gives them
  const ROW_BLOCK = 100;
  const MAX_SPACER = 8000000;  // px; browsers cap an element's height

  // ---- the worker ----------------------------------------------------------
  const source = $('worker-source').textContent;
  const workerUrl = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(workerUrl);
  let nextReq = 1;
  const handlers = new Map();
  function request(msg, onMessage, transfer) {
    const req = nextReq++;
    handlers.set(req, onMessage);
    worker.postMessage(Object.assign({ req }, msg), transfer || []);
    return req;
  }
  worker.onmessage = (event) => {
    const msg = event.data;
    const handler = handlers.get(msg.req);
    if (!handler) return;
    if (msg.type !== 'progress' && msg.type !== 'schema') handlers.delete(msg.req);
    handler(msg);
  };
  worker.onerror = (event) => showMessage('The page failed: ' + (event.message || 'worker error'));

  // ---- state ---------------------------------------------------------------
  const databases = [];   // {id, name, path}
  let current = null;     // {db, fields, records, ready, view, cache, pending}
  let scanning = null;    // the request id of the scan or filter that runs
  let converting = null;  // the workbook or database being written: {cancel}
  let groupCount = 0;

  function options() {
    return { encoding: $('encoding').value, 'date-format': $('date-format').value,
             'century-pivot': String($('century-pivot').value || '50'),
             'keep-going': $('keep-going').checked ? '1' : '0' };
  }

  function showMessage(text) { $('message').textContent = text; $('message').hidden = !text; }
  function showWarning(text) { $('warning').textContent = text; $('warning').hidden = !text; }
  function plural(n, one, many) { return n.toLocaleString('en-US') + ' ' + (n === 1 ? one : many); }

  // The warnings of a scan's end, in the library's words: the lines the
  // command prints.
  function warningsOf(name, end) {
    if (!end) return [];
    return end.warnings.map((w) => name + ': warning: ' + w.text);
  }

  // ---- files in --------------------------------------------------------------
  // Each database has its own files in the worker: its definition and the
  // files of its name (its data file). A file chosen later joins the
  // database of its name and folder (a .DBM after its .DBD); a database
  // chosen again replaces its entry, and the worker drops what it had.
  const stem = (name) => name.replace(/\.[^.]*$/, '');
  const isDefinition = (name) => /\.dbd$/i.test(name);
  let entryCount = 0;

  function addFiles(files) {
    showMessage('');
    delete $('summary').dataset.records;
    const groups = new Map();
    for (const file of files) {
      const rel = file.webkitRelativePath || file.relativePath || '';
      const dir = rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '';
      if (!groups.has(dir)) groups.set(dir, []);
      groups.get(dir).push(file);
    }
    const touched = [];
    let loose = 0;
    for (const [dir, group] of groups) {
      for (const file of group) {
        const key = stem(file.name).toLowerCase();
        if (isDefinition(file.name)) {
          const name = dir ? dir + '/' + file.name : file.name;
          const own = group.filter((f) => !isDefinition(f.name) && stem(f.name).toLowerCase() === key);
          let db = databases.find((d) => d.name === name);
          if (db) {
            // The same definition again: the files now chosen, and a data
            // file chosen before where none comes with it.
            db.files = [file].concat(own.length ? own : db.files.filter((f) => !isDefinition(f.name)));
          } else {
            db = { id: -1, name, dir, key, base: stem(file.name), file: file.name, files: [file].concat(own) };
            databases.push(db);
          }
          if (!touched.includes(db)) touched.push(db);
        } else if (!group.some((f) => isDefinition(f.name) && stem(f.name).toLowerCase() === key)) {
          // A file without its definition: it completes the database of its name.
          const db = databases.find((d) => d.dir === dir && d.key === key);
          if (db) {
            db.files = db.files.filter((f) => f.name.toLowerCase() !== file.name.toLowerCase()).concat([file]);
            if (!touched.includes(db)) touched.push(db);
          } else {
            loose++;
          }
        }
      }
    }
    if (touched.length === 0) {
      if (files.length) {
        showMessage(loose ? 'No definition file (.DBD) among the files chosen: choose the .DBD and its ' +
          '.DBM together.' : 'No definition file (.DBD) among the files chosen.');
      }
      return;
    }
    // The worker takes one request at a time: a scan that runs would hold
    // back the files, and a database of them is opened next anyway.
    cancelRunning();
    const waits = touched.map((db) => new Promise((resolve) => {
      const old = db.id;
      db.id = ++entryCount;
      db.failed = false;
      request({ type: 'mount', id: db.id, files: db.files, drop: old }, (msg) => {
        if (msg.type === 'mounted') db.path = msg.dir + '/' + db.file;
        else { db.failed = true; db.mountError = msg.message; }
        resolve();
      });
    }));
    Promise.all(waits).then(() => {
      databases.sort((x, y) => (x.name < y.name ? -1 : x.name > y.name ? 1 : 0));
      renderList();
      const first = touched.find((db) => !db.mountError) || touched[0];
      if (first.mountError) showMessage(first.name + ': ' + first.mountError);
      else select(first);
    });
  }

  // A database's entry and everything the worker holds of it.
  function removeDatabase(db) {
    const i = databases.indexOf(db);
    if (i < 0) return;
    databases.splice(i, 1);
    request({ type: 'drop', id: db.id }, () => {});
    if (current && current.db === db) {
      cancelRunning();
      current = null;
      $('document').hidden = true;
      showMessage('');
      showWarning('');
      endProgress();
    }
    renderList();
  }

  function renderList() {
    const list = $('database-list');
    list.textContent = '';
    for (const db of databases) {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = db.name;
      b.setAttribute('aria-current', current && current.db === db ? 'true' : 'false');
      if (db.failed) b.classList.add('failed');
      b.onclick = () => select(db);
      const x = document.createElement('button');
      x.type = 'button';
      x.className = 'remove';
      x.textContent = '\u00d7';
      x.title = 'Remove ' + db.name;
      x.setAttribute('aria-label', 'Remove ' + db.name);
      x.onclick = () => removeDatabase(db);
      li.append(b, x);
      list.appendChild(li);
    }
  }

  // ---- one database ------------------------------------------------------------
  function cancelRunning() {
    if (scanning !== null) { worker.postMessage({ type: 'cancel' }); scanning = null; }
    if (converting !== null) { converting.cancel(); converting = null; }
  }

  function select(db) {
    cancelRunning();
    showMessage('');
    showWarning('');
    current = { db, fields: null, records: 0, ready: false, view: null, cache: new Map(),
                pending: new Set(), generation: 0 };
    const mine = current;
    renderList();
    $('document').hidden = true;
    delete $('summary').dataset.records;
    $('filter').value = '';
    $('filter-count').textContent = '';
    updateScope();
    setDownloads(false);
    startProgress('Reading ' + db.name);
    const started = performance.now();
    scanning = request({ type: 'open', doc: db.id, path: db.path, options: options() }, (msg) => {
      if (current !== mine) return;
      if (msg.type === 'schema') {
        mine.fields = msg.fields;
        renderDocument();
      } else if (msg.type === 'progress') {
        setProgress(msg.fraction, plural(msg.records, 'record', 'records') + ' read');
      } else if (msg.type === 'opened') {
        scanning = null;
        endProgress();
        mine.records = msg.records;
        mine.ready = true;
        const seconds = ((performance.now() - started) / 1000).toFixed(2);
        db.failed = msg.failed;
        renderList();
        if (msg.failed) {
          showMessage(db.name + ': ' + msg.message);
        }
        showWarning(warningsOf(db.name, msg.end).join('\n'));
        const salvaged = msg.end && msg.end.afterDamage > 0
          ? ' (' + plural(msg.end.afterDamage, 'record', 'records') + ' after damage)' : '';
        $('summary').textContent = plural(msg.records, 'record', 'records') + ' (rows)' + salvaged + ' of ' +
          plural(mine.fields.length, 'field', 'fields') + ' (columns), read in ' + seconds + ' s' +
          (msg.end && msg.end.note ? ' \u2014 ' + msg.end.note : '');
        $('summary').dataset.records = String(msg.records);
        mine.widths[0] = rowNumberWidth(msg.records);
        $('grid-head').firstChild.style.width = mine.widths[0] + 'px';
        updateScope();
        setDownloads(!msg.failed);
        layoutGrid();
      } else if (msg.type === 'cancelled') {
        endProgress();
        showMessage(db.name + ': reading cancelled');
        $('document').hidden = true;
      } else if (msg.type === 'failed') {
        scanning = null;
        endProgress();
        db.failed = true;
        renderList();
        const alone = !db.files.some((f) => /\.dbm$/i.test(f.name));
        showMessage(db.name + ': ' + msg.message + (alone ? '\nChoose ' + db.file + ' and its data file (' +
          db.base + '.DBM) together, or choose the data file now to add it.' : ''));
        $('document').hidden = true;
      }
    });
  }

  function renderDocument() {
    const fields = current.fields;
    $('doc-title').textContent = current.db.name;
    $('summary').textContent = '';
    delete $('summary').dataset.records;
    const schema = $('schema');
    schema.textContent = '';
    const head = schema.createTHead().insertRow();
    for (const h of ['#', 'NAME', 'KIND', 'WIDTH', 'VALUE LENGTH', 'FORM', 'PLACES']) {
      const th = document.createElement('th');
      th.textContent = h;
      head.appendChild(th);
    }
    const body = schema.createTBody();
    fields.forEach((f, i) => {
      const tr = body.insertRow();
      for (const v of [i + 1, f.column, f.kindName, f.width, f.length, f.formName,
                       f.places >= 0 ? f.places : '']) {
        tr.insertCell().textContent = String(v);
      }
    });
    // Column widths from the display widths.
    current.widths = [rowNumberWidth(0)].concat(fields.map((f) =>
      Math.min(400, Math.max(f.column.length, f.width, 3) * 9 + 20)));
    const gridHead = $('grid-head');
    gridHead.textContent = '';
    ['#'].concat(fields.map((f) => f.column)).forEach((name, i) => {
      const d = document.createElement('div');
      d.className = 'head' + (i === 0 ? ' num' : NUMBER_KINDS.has(fields[i - 1].kind) ? ' number' : '');
      d.title = name;
      d.setAttribute('role', 'columnheader');
      d.style.width = current.widths[i] + 'px';
      d.textContent = name;
      gridHead.appendChild(d);
    });
    $('grid').setAttribute('aria-colcount', String(fields.length + 1));
    current.active = { row: 0, col: 1 };
    $('document').hidden = false;
    layoutGrid();
  }

  // The row numbers' column: room for the largest, in the table's digits.
  function rowNumberWidth(records) {
    const digits = Math.max(4, String(records).length);
    const probe = document.createElement('span');
    probe.className = 'cell num';
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    probe.textContent = '9'.repeat(digits);
    $('grid').appendChild(probe);
    const width = Math.ceil(probe.getBoundingClientRect().width) + 2;
    probe.remove();
    return width > 2 ? width : digits * 9 + 18;  // the table not laid out yet
  }

  // ---- progress ------------------------------------------------------------------
  function startProgress(text) {
    $('progress-box').hidden = false;
    $('progress').setAttribute('value', '0');
    $('progress-text').textContent = text;
  }
  function setProgress(fraction, text) {
    $('progress').setAttribute('value', String(fraction));
    $('progress-text').textContent = text + ' (' + Math.round(fraction * 100) + '%)';
  }
  function endProgress() { $('progress-box').hidden = true; }
  $('cancel').onclick = () => {
    cancelRunning();
    endProgress();
  };

  // ---- the table -------------------------------------------------------------------
  function rowCount() {
    if (!current) return 0;
    return current.view ? current.view.length : (current.ready ? current.records : 0);
  }
  function rowHeight() {
    return parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row')) || 26;
  }

  function layoutGrid() {
    if (!current || !current.fields) return;
    const n = rowCount();
    $('grid').setAttribute('aria-rowcount', String(n + 1));
    $('grid-spacer').style.height = Math.min(n * rowHeight(), MAX_SPACER) + 'px';
    renderRows();
  }

  // The first row shown at the grid's scroll position (scaled when the rows
  // are too many for the browser's tallest element).
  function firstVisible() {
    const grid = $('grid');
    const n = rowCount();
    const h = rowHeight();
    const full = n * h;
    const visible = Math.ceil(grid.clientHeight / h);
    if (full <= MAX_SPACER) return Math.floor(grid.scrollTop / h);
    const room = Math.max(1, MAX_SPACER - grid.clientHeight);
    return Math.floor((grid.scrollTop / room) * Math.max(0, n - visible + 1));
  }

  function renderRows() {
    const grid = $('grid');
    const rowsBox = $('grid-rows');
    const n = rowCount();
    const h = rowHeight();
    const first = Math.min(firstVisible(), Math.max(0, n - 1));
    const count = Math.min(n - first, Math.ceil(grid.clientHeight / h) + 1);
    rowsBox.style.transform = 'translateY(' + grid.scrollTop + 'px)';
    rowsBox.textContent = '';
    const fields = current.fields;
    const missing = [];
    for (let i = first; i < first + count; i++) {
      const data = current.cache.get(i);
      if (data === undefined) missing.push(i);
      const row = document.createElement('div');
      row.className = 'row' + (current.active && current.active.row === i ? ' active' : '');
      row.setAttribute('role', 'row');
      row.setAttribute('aria-rowindex', String(i + 2));
      const cells = [String((current.view ? current.view[i] : i) + 1)];
      for (let f = 0; f < fields.length; f++) cells.push(data ? data[f] : '\u2026');
      cells.forEach((text, c) => {
        const cell = document.createElement('div');
        cell.className = 'cell' + (c === 0 ? ' num' : NUMBER_KINDS.has(fields[c - 1].kind) ? ' number' : '');
        cell.setAttribute('role', c === 0 ? 'rowheader' : 'gridcell');
        cell.setAttribute('aria-colindex', String(c + 1));
        cell.id = 'cell-' + i + '-' + c;
        if (current.active && current.active.row === i && current.active.col === c) {
          cell.classList.add('current');
          grid.setAttribute('aria-activedescendant', cell.id);
        }
        cell.style.width = current.widths[c] + 'px';
        cell.textContent = text;
        cell.title = text;
        cell.onclick = () => { current.active = { row: i, col: c }; renderRows(); };
        row.appendChild(cell);
      });
      rowsBox.appendChild(row);
    }
    if (missing.length) fetchRows(missing[0], missing[missing.length - 1]);
  }

  function fetchRows(from, to) {
    const start = Math.floor(from / ROW_BLOCK) * ROW_BLOCK;
    for (let block = start; block <= to; block += ROW_BLOCK) {
      if (current.pending.has(block)) continue;
      current.pending.add(block);
      const mine = current;
      const generation = current.generation;
      const count = Math.min(ROW_BLOCK, rowCount() - block);
      const view = current.view ? current.view.slice(block, block + count) : null;
      request({ type: 'rows', doc: current.db.id, start: block, count, total: block + count, view },
        (msg) => {
          if (current !== mine || mine.generation !== generation) return;
          mine.pending.delete(block);
          if (msg.type !== 'rows') { showMessage(mine.db.name + ': ' + msg.message); return; }
          msg.rows.forEach((r, k) => mine.cache.set(block + k, r || fields0(mine)));
          renderRows();
        });
    }
  }
  function fields0(doc) { return doc.fields.map(() => ''); }

  $('grid').addEventListener('scroll', () => { if (current && current.fields) renderRows(); });
  window.addEventListener('resize', () => layoutGrid());

  // Keyboard: arrows, Page Up/Down, Home/End (Ctrl: first/last row).
  $('grid').addEventListener('keydown', (e) => {
    if (!current || !current.fields) return;
    const n = rowCount();
    if (n === 0) return;
    const grid = $('grid');
    const page = Math.max(1, Math.floor(grid.clientHeight / rowHeight()) - 1);
    const a = current.active || { row: 0, col: 1 };
    let { row, col } = a;
    const lastCol = current.fields.length;
    switch (e.key) {
      case 'ArrowDown': row++; break;
      case 'ArrowUp': row--; break;
      case 'PageDown': row += page; break;
      case 'PageUp': row -= page; break;
      case 'ArrowRight': col++; break;
      case 'ArrowLeft': col--; break;
      case 'Home': if (e.ctrlKey) row = 0; else col = 0; break;
      case 'End': if (e.ctrlKey) row = n - 1; else col = lastCol; break;
      default: return;
    }
    e.preventDefault();
    current.active = { row: Math.max(0, Math.min(n - 1, row)), col: Math.max(0, Math.min(lastCol, col)) };
    scrollToRow(current.active.row);
    scrollToColumn(current.active.col);
    renderRows();
  });

  // The current cell's column in view, the row numbers' too when it is the first.
  function scrollToColumn(c) {
    const grid = $('grid');
    let left = 0;
    for (let k = 0; k < c; k++) left += current.widths[k];
    const right = left + current.widths[c];
    if (c <= 1) left = 0;
    if (left < grid.scrollLeft) grid.scrollLeft = left;
    else if (right > grid.scrollLeft + grid.clientWidth) grid.scrollLeft = right - grid.clientWidth;
  }

  function scrollToRow(i) {
    const grid = $('grid');
    const h = rowHeight();
    const n = rowCount();
    const first = firstVisible();
    const visible = Math.max(1, Math.floor((grid.clientHeight - h) / h));
    if (i >= first && i < first + visible) return;
    const target = i < first ? i : i - visible + 1;
    if (n * h <= MAX_SPACER) {
      grid.scrollTop = target * h;
    } else {
      const room = Math.max(1, MAX_SPACER - grid.clientHeight);
      grid.scrollTop = Math.ceil((target / Math.max(1, n - Math.ceil(grid.clientHeight / h) + 1)) * room);
    }
  }

  // ---- find ------------------------------------------------------------------------
  let filterTimer = 0;
  $('filter').addEventListener('input', () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(runFilter, 250);
  });
  function runFilter() {
    if (!current || !current.ready) return;
    const text = $('filter').value;
    cancelRunning();
    const mine = current;
    mine.generation++;
    mine.cache = new Map();
    mine.pending = new Set();
    if (text === '') {
      mine.view = null;
      $('filter-count').textContent = '';
      delete $('filter-count').dataset.text;
      updateScope();
      $('grid').scrollTop = 0;
      layoutGrid();
      return;
    }
    startProgress('Finding \u201c' + text + '\u201d');
    scanning = request({ type: 'filter', doc: mine.db.id, text }, (msg) => {
      if (current !== mine) return;
      if (msg.type === 'progress') {
        setProgress(msg.fraction, plural(msg.records, 'record', 'records') + ' looked through');
        return;
      }
      scanning = null;
      endProgress();
      if (msg.type === 'filtered') {
        if ($('filter').value !== msg.text) return;
        mine.view = msg.view;
        mine.generation++;
        mine.cache = new Map();
        mine.pending = new Set();
        mine.active = { row: 0, col: 1 };
        $('filter-count').textContent = plural(msg.view.length, 'record', 'records') + ' found';
        $('filter-count').dataset.text = msg.text;
        updateScope();
        $('grid').scrollTop = 0;
        layoutGrid();
      } else if (msg.type === 'failed') {
        showMessage(mine.db.name + ': ' + msg.message);
      }
    });
  }

  // ---- downloads -------------------------------------------------------------------
  // Which records a download holds: every record, or (while the Find box
  // lists some) the records found, as a choice of its own.
  function foundChosen() {
    return !!(current && current.view) && document.querySelector('input[name=scope][value=found]').checked;
  }
  function updateScope() {
    const view = current && current.view;
    $('scope-all').textContent = 'every record' + (current && current.ready
      ? ' (' + current.records.toLocaleString('en-US') + ')' : '');
    $('scope-found-choice').hidden = !view;
    if (view) {
      $('scope-found').textContent = 'the found records (' + view.length.toLocaleString('en-US') + ' of ' +
        current.records.toLocaleString('en-US') + ')';
    } else {
      document.querySelector('input[name=scope][value=all]').checked = true;
    }
  }
  // A download's name: the command's (NAME.csv) with the settings that make
  // it differ from the default output, so that two downloads of one
  // database in other settings do not take each other's name:
  // CUSTOMER-found-cp850-iso-pivot90-postgres-bom-keep-going.sql.
  function downloadName(base, format, found) {
    const o = options();
    const parts = [base];
    if (found) parts.push('found');
    if (o.encoding !== 'CP437') parts.push(o.encoding.toLowerCase());
    if (o['date-format'] === 'iso') parts.push('iso');
    if (o['century-pivot'] !== '50' && (o['date-format'] === 'iso' || format === 'xlsx')) {
      parts.push('pivot' + o['century-pivot']);
    }
    if (format === 'sql' && $('dialect').value !== 'sqlite') parts.push($('dialect').value);
    if ((format === 'csv' || format === 'tsv') && $('bom').checked) parts.push('bom');
    if (o['keep-going'] === '1') parts.push('keep-going');
    return parts.join('-') + '.' + extensions[format];
  }
  function setDownloads(on) {
    for (const b of $('downloads').querySelectorAll('button')) b.disabled = !on;
  }
  $('downloads').addEventListener('click', (e) => {
    const format = e.target.dataset && e.target.dataset.format;
    if (!format || !current || !current.ready) return;
    const db = current.db;
    const found = foundChosen();
    const name = downloadName(db.base, format, found);
    setDownloads(false);
    const exportOptions = {};
    if (format === 'sql') exportOptions.dialect = $('dialect').value;
    if ((format === 'csv' || format === 'tsv') && $('bom').checked) exportOptions.bom = '1';
    if (!found) {
      convert(db, format, exportOptions, name, null, 'every record');
      return;
    }
    // The found records by their positions, which the main worker holds.
    const mine = current;
    const view = mine.view;
    request({ type: 'positions', doc: db.id, view }, (msg) => {
      if (current !== mine) return;
      if (msg.type !== 'positions') {
        setDownloads(true);
        showMessage(db.name + ': ' + msg.message);
        return;
      }
      convert(db, format, exportOptions, name, msg.positions,
        'the ' + plural(view.length, 'found record', 'found records'));
    });
  });

  // The download holds the Blob from the click on: its URL goes at once,
  // and with it the page's last hold on the Blob.
  function save(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    URL.revokeObjectURL(a.href);
  }

  // A download, in a worker of its own: it reads the files again, writes
  // the output, hands it over and is ended, which frees all the memory it
  // took; Cancel ends it at once.
  function convert(db, format, exportOptions, name, positions, holds) {
    const mine = current;
    const w = new Worker(workerUrl);
    const done = () => {
      w.terminate();
      converting = null;
      endProgress();
      if (current === mine) setDownloads(true);
    };
    converting = { cancel: () => { done(); showMessage(db.name + ': download cancelled'); } };
    startProgress('Writing ' + name + ' (' + holds + ')');
    w.onmessage = (event) => {
      const msg = event.data;
      if (msg.type === 'progress') {
        setProgress(msg.fraction, (msg.bytes / 1048576).toFixed(1) + ' MB of the data read');
        return;
      }
      if (msg.type === 'failed' || msg.failed) showMessage(db.name + ': ' + msg.message);
      else save(msg.blob, name);
      done();
    };
    w.onerror = (event) => { done(); showMessage(db.name + ': ' + (event.message || 'worker error')); };
    w.postMessage({ type: 'convert', req: 0, files: db.files, name: db.file, format, output: name, positions,
                    options: Object.assign(options(), exportOptions) }, positions ? [positions.buffer] : []);
  }

  // The buttons of the formats this build writes, only.
  request({ type: 'formats' }, (msg) => {
    if (msg.type !== 'formats') return;
    extensions = msg.extensions;
    for (const b of $('downloads').querySelectorAll('button')) b.hidden = !msg.names.includes(b.dataset.format);
    $('spreadsheet-hint').hidden = !msg.names.includes('xlsx');
  });

  // ---- settings ----------------------------------------------------------------------
  for (const name of ENCODINGS) {
    const o = document.createElement('option');
    o.value = o.textContent = name;
    $('encoding').appendChild(o);
  }
  for (const id of ['encoding', 'date-format', 'century-pivot', 'keep-going']) {
    $(id).addEventListener('change', () => { if (current) select(current.db); });
  }

  // ---- choosing and dropping ---------------------------------------------------------
  $('files').addEventListener('change', (e) => { addFiles(Array.from(e.target.files)); e.target.value = ''; });
  $('folder').addEventListener('change', (e) => { addFiles(Array.from(e.target.files)); e.target.value = ''; });
  const drop = $('drop');
  ['dragenter', 'dragover'].forEach((t) => document.addEventListener(t, (e) => {
    e.preventDefault();
    drop.classList.add('over');
  }));
  ['dragleave', 'drop'].forEach((t) => document.addEventListener(t, () => drop.classList.remove('over')));
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    const items = Array.from(e.dataTransfer.items || []);
    const entries = items.map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    if (entries.length === 0) { addFiles(Array.from(e.dataTransfer.files)); return; }
    const files = [];
    async function walk(entry, dir) {
      if (entry.isFile) {
        const file = await new Promise((res, rej) => entry.file(res, rej));
        file.relativePath = dir ? dir + '/' + file.name : '';
        files.push(file);
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((res, rej) => reader.readEntries(res, rej));
          if (batch.length === 0) break;
          for (const child of batch) await walk(child, dir ? dir + '/' + entry.name : entry.name);
        }
      }
    }
    for (const entry of entries) await walk(entry, '');
    addFiles(files);
  });
})();
