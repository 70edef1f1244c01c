// The CPU a page takes while it plays paced with sound in headless
// chromium: the CPU time of all the browser's processes (and of the page's
// renderer alone) over a stretch of the play, as a share of one core. The
// demo page plays the show; with MODULE, the player page plays that module
// with its pattern view. The site must be built (tools/web.sh) and the
// test's packages installed (tests/web, npm ci).
//   node bench/web_cpu.js [SITE_DIR] [SECONDS] [RUNS] [MODULE]
'use strict';
const fs = require('fs');
const path = require('path');
const { Serve, Launch, TreeCpuSeconds, Sleep, DropFiles } = require('../tests/web/lib');

const site = path.resolve(process.argv[2] || 'build-web');
const seconds = Number(process.argv[3] || 20);
const runs = Number(process.argv[4] || 3);
const moduleFile = process.argv[5];

async function StartDemo(page, base) {
  await page.goto(`${base}index.html?seed=1&card=gus`, { waitUntil: 'load' });
  await page.click('#stage');
  await page.waitForFunction('document.body.dataset.state === "playing"');
}

// The module dropped on the player page, as a visitor drops it.
async function StartPlayer(page, base) {
  await page.goto(`${base}player.html?card=gus`, { waitUntil: 'load' });
  await DropFiles(page, [[path.basename(moduleFile), fs.readFileSync(moduleFile)]]);
  await page.waitForFunction('document.body.dataset.state === "playing"');
}

const kFrames = { demo: () => page.frames, player: () => JSON.stringify(window.zindelorPosition) };

async function RendererCpu(page) {
  const metrics = await page.metrics();
  return metrics.TaskDuration;  // seconds the renderer's main thread was busy
}

(async () => {
  const { server, base } = await Serve(site);
  const totals = [];
  const renderers = [];
  for (let run = 0; run < runs; ++run) {
    const browser = await Launch();
    const pid = browser.process().pid;
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await (moduleFile ? StartPlayer : StartDemo)(page, base);
    await Sleep(2000);  // past the start-up
    const cpu0 = TreeCpuSeconds(pid);
    const main0 = await RendererCpu(page);
    const wall0 = Date.now();
    await Sleep(seconds * 1000);
    const wall = (Date.now() - wall0) / 1000;
    const total = (TreeCpuSeconds(pid) - cpu0) / wall;
    const renderer = ((await RendererCpu(page)) - main0) / wall;
    const frames = await page.evaluate(moduleFile ? kFrames.player : kFrames.demo);
    totals.push(total);
    renderers.push(renderer);
    console.log(`run ${run + 1}: all of chromium ${(100 * total).toFixed(1)}% of a core, ` +
      `the page's main thread ${(100 * renderer).toFixed(1)}%, over ${wall.toFixed(1)} s (at ${frames})`);
    if (moduleFile) await page.evaluate(() => window.zindelorClear && window.zindelorClear());
    await browser.close();
  }
  server.close();
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(`median: all of chromium ${(100 * median(totals)).toFixed(1)}% of a core, ` +
    `the page's main thread ${(100 * median(renderers)).toFixed(1)}%`);
})();
