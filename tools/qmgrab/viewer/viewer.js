// The viewer page: live frames from /stream, the histogram, the pixel under the pointer, the
// parameter panel built from the interface's own answers, the open and acquisition controls,
// snapshots and the code that reproduces the setup.
'use strict';

const $ = (id) => document.getElementById(id);

const view = {
  status: null,        // the server's last status
  frameSize: [0, 0],   // full size of the current frame
  shown: [],           // times (ms) of the frames drawn in the last second
  latencies: [],       // frame-to-screen latencies (ms) of the last frames
  decoding: false,
  params: [],
  cameras: null,
};
window.qmView = view;  // for a look from the browser's console

// ---- Requests ---------------------------------------------------------------------------------

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  };
  const response = await fetch(path, options);
  let json = {};
  try { json = await response.json(); } catch (e) { json = { error: 'answer is not JSON' }; }
  return { ok: response.ok, status: response.status, json };
}

function errorText(json) {
  if (json.code !== undefined) return json.error || ('error ' + json.code);
  return json.error || 'failed';
}

function showError(text) { $('last-error').textContent = text || ''; }

// ---- The live stream ---------------------------------------------------------------------------

// Reads multipart/x-mixed-replace parts: each starts with "--qmframe", has headers with a
// Content-Length, then the body and CRLF.
class PartReader {
  constructor() { this.buffer = new Uint8Array(0); }
  push(chunk) {
    const joined = new Uint8Array(this.buffer.length + chunk.length);
    joined.set(this.buffer);
    joined.set(chunk, this.buffer.length);
    this.buffer = joined;
  }
  next() {
    const b = this.buffer;
    let end = -1;
    for (let i = 0; i + 3 < b.length; i++) {
      if (b[i] === 13 && b[i + 1] === 10 && b[i + 2] === 13 && b[i + 3] === 10) { end = i; break; }
    }
    if (end < 0) return null;
    const head = new TextDecoder('ascii').decode(b.subarray(0, end));
    const headers = {};
    for (const line of head.split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const length = parseInt(headers['content-length'], 10);
    if (!(length >= 0)) throw new Error('stream part without Content-Length');
    const start = end + 4;
    if (b.length < start + length + 2) return null;
    const body = b.slice(start, start + length);
    this.buffer = b.slice(start + length + 2);
    return { type: headers['content-type'] || '', body };
  }
}

function streamWidth() {
  const box = $('image-box');
  return Math.max(64, Math.min(4096, Math.ceil(box.clientWidth * (window.devicePixelRatio || 1))));
}

async function runStream() {
  for (;;) {
    try {
      const response = await fetch('/stream?max=' + streamWidth());
      if (!response.ok) throw new Error('stream: HTTP ' + response.status);
      const reader = response.body.getReader();
      const parts = new PartReader();
      let meta = null;
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        parts.push(value);
        let part;
        while ((part = parts.next()) !== null) {
          if (part.type.startsWith('application/json')) {
            meta = JSON.parse(new TextDecoder().decode(part.body));
            onStatus(meta.status, meta.skipped);
            if (meta.histogram) drawHistogram(meta.histogram, meta.frame);
          } else if (part.type.startsWith('image/jpeg') && meta) {
            showFrame(part.body, meta);
          }
        }
      }
    } catch (e) {
      showError('stream: ' + e.message + ' (retrying)');
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// Draws a JPEG part. While one is being decoded the newest that arrives waits and is drawn next;
// any older one waiting is left out.
function showFrame(bytes, meta) {
  if (view.decoding) {
    if (view.waiting) view.skippedHere = (view.skippedHere || 0) + 1;
    view.waiting = { bytes, meta };
    return;
  }
  view.decoding = true;
  createImageBitmap(new Blob([bytes], { type: 'image/jpeg' })).then((bitmap) => {
    const canvas = $('image');
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    view.frameSize = [meta.width, meta.height];
    fitImage();
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    view.decoding = false;
    const next = view.waiting;
    view.waiting = null;
    if (next) showFrame(next.bytes, next.meta);
    $('frame-number').textContent = meta.frame;
    canvas.dataset.frame = meta.frame;
    $('image-size').textContent = meta.width + ' x ' + meta.height;
    $('image-type').textContent = meta.type;
    // On screen with the next paint: the latency runs from the grab to that paint.
    requestAnimationFrame(() => {
      const now = Date.now();
      view.latencies.push(now - meta.grabbed_ms);
      if (view.latencies.length > 30) view.latencies.shift();
      view.shown.push(now);
      while (view.shown.length > 1 && now - view.shown[0] > 1000) view.shown.shift();
      const span = view.shown.length > 1 ? (view.shown[view.shown.length - 1] - view.shown[0]) / 1000 : 0;
      $('fps').textContent = span > 0 ? ((view.shown.length - 1) / span).toFixed(1) : '-';
      const sorted = view.latencies.slice().sort((a, b) => a - b);
      $('latency').textContent = sorted[Math.floor(sorted.length / 2)];
    });
  }).catch((e) => {
    view.decoding = false;
    view.waiting = null;
    showError('frame ' + meta.frame + ': ' + e.message);
  });
}

// The canvas keeps the image's aspect ratio inside its box.
function fitImage() {
  const canvas = $('image');
  const box = $('image-box');
  const scale = Math.min(box.clientWidth / canvas.width, box.clientHeight / canvas.height);
  canvas.style.width = Math.floor(canvas.width * scale) + 'px';
  canvas.style.height = Math.floor(canvas.height * scale) + 'px';
}

function onStatus(status, skipped) {
  if (!status) return;
  const before = view.status;
  view.status = status;
  $('camera-fps').textContent = status.open ? status.fps.toFixed(1) : '-';
  $('dropped').textContent = status.dropped + (skipped || 0) + (view.skippedHere || 0);
  $('dropped').title = status.dropped + ' not taken from the camera, ' + (skipped || 0) +
    ' not sent to this page, ' + (view.skippedHere || 0) + ' not drawn';
  const error = status.last_error;
  if (!status.open) {
    showError(error ? error.text : 'no camera is open');
  } else {
    showError(error ? 'last error: ' + error.text + ' (' + status.timeouts + ' timeouts, ' + status.errors + ' errors)' : '');
  }
  if (!before || before.mode !== status.mode) $('mode-select').value = status.mode;
  $('live-check').checked = status.live;
  $('auto-trigger-check').checked = status.auto_trigger;
  if (!before || JSON.stringify(before.settings) !== JSON.stringify(status.settings) ||
      before.device !== status.device || before.mode !== status.mode) {
    writeCode(status);
  }
}

// ---- Histogram and pixel values ----------------------------------------------------------------

const channelColours = [['#d8dee9'], ['#ff5c5c', '#5cd65c', '#5c8cff']];

function drawHistogram(h, frame) {
  const canvas = $('histogram');
  const width = Math.max(256, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
  const height = Math.max(64, Math.round(canvas.clientHeight * (window.devicePixelRatio || 1)));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const colours = h.bins.length === 3 ? channelColours[1] : channelColours[0];
  let peak = 1;
  for (const bins of h.bins) for (const n of bins) peak = Math.max(peak, Math.sqrt(n));
  // One filled outline per channel, colour channels blended where they overlap.
  g.globalCompositeOperation = h.bins.length === 3 ? 'screen' : 'source-over';
  h.bins.forEach((bins, c) => {
    g.beginPath();
    g.moveTo(0, height);
    bins.forEach((n, i) => {
      const y = height - 1 - Math.sqrt(n) / peak * (height - 4);
      g.lineTo(i * width / bins.length, y);
      g.lineTo((i + 1) * width / bins.length, y);
    });
    g.lineTo(width, height);
    g.closePath();
    g.globalAlpha = h.bins.length === 3 ? 0.6 : 0.85;
    g.fillStyle = colours[c];
    g.fill();
    g.globalAlpha = 1;
    g.strokeStyle = colours[c];
    g.lineWidth = 1;
    g.stroke();
  });
  g.globalCompositeOperation = 'source-over';
  const names = h.bins.length === 3 ? ['R', 'G', 'B'] : ['grey'];
  const top = (1 << h.bits) - 1;
  $('histogram-stats').textContent = names.map((name, c) =>
    name + ' ' + h.min[c] + ' / ' + h.mean[c].toFixed(1) + ' / ' + h.max[c]).join('   ') +
    '   (min / mean / max of 0..' + top + ')';
  canvas.dataset.frame = frame;
  canvas.dataset.bits = h.bits;
  canvas.dataset.bins = JSON.stringify(h.bins);
}

let pixelPending = false;
function onPointer(event) {
  const canvas = $('image');
  if (pixelPending || !view.frameSize[0]) return;
  const x = Math.floor(event.offsetX / canvas.clientWidth * view.frameSize[0]);
  const y = Math.floor(event.offsetY / canvas.clientHeight * view.frameSize[1]);
  if (x < 0 || y < 0 || x >= view.frameSize[0] || y >= view.frameSize[1]) return;
  pixelPending = true;
  api('/api/pixel?x=' + x + '&y=' + y).then((r) => {
    $('pixel-value').textContent = r.ok ? '(' + x + ', ' + y + ') = ' + r.json.values.join(' ') : '-';
  }).finally(() => { pixelPending = false; });
}

// ---- Parameter panel ---------------------------------------------------------------------------

function element(tag, props, children) {
  const e = document.createElement(tag);
  Object.assign(e, props || {});
  for (const c of children || []) e.append(c);
  return e;
}

function formatValue(v) {
  if (v === null || v === undefined) return '-';
  return Array.isArray(v) ? v.join(', ') : String(v);
}

// The value a text entry stands for, typed as the parameter expects.
function typed(text, type) {
  if (type === 'integer' && /^[-+]?\d+$/.test(text.trim())) return parseInt(text, 10);
  if ((type === 'real' || type === 'integer') && text.trim() !== '' && !isNaN(Number(text))) return Number(text);
  if (type === null && text.trim() !== '' && !isNaN(Number(text))) return Number(text);
  return text;
}

async function setParam(p, value) {
  if (value === '' || value === undefined) return;  // an emptied field sets nothing
  const status = $('param-' + p.name + '-status');
  status.className = 'status';
  status.textContent = 'setting ' + formatValue(value) + ' ...';
  const r = await api('/api/param', { name: p.name, value });
  if (!r.ok) {
    status.className = 'status error';
    status.textContent = errorText(r.json);
    await refreshParams(p.name);
    return;
  }
  status.className = 'status ok';
  if (r.json.value === null) {
    status.textContent = 'set to ' + formatValue(value) + (r.json.read_back ? ' (cannot be read back: ' + r.json.read_back.text + ')' : '');
  } else {
    const held = formatValue(r.json.value);
    status.textContent = held === formatValue(value) ? '= ' + held : '= ' + held + ' (sent ' + formatValue(value) + ')';
  }
  await refreshParams(p.name);
}

function showValue(p) {
  const value = p.value;
  const number = $('param-' + p.name + '-number');
  const range = $('param-' + p.name + '-range');
  const select = $('param-' + p.name + '-select');
  const text = $('param-' + p.name + '-value');
  if (number && document.activeElement !== number) number.value = value === null ? '' : value;
  if (range && value !== null && document.activeElement !== range) range.value = value;
  if (select && value !== null) select.value = String(value);
  if (text) text.textContent = p.error ? p.error.text : formatValue(value);
}

function buildParam(p) {
  const id = 'param-' + p.name;
  const control = element('div', { className: 'control' });
  const row = element('div', { className: 'param', id }, [
    element('div', { className: 'name', title: p.name }, [p.name,
      element('span', { className: 'access', textContent: p.access === 'read-only' ? 'read-only' : '' })]),
    control,
  ]);
  if (p.access === 'write-only') {
    const b = element('button', { id: id + '-button', type: 'button', textContent: p.name.replace(/_/g, ' ') });
    const v = p.values && p.values.length ? p.values[0] : 1;
    b.addEventListener('click', () => setParam(p, v));
    control.append(b);
  } else if (p.access === 'read-only') {
    control.append(element('span', { className: 'readonly', id: id + '-value' }));
  } else if (p.values && p.values.length) {
    const s = element('select', { id: id + '-select' }, p.values.map((v) => element('option', { value: String(v), textContent: String(v) })));
    s.addEventListener('change', () => setParam(p, typeof p.values[0] === 'number' ? Number(s.value) : s.value));
    control.append(s);
  } else if (p.range) {
    const r = element('input', { id: id + '-range', type: 'range', min: p.range.min, max: p.range.max, step: p.range.step });
    const n = element('input', { id: id + '-number', type: 'number', step: p.range.step,
      title: p.range.min + ' .. ' + p.range.max + ', step ' + p.range.step + ', default ' + p.range.default });
    r.addEventListener('input', () => { n.value = r.value; });
    r.addEventListener('change', () => setParam(p, Number(r.value)));
    n.addEventListener('change', () => setParam(p, typed(n.value, p.type)));
    control.append(r, n);
  } else {
    const t = element('input', { id: id + '-number', type: 'text' });
    t.addEventListener('change', () => setParam(p, typed(t.value, p.type)));
    control.append(t);
  }
  if (p.description) row.append(element('div', { className: 'desc', textContent: p.description, title: p.description }));
  row.append(element('div', { className: 'status', id: id + '-status' }));
  return row;
}

async function loadParams() {
  const r = await api('/api/params');
  const box = $('params');
  box.replaceChildren();
  if (!r.ok) {
    view.params = [];
    $('device-name').textContent = '';
    box.append(element('div', { className: 'error', textContent: errorText(r.json) }));
    return;
  }
  $('device-name').textContent = r.json.device;
  view.params = r.json.parameters;
  for (const p of view.params) {
    box.append(buildParam(p));
    showValue(p);
  }
  filterParams();
}

// Reads every value again: one set can change others (a preset changes the window).
async function refreshParams() {
  const r = await api('/api/params');
  if (!r.ok) return;
  view.params = r.json.parameters;
  for (const p of view.params) if ($('param-' + p.name)) showValue(p);
}

function filterParams() {
  const text = $('param-filter').value.trim().toLowerCase();
  for (const p of view.params) {
    const row = $('param-' + p.name);
    if (row) row.hidden = text !== '' && !p.name.toLowerCase().includes(text) &&
      !(p.description || '').toLowerCase().includes(text);
  }
}

// ---- Camera, open parameters, acquisition ------------------------------------------------------

function fillSelect(select, values, current) {
  select.replaceChildren(...values.map(([value, label]) => element('option', { value: String(value), textContent: label })));
  select.value = String(current);
}

async function loadCameras() {
  const [cameras, status] = await Promise.all([api('/api/cameras'), api('/api/status')]);
  if (!cameras.ok) { showError(errorText(cameras.json)); return; }
  view.cameras = cameras.json;
  const s = status.json;
  onStatus(s, 0);
  const names = cameras.json.cameras.map((c) => [c, c]);
  if (!names.length) names.push(['default', cameras.json.text]);
  fillSelect($('camera-select'), names, s.device || 'default');
  fillSelect($('color-space-select'), [['default', 'default']].concat(cameras.json.color_spaces.map((c) => [c, c]), [['RAW', 'RAW']]),
    s.open_params.color_space);
  fillSelect($('bits-select'), [[-1, 'default']].concat(cameras.json.bits_per_channel.map((b) => [b, String(b)])),
    s.open_params.bits_per_channel);
}

async function openCamera() {
  const r = await api('/api/open', {
    device: $('camera-select').value,
    color_space: $('color-space-select').value,
    bits_per_channel: Number($('bits-select').value),
  });
  onStatus(r.ok ? r.json : r.json.status, 0);
  if (!r.ok) showError(errorText(r.json));
  await loadParams();
}

async function setAcquisition(change) {
  const r = await api('/api/acquisition', change);
  if (!r.ok) showError(errorText(r.json)); else onStatus(r.json, 0);
}

async function snapshot() {
  const r = await api('/api/snapshot', {});
  const link = $('snapshot-link');
  if (!r.ok) { showError('snapshot: ' + errorText(r.json)); return; }
  link.href = r.json.url;
  link.download = r.json.url.split('/').pop();
  link.textContent = link.download;
  link.title = 'frame ' + r.json.frame + ', saved as ' + r.json.file;
  link.dataset.file = r.json.file;
  link.dataset.frame = r.json.frame;
  link.hidden = false;
}

// ---- Code pane ---------------------------------------------------------------------------------

function hdev(v, type) {
  if (typeof v === 'string') return "'" + v.replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
  if (type === 'real' && Number.isInteger(v)) return v.toFixed(1);
  return String(v);
}

function writeCode(s) {
  const p = s.open_params;
  const device = s.open ? s.device : p.device;
  const lines = ['* Reproduces the viewer\'s setup'];
  lines.push('open_framegrabber (' + [hdev(p.name), p.horizontal_resolution, p.vertical_resolution, p.image_width,
    p.image_height, p.start_row, p.start_column, hdev(p.field), p.bits_per_channel, hdev(p.color_space),
    hdev(p.gain, 'real'), hdev(p.external_trigger), hdev(p.camera_type), hdev(device), p.port, p.line_in].join(', ') +
    ', AcqHandle)');
  // A run of sets of one parameter (a slider being dragged) counts as its last set.
  const settings = s.settings.filter((x, i, all) => i + 1 === all.length || all[i + 1].name !== x.name);
  for (const x of settings) lines.push('set_framegrabber_param (AcqHandle, ' + hdev(x.name) + ', ' + hdev(x.value, x.type) + ')');
  if (s.mode === 'async') {
    lines.push('grab_image_start (AcqHandle, -1)', 'while (true)', '    grab_image_async (Image, AcqHandle, -1)', 'endwhile');
  } else if (s.mode === 'callback') {
    lines.push('* frames pushed by the camera: register a \'transfer_end\' callback (set_framegrabber_callback in',
      '* C or C++); each call announces a frame that grab_image then takes');
    lines.push('while (true)', '    grab_image (Image, AcqHandle)', 'endwhile');
  } else {
    lines.push('while (true)', '    grab_image (Image, AcqHandle)', 'endwhile');
  }
  lines.push('close_framegrabber (AcqHandle)');
  $('code').textContent = lines.join('\n');
}

// ---- Start -------------------------------------------------------------------------------------

function start() {
  $('image').addEventListener('mousemove', onPointer);
  $('param-filter').addEventListener('input', filterParams);
  $('open-button').addEventListener('click', openCamera);
  $('mode-select').addEventListener('change', () => setAcquisition({ mode: $('mode-select').value }));
  $('live-check').addEventListener('change', () => setAcquisition({ live: $('live-check').checked }));
  $('auto-trigger-check').addEventListener('change', () => setAcquisition({ auto_trigger: $('auto-trigger-check').checked }));
  $('trigger-button').addEventListener('click', async () => {
    const r = await api('/api/trigger', {});
    if (!r.ok) showError('software trigger: ' + errorText(r.json));
  });
  $('snapshot-button').addEventListener('click', snapshot);
  $('copy-code').addEventListener('click', () => navigator.clipboard.writeText($('code').textContent).catch(() => {}));
  window.addEventListener('resize', fitImage);
  loadCameras().then(loadParams);
  runStream();
}

start();
