// The player page: a playlist of module files, each loaded and played by
// the tool's own code in the WebAssembly module (web/player_host.cpp) on
// the tool's command line, one run at a time; the pattern as it plays, the
// channels' levels, the order strip, the keys, and a WAV of the song.
'use strict';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const kFolder = '/modules';
const kWavPath = '/render.wav';
const kVolumeStepDb = 2;   // as the tool's keys
const kVolumeBounds = [-60, 30];
const kRowsShown = { wide: 21, narrow: 13 };

ShowUncaughtErrors($('pageerror'));

function Clock(seconds) {
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${(seconds - 60 * minutes).toFixed(1).padStart(4, '0')}`;
}

// An instance of the WebAssembly module and its runs, one at a time: each
// waits for the one before to end. The text and the calls of the run in
// progress go to its sink.
class Runner {
  constructor() {
    this.sink = null;
    this.runs = Promise.resolve();
    this.running = null;  // what the run in progress is: 'info', 'play' or 'render'
    const to = (name) => (...args) => this.sink && this.sink[name] && this.sink[name](...args);
    this.page = new Page({ onText: to('text'), onSong: to('song'), onPattern: to('pattern'), onShow: to('show') });
    this.ready = LoadZindelor(this.page);
  }

  serially(kind, job) {
    const run = this.runs.then(async () => {
      this.running = kind;
      try { return await job(); } finally { this.running = null; this.sink = null; }
    });
    this.runs = run.catch(() => {});
    return run;
  }

  async run(args, sink) {
    const module = await this.ready;
    this.sink = sink;
    this.page.inputs.length = 0;  // what was meant for the run before
    return module.ccall('zindelor_play', 'number', ['string'], [args.join('\n')], { async: true });
  }

  // Writes the entry's file into the module's files for one run, and removes it after.
  async withFile(entry, work) {
    const module = await this.ready;
    const path = ModulePath(entry);
    const folder = path.slice(0, path.lastIndexOf('/'));
    try { module.FS.mkdir(kFolder); } catch (e) { /* there already */ }
    try { module.FS.mkdir(folder); } catch (e) { /* there already */ }
    module.FS.writeFile(path, entry.bytes);
    try { return await work(path); } finally {
      try { module.FS.unlink(path); module.FS.rmdir(folder); } catch (e) { /* gone already */ }
    }
  }
}

// The player plays, with the sound and the keys; the examiner reads the
// playlist's files and renders the WAVs meanwhile, so that a long song
// holds up neither.
const player = new Runner();
const examiner = new Runner();
const page = player.page;

// The card: ?card= as given (a bad one gets the tool's words), else the menu.
const cardSelect = $('card');
const cardParam = params.has('card') ? params.get('card') : null;
let cardArgument = null;  // a ?card= the menu does not have: the program says what is wrong with it
cardSelect.addEventListener('change', () => { cardArgument = null; });
const Card = () => (cardArgument !== null ? cardArgument : cardSelect.value);
// The menu holds the cards the program knows, the default first; ?card= picks one.
async function FillCards() {
  FillCardMenu(await player.ready, cardSelect, null);
  if (cardParam !== null && [...cardSelect.options].some((o) => o.value === cardParam)) cardSelect.value = cardParam;
  else if (cardParam !== null) cardArgument = cardParam;
}
function CardArgs() { return ['--card', Card()]; }

// ---- Sound: browsers keep it off until the page has had a click or a key.
const hint = $('hint');
async function Audio() {
  if (!page.audio) page.audio = await PageAudio.open(5, 'playback');
  if (page.audio.context.state !== 'running') {
    page.audio.context.resume();
    hint.hidden = page.audio.context.state === 'running';
  }
  return page.audio;
}
addEventListener('pointerdown', () => {
  if (page.audio) page.audio.context.resume().then(() => { hint.hidden = true; });
});

// ---- The playlist, kept in the page's own storage (IndexedDB) across reloads.
const store = {
  db: null,
  async open() {
    if (this.db || !window.indexedDB) return this.db;
    this.db = await new Promise((resolve) => {
      const request = indexedDB.open('zindelor-player', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('files', { keyPath: 'id' });
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
    });
    return this.db;
  },
  async transaction(mode, work) {
    const db = await this.open();
    if (!db) return null;
    return new Promise((resolve) => {
      const t = db.transaction('files', mode);
      const result = work(t.objectStore('files'));
      t.oncomplete = () => resolve(result.result);
      t.onerror = t.onabort = () => resolve(null);
    });
  },
  put(entry) { return this.transaction('readwrite', (s) => s.put({ id: entry.id, name: entry.name, bytes: entry.bytes })); },
  remove(id) { return this.transaction('readwrite', (s) => s.delete(id)); },
  clear() { return this.transaction('readwrite', (s) => s.clear()); },
  all() { return this.transaction('readonly', (s) => s.getAll()); },
};

const list = [];     // { id, name, bytes, state: 'waiting'|'ready'|'refused', title, seconds, endless, refusal, element }
let current = -1;    // the entry playing, or last played
let nextId = 1;
const playlist = $('playlist');

function EntryText(entry) {
  const button = entry.element.querySelector('.entry');
  const length = entry.element.querySelector('.length');
  const refusal = entry.element.querySelector('.refusal');
  button.textContent = entry.state === 'ready' ? (entry.title || entry.name) : entry.name;
  button.title = entry.name;
  length.textContent = entry.state === 'ready' ? Clock(entry.seconds) + (entry.endless ? '+' : '') : '';
  refusal.textContent = entry.state === 'refused' ? entry.refusal : (entry.state === 'waiting' ? 'reading...' : '');
  entry.element.dataset.state = entry.state;
}

function AddEntry(name, bytes, id) {
  const entry = { id: id || `${Date.now()}-${nextId++}`, name, bytes, state: 'waiting' };
  const li = document.createElement('li');
  li.innerHTML = '<button type="button" class="entry"></button><span class="length"></span>' +
    '<button type="button" class="remove" aria-label="Remove from the list">&times;</button>' +
    '<span class="refusal"></span>';
  li.querySelector('.entry').addEventListener('click', () => PlayEntry(list.indexOf(entry)));
  li.querySelector('.remove').addEventListener('click', () => RemoveEntry(entry));
  entry.element = li;
  playlist.appendChild(li);
  list.push(entry);
  EntryText(entry);
  Examine(entry);
  return entry;
}

function RemoveEntry(entry) {
  const at = list.indexOf(entry);
  if (at < 0) return;
  if (at === current) Stop();
  list.splice(at, 1);
  if (current > at) --current;
  entry.element.remove();
  store.remove(entry.id);
}

function ModulePath(entry) { return `${kFolder}/${entry.id}/${entry.name.replace(/\//g, '_') || 'module'}`; }

// The tool's --info on the entry: its title and length, or its words for why it does not load.
function Examine(entry) {
  return examiner.serially('info', () => examiner.withFile(entry, async (path) => {
    let errors = '';
    let song = null;
    const code = await examiner.run(['--info', path], {
      text: (stream, text) => { if (stream === 1) errors += text; },
      song: (s) => { song = s; },
    });
    if (code === 0 && song) {
      Object.assign(entry, { state: 'ready', title: song.title.trim(), seconds: song.seconds, endless: song.endless });
    } else {
      Object.assign(entry, { state: 'refused', refusedBy: 'info', refusal: errors.trim() || `exit code ${code}` });
    }
    EntryText(entry);
  }));
}

async function AddFiles(files) {
  const added = [];
  for (const file of files) {
    const entry = AddEntry(file.name, new Uint8Array(await file.arrayBuffer()));
    store.put(entry);
    added.push(entry);
  }
  return added;
}

// ---- The pattern view.
const view = {
  channels: 0, orders: [], pattern: -2, row: -1, order: -1, levels: [], rowsShown: kRowsShown.wide,
  heads: $('heads'), rows: $('rowsinner'), orderStrip: $('orders'), headButtons: [], rowElements: [],
  lineHeight: 17, meterSpans: [],
};

function BuildHeads(channels) {
  view.heads.replaceChildren(Object.assign(document.createElement('span'), { className: 'rownumber' }));
  view.headButtons = [];
  for (let n = 0; n < channels; ++n) {
    const head = document.createElement('button');
    head.type = 'button';
    head.className = 'head';
    head.setAttribute('aria-label', `Channel ${n + 1}: mute (shift-click: solo)`);
    head.textContent = String(n + 1).padStart(2);
    head.addEventListener('click', (event) => (event.shiftKey ? Solo(n) : ToggleMute(n)));
    view.heads.appendChild(head);
    view.headButtons.push(head);
  }
  view.levels = new Array(channels).fill(0);
  view.meterSpans = [];  // measured with the first pattern
  ShowMuted();
}

function BuildOrders(orders) {
  view.orderStrip.replaceChildren();
  orders.forEach((pattern, order) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = String(pattern).padStart(2, '0');
    b.title = `order ${order}: pattern ${pattern}`;
    b.setAttribute('aria-label', `Order ${order}, pattern ${pattern}: jump there`);
    b.addEventListener('click', () => { if (player.running === 'play') page.push(PageInput.JumpToOrder, order); });
    view.orderStrip.appendChild(b);
  });
  view.order = -1;
}

function BuildPattern(cells) {
  const channels = view.channels;
  const fragment = document.createDocumentFragment();
  view.rowElements = [];
  const width = 10;
  for (let row = 0; cells && row < 64; ++row) {
    const line = document.createElement('div');
    line.className = 'row';
    const number = document.createElement('span');
    number.className = 'rownumber';
    number.textContent = String(row).padStart(2, '0');
    line.appendChild(number);
    for (let n = 0; n < channels; ++n) {
      const text = cells.substr((row * channels + n) * width, width);
      const cell = document.createElement('span');
      cell.className = text === '--- .. ...' ? 'cell empty' : 'cell';
      cell.textContent = text;
      line.appendChild(cell);
    }
    fragment.appendChild(line);
    view.rowElements.push(line);
  }
  view.rows.replaceChildren(fragment);
  view.row = -1;
}

// The playing row is the one under the highlight, which stands still: the
// rows move under it on the compositor alone, and nothing in them is
// repainted (a frame that repaints them costs the page several times more).
function ShowRow(row) {
  if (row === view.row) return;
  view.row = row;
  view.rows.dataset.row = String(row);
  const above = (view.rowsShown - 1) >> 1;
  view.rows.style.transform = `translateY(${(above - row) * view.lineHeight}px)`;
}

function ShowOrder(order) {
  if (order === view.order) return;
  const strip = view.orderStrip.children;
  if (strip[view.order]) strip[view.order].removeAttribute('aria-current');
  if (strip[order]) {
    strip[order].setAttribute('aria-current', 'true');
    const s = view.orderStrip;
    const b = strip[order];
    if (b.offsetLeft < s.scrollLeft || b.offsetLeft + b.offsetWidth > s.scrollLeft + s.clientWidth) {
      s.scrollLeft = b.offsetLeft - s.clientWidth / 2;
    }
  }
  view.order = order;
}

// ---- The lines that change with every view, drawn: a canvas's new
// drawing costs the page's frame less than new text, whose paint walks the
// whole page. (A canvas handed to the compositor costs more here: its
// frames come apart from the rows' and each is composed on its own.)
class DrawnLine {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d');
    this.fit();
  }

  // The drawing's pixels are the device's, at the size the page's style
  // gives the canvas (read again when the page's layout changes, not at
  // every drawing: that would make the page lay itself out there and then).
  fit() {
    const style = getComputedStyle(this.canvas);
    Object.assign(this, { width: this.canvas.clientWidth, height: this.canvas.clientHeight, scale: devicePixelRatio || 1,
      font: `${style.fontSize} ${style.fontFamily}`, colour: style.color });
    this.canvas.width = Math.max(1, Math.round(this.width * this.scale));
    this.canvas.height = Math.max(1, Math.round(this.height * this.scale));
  }

  // The context, cleared, drawing in CSS pixels.
  begin() {
    const c = this.context;
    c.setTransform(this.scale, 0, 0, this.scale, 0, 0);
    c.clearRect(0, 0, this.width, this.height);
    return c;
  }
}

// The position: where the song is and its time, on one line where the
// width allows, else on two. Its words are the canvas's label.
const position = { line: new DrawnLine($('position')), where: '', time: '' };
function ShowPosition(where, time) {
  if (where === position.where && time === position.time) return;
  Object.assign(position, { where, time });
  position.line.canvas.setAttribute('aria-label', where || time ? `${where}  ${time}` : 'not playing');
  DrawPosition();
}
function DrawPosition() {
  const line = position.line;
  const c = line.begin();
  c.font = line.font;
  c.fillStyle = line.colour;
  c.textBaseline = 'middle';
  const one = `${position.where}  ${position.time}`;
  if (c.measureText(one).width <= line.width) {
    c.fillText(one, 0, line.height / 2);
  } else {
    c.fillText(position.where, 0, line.height / 4);
    c.fillText(position.time, 0, (3 * line.height) / 4);
  }
}

// The meters: a bar per channel under its head, from the voice's volume.
const meters = new DrawnLine($('meters'));
const kMeterColours = { back: '#1b1b2b', bar: '#3d3' };
function ShowLevels(levels) {
  let changed = false;
  for (let n = 0; n < view.channels; ++n) {
    const level = n < levels.length ? levels[n] : 0;
    changed = changed || level !== view.levels[n];
    view.levels[n] = level;
  }
  if (changed) DrawMeters();
}
function DrawMeters() {
  const c = meters.begin();
  const height = meters.height;
  view.meterSpans.forEach(([x, width], n) => {
    c.fillStyle = kMeterColours.back;
    c.fillRect(x, 0, width, height);
    c.fillStyle = kMeterColours.bar;
    c.fillRect(x, 0, (width * view.levels[n]) / 64, height);
  });
}

function Measure() {
  const narrow = matchMedia('(max-width: 480px)').matches;
  view.rowsShown = narrow ? kRowsShown.narrow : kRowsShown.wide;
  const row = view.rowElements[0];
  if (row && row.offsetHeight) view.lineHeight = row.offsetHeight;
  const at = view.row;
  view.row = -1;
  ShowRow(at);
  // Each meter spans its head's column, inside the head's padding.
  meters.canvas.style.width = `${view.channels ? view.heads.scrollWidth : 0}px`;
  meters.fit();
  position.line.fit();
  const left = meters.canvas.getBoundingClientRect().left;
  view.meterSpans = view.headButtons.map((head) => {
    const box = head.getBoundingClientRect();
    const pad = parseFloat(getComputedStyle(head).paddingLeft) || 0;
    return [box.left - left + pad, Math.max(1, box.width - 2 * pad)];
  });
  DrawMeters();
  DrawPosition();
}
addEventListener('resize', Measure);

// ---- Muting: the page's mask, which the playing run reads at every step.
function ToggleMute(n) {
  page.mutedChannels = (page.mutedChannels ^ (1 << n)) >>> 0;
  ShowMuted();
  page.wake();
}
function Solo(n) {
  const all = view.channels >= 32 ? 0xFFFFFFFF : ((1 << view.channels) - 1) >>> 0;
  const alone = (all & ~(1 << n)) >>> 0;
  page.mutedChannels = (page.mutedChannels & all) === alone ? 0 : alone;
  ShowMuted();
  page.wake();
}
// The muted channels' heads pressed and their columns dimmed, by one rule each.
const mutedStyle = document.head.appendChild(document.createElement('style'));
function ShowMuted() {
  const rules = [];
  view.headButtons.forEach((b, n) => {
    const muted = ((page.mutedChannels >>> n) & 1) === 1;
    b.setAttribute('aria-pressed', String(muted));
    if (muted) rules.push(`#rowsinner .cell:nth-child(${n + 2}) { opacity: 0.35; }`);
  });
  mutedStyle.textContent = rules.join('\n');
}

// ---- Playing.
const errorOut = $('error');
const progressOut = $('progress');
const infoOut = $('info');
let playRequest = 0;   // the latest entry asked for; an older request gives way
let stopAsked = false;

function ShowVolume() { $('volume').textContent = `${page.volumeDb >= 0 ? '+' : ''}${page.volumeDb} dB`; }

function Stop() {
  ++playRequest;
  stopAsked = true;
  if (player.running === 'play') page.push(PageInput.Stop);
}

function PlayEntry(at) {
  if (at < 0 || at >= list.length) return;
  const request = ++playRequest;
  if (player.running === 'play') page.push(PageInput.Stop);
  player.serially('play', () => PlayNow(at, request)).then((ended) => { if (ended) AfterSong(at); });
}

// The list goes on when a song ends: the next entry that loads, once
// through or round and round.
function AfterSong(at) {
  const repeat = $('repeat').getAttribute('aria-pressed') === 'true';
  for (let step = 1; step <= list.length; ++step) {
    const next = at + step;
    if (next >= list.length && !repeat) break;
    const entry = list[next % list.length];
    if (entry.state !== 'refused') { PlayEntry(next % list.length); return; }
  }
  document.body.dataset.state = 'played';
}

function MarkCurrent(at) {
  list.forEach((e, i) => (i === at ? e.element.setAttribute('aria-current', 'true') : e.element.removeAttribute('aria-current')));
  current = at;
  localStorage.setItem('zindelor-current', String(at));
}

// Plays entry `at`; true when its song played to the end.
async function PlayNow(at, request) {
  if (request !== playRequest || !list[at]) return false;
  const entry = list[at];
  MarkCurrent(at);
  stopAsked = false;
  await Audio();
  errorOut.textContent = '';
  progressOut.textContent = '';
  infoOut.textContent = `file:      ${entry.name} (${entry.bytes.length} bytes)\n`;
  ShowPosition('', '');
  document.body.dataset.state = 'playing';
  $('save').disabled = false;
  const args = params.has('seconds') ? ['--seconds', params.get('seconds')] : [];
  const code = await player.withFile(entry, (path) => player.run([path, ...CardArgs(), ...args], {
    text: (stream, text) => {
      if (stream === 1) errorOut.textContent += text;
      else infoOut.textContent += text;
    },
    song: (song) => {
      view.channels = song.channels;
      view.orders = song.orders;
      BuildHeads(song.channels);
      BuildOrders(song.orders);
      view.pattern = -2;
    },
    pattern: (number, cells) => {
      view.pattern = number;
      BuildPattern(cells);
      Measure();
    },
    show: (v) => {
      ShowRow(v.row);
      ShowOrder(v.order);
      ShowLevels(v.levels);
      if (v.volumeDb !== page.volumeDb) {
        page.volumeDb = v.volumeDb;
        ShowVolume();
      }
      if (v.paused !== view.paused) {
        view.paused = v.paused;
        $('pause').setAttribute('aria-pressed', String(v.paused));
      }
      ShowPosition(`order ${String(v.order).padStart(3)}/${view.orders.length}  row ${String(v.row).padStart(2)}`,
        `${Clock(v.elapsed)} / ${Clock(v.total)}${v.paused ? '  [paused]' : ''}`);
      window.zindelorPosition = { order: v.order, row: v.row, pattern: v.pattern, elapsed: v.elapsed, total: v.total,
        paused: v.paused, levels: Array.from(v.levels) };
    },
  }));
  window.zindelorResult = { code, underruns: page.audio.underruns };
  document.body.dataset.state = code === 0 ? 'played' : 'refused';
  if (code !== 0) {
    Object.assign(entry, { state: 'refused', refusedBy: 'play', refusal: errorOut.textContent.trim() });
    EntryText(entry);
  }
  return code === 0 && !stopAsked && request === playRequest;
}

// ---- Save as WAV: the song rendered in the page, the tool's --wav bytes.
// The render runs in the examiner's instance, so the song plays on; it
// tells its progress a few times a second.
async function Save() {
  const entry = list[current];
  if (!entry) return;
  const card = Card();
  const bytes = await examiner.serially('render', () => examiner.withFile(entry, async (path) => {
    const module = await examiner.ready;
    progressOut.textContent = `rendering ${entry.name} through ${card}...`;
    let errors = '';
    const code = await examiner.run([path, ...CardArgs(), '--wav', kWavPath], {
      text: (stream, text) => { if (stream === 1) errors += text; },
      show: (v) => {
        progressOut.textContent = `rendering ${entry.name} through ${card}: ${Clock(v.elapsed)} of ${Clock(v.total)} ` +
          `(${Math.floor(100 * v.elapsed / Math.max(v.total, 1e-9))}%)`;
      },
    });
    if (code !== 0) {
      progressOut.textContent = '';
      errorOut.textContent = errors;
      return null;
    }
    const data = module.FS.readFile(kWavPath);
    module.FS.unlink(kWavPath);
    return data;
  }));
  if (!bytes) return;
  const name = `${entry.name.replace(/\.[^.]*$/, '') || 'module'}.wav`;
  progressOut.textContent = `rendered ${name}: ${bytes.length} bytes`;
  window.zindelorSaved = { name, bytes };
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// ---- Controls and keys, as the tool's.
function Key(input) { if (player.running === 'play') page.push(input); }
function Volume(step) {
  page.volumeDb = Math.min(kVolumeBounds[1], Math.max(kVolumeBounds[0], page.volumeDb + step));
  ShowVolume();
  Key(step > 0 ? PageInput.VolumeUp : PageInput.VolumeDown);
  localStorage.setItem('zindelor-volume', String(page.volumeDb));
}
function ToggleRepeat() {
  const b = $('repeat');
  const on = b.getAttribute('aria-pressed') !== 'true';
  b.setAttribute('aria-pressed', String(on));
  localStorage.setItem('zindelor-repeat', on ? '1' : '0');
}
function PlayOrPause() {
  if (player.running === 'play') Key(PageInput.Pause);
  else if (list.length) PlayEntry(Math.max(current, 0));
}
const NextFile = () => PlayEntry(current + 1 < list.length ? current + 1 : 0);
const PreviousFile = () => PlayEntry(Math.max(current - 1, 0));

$('pause').addEventListener('click', PlayOrPause);
$('back').addEventListener('click', () => Key(PageInput.PreviousOrder));
$('forward').addEventListener('click', () => Key(PageInput.NextOrder));
$('next').addEventListener('click', NextFile);
$('previous').addEventListener('click', PreviousFile);
$('stop').addEventListener('click', Stop);
$('louder').addEventListener('click', () => Volume(kVolumeStepDb));
$('quieter').addEventListener('click', () => Volume(-kVolumeStepDb));
$('repeat').addEventListener('click', ToggleRepeat);
$('save').addEventListener('click', Save);
async function Clear() {
  Stop();
  list.splice(0).forEach((e) => e.element.remove());
  current = -1;
  await store.clear();
}
$('clear').addEventListener('click', Clear);

const kKeys = {
  ' ': PlayOrPause,
  ArrowLeft: () => Key(PageInput.PreviousOrder),
  ArrowRight: () => Key(PageInput.NextOrder),
  ArrowUp: () => Volume(kVolumeStepDb),
  ArrowDown: () => Volume(-kVolumeStepDb),
  n: NextFile,
  p: PreviousFile,
};
addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey || event.target.tagName === 'SELECT') return;
  let action = kKeys[event.key];
  if (!action && /^[0-9]$/.test(event.key)) {
    const channel = event.key === '0' ? 9 : Number(event.key) - 1;
    action = () => ToggleMute(channel);
  }
  if (!action) return;
  event.preventDefault();
  if (!event.repeat || event.key.startsWith('Arrow')) action();
});

// ---- Files in: dropped, chosen, a folder, or ?url= of this site.
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));

// The files of a dropped folder, where the browser gives them.
async function FilesOf(items) {
  const files = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (let batch = await new Promise((r) => reader.readEntries(r)); batch.length;
        batch = await new Promise((r) => reader.readEntries(r))) {
        for (const e of batch) await walk(e);
      }
    }
  };
  for (const e of items) await walk(e);
  return files;
}

async function Take(files) {
  const wasEmpty = player.running !== 'play';
  const added = await AddFiles(files);
  if (added.length && wasEmpty) PlayEntry(list.indexOf(added[0]));
}

drop.addEventListener('drop', async (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const entries = [...event.dataTransfer.items].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
  const folders = entries.some((e) => e.isDirectory);
  Take(folders ? await FilesOf(entries) : [...event.dataTransfer.files]);
});
for (const id of ['file', 'folder']) {
  $(id).addEventListener('change', (event) => {
    Take([...event.target.files]);
    event.target.value = '';
  });
}

async function FromAddress(url) {
  let address;
  try { address = new URL(url, location.href); } catch (e) { address = null; }
  if (!address || address.origin !== location.origin) {
    errorOut.textContent = `?url=${url}: the page plays modules from its own site (${location.origin}) only, ` +
      'not from another site\n';
    document.body.dataset.state = 'refused';
    return;
  }
  let response;
  try { response = await fetch(address, { credentials: 'same-origin' }); } catch (e) { response = null; }
  if (!response || !response.ok) {
    errorOut.textContent = `?url=${url}: ${response ? `the site answered ${response.status}` : 'the site did not answer'}\n`;
    document.body.dataset.state = 'refused';
    return;
  }
  const name = decodeURIComponent(address.pathname.split('/').pop() || 'module');
  Take([new File([await response.arrayBuffer()], name)]);
}

// ---- At start: the kept list and settings, a bad ?card= told, then ?url=.
(async () => {
  await FillCards();
  page.volumeDb = Number(localStorage.getItem('zindelor-volume') || 0) || 0;
  ShowVolume();
  if (localStorage.getItem('zindelor-repeat') === '1') $('repeat').setAttribute('aria-pressed', 'true');
  const kept = (await store.all()) || [];
  kept.sort((a, b) => (a.id < b.id ? -1 : 1)).forEach((f) => AddEntry(f.name, f.bytes, f.id));
  const last = Number(localStorage.getItem('zindelor-current'));
  if (kept.length && last >= 0 && last < list.length) MarkCurrent(last);
  if (cardArgument !== null) {
    await player.serially('info', () => player.run([...CardArgs(), '--version'], {
      text: (stream, text) => { if (stream === 1) errorOut.textContent += text; },
    }));
    document.body.dataset.state = 'refused';
  }
  if (params.has('url')) FromAddress(params.get('url'));
  document.body.dataset.ready = 'yes';
})();

// The test reads what the worklet received, and empties the list between its pages.
window.zindelorClear = Clear;
window.zindelorSoundStats = () => (page.audio ? page.audio.stats() : Promise.resolve(null));
window.zindelorList = () => list.map((e) => ({ name: e.name, state: e.state, title: e.title, seconds: e.seconds,
  refusal: e.refusal, refusedBy: e.refusedBy }));
