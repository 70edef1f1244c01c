// What the two pages share: the WebAssembly module and the page's side of
// its calls (web/page.h): the canvas, the sound, the keys, the text.
'use strict';

// The sound through Web Audio: an AudioWorklet (sound-worklet.js) fed
// with the cards' samples by message. Opened on a click or a key: browsers
// start sound only after one. The demo asks for the least latency (its
// frames wait for their sound); the player asks for 'playback', whose
// larger blocks cost the audio threads about half as much.
class PageAudio {
  static async open(statsSeconds, latencyHint = 'interactive') {
    const context = new AudioContext({ latencyHint });
    await context.audioWorklet.addModule('sound-worklet.js');
    const node = new AudioWorkletNode(context, 'zindelor-sound', {
      numberOfInputs: 0, outputChannelCount: [2], processorOptions: { statsSeconds },
    });
    node.connect(context.destination);
    return new PageAudio(context, node);
  }

  constructor(context, node) {
    this.context = context;
    this.node = node;
    this.posted = 0;       // seconds of sound sent to the worklet
    this.played = 0;       // and played, as it last said
    this.queued = 0;       // in its ring then
    this.reportedAt = 0;   // page time of that report
    this.underruns = 0;
    this.underrunSeconds = 0;  // the silence those played
    this.pendingStats = [];
    node.port.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'played') {
        if (m.played < this.played) return;  // sent before a drop the worklet had not yet seen
        this.played = m.played;
        this.queued = m.queued;
        this.underruns = m.underruns;
        this.underrunSeconds = m.underrunSeconds;
        this.reportedAt = performance.now();
      } else if (m.type === 'stats') {
        this.pendingStats.splice(0).forEach((resolve) => resolve(m.stats));
      }
    };
  }

  sound(samples, channels, rate) {
    const copy = samples.slice();
    this.posted += copy.length / channels / rate;
    this.node.port.postMessage({ type: 'sound', samples: copy, channels, rate }, [copy.buffer]);
  }

  // Milliseconds of sound sent and not played yet.
  queuedMs() {
    if (this.context.state !== 'running') {
      return (this.posted - this.played) * 1000;
    }
    const since = (performance.now() - this.reportedAt) / 1000;
    const played = this.played + Math.min(since, this.queued);
    return Math.max(0, this.posted - played) * 1000;
  }

  // Milliseconds from the worklet taking a sample to its being heard.
  outputMs() { return 1000 * ((this.context.outputLatency || 0) + (this.context.baseLatency || 0)); }

  newFlow() { this.node.port.postMessage({ type: 'flow' }); }

  // What is queued is not played: the worklet skips to the end of its ring.
  drop() {
    this.node.port.postMessage({ type: 'drop' });
    this.played = this.posted;
    this.queued = 0;
    this.reportedAt = performance.now();
  }

  // The statistics of the first seconds the worklet received.
  stats() {
    return new Promise((resolve) => {
      this.pendingStats.push(resolve);
      this.node.port.postMessage({ type: 'stats' });
    });
  }
}

// The page's answers to the program's calls (web/page.h).
class Page {
  constructor({ canvas, onText, onSong, onPattern, onShow }) {
    this.canvas = canvas;
    this.context2d = canvas ? canvas.getContext('2d', { alpha: false }) : null;
    this.onText = onText || (() => {});
    this.onSong = onSong || (() => {});
    this.onPattern = onPattern || (() => {});
    this.onShow = onShow || (() => {});
    this.audio = null;
    this.inputs = [];
    this.inputArgument = 0;
    this.waking = null;  // ends the program's sleep
    this.frames = 0;
    this.mutedChannels = 0;  // bit n for channel n + 1
    this.volumeDb = 0;
  }

  text(stream, text) { this.onText(stream, text); }

  frame(rgba, width, height, number) {
    if (!this.context2d) {
      return;
    }
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
    this.context2d.putImageData(new ImageData(pixels, width, height), 0, 0);
    this.frames = number;
  }

  sound(samples, channels, rate) {
    if (this.audio) {
      this.audio.sound(samples, channels, rate);
    }
  }

  soundQueued() { return this.audio ? this.audio.queuedMs() : 0; }
  soundDelay() { return this.audio ? this.audio.outputMs() : 0; }
  soundPaused() { if (this.audio) this.audio.newFlow(); }
  soundDrop() { if (this.audio) this.audio.drop(); }

  // One of PageInput, or 0 for none; the argument of the last one taken.
  takeInput() {
    if (!this.inputs.length) return 0;
    const [input, argument] = this.inputs.shift();
    this.inputArgument = argument;
    return input;
  }
  push(input, argument = 0) {
    this.inputs.push([input, argument]);
    this.wake();
  }

  // The program's turn comes back after `milliseconds`, or at once when the user does something.
  sleep(milliseconds) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => this.wake(), milliseconds);
      this.waking = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }
  wake() {
    const waking = this.waking;
    this.waking = null;
    if (waking) waking();
  }

  song(title, channels, orders, seconds, endless) { this.onSong({ title, channels, orders, seconds, endless }); }
  pattern(number, cells) { this.onPattern(number, cells); }
  show(order, row, pattern, elapsed, total, levels, paused, volumeDb) {
    this.onShow({ order, row, pattern, elapsed, total, levels, paused, volumeDb });
  }
}

// As web/page.h numbers them.
const PageInput = {
  EscDown: 1, EscUp: 2, Stop: 3, Pause: 4, PreviousOrder: 5, NextOrder: 6, VolumeUp: 7, VolumeDown: 8,
  JumpToOrder: 9,
};

// An error nothing caught, shown on the page in `element`, never only in the console.
function ShowUncaughtErrors(element) {
  const show = (what) => {
    element.textContent += `the page: ${what}\n`;
    document.body.dataset.pageError = 'yes';
  };
  addEventListener('error', (event) => show(event.message || String(event.error)));
  addEventListener('unhandledrejection', (event) => show(String(event.reason && event.reason.message || event.reason)));
}

async function LoadZindelor(page) {
  const module = await Zindelor({ page, print: () => {}, printErr: () => {} });
  module.page = page;
  return module;
}

// The card menu from the program's card table, the default card first;
// `chosen` (the address's card) selected, as the native --card would take it.
function FillCardMenu(module, select, chosen) {
  for (const line of module.ccall('zindelor_cards', 'string', [], []).split('\n')) {
    const [value, title] = line.split('\t');
    select.add(new Option(title, value));
  }
  if (chosen !== null) select.value = chosen;
}

// Page address parameters as the native command line: ?card=sb16&seed=1&headless
// becomes --card sb16 --seed 1 --headless, so that every native option
// (and any added later) reaches the program the same way.
function CommandLineOf(params) {
  const args = [];
  for (const [name, value] of params) {
    args.push('--' + name);
    if (value !== '') {
      args.push(value);
    }
  }
  return args;
}
