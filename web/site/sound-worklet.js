// The page's end of the sound: the cards' samples arrive by message at the
// card's own rate and wait in a ring; the audio thread takes them out,
// resampled to the context's rate, a block at a time.
//
// An underrun is counted as the window host counts it: sound (frames that
// are not silence) had been flowing, the ring ran dry when a block was
// due, and more sound of the same flow came after. The page marks where a
// new flow begins (the cards fell silent), and a wait before it is none.
'use strict';

const kCapacity = 1 << 16;      // frames at the card's rate
const kMostQueued = 0.400;      // seconds; past that the excess is dropped (the page keeps less)
const kReportEvery = 32;        // blocks between reports to the page (each wakes it)

class ZindelorSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const statsSeconds = (options.processorOptions && options.processorOptions.statsSeconds) || 5;
    this.left = new Float32Array(kCapacity);
    this.right = new Float32Array(kCapacity);
    this.silent = new Uint8Array(kCapacity);
    this.rate = 0;
    this.step = 0;
    this.written = 0;   // frames written, counted from the start
    this.position = 0;  // the next frame to play, with its fraction
    this.consumed = 0;  // seconds of sound played before the last change of rate
    this.flowing = false;
    this.dry = false;
    this.underruns = 0;
    this.dryFrames = 0;       // silence played in this dry spell
    this.underrunFrames = 0;  // and in those that were underruns
    this.blocks = 0;
    this.stats = { seconds: statsSeconds, limit: 0, frames: 0, channels: 0, rate: 0,
      sum: [0, 0], sumSquares: [0, 0], peak: [0, 0], hash: 0x811c9dc5 };
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.type === 'sound') {
      this.write(message.samples, message.channels, message.rate);
    } else if (message.type === 'flow') {
      this.flowing = false;
      this.dry = false;
      this.dryFrames = 0;
    } else if (message.type === 'drop') {
      this.position = this.written;
    } else if (message.type === 'stats') {
      this.port.postMessage({ type: 'stats', stats: this.stats });
    }
  }

  // Statistics of the first seconds of sound received, as it came.
  note(samples, channels, rate) {
    const s = this.stats;
    if (s.limit === 0) {
      s.limit = Math.round(s.seconds * rate);
      s.channels = channels;
      s.rate = rate;
    }
    const frames = Math.min(samples.length / channels, s.limit - s.frames);
    let hash = s.hash;
    for (let f = 0; f < frames; ++f) {
      for (let c = 0; c < channels; ++c) {
        const v = samples[f * channels + c];
        s.sum[c] += v;
        s.sumSquares[c] += v * v;
        s.peak[c] = Math.max(s.peak[c], Math.abs(v));
        hash = Math.imul(hash ^ (v & 0xff), 0x01000193) >>> 0;
        hash = Math.imul(hash ^ ((v >> 8) & 0xff), 0x01000193) >>> 0;
      }
    }
    s.hash = hash;
    s.frames += frames;
  }

  write(samples, channels, rate) {
    this.note(samples, channels, rate);
    if (rate !== this.rate) {
      this.consumed += this.rate ? this.position / this.rate : 0;
      this.rate = rate;
      this.step = rate / sampleRate;
      this.written = 0;
      this.position = 0;
    }
    const frames = samples.length / channels;
    let sound = false;
    for (let f = 0; f < frames; ++f) {
      const slot = (this.written + f) % kCapacity;
      const l = samples[f * channels] / 32768;
      const r = channels > 1 ? samples[f * channels + 1] / 32768 : l;
      this.left[slot] = l;
      this.right[slot] = r;
      this.silent[slot] = l === 0 && r === 0 ? 1 : 0;
      sound = sound || !this.silent[slot];
    }
    this.written += frames;
    if (sound && this.dry) {
      ++this.underruns;
      this.underrunFrames += this.dryFrames;
    }
    if (sound) {
      this.dry = false;
      this.dryFrames = 0;
    }
    const most = Math.floor(kMostQueued * rate);
    if (this.written - this.position > most) {
      this.position = this.written - most;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : out[0];
    for (let i = 0; i < left.length; ++i) {
      const first = Math.floor(this.position);
      if (this.rate === 0 || first >= this.written) {
        left[i] = right[i] = 0;
        if (this.flowing) {
          this.dry = true;
          ++this.dryFrames;
        }
        continue;
      }
      const next = first + 1 < this.written ? first + 1 : first;
      const t = this.position - first;
      const a = first % kCapacity;
      const b = next % kCapacity;
      left[i] = this.left[a] + (this.left[b] - this.left[a]) * t;
      right[i] = this.right[a] + (this.right[b] - this.right[a]) * t;
      this.flowing = this.flowing || !this.silent[a];
      this.position += this.step;
    }
    if (++this.blocks % kReportEvery === 0) {
      const rate = this.rate || sampleRate;
      this.port.postMessage({ type: 'played', played: this.consumed + this.position / rate,
        queued: Math.max(0, this.written - this.position) / rate, underruns: this.underruns,
        underrunSeconds: this.underrunFrames / sampleRate });
    }
    return true;
  }
}

registerProcessor('zindelor-sound', ZindelorSound);
