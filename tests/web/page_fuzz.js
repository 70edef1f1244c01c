// The player page under quick hands: mutated modules dropped one by one
// and in bursts (files within 50 ms of each other), entries clicked to play
// while others still load, in headless chromium. Passes when the page raised
// no error, every file got an answer in the list (a title and length, or the
// tool's words), each the one the native tool's --info gives (loads or not),
// and the page still plays a good module at the end.
//   node tests/web/page_fuzz.js SITE_DIR NATIVE_BUILD_DIR [FILES] [SEED]
// The mutated files are written to a temporary folder, or kept in the folder
// ZINDELOR_PAGE_FUZZ_DIR names.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Serve, Launch, Sleep, DropFiles } = require('./lib');

const [siteDir, nativeDir, countArg, seedArg] = process.argv.slice(2);
if (!siteDir || !nativeDir) {
  console.error('usage: page_fuzz.js SITE_DIR NATIVE_BUILD_DIR [FILES] [SEED]');
  process.exit(2);
}
const count = Number(countArg || 120);
let seed = Number(seedArg || 1) >>> 0;
const keep = process.env.ZINDELOR_PAGE_FUZZ_DIR;
const work = keep ? (fs.mkdirSync(keep, { recursive: true }), keep) : fs.mkdtempSync(path.join(os.tmpdir(), 'zindelor-page-fuzz-'));
const playTool = path.join(nativeDir, 'tools', 'play', 'zindelor-play');

// A small generator of our own, so that a seed gives the same files again.
function Random(n) {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed % n;
}

// The ways a file is broken: bytes changed anywhere or in the head, cut
// short, grown, its head's counts and signature set to edge values.
const kMutations = [
  (b) => { for (let i = Random(8) + 1; i > 0; --i) b[Random(b.length)] = Random(256); return b; },
  (b) => { for (let i = Random(16) + 1; i > 0; --i) b[Random(Math.min(b.length, 1084))] = Random(256); return b; },
  (b) => b.subarray(0, Random(b.length)),
  (b) => b.subarray(0, 1084 + Random(64)),
  (b) => Buffer.concat([b, Buffer.alloc(Random(4096), Random(256))]),
  (b) => { b[950] = [0, 1, 127, 128, 255][Random(5)]; return b; },                    // song length
  (b) => { for (let i = 952; i < 1080; ++i) b[i] = Random(2) ? 127 : Random(256); return b; },  // order list
  (b) => { b.write(['M.K.', '32CH', '99CH', '0CHN', 'FLT8', '\0\0\0\0'][Random(6)], 1080, 'latin1'); return b; },
  (b) => { const s = 20 + 30 * Random(31); b[s + 22] = 255; b[s + 23] = 255; return b; },  // a sample's length
  (b) => { const s = 20 + 30 * Random(31); b[s + 26] = Random(256); b[s + 28] = 255; return b; },  // its loop
];

function Seeds() {
  const dir = path.join(work, 'seeds');
  childProcess.execFileSync(path.join(nativeDir, 'zindelor-web-fixtures'), [dir]);
  childProcess.execFileSync(path.join(nativeDir, 'tools', 'composer', 'zindelor-compose'),
    ['--bench32', path.join(dir, 'song32.mod')], { stdio: 'ignore' });
  return ['song4.mod', 'song8.mod', 'song32.mod'].map((name) => fs.readFileSync(path.join(dir, name)));
}

function Mutants(seeds) {
  const files = [];
  for (let n = 0; n < count; ++n) {
    const bytes = Buffer.from(seeds[Random(seeds.length)]);
    const mutated = kMutations[Random(kMutations.length)](bytes);
    const name = `mutant${String(n).padStart(3, '0')}.mod`;
    fs.writeFileSync(path.join(work, name), mutated);
    const native = childProcess.spawnSync(playTool, ['--info', path.join(work, name)], { encoding: 'utf8' });
    files.push({ name, bytes: mutated, loads: native.status === 0 });
  }
  return files;
}

(async () => {
  const files = Mutants(Seeds());
  const { server, base } = await Serve(path.resolve(siteDir));
  const browser = await Launch();
  const errors = [];
  try {
    const page = await browser.newPage();
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${base}player.html?card=gus`, { waitUntil: 'load' });
    let bursts = 0;
    for (let at = 0; at < files.length;) {
      // Now one file, now a burst of a few, each within 50 ms of the one before.
      const burst = Random(3) === 0 ? 1 : 2 + Random(4);
      for (const f of files.slice(at, at + burst)) {
        await DropFiles(page, [[f.name, f.bytes]]);
        await Sleep(Random(50));
      }
      if (burst > 1) ++bursts;
      at += burst;
      // Now and then a click on an entry to play it, and another quickly after.
      if (Random(4) === 0) {
        await page.evaluate((n) => {
          const entries = document.querySelectorAll('#playlist .entry');
          entries[n % entries.length].click();
          setTimeout(() => entries[(n + 1) % entries.length].click(), n % 50);
        }, Random(1000));
      }
      await Sleep(Random(200));
    }
    page.on('error', (error) => errors.push(`the page crashed: ${error.message}`));
    try {
      await page.waitForFunction(() => window.zindelorList().every((e) => e.state !== 'waiting'),
        { timeout: 300000, polling: 500 });
    } catch (error) {
      const state = await page.evaluate(() => [location.href, document.body.dataset.state, typeof window.zindelorList])
        .catch((e) => `no page: ${e.message}`);
      throw new Error(`not every file answered (${error.message}, ${error.cause || ''}); the page: ${state}; ` +
        `page errors: ${JSON.stringify(errors)}`);
    }
    const list = await page.evaluate(() => window.zindelorList());
    assert.strictEqual(list.length, files.length, 'every file listed');
    let differ = 0;
    let playRefusals = 0;
    list.forEach((entry, n) => {
      assert.strictEqual(entry.name, files[n].name);
      if (entry.state === 'refused') assert.match(entry.refusal, /^zindelor-play: /, `${entry.name}: the tool's words`);
      // Refused when played: the native tool refuses it too when it plays it through the card.
      if (entry.refusedBy === 'play') {
        const wav = path.join(work, 'play.wav');
        const native = childProcess.spawnSync(playTool, [path.join(work, entry.name), '--card', 'gus', '--wav', wav,
          '--seconds', '1'], { encoding: 'utf8' });
        if (native.status !== 1 || !native.stderr.includes(entry.refusal.replace(/^.*?: cannot load [^:]*: /, ''))) {
          ++differ;
          console.error(`${entry.name}: the page refused to play it (${entry.refusal}), the native tool says ` +
            `${native.status}: ${native.stderr.trim()}`);
        }
        ++playRefusals;
      } else if ((entry.state === 'ready') !== files[n].loads) {
        ++differ;
        console.error(`${entry.name}: the page says ${entry.state} (${entry.refusal || ''}), ` +
          `the native --info ${files[n].loads ? 'loads it' : 'refuses it'}`);
      }
    });
    // At rest again, the page plays a good module: the first that --info
    // reads and that the card takes (the page says when it does not).
    let good = -1;
    for (const n of files.map((f, i) => i).filter((i) => files[i].loads && list[i].state === 'ready')) {
      await page.evaluate((at) => document.querySelectorAll('#playlist .entry')[at].click(), n);
      await page.waitForFunction((name) => document.querySelector('#playlist li[aria-current="true"] .entry').title === name &&
        ['playing', 'refused'].includes(document.body.dataset.state) && window.zindelorPosition, { timeout: 30000 },
      files[n].name);
      await Sleep(500);
      if (await page.evaluate(() => document.body.dataset.state === 'playing')) {
        good = n;
        break;
      }
    }
    assert.ok(good >= 0, 'a module plays at the end');
    const shown = await page.$eval('#pageerror', (el) => el.textContent);
    assert.deepStrictEqual(errors, [], 'page errors');
    assert.strictEqual(shown, '', 'errors shown in the page');
    assert.strictEqual(differ, 0, 'the page and the native tool agree on every file');
    const ready = list.filter((e) => e.state === 'ready').length;
    console.log(`page fuzz: ${files.length} mutated files (${bursts} bursts within 50 ms), every one answered: ` +
      `${ready} listed with title and length, ${files.length - ready} refused in the tool's words ` +
      `(${playRefusals} when played), as the native tool has them; no page error; the page plays ${files[good].name} at the end`);
    await page.evaluate(() => window.zindelorClear());
  } finally {
    await browser.close();
    server.close();
    if (!keep) fs.rmSync(work, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error(`page fuzz: ${error.stack || error}`);
  process.exit(1);
});
