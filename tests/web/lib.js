// Helpers for driving the pages: a static server on 127.0.0.1 for the
// site folder, Debian's chromium started headless through puppeteer-core,
// the CPU time of the browser's processes, WAV reading, and files dropped
// on the player page.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

const kTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.png': 'image/png', '.txt': 'text/plain',
};

function Serve(root) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
    const target = fs.existsSync(file) && fs.statSync(file).isDirectory() ? path.join(file, 'index.html') : file;
    fs.readFile(target, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end('not found');
        return;
      }
      response.writeHead(200, { 'Content-Type': kTypes[path.extname(target)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}/` }));
  });
}

function Launch() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--window-size=1100,1300'],
    defaultViewport: { width: 1000, height: 1250 },
  });
}

// CPU seconds (user + system) of a process and all its descendants.
function TreeCpuSeconds(rootPid) {
  const parents = new Map();
  const times = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch (e) { continue; }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(entry), Number(fields[1]));
    times.set(Number(entry), Number(fields[11]) + Number(fields[12]));
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p)) if (p === rootPid) return true;
    return false;
  };
  let ticks = 0;
  for (const [pid, t] of times) if (inTree(pid)) ticks += t;
  return ticks / 100;  // USER_HZ
}

// The format, rate and samples of a 16-bit PCM WAV.
function ReadWav(file) {
  const data = fs.readFileSync(file);
  let offset = 12;
  let format = null;
  while (offset + 8 <= data.length) {
    const id = data.toString('ascii', offset, offset + 4);
    const size = data.readUInt32LE(offset + 4);
    if (id === 'fmt ') {
      format = { channels: data.readUInt16LE(offset + 10), rate: data.readUInt32LE(offset + 12) };
    } else if (id === 'data') {
      const bytes = Math.min(size, data.length - offset - 8);
      const samples = new Int16Array(bytes / 2);
      for (let i = 0; i < samples.length; ++i) samples[i] = data.readInt16LE(offset + 8 + i * 2);
      return { ...format, samples };
    }
    offset += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// The statistics the worklet keeps (site/sound-worklet.js) over the first frames.
function SoundStats(samples, channels, rate, seconds) {
  const limit = Math.round(seconds * rate);
  const frames = Math.min(limit, samples.length / channels);
  const s = { seconds, limit, frames, channels, rate, sum: [0, 0], sumSquares: [0, 0], peak: [0, 0], hash: 0x811c9dc5 };
  for (let f = 0; f < frames; ++f) {
    for (let c = 0; c < channels; ++c) {
      const v = samples[f * channels + c];
      s.sum[c] += v;
      s.sumSquares[c] += v * v;
      s.peak[c] = Math.max(s.peak[c], Math.abs(v));
      s.hash = Math.imul(s.hash ^ (v & 0xff), 0x01000193) >>> 0;
      s.hash = Math.imul(s.hash ^ ((v >> 8) & 0xff), 0x01000193) >>> 0;
    }
  }
  return s;
}

const Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Drops files ([name, bytes] each) on the player page as the browser does, with a DataTransfer.
async function DropFiles(page, files) {
  await page.evaluate((items) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of items) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, files.map(([name, bytes]) => [name, Buffer.from(bytes).toString('base64')]));
}

module.exports = { Serve, Launch, TreeCpuSeconds, ReadWav, SoundStats, Sleep, DropFiles };
