// The CPU a page takes while it plays paced with sound in headless
// chromium: the CPU time of all the browser's processes (and of the page's
// renderer alone) over a stretch of the play, as a share of one core. The
// demo page plays the show; with MODULE, the player page plays that module
// with its pattern view. The site must be built (tools/web.sh) and the
// test's packages installed (tests/web, npm ci).
//   node bench/web_cpu.js [SITE_DIR] [SECONDS] [RUNS] [MODULE]
// With AGAINST=OTHER_SITE_DIR the other site plays in a second chromium at
// the same time, run by run, and the ratio of the two is printed for each
// run: the machine's speed drifts between runs, but both see the same.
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

// One run of the page in its own chromium, measured over `seconds`.
async function Open(base) {
  const browser = await Launch();
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  await (moduleFile ? StartPlayer : StartDemo)(page, base);
  return { browser, page, pid: browser.process().pid };
}

async function Begin(run) {
  return Object.assign(run, { cpu0: TreeCpuSeconds(run.pid), main0: await RendererCpu(run.page), wall0: Date.now() });
}

async function End(run) {
  const wall = (Date.now() - run.wall0) / 1000;
  const total = (TreeCpuSeconds(run.pid) - run.cpu0) / wall;
  const renderer = ((await RendererCpu(run.page)) - run.main0) / wall;
  const at = await run.page.evaluate(moduleFile ? kFrames.player : kFrames.demo);
  if (moduleFile) await run.page.evaluate(() => window.zindelorClear && window.zindelorClear());
  await run.browser.close();
  return { total, renderer, wall, at };
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const Share = (x) => `${(100 * x).toFixed(1)}%`;

(async () => {
  const sites = [site, ...(process.env.AGAINST ? [path.resolve(process.env.AGAINST)] : [])];
  const servers = await Promise.all(sites.map((s) => Serve(s)));
  const results = sites.map(() => []);
  for (let run = 0; run < runs; ++run) {
    const open = await Promise.all(servers.map((s) => Open(s.base)));
    await Sleep(2000);  // past the start-up
    await Promise.all(open.map(Begin));
    await Sleep(seconds * 1000);
    const ended = await Promise.all(open.map(End));
    ended.forEach((r, i) => results[i].push(r));
    const [r, other] = ended;
    console.log(`run ${run + 1}: all of chromium ${Share(r.total)} of a core, ` +
      `the page's main thread ${Share(r.renderer)}, over ${r.wall.toFixed(1)} s (at ${r.at})` +
      (other ? `; ${sites[1]} at once: ${Share(other.total)} (${Share(other.renderer)}), ` +
        `ratio ${(r.total / other.total).toFixed(3)}` : ''));
  }
  servers.forEach((s) => s.server.close());
  const [mine, others] = results;
  console.log(`median: all of chromium ${Share(median(mine.map((r) => r.total)))} of a core, ` +
    `the page's main thread ${Share(median(mine.map((r) => r.renderer)))}` +
    (others ? `; ${sites[1]} ${Share(median(others.map((r) => r.total)))}, ratio run by run ` +
      `${median(mine.map((r, i) => r.total / others[i].total)).toFixed(3)}` : ''));
})();
