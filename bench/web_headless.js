// One headless show of a web build under node, unpaced, for timing builds
// against each other (bench/web_asyncify.sh):
//   node bench/web_headless.js SITE_DIR [CARD]
'use strict';
const fs = require('fs');
const path = require('path');

const site = path.resolve(process.argv[2] || 'build-web');
const card = process.argv[3] || 'gus';
const Zindelor = require(path.join(site, 'zindelor.js'));
const page = {
  text: () => {}, frame: () => {}, sound: () => {}, soundQueued: () => 0, soundPaused: () => {},
  takeInput: () => 0, position: () => {},
};
Zindelor({ wasmBinary: fs.readFileSync(path.join(site, 'zindelor.wasm')), page }).then(async (module) => {
  const args = ['--headless', '--seed', '1', '--card', card].join('\n');
  const code = await module.ccall('zindelor_demo', 'number', ['string'], [args], { async: true });
  process.exit(code);
});
