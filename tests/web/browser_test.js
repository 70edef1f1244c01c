// The web pages in a real browser (Debian's chromium, headless), against
// the native build:
//   node tests/web/browser_test.js SITE_DIR NATIVE_BUILD_DIR [SHOTS_DIR [demo|player]]
// - the demo page's headless frame hashes equal the native --frame-hashes,
//   line for line, for seed 1 on each card;
// - the demo plays paced with sound, Esc cuts it short, the end screen is
//   shown and given as text (screenshots of both go to SHOTS_DIR);
// - the player page: three files dropped, one refused in the tool's words;
//   the first plays (the AudioWorklet receives the native WAV's first
//   seconds); the tool's keys move and pause it where they move and pause
//   the native tool (in tmux, where installed), and the pattern shown is
//   the module's own; a muted channel's meter is zero and the sound is the
//   native --mute; the saved WAV is the native --wav byte for byte; ?url=
//   of another site and bad address options are refused in the native
//   words (screenshots of 4, 8 and 32 channels go to SHOTS_DIR).
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Serve, Launch, ReadWav, SoundStats, Sleep, DropFiles } = require('./lib');

const [siteDir, nativeDir, shotsArg, only] = process.argv.slice(2);
if (!siteDir || !nativeDir) {
  console.error('usage: browser_test.js SITE_DIR NATIVE_BUILD_DIR [SHOTS_DIR]');
  process.exit(2);
}
const repo = path.resolve(__dirname, '../..');
const shots = path.resolve(shotsArg || path.join(siteDir, '..', 'build-web-shots'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zindelor-web-'));
const kCards = ['gus', 'sb16', 'sb'];
const kSoundSeconds = 5;

function Native(program, args) {
  childProcess.execFileSync(path.join(nativeDir, program), args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

async function Open(browser, url) {
  const page = await browser.newPage();
  page.on('pageerror', (error) => { throw new Error(`${url}: ${error.message}`); });
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

async function Hashes(browser, base) {
  for (const card of kCards) {
    const file = path.join(work, `native-${card}.txt`);
    Native('zindelor', ['--headless', '--seed', '1', '--card', card, '--frame-hashes', file, '--dir', nativeDir]);
    const native = fs.readFileSync(file, 'utf8').split('\n');
    const page = await Open(browser, `${base}index.html?headless&seed=1&card=${card}`);
    await page.waitForFunction('window.zindelorResult', { timeout: 120000, polling: 200 });
    const result = await page.evaluate('window.zindelorResult');
    const web = result.hashes.split('\n');
    const differs = native.findIndex((line, i) => line !== web[i]);
    assert.strictEqual(result.code, 0, `${card}: the demo's exit code`);
    assert.ok(native.length > 1000, `${card}: the native run sent ${native.length} frames`);
    assert.strictEqual(differs, -1, `${card}: line ${differs + 1}: native '${native[differs]}', web '${web[differs]}'`);
    assert.strictEqual(web.length, native.length, `${card}: the web run has ${web.length} lines`);
    console.log(`hashes ${card}: ${native.length - 1} frames, equal line for line (${result.seconds.toFixed(2)} s in the page)`);
    await page.close();
  }
}

async function Demo(browser, base) {
  const page = await Open(browser, `${base}index.html?seed=1&card=gus`);
  await page.click('#stage');
  await page.waitForFunction('document.body.dataset.state === "playing"', { timeout: 30000 });
  const start = Date.now();
  // The card menu holds the cards --card takes, as the native --help names
  // them, the default card first.
  const menu = await page.evaluate(() => [...document.getElementById('card').options].map((o) => o.value));
  const help = childProcess.execFileSync(path.join(nativeDir, 'zindelor'), ['--help'], { encoding: 'utf8' });
  const named = help.match(/the sound card: (.*) \(default/)[1].replace(' or ', ', ').split(', ');
  assert.deepStrictEqual([...menu].sort(), [...named].sort(), `the card menu ${menu}`);
  assert.strictEqual(menu[0], 'gus', `the card menu ${menu}`);
  // Into the painter part, where the logos are over the Julia set: past the
  // title, which stands 8.8 s while the Julia set is computed, the drop-in
  // and the pause after it.
  await Sleep(13000);
  const frames = await page.evaluate(() => page.frames);
  const elapsed = (Date.now() - start) / 1000;
  // Paced: the show keeps to the clock, never faster than the retraces come.
  assert.ok(frames > 0 && frames <= 70.086 * elapsed * 1.05 + 10, `frames ${frames} after ${elapsed} s`);
  await page.screenshot({ path: path.join(shots, 'demo-playing.png') });
  // F: full screen, the picture as large as fits at 4:3 with sharp pixels; F again leaves it.
  await page.keyboard.press('f');
  await page.waitForFunction('document.fullscreenElement && document.fullscreenElement.id === "stage"', { timeout: 5000 });
  await Sleep(300);
  const full = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('screen'));
    return { width: parseFloat(style.width), height: parseFloat(style.height), rendering: style.imageRendering,
      screen: [innerWidth, innerHeight] };
  });
  await page.screenshot({ path: path.join(shots, 'demo-fullscreen.png') });
  assert.ok(Math.abs(full.width / full.height - 4 / 3) < 0.01, `full screen at 4:3: ${JSON.stringify(full)}`);
  assert.ok(full.width === full.screen[0] || full.height === full.screen[1], `as large as fits: ${JSON.stringify(full)}`);
  assert.match(full.rendering, /pixelated|crisp-edges/);
  await page.keyboard.press('f');
  await page.waitForFunction('!document.fullscreenElement', { timeout: 5000 });
  const underrunsWhilePlaying = await page.evaluate(() => page.audio.underruns);
  // The sound flows whole: the worklet's ring may run dry once or twice on a
  // busy machine, not every second.
  assert.ok(underrunsWhilePlaying <= 3, `${underrunsWhilePlaying} underruns in ${elapsed.toFixed(1)} s`);
  const received = await page.evaluate(() => page.audio.posted);
  assert.ok(received > elapsed * 0.5, `the worklet was sent ${received} s of sound in ${elapsed} s`);
  await page.keyboard.down('Escape');
  await Sleep(100);
  await page.keyboard.up('Escape');
  await page.waitForFunction('document.body.dataset.state === "ended"', { timeout: 60000 });
  await Sleep(300);
  await page.screenshot({ path: path.join(shots, 'demo-end.png') });
  const endText = await page.$eval('#endscreen', (el) => el.textContent);
  const result = await page.evaluate('window.zindelorResult');
  assert.strictEqual(result.code, 0);
  assert.match(endText, /keep the scene alive/, 'the end screen as text');
  assert.ok(result.frames < 3000, `Esc cut the show short at frame ${result.frames}`);
  console.log(`demo: ${frames} frames in ${elapsed.toFixed(1)} s paced (${(frames / elapsed).toFixed(1)} a second), ` +
    `${received.toFixed(1)} s of sound to the worklet, ${underrunsWhilePlaying} underruns; F: full screen at 4:3; ` +
    `Esc ended the show at frame ${result.frames} on the end screen`);
  await page.close();
}

// What the native tool says on standard error.
function NativeWords(args) {
  const run = childProcess.spawnSync(path.join(nativeDir, 'tools', 'play', 'zindelor-play'), args, { encoding: 'utf8' });
  return run.stderr.trim();
}

// The player's test modules: written by the module writer (4 and 8
// channels, with their cells as written) and the composer's 32-channel one.
function Fixtures() {
  const dir = path.join(work, 'modules');
  Native('zindelor-web-fixtures', [dir]);
  Native(path.join('tools', 'composer', 'zindelor-compose'), ['--bench32', path.join(dir, 'song32.mod')]);
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'these are not the samples you are looking for\n'.repeat(40));
  const file = (name) => [name, fs.readFileSync(path.join(dir, name))];
  const cells = (channels) => {
    const table = new Map();
    for (const line of fs.readFileSync(path.join(dir, `song${channels}.cells`), 'utf8').trim().split('\n')) {
      const [pattern, row, channel, ...text] = line.split(' ');
      table.set(`${pattern}/${row}/${channel}`, text.join(' '));
    }
    return table;
  };
  return { dir, file, cells };
}

// The native tool in a terminal (tmux), aloud through SDL's disk audio: once
// it is at order 1, right twice and space. Where the song stands then, or
// null where tmux is not installed.
async function NativeKeys(file) {
  const has = childProcess.spawnSync('sh', ['-c', 'command -v tmux']);
  if (has.status !== 0) return null;
  const tmux = (...args) => childProcess.spawnSync('tmux', ['-S', path.join(work, 'tmux.socket'), ...args],
    { encoding: 'utf8' });
  const tool = path.join(nativeDir, 'tools', 'play', 'zindelor-play');
  tmux('new-session', '-d', '-x', '132', '-y', '30',
    `SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='${path.join(work, 'sound.raw')}' '${tool}' '${file}'; sleep 30`);
  const status = /order +(\d+)\/\d+ +row +(\d+)/;
  const screen = () => tmux('capture-pane', '-p').stdout;
  try {
    for (let i = 0; i < 400 && !(status.exec(screen()) && status.exec(screen())[1] === '1'); ++i) await Sleep(25);
    tmux('send-keys', 'Right');
    tmux('send-keys', 'Right');
    await Sleep(100);
    tmux('send-keys', ' ');
    await Sleep(500);
    const text = screen();
    const m = status.exec(text);
    assert.ok(m && text.includes('[paused]'), `the native tool paused: ${text}`);
    return { order: Number(m[1]), row: Number(m[2]) };
  } finally {
    tmux('kill-server');
  }
}

async function WorkletStats(page) {
  await page.waitForFunction(async () => {
    const s = await window.zindelorSoundStats();
    return s && s.limit > 0 && s.frames >= s.limit;
  }, { timeout: 60000, polling: 250 });
  return page.evaluate(() => window.zindelorSoundStats());
}

// The worklet's first seconds against the native WAV's.
function SameSound(got, wavFile, what) {
  const w = ReadWav(wavFile);
  const expected = SoundStats(w.samples, w.channels, w.rate, kSoundSeconds);
  assert.strictEqual(got.channels, expected.channels, `${what}: channels`);
  assert.strictEqual(got.rate, expected.rate, `${what}: rate`);
  assert.deepStrictEqual(got.peak, expected.peak, `${what}: peaks`);
  assert.deepStrictEqual(got.sum, expected.sum, `${what}: sums`);
  assert.strictEqual(got.hash, expected.hash, `${what}: the first ${kSoundSeconds} s differ from the WAV's`);
  return `${kSoundSeconds} s at ${got.rate} Hz x ${got.channels}, the native WAV's samples`;
}

const Playing = (page) => page.waitForFunction('document.body.dataset.state === "playing" && window.zindelorPosition',
  { timeout: 30000 });
const Position = (page) => page.evaluate('window.zindelorPosition');

// What the screen shows of an element, as the eye sees it: for each span
// [left, width] of its box (CSS pixels, from the box's left), how many of
// its pixels are of the kind `kind` names: 'bright' (text) or 'green' (a
// meter's bar).
async function PixelsShown(page, selector, spans, kind) {
  const element = await page.$(selector);
  const shot = await element.screenshot({ encoding: 'base64' });
  return page.evaluate(async (png, spans, kind) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const c = document.createElement('canvas');
    c.width = image.width;
    c.height = image.height;
    const g = c.getContext('2d');
    g.drawImage(image, 0, 0);
    const { data } = g.getImageData(0, 0, c.width, c.height);
    const is = kind === 'green' ? (r, gr, b) => gr > 150 && r < 120 && b < 120 : (r, gr, b) => r > 180 && gr > 180 && b > 180;
    return spans.map(([left, width]) => {
      let count = 0;
      for (let y = 0; y < c.height; ++y) {
        for (let x = Math.max(0, Math.round(left)); x < Math.min(c.width, Math.round(left + width)); ++x) {
          const i = 4 * (y * c.width + x);
          if (is(data[i], data[i + 1], data[i + 2])) ++count;
        }
      }
      return count;
    });
  }, shot, spans, kind);
}

// Three files dropped, one refused: the list, the keys, the cells, a reload.
async function PlayerList(browser, base, fx) {
  const page = await Open(browser, `${base}player.html?card=gus`);
  await DropFiles(page, [fx.file('song8.mod'), fx.file('notes.txt'), fx.file('song4.mod')]);
  await page.waitForFunction(() => window.zindelorList().every((e) => e.state !== 'waiting'), { timeout: 30000 });
  const list = await page.evaluate(() => window.zindelorList());
  const listed = await page.$$eval('#playlist li', (items) => items.map((li) => li.innerText));
  const refusal = NativeWords(['--info', path.join(fx.dir, 'notes.txt')]);
  assert.deepStrictEqual(list.map((e) => e.state), ['ready', 'refused', 'ready']);
  assert.match(listed[0], /web fixture 8 ch\s+0:15\.4/);
  assert.match(listed[2], /web fixture 4 ch\s+0:15\.4/);
  assert.ok(listed[1].includes(refusal.replace(path.join(fx.dir, 'notes.txt'), 'notes.txt')),
    `the refusal in the tool's words: '${listed[1]}' against '${refusal}'`);
  console.log(`player: three files listed: ${listed.map((t) => t.replace(/\s+/g, ' ').replace(' ×', '')).join(' | ')}`);

  // The first plays, as the native tool plays it.
  await Playing(page);
  const got = await WorkletStats(page);
  const wav = path.join(work, 'song8-gus.wav');
  Native(path.join('tools', 'play', 'zindelor-play'),
    [path.join(fx.dir, 'song8.mod'), '--card', 'gus', '--wav', wav, '--seconds', String(kSoundSeconds + 1)]);
  console.log(`player: song8.mod played first: the worklet received ${SameSound(got, wav, 'gus')}`);

  // Right twice and space: the tool's keys move the song two orders on and pause it.
  await page.waitForFunction(() => window.zindelorPosition.order === 1, { timeout: 30000, polling: 20 });
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await Sleep(100);
  await page.keyboard.press(' ');
  await page.waitForFunction(() => window.zindelorPosition.paused, { timeout: 5000 });
  await Sleep(300);
  const paused = await Position(page);
  await Sleep(500);
  const later = await Position(page);
  const native = await NativeKeys(path.join(fx.dir, 'song8.mod'));
  assert.strictEqual(paused.order, 3, `right twice from order 1 goes to order 3: ${JSON.stringify(paused)}`);
  assert.ok(paused.row < 8, `and its first rows: row ${paused.row}`);
  if (native) {
    assert.strictEqual(native.order, paused.order, `the native tool went to order ${native.order}`);
    assert.ok(native.row < 8, `the native tool's row ${native.row}`);
  }
  assert.deepStrictEqual([later.order, later.row, later.elapsed], [paused.order, paused.row, paused.elapsed],
    'paused, the song stands');
  const shown = await page.$eval('#position', (el) => el.getAttribute('aria-label'));
  assert.match(shown, new RegExp(`order +${paused.order}/4 +row +${paused.row} .*\\[paused\\]`));
  const [lit] = await PixelsShown(page, '#position', [[0, 1e4]], 'bright');
  assert.ok(lit > 100, `the position line is drawn: ${lit} bright pixels`);

  // Every cell of the pattern shown is the module's own, and the highlighted row is the one the page names.
  const cells = fx.cells(8);
  // The playing row is the one under the highlight, as the eye finds it.
  const rows = await page.$$eval('#rowsinner .row', (lines) => lines.map((line) => ({
    playing: (() => {
      const band = document.getElementById('highlight').getBoundingClientRect();
      const box = line.getBoundingClientRect();
      return Math.abs((box.top + box.bottom) / 2 - (band.top + band.bottom) / 2) < box.height / 2;
    })(),
    number: line.querySelector('.rownumber').textContent,
    cells: [...line.querySelectorAll('.cell')].map((c) => c.textContent),
  })));
  assert.strictEqual(rows.length, 64);
  assert.deepStrictEqual(rows.flatMap((r, i) => (r.playing ? [i] : [])), [paused.row], 'the playing row highlighted');
  rows.forEach((r, row) => {
    assert.strictEqual(r.number, String(row).padStart(2, '0'));
    r.cells.forEach((text, channel) => assert.strictEqual(text, cells.get(`${paused.pattern}/${row}/${channel}`),
      `pattern ${paused.pattern} row ${row} channel ${channel + 1}`));
  });
  const current = await page.$eval('#orders [aria-current="true"]', (el) => [...el.parentNode.children].indexOf(el));
  assert.strictEqual(current, paused.order, 'the order strip marks the playing entry');
  console.log(`player: right, right, space: paused at order ${paused.order} row ${paused.row} ` +
    `(the native tool with the same keys: ${native ? `order ${native.order} row ${native.row}` : 'no tmux to run it in'}); ` +
    `all ${rows.length * 8} cells of pattern ${paused.pattern} as written, row ${paused.row} highlighted`);

  // A click on the order strip jumps there; space plays on.
  await page.click('#orders button:nth-child(2)');
  await page.keyboard.press(' ');
  await page.waitForFunction(() => window.zindelorPosition.order === 1 && !window.zindelorPosition.paused,
    { timeout: 5000 });
  await page.screenshot({ path: path.join(shots, 'player.png') });

  // The list stays across a reload, from the page's own storage.
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.zindelorList().length === 3 &&
    window.zindelorList().every((e) => e.state !== 'waiting'), { timeout: 30000 });
  const kept = await page.evaluate(() => window.zindelorList().map((e) => `${e.name} ${e.state}`));
  assert.deepStrictEqual(kept, ['song8.mod ready', 'notes.txt refused', 'song4.mod ready']);
  console.log(`player: a click on the order strip jumped to order 1; after a reload the list is ${kept.join(', ')}`);
  await page.evaluate(() => window.zindelorClear());
  await page.close();
}

// Channel 2 muted with its key before the song: its meter stays at zero and
// the sound is the native --mute 2.
async function PlayerMute(browser, base, fx) {
  const page = await Open(browser, `${base}player.html?card=sb16`);
  await page.keyboard.press('2');
  await DropFiles(page, [fx.file('song4.mod')]);
  await Playing(page);
  const levels = [];
  const sampler = setInterval(() => Position(page).then((p) => p && levels.push(p.levels)).catch(() => {}), 50);
  const got = await WorkletStats(page);
  clearInterval(sampler);
  const wav = path.join(work, 'song4-mute.wav');
  Native(path.join('tools', 'play', 'zindelor-play'), [path.join(fx.dir, 'song4.mod'), '--card', 'sb16', '--mute', '2',
    '--wav', wav, '--seconds', String(kSoundSeconds + 1)]);
  const said = SameSound(got, wav, 'sb16 --mute 2');
  assert.ok(levels.length > 20, `${levels.length} views sampled`);
  assert.ok(levels.every((l) => l[1] === 0), 'channel 2 muted: its meter at zero');
  assert.ok(levels.some((l) => l[0] > 0) && levels.some((l) => l[2] > 0), 'the others move');
  const head = await page.$eval('#heads .head:nth-of-type(2)', (el) => el.getAttribute('aria-pressed'));
  assert.strictEqual(head, 'true');
  // On the screen: no bar under the muted channel's head, while the others show theirs.
  const spans = await page.evaluate(() => {
    const left = document.getElementById('meters').getBoundingClientRect().left;
    return [...document.querySelectorAll('#heads .head')].map((h) => {
      const box = h.getBoundingClientRect();
      return [box.left - left, box.width];
    });
  });
  const bars = [];
  for (let i = 0; i < 40 && !bars.some((b) => b[0] > 0 && b[2] > 0); ++i) {
    bars.push(await PixelsShown(page, '#meters', spans, 'green'));
    await Sleep(50);
  }
  assert.ok(bars.every((b) => b[1] === 0), `channel 2's meter shows no bar: ${JSON.stringify(bars)}`);
  assert.ok(bars.some((b) => b[0] > 0) && bars.some((b) => b[2] > 0), `the others' bars are drawn: ${JSON.stringify(bars)}`);
  // The key again, or a click on the head, brings it back.
  await page.click('#heads .head:nth-of-type(2)');
  await page.waitForFunction(() => window.zindelorPosition.levels[1] > 0, { timeout: 10000, polling: 20 });
  console.log(`player: channel 2 muted with its key: meter at zero in ${levels.length} views, the worklet received ` +
    `${said.replace("native WAV's", "native --mute 2 WAV's")}; a click on its head unmuted it`);
  await page.evaluate(() => window.zindelorClear());
  await page.close();
}

// Save as WAV: the page's render is the native --wav, byte for byte.
async function PlayerSave(browser, base, fx) {
  for (const card of ['gus', 'sb16']) {
    const page = await Open(browser, `${base}player.html?card=${card}`);
    await DropFiles(page, [fx.file('song4.mod')]);
    await Playing(page);
    const before = await Position(page);
    await page.click('#save');
    await page.waitForFunction('window.zindelorSaved', { timeout: 120000, polling: 200 });
    // The song plays on while it is saved.
    await page.waitForFunction((elapsed) => document.body.dataset.state === 'playing' &&
      window.zindelorPosition.elapsed > elapsed + 0.5, { timeout: 10000 }, before.elapsed);
    const saved = Buffer.from(await page.evaluate(() => Array.from(window.zindelorSaved.bytes)));
    const progress = await page.$eval('#progress', (el) => el.textContent);
    const wav = path.join(work, `song4-${card}.wav`);
    Native(path.join('tools', 'play', 'zindelor-play'), [path.join(fx.dir, 'song4.mod'), '--card', card, '--wav', wav]);
    const native = fs.readFileSync(wav);
    assert.ok(native.length > 100000, `the native WAV has ${native.length} bytes`);
    assert.strictEqual(saved.length, native.length, `${card}: the saved WAV's size`);
    assert.ok(saved.equals(native), `${card}: the saved WAV differs from the native one`);
    assert.match(progress, /rendered song4\.wav: \d+ bytes/);
    console.log(`player: saved as WAV on ${card} while the song played on: ${saved.length} bytes, ` +
      'equal to zindelor-play --wav byte for byte');
    await page.evaluate(() => window.zindelorClear());
    await page.close();
  }
}

// The page's address: ?url= of its own site plays, of another is refused;
// a bad ?card= gets the tool's words; the demo page's bad option the program's.
async function Addresses(browser, base, fx) {
  const served = path.join(siteDir, 'test-modules');
  fs.mkdirSync(served, { recursive: true });
  fs.copyFileSync(path.join(fx.dir, 'song4.mod'), path.join(served, 'song4.mod'));
  try {
    let page = await Open(browser, `${base}player.html?url=test-modules/song4.mod`);
    await Playing(page);
    const list = await page.evaluate(() => window.zindelorList());
    assert.strictEqual(list[0].title, 'web fixture 4 ch');
    await page.evaluate(() => window.zindelorClear());
    await page.close();

    page = await Open(browser, `${base}player.html?url=http://example.com/song.mod`);
    await page.waitForFunction('document.body.dataset.state === "refused"', { timeout: 10000 });
    const refused = await page.$eval('#error', (el) => el.textContent.trim());
    assert.match(refused, /\?url=http:\/\/example\.com\/song\.mod: .*own site .*only, not from another site/);
    await page.close();
    console.log(`player: ?url= of its own site played; another site's: ${refused}`);
  } finally {
    fs.rmSync(served, { recursive: true, force: true });
  }

  let page = await Open(browser, `${base}player.html?card=foo`);
  await page.waitForFunction('document.body.dataset.state === "refused"', { timeout: 10000 });
  const card = await page.$eval('#error', (el) => el.textContent.trim());
  assert.strictEqual(card, NativeWords(['--card', 'foo', 'x.mod']));
  await page.close();

  page = await Open(browser, `${base}index.html?headless&bogus`);
  await page.waitForFunction('document.body.dataset.state === "ended"', { timeout: 10000 });
  const demo = await page.$eval('#console', (el) => el.textContent.trim());
  const native = childProcess.spawnSync(path.join(nativeDir, 'zindelor'), ['--headless', '--bogus'], { encoding: 'utf8' });
  assert.strictEqual(demo, native.stderr.split('\n')[0]);
  assert.strictEqual(await page.$eval('#pageerror', (el) => el.textContent), '');
  await page.close();
  console.log(`pages: ?card=foo says '${card}'; the demo's ?bogus says '${demo.split('\n')[0]}' and rests`);
}

// The player with 4, 8 and 32 channels playing, wide and narrow.
async function PlayerShots(browser, base, fx) {
  for (const width of [1280, 360]) {
    for (const channels of [4, 8, 32]) {
      const page = await Open(browser, `${base}player.html?card=gus`);
      await page.setViewport({ width, height: width === 360 ? 800 : 900 });
      await DropFiles(page, [fx.file(`song${channels}.mod`)]);
      await Playing(page);
      await page.waitForFunction(() => window.zindelorPosition.row >= 12, { timeout: 30000, polling: 50 });
      await page.screenshot({ path: path.join(shots, `player-${channels}ch-${width}.png`) });
      await page.evaluate(() => window.zindelorClear());
      await page.close();
    }
  }
  console.log('player: screenshots of 4, 8 and 32 channels at 1280 and 360 px');
}

async function Player(browser, base) {
  const fx = Fixtures();
  await PlayerList(browser, base, fx);
  await PlayerMute(browser, base, fx);
  await PlayerSave(browser, base, fx);
  await Addresses(browser, base, fx);
  await PlayerShots(browser, base, fx);
}

(async () => {
  fs.mkdirSync(shots, { recursive: true });
  const { server, base } = await Serve(path.resolve(siteDir));
  const browser = await Launch();
  try {
    if (only !== 'player') {
      await Hashes(browser, base);
      await Demo(browser, base);
    }
    if (only !== 'demo') await Player(browser, base);
    console.log(`browser test: all passed (screenshots in ${shots})`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error(`browser test: ${error.stack || error}`);
  process.exit(1);
});
