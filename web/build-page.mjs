// Puts the page together as one file: page.html with page.css, page.js and
// the worker (de4.js, which holds the module in base64, then worker.js)
// written into it. Usage: node build-page.mjs DE4_JS OUT_HTML
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [moduleJs, out] = process.argv.slice(2);
const read = (name) => readFileSync(join(here, name), 'utf8');
// Nothing inside a script element may close it early.
const inScript = (text) => text.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');

const worker = readFileSync(moduleJs, 'utf8') + '\n' + read('worker.js');
const page = read('page.html')
  .replace('/*STYLE*/', () => read('page.css'))
  .replace('/*WORKER*/', () => inScript(worker))
  .replace('/*PAGE*/', () => inScript(read('page.js')));
writeFileSync(out + '.part', page);
renameSync(out + '.part', out);
