// The player page's Save as WAV under node, for timing web builds against
// each other: the module rendered by the site's WebAssembly as the page
// renders it (zindelor-play FILE --card CARD --wav), RUNS times in one
// process; prints each render's milliseconds and the WAV's size, and with
// OUT_WAV writes the WAV there (to compare its bytes with another build's).
//   node bench/web_render.js SITE_DIR MODULE [CARD] [RUNS]
'use strict';
const fs = require('fs');
const path = require('path');

const [siteArg, moduleFile, card = 'gus', runsArg = '3'] = process.argv.slice(2);
if (!siteArg || !moduleFile) {
  console.error('usage: node bench/web_render.js SITE_DIR MODULE [CARD] [RUNS]');
  process.exit(2);
}
const site = path.resolve(siteArg);
const Zindelor = require(path.join(site, 'zindelor.js'));
// The page's side of the calls, doing nothing: a render neither shows nor sounds.
const page = {
  inputs: [], mutedChannels: 0, volumeDb: 0,
  sleep: () => new Promise((resolve) => setTimeout(resolve, 0)),
  text: () => {}, song: () => {}, pattern: () => {}, show: () => {}, sound: () => {}, frame: () => {},
  soundQueued: () => 0, soundPaused: () => {}, takeInput: () => 0,
};

Zindelor({ wasmBinary: fs.readFileSync(path.join(site, 'zindelor.wasm')), page, print: () => {}, printErr: () => {} })
  .then(async (module) => {
    module.page = page;
    module.FS.mkdir('/in');
    module.FS.writeFile('/in/module.mod', fs.readFileSync(moduleFile));
    const args = ['/in/module.mod', '--card', card, '--wav', '/render.wav'].join('\n');
    const times = [];
    for (let run = 0; run < Number(runsArg); ++run) {
      const start = performance.now();
      const code = await module.ccall('zindelor_play', 'number', ['string'], [args], { async: true });
      times.push(performance.now() - start);
      if (code !== 0) {
        console.error(`web_render: the render ended with ${code}`);
        process.exit(1);
      }
    }
    const wav = module.FS.readFile('/render.wav');
    if (process.env.OUT_WAV) fs.writeFileSync(process.env.OUT_WAV, wav);
    console.log(`${path.basename(moduleFile)} through ${card}: ${times.map((t) => t.toFixed(1)).join(' ')} ms ` +
      `(least ${Math.min(...times).toFixed(1)}), ${wav.length} bytes of WAV`);
  });
