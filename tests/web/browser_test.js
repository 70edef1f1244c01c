// The web pages in a real browser (Debian's chromium, headless), against
// the native build:
//   node tests/web/browser_test.js SITE_DIR NATIVE_BUILD_DIR [SHOTS_DIR]
// - the demo page's headless frame hashes equal the native --frame-hashes,
//   line for line, for seed 1 on each card;
// - the demo plays paced with sound, Esc cuts it short, the end screen is
//   shown and given as text (screenshots of both go to SHOTS_DIR);
// - a module dropped on the player page plays: the AudioWorklet receives
//   the native WAV's first seconds, and a file that is no module is refused
//   in the tool's words (a screenshot goes to SHOTS_DIR).
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Serve, Launch, ReadWav, SoundStats, Sleep } = require('./lib');

const [siteDir, nativeDir, shotsArg] = process.argv.slice(2);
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
  const underrunsWhilePlaying = await page.evaluate(() => page.audio.underruns);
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
    `${received.toFixed(1)} s of sound to the worklet, ${underrunsWhilePlaying} underruns; ` +
    `Esc ended the show at frame ${result.frames} on the end screen`);
  await page.close();
}

// Drops a file on the player page as the browser does, with a DataTransfer.
async function DropFile(page, name, bytes) {
  await page.evaluate((fileName, base64) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], fileName));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, name, Buffer.from(bytes).toString('base64'));
}

async function Player(browser, base) {
  const module = fs.readFileSync(path.join(repo, 'assets', 'zorpa.dat'));
  for (const card of ['gus', 'sb16']) {
    const wav = path.join(work, `native-${card}.wav`);
    Native(path.join('tools', 'play', 'zindelor-play'),
      [path.join(repo, 'assets', 'zorpa.dat'), '--card', card, '--wav', wav, '--seconds', String(kSoundSeconds + 1)]);
    const w = ReadWav(wav);
    const expected = SoundStats(w.samples, w.channels, w.rate, kSoundSeconds);

    const page = await Open(browser, `${base}player.html?card=${card}`);
    await DropFile(page, 'zorpa.dat', module);
    await page.waitForFunction('document.body.dataset.state === "playing"', { timeout: 30000 });
    await page.waitForFunction(async () => {
      const s = await window.zindelorSoundStats();
      return s && s.limit > 0 && s.frames >= s.limit;
    }, { timeout: 60000, polling: 250 });
    const got = await page.evaluate(() => window.zindelorSoundStats());
    const info = await page.$eval('#info', (el) => el.textContent);
    const position = await page.evaluate('window.zindelorPosition');
    if (card === 'gus') {
      await page.screenshot({ path: path.join(shots, 'player.png') });
    }
    assert.match(info, /title: +\S/, 'the title shown');
    assert.match(info, /samples: +\d+ \(\d+ with data\)/, 'the samples shown');
    assert.match(info, /length: +\d+:\d\d\.\d{3}/, 'the length shown');
    assert.ok(position && position.elapsed >= kSoundSeconds - 1, `the position after ${kSoundSeconds} s of sound`);
    assert.strictEqual(got.channels, expected.channels, `${card}: channels`);
    assert.strictEqual(got.rate, expected.rate, `${card}: rate`);
    const rms = (s, c) => Math.sqrt(s.sumSquares[c] / s.frames);
    for (let c = 0; c < expected.channels; ++c) {
      assert.ok(Math.abs(rms(got, c) - rms(expected, c)) <= 0.01 * rms(expected, c),
        `${card}: channel ${c} RMS ${rms(got, c)} against the WAV's ${rms(expected, c)}`);
      assert.strictEqual(got.peak[c], expected.peak[c], `${card}: channel ${c} peak`);
      assert.strictEqual(got.sum[c], expected.sum[c], `${card}: channel ${c} sum`);
    }
    assert.strictEqual(got.hash, expected.hash, `${card}: the first ${kSoundSeconds} s differ from the WAV's`);
    console.log(`player ${card}: the worklet received ${kSoundSeconds} s at ${got.rate} Hz x ${got.channels}: ` +
      `RMS ${[...Array(got.channels).keys()].map((c) => rms(got, c).toFixed(1)).join('/')}, ` +
      `peak ${got.peak.slice(0, got.channels).join('/')}, the same samples as the native WAV`);

    if (card === 'gus') {
      // A file that is no module gets the tool's words.
      await DropFile(page, 'notes.txt', Buffer.from('these are not the samples you are looking for\n'.repeat(40)));
      await page.waitForFunction('document.body.dataset.state === "refused"', { timeout: 30000 });
      const error = await page.$eval('#error', (el) => el.textContent);
      assert.match(error, /cannot load notes\.txt: unknown signature/);
      console.log(`player: a text file is refused: ${error.trim()}`);
    }
    await page.close();
  }
}

(async () => {
  fs.mkdirSync(shots, { recursive: true });
  const { server, base } = await Serve(path.resolve(siteDir));
  const browser = await Launch();
  try {
    await Hashes(browser, base);
    await Demo(browser, base);
    await Player(browser, base);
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
