// The viewer page: live frames from /stream (only the visible region, reduced by the server to the
// displayed size), zoom, 1:1 and pan, the histogram, the pixel under the pointer at full resolution,
// a region drawn on the image, the parameter panel built from the interface's own answers (grouped,
// logarithmic sliders for wide ranges), the open and acquisition controls, snapshots, recording and
// the code that reproduces the camera's state.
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
  zoom: 0,             // screen (CSS) pixels per camera pixel; 0: fit the image into the box
  centre: null,        // camera pixel at the centre of the box when zoomed
  region: null,        // the part of the frame the stream sends {x, y, w, h}
  streamKey: '',       // the stream's query; a change restarts the stream
  abort: null,
  lastBitmap: null,    // the last frame drawn, with its region, for redraws between frames
  drawn: null,         // {x, y, w, h} of the last JPEG in camera pixels
  changedNames: null,  // parameters whose values differ from the camera's when first opened
  codeVersion: -1,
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

// The displayed geometry: camera pixels per screen pixel and the frame pixel at the box's top left.
function geometry() {
  const box = $('image-box');
  const [fw, fh] = view.frameSize[0] ? view.frameSize : [640, 480];
  const bw = Math.max(1, box.clientWidth), bh = Math.max(1, box.clientHeight);
  const fit = Math.min(bw / fw, bh / fh);
  const zoom = view.zoom > 0 ? view.zoom : fit;
  let cx = fw / 2, cy = fh / 2;
  if (view.zoom > 0 && view.centre) [cx, cy] = view.centre;
  // Never pan beyond the image; an image smaller than the box stays centred.
  const halfW = bw / zoom / 2, halfH = bh / zoom / 2;
  cx = fw <= 2 * halfW ? fw / 2 : Math.min(Math.max(cx, halfW), fw - halfW);
  cy = fh <= 2 * halfH ? fh / 2 : Math.min(Math.max(cy, halfH), fh - halfH);
  if (view.zoom > 0) view.centre = [cx, cy];
  return { zoom, x0: cx - halfW, y0: cy - halfH, bw, bh, fw, fh };
}

// The stream's query: the visible part of the frame, at most as wide as it is shown.
function streamQuery() {
  const g = geometry();
  const dpr = window.devicePixelRatio || 1;
  if (!view.frameSize[0] || view.zoom === 0) {
    const shown = Math.min(g.fw * g.zoom, g.bw);
    return 'max=' + Math.max(64, Math.min(8192, Math.ceil(shown * dpr)));
  }
  const x = Math.max(0, Math.floor(g.x0)), y = Math.max(0, Math.floor(g.y0));
  const w = Math.min(g.fw - x, Math.ceil(g.bw / g.zoom) + 2), h = Math.min(g.fh - y, Math.ceil(g.bh / g.zoom) + 2);
  const max = Math.max(16, Math.min(8192, Math.ceil(w * Math.min(1, g.zoom) * dpr)));
  return 'x=' + x + '&y=' + y + '&w=' + w + '&h=' + h + '&max=' + max;
}

// Restarts the stream when the part shown or its size changed (after a short calm).
let restartTimer = null;
function viewChanged() {
  redraw();
  clearTimeout(restartTimer);
  restartTimer = setTimeout(() => {
    if (streamQuery() !== view.streamKey && view.abort) view.abort.abort();
  }, 150);
}

function mergeStatus(changes) {
  if (!changes) return view.status;
  return Object.assign({}, view.status || {}, changes);
}

async function runStream() {
  for (;;) {
    view.streamKey = streamQuery();
    view.abort = new AbortController();
    try {
      const response = await fetch('/stream?' + view.streamKey, { signal: view.abort.signal });
      if (!response.ok) throw new Error('stream: HTTP ' + response.status);
      const reader = response.body.getReader();
      const parts = new PartReader();
      let meta = null;
      view.status = null;  // the stream's first part carries the whole status
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        parts.push(value);
        let part;
        while ((part = parts.next()) !== null) {
          if (part.type.startsWith('application/json')) {
            meta = JSON.parse(new TextDecoder().decode(part.body));
            onStatus(mergeStatus(meta.status), meta.skipped);
            if (meta.histogram) drawHistogram(meta.histogram, meta.frame);
          } else if (part.type.startsWith('image/jpeg') && meta) {
            showFrame(part.body, meta);
          }
        }
      }
    } catch (e) {
      if (e.name === 'AbortError') continue;  // the view changed: at once with the new query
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
    const resized = view.frameSize[0] !== meta.width || view.frameSize[1] !== meta.height;
    view.frameSize = [meta.width, meta.height];
    if (view.lastBitmap) view.lastBitmap.close();
    view.lastBitmap = bitmap;
    view.drawn = meta.region || { x: 0, y: 0, w: meta.width, h: meta.height };
    redraw();
    if (resized) viewChanged();
    view.decoding = false;
    const next = view.waiting;
    view.waiting = null;
    if (next) showFrame(next.bytes, next.meta);
    const canvas = $('image');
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

// Paints the last frame at the current zoom and pan: the canvas covers the box, the frame's region
// goes where those camera pixels are on screen.
function redraw() {
  const canvas = $('image');
  const dpr = window.devicePixelRatio || 1;
  const g = geometry();
  const w = Math.round(g.bw * dpr), h = Math.round(g.bh * dpr);
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  const c = canvas.getContext('2d');
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.clearRect(0, 0, w, h);
  $('zoom-level').textContent = (g.zoom * 100).toFixed(g.zoom < 0.1 ? 1 : 0) + ' %';
  const shown = { x: Math.max(0, -g.x0 * g.zoom), y: Math.max(0, -g.y0 * g.zoom),
    w: Math.min(g.bw, g.fw * g.zoom), h: Math.min(g.bh, g.fh * g.zoom) };
  canvas.dataset.shown = JSON.stringify(shown);  // the image's visible rectangle in the box (CSS px)
  if (!view.lastBitmap || !view.drawn) return;
  c.imageSmoothingEnabled = g.zoom < 1;
  const r = view.drawn;
  c.drawImage(view.lastBitmap, (r.x - g.x0) * g.zoom * dpr, (r.y - g.y0) * g.zoom * dpr, r.w * g.zoom * dpr,
    r.h * g.zoom * dpr);
  drawRegionBox();
}

function fitImage() { viewChanged(); }

// The camera pixel under a point of the box (CSS px).
function framePoint(ox, oy) {
  const g = geometry();
  return [Math.floor(g.x0 + ox / g.zoom), Math.floor(g.y0 + oy / g.zoom)];
}

function setZoom(zoom, anchor) {
  const g = geometry();
  const fit = Math.min(g.bw / g.fw, g.bh / g.fh);
  const [ax, ay] = anchor || [g.bw / 2, g.bh / 2];
  const px = g.x0 + ax / g.zoom, py = g.y0 + ay / g.zoom;  // stays under the anchor
  if (zoom === 0) {
    view.zoom = 0;  // fit
    view.centre = null;
  } else {
    view.zoom = Math.max(Math.min(fit, 0.01), Math.min(zoom, 64));
    view.centre = [px - (ax - g.bw / 2) / view.zoom, py - (ay - g.bh / 2) / view.zoom];
  }
  viewChanged();
}

function onStatus(status, skipped) {
  if (!status) return;
  const before = view.status;
  view.status = status;
  $('camera-fps').textContent = status.open ? Number(status.fps).toFixed(1) : '-';
  $('dropped').textContent = status.dropped + (skipped || 0) + (view.skippedHere || 0);
  $('dropped').title = status.dropped + ' not taken from the camera, ' + (skipped || 0) +
    ' not sent to this page, ' + (view.skippedHere || 0) + ' not drawn';
  const error = status.last_error;
  if (!status.open) {
    showError(error ? error.text : 'no camera is open');
  } else {
    showError(error ? 'last error: ' + error.text + ' (' + status.timeouts + ' timeouts, ' + status.errors + ' errors)' : '');
  }
  $('open-error').textContent = status.open_error ? 'open failed: ' + status.open_error.text +
    (status.open ? ' (' + status.device + ' kept open)' : '') : '';
  if (!before || before.mode !== status.mode) $('mode-select').value = status.mode;
  $('live-check').checked = status.live;
  $('auto-trigger-check').checked = status.auto_trigger;
  showRecord(status.record);
  if (status.settings_version !== view.codeVersion || !before || before.device !== status.device ||
      before.mode !== status.mode) {
    // Something was set (here, by another page or a script) or opened: the values and the code anew.
    const reread = view.codeVersion !== -1 && before && before.device === status.device;
    view.codeVersion = status.settings_version;
    loadCode();
    if (reread) refreshParams();
  }
}

// ---- Histogram and pixel values ----------------------------------------------------------------

const channelColours = [['#d8dee9'], ['#ff5c5c', '#5cd65c', '#5c8cff']];

// Logarithmic (log(1 + n), so that a few pixels of a value still show beside a peak) or linear.
function histogramScale(n) { return $('histogram-log').checked ? Math.log1p(n) : n; }

function drawHistogram(h, frame) {
  view.histogram = h;
  const canvas = $('histogram');
  const width = Math.max(256, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
  const height = Math.max(64, Math.round(canvas.clientHeight * (window.devicePixelRatio || 1)));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const colour = h.bins.length === 3;
  const colours = colour ? channelColours[1] : channelColours[0];
  const names = colour ? ['R', 'G', 'B'] : ['grey'];
  // Channel switches: one per channel of a colour image.
  const switches = $('histogram-channels');
  if (switches.childElementCount !== (colour ? 3 : 0)) {
    switches.replaceChildren(...(colour ? names.map((n, c) => element('label', {}, [
      element('input', { type: 'checkbox', checked: true, id: 'histogram-channel-' + c }), ' ' + n])) : []));
    for (const input of switches.querySelectorAll('input')) input.addEventListener('change', () => drawHistogram(view.histogram, frame));
  }
  const visible = (c) => !colour || $('histogram-channel-' + c).checked;
  let peak = 1;
  h.bins.forEach((bins, c) => { if (visible(c)) for (const n of bins) peak = Math.max(peak, histogramScale(n)); });
  // One curve per channel, filled lightly: per-channel curves stay readable where they overlap.
  h.bins.forEach((bins, c) => {
    if (!visible(c)) return;
    g.beginPath();
    g.moveTo(0, height);
    bins.forEach((n, i) => {
      const y = height - 1 - histogramScale(n) / peak * (height - 4);
      g.lineTo((i + 0.5) * width / bins.length, y);
    });
    g.lineTo(width, height);
    g.closePath();
    g.globalAlpha = colour ? 0.18 : 0.5;
    g.fillStyle = colours[c];
    g.fill();
    g.globalAlpha = 1;
    g.strokeStyle = colours[c];
    g.lineWidth = 1.5;
    g.stroke();
  });
  const top = (1 << h.bits) - 1;
  $('histogram-stats').textContent = names.map((name, c) =>
    name + ' ' + h.min[c] + ' / ' + h.mean[c].toFixed(1) + ' / ' + h.max[c]).join('   ') +
    '   (min / mean / max of 0..' + top + ')';
  const total = (view.frameSize[0] * view.frameSize[1]) || 1;
  const pct = (n) => (100 * n / total).toFixed(n && 100 * n / total < 0.1 ? 3 : 1) + ' %';
  $('histogram-clipped').textContent = 'clipped at 0: ' + names.map((n, c) => (colour ? n + ' ' : '') + h.clipped_low[c] +
    ' (' + pct(h.clipped_low[c]) + ')').join(', ') + '   at ' + top + ': ' +
    names.map((n, c) => (colour ? n + ' ' : '') + h.clipped_high[c] + ' (' + pct(h.clipped_high[c]) + ')').join(', ');
  canvas.dataset.frame = frame;
  canvas.dataset.bits = h.bits;
  canvas.dataset.bins = JSON.stringify(h.bins);
}

let pixelPending = false;
function showPixel(ox, oy) {
  if (pixelPending || !view.frameSize[0]) return;
  const [x, y] = framePoint(ox, oy);
  if (x < 0 || y < 0 || x >= view.frameSize[0] || y >= view.frameSize[1]) return;
  pixelPending = true;
  api('/api/pixel?x=' + x + '&y=' + y).then((r) => {
    $('pixel-value').textContent = r.ok ? '(' + x + ', ' + y + ') = ' + r.json.values.join(' ') : '-';
    $('pixel-value').dataset.x = x;
    $('pixel-value').dataset.y = y;
  }).finally(() => { pixelPending = false; });
}

// Pointer on the image: the value under it; a drag pans, a drag with shift draws a region.
let drag = null;
function onPointerDown(event) {
  const canvas = $('image');
  canvas.setPointerCapture(event.pointerId);
  const g = geometry();
  drag = { x: event.offsetX, y: event.offsetY, region: event.shiftKey,
    centre: [g.x0 + g.bw / 2 / g.zoom, g.y0 + g.bh / 2 / g.zoom] };
  if (drag.region) view.regionDraft = { a: framePoint(event.offsetX, event.offsetY), b: framePoint(event.offsetX, event.offsetY) };
}

function onPointerMove(event) {
  showPixel(event.offsetX, event.offsetY);
  if (!drag) return;
  if (drag.region) {
    view.regionDraft.b = framePoint(event.offsetX, event.offsetY);
    drawRegionBox();
    return;
  }
  const g = geometry();
  if (view.zoom === 0) return;  // a fitted image has nowhere to go
  view.centre = [drag.centre[0] - (event.offsetX - drag.x) / g.zoom, drag.centre[1] - (event.offsetY - drag.y) / g.zoom];
  viewChanged();
}

function onPointerUp() {
  if (drag && drag.region) showRegionPreview();
  drag = null;
}

// The drawn region in camera pixels of the current image, clipped to it.
function draftRegion() {
  const d = view.regionDraft;
  if (!d) return null;
  const x = Math.max(0, Math.min(d.a[0], d.b[0])), y = Math.max(0, Math.min(d.a[1], d.b[1]));
  const x1 = Math.min(view.frameSize[0], Math.max(d.a[0], d.b[0]) + 1), y1 = Math.min(view.frameSize[1], Math.max(d.a[1], d.b[1]) + 1);
  if (x1 - x < 2 || y1 - y < 2) return null;
  return { x, y, w: x1 - x, h: y1 - y };
}

function drawRegionBox() {
  const box = $('region-box');
  const r = draftRegion();
  box.hidden = !r;
  if (!r) return;
  const g = geometry();
  box.style.left = (r.x - g.x0) * g.zoom + 'px';
  box.style.top = (r.y - g.y0) * g.zoom + 'px';
  box.style.width = r.w * g.zoom + 'px';
  box.style.height = r.h * g.zoom + 'px';
}

function paramValue(name) {
  const p = view.params.find((q) => q.name.toLowerCase() === name.toLowerCase());
  return p && typeof p.value === 'number' ? p.value : 0;
}

function showRegionPreview() {
  const r = draftRegion();
  $('region-preview').hidden = !r;
  if (!r) { view.regionDraft = null; drawRegionBox(); return; }
  // The image is the camera's window: the region's offsets count from the window's own.
  view.regionApply = { offsetX: paramValue('offsetX') + r.x, offsetY: paramValue('offsetY') + r.y, width: r.w, height: r.h };
  const a = view.regionApply;
  $('region-text').textContent = a.width + ' x ' + a.height + ' at ' + a.offsetX + ', ' + a.offsetY;
}

async function applyRegion() {
  const a = view.regionApply;
  if (!a) return;
  // Smaller first, then moved: each step stays inside the sensor.
  for (const name of ['width', 'height', 'offsetX', 'offsetY']) {
    const r = await api('/api/param', { name, value: a[name] });
    if (!r.ok) { showError('region: ' + errorText(r.json)); break; }
  }
  cancelRegion();
  view.zoom = 0;
  await refreshParams();
  viewChanged();
}

function cancelRegion() {
  view.regionDraft = null;
  view.regionApply = null;
  $('region-preview').hidden = true;
  drawRegionBox();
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

// A range spanning more than three decades gets a logarithmic slider: equal steps of the slider
// are equal ratios of the value (the exposure from 1 µs to 5 s, say).
function logarithmic(p) {
  if (!p.range || typeof p.range.min !== 'number' || typeof p.range.max !== 'number') return false;
  const lo = Math.max(p.range.min, p.range.min <= 0 ? 1 : p.range.min);
  return p.range.max > 0 && p.range.max / Math.max(lo, 1e-9) > 1000;
}
const kLogSteps = 1000;
function toSlider(p, v) {
  const lo = Math.max(1, p.range.min), hi = p.range.max;
  return Math.round(Math.log(Math.max(lo, Math.min(hi, v)) / lo) / Math.log(hi / lo) * kLogSteps);
}
function fromSlider(p, t) {
  const lo = Math.max(1, p.range.min), hi = p.range.max;
  let v = lo * Math.pow(hi / lo, t / kLogSteps);
  // Round to about three significant digits, then to the parameter's step.
  const unit = Math.pow(10, Math.max(0, Math.floor(Math.log10(v)) - 2));
  v = Math.round(v / unit) * unit;
  if (p.type === 'integer') v = Math.round(v);
  return Math.max(p.range.min, Math.min(hi, v));
}

function showValue(p) {
  const value = p.value;
  const number = $('param-' + p.name + '-number');
  const range = $('param-' + p.name + '-range');
  const select = $('param-' + p.name + '-select');
  const text = $('param-' + p.name + '-value');
  if (number && document.activeElement !== number) number.value = value === null ? '' : value;
  if (range && value !== null && document.activeElement !== range) {
    range.value = logarithmic(p) ? toSlider(p, Number(value)) : value;
  }
  if (select && value !== null) select.value = String(value);
  if (text) text.textContent = p.error ? p.error.text : formatValue(value);
  markChanged(p);
}

// Marks the values that differ from those the camera had when first opened (the ones the code sets).
function markChanged(p) {
  const row = $('param-' + p.name);
  if (!row || !view.changedNames) return;
  const changed = view.changedNames.has(p.name.toLowerCase());
  row.classList.toggle('changed', changed);
  row.dataset.changed = changed;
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
    const log = logarithmic(p);
    const r = element('input', log
      ? { id: id + '-range', type: 'range', min: 0, max: kLogSteps, step: 1, title: 'logarithmic' }
      : { id: id + '-range', type: 'range', min: p.range.min, max: p.range.max, step: p.range.step });
    if (log) r.dataset.scale = 'log';
    const n = element('input', { id: id + '-number', type: 'number', step: log ? 'any' : p.range.step,
      title: p.range.min + ' .. ' + p.range.max + ', step ' + p.range.step + ', default ' + p.range.default });
    const value = () => (log ? fromSlider(p, Number(r.value)) : Number(r.value));
    r.addEventListener('input', () => { n.value = value(); });
    r.addEventListener('change', () => setParam(p, value()));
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

// The groups of the parameter reference, by name.
const groups = [
  ['acquisition', 'Acquisition', /^(camera_play|camera_pause|software_trig|clear_buffer|grab_timeout|show_camera_settings)$/i],
  ['exposure', 'Exposure and image', /^(shutter|contrast|gamma|exposure_mode|auto_exposure_target|frame_speed|anti_flick|.*mirror.*|sharpness|noise_reduction.*|rotate|monochrome_enable|inverse_enable)$/i],
  ['region', 'Region', /^(resolution.*|offset[xy]|width|height|start_(row|column)|image_(width|height))$/i],
  ['trigger', 'Trigger and strobe', /^(trigger.*|strobe.*)$/i],
  ['colour', 'Colour and gain', /^(colou?r.*|.*_gain|gain|saturation|bits_per_channel)$/i],
  ['io', 'I/O and identity', /^(in\d.*|out\d.*|gp[io]\d|pwm.*|serial_number|available_callback_types)$/i],
];
function groupOf(name) {
  const g = groups.find(([, , pattern]) => pattern.test(name));
  return g ? g[0] : 'other';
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
  const sections = {};
  for (const [key, title] of groups.concat([['other', 'Other']])) {
    const open = localStorage.getItem('qmview-group-' + key) !== 'closed';
    const summary = element('summary', { textContent: title });
    sections[key] = element('details', { className: 'group', id: 'group-' + key, open }, [summary]);
    sections[key].addEventListener('toggle', () => localStorage.setItem('qmview-group-' + key, sections[key].open ? 'open' : 'closed'));
  }
  for (const p of view.params) {
    sections[groupOf(p.name)].append(buildParam(p));
    showValue(p);
  }
  for (const key of Object.keys(sections)) if (sections[key].childElementCount > 1) box.append(sections[key]);
  filterParams();
}

// Reads every value again: one set can change others (a preset changes the window).
async function refreshParams() {
  const r = await api('/api/params');
  if (!r.ok) return;
  view.params = r.json.parameters;
  for (const p of view.params) if ($('param-' + p.name)) showValue(p);
  filterParams();
}

function filterParams() {
  const text = $('param-filter').value.trim().toLowerCase();
  const changedOnly = $('changed-only').checked;
  for (const p of view.params) {
    const row = $('param-' + p.name);
    if (row) row.hidden = (text !== '' && !p.name.toLowerCase().includes(text) &&
      !(p.description || '').toLowerCase().includes(text)) || (changedOnly && !row.classList.contains('changed'));
  }
  // A filter opens the groups it finds something in and hides the others.
  for (const section of document.querySelectorAll('#params details.group')) {
    const rows = [...section.querySelectorAll('.param')];
    section.hidden = rows.every((row) => row.hidden);
    if ((text || changedOnly) && !section.hidden) section.open = true;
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
  $('open-error').textContent = r.ok ? '' : 'open failed: ' + errorText(r.json) +
    (r.json.status && r.json.status.open ? ' (' + r.json.status.device + ' kept open)' : '');
  view.zoom = 0;
  await loadParams();
  viewChanged();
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

// The code of the camera's current state, from the server: the open, then a set for every value
// that differs from the camera's when first opened.
let codePending = false;
async function loadCode() {
  if (codePending) return;
  codePending = true;
  try {
    const r = await api('/api/code');
    if (!r.ok) return;
    writeCode(r.json);
    // The panel marks what the code sets.
    view.changedNames = new Set(r.json.settings.map((x) => x.name.toLowerCase()));
    for (const p of view.params) markChanged(p);
    filterParams();
  } finally {
    codePending = false;
  }
}

function writeCode(c) {
  const p = c.open_params;
  const lines = ['* Reproduces the camera\'s state in the viewer'];
  lines.push('open_framegrabber (' + [hdev(p.name), p.horizontal_resolution, p.vertical_resolution, p.image_width,
    p.image_height, p.start_row, p.start_column, hdev(p.field), p.bits_per_channel, hdev(p.color_space),
    hdev(p.gain, 'real'), hdev(p.external_trigger), hdev(p.camera_type), hdev(c.device || p.device), p.port, p.line_in].join(', ') +
    ', AcqHandle)');
  for (const x of c.settings) lines.push('set_framegrabber_param (AcqHandle, ' + hdev(x.name) + ', ' + hdev(x.value, x.type) + ')');
  if (c.mode === 'async') {
    lines.push('grab_image_start (AcqHandle, -1)', 'while (true)', '    grab_image_async (Image, AcqHandle, -1)', 'endwhile');
  } else if (c.mode === 'callback') {
    lines.push('* frames pushed by the camera: register a \'transfer_end\' callback (set_framegrabber_callback in',
      '* C or C++); each call announces a frame that grab_image then takes');
    lines.push('while (true)', '    grab_image (Image, AcqHandle)', 'endwhile');
  } else {
    lines.push('while (true)', '    grab_image (Image, AcqHandle)', 'endwhile');
  }
  lines.push('close_framegrabber (AcqHandle)');
  $('code').textContent = lines.join('\n');
}

// ---- Recording ---------------------------------------------------------------------------------

function showRecord(r) {
  if (!r) return;
  const button = $('record-button');
  button.textContent = r.active ? 'Stop' : 'Record';
  button.classList.toggle('on', r.active);
  button.dataset.active = r.active;
  $('record-status').textContent = r.written || r.active
    ? (r.active ? 'recording: ' : 'recorded: ') + r.written + ' written, ' + r.dropped + ' dropped' +
      (r.active ? ', ' + r.rate.toFixed(1) + ' files/s' : '') + (r.failed ? ', ' + r.failed + ' failed (' + r.error + ')' : '')
    : '';
  $('record-status').title = r.folder || '';
}

async function toggleRecord() {
  const active = view.status && view.status.record && view.status.record.active;
  const every = Math.max(1, parseInt($('record-every').value, 10) || 1);
  const r = await api('/api/record', active ? { record: false } : { record: true, every });
  if (!r.ok) { showError('record: ' + errorText(r.json)); return; }
  showRecord(r.json);
}

// ---- Start -------------------------------------------------------------------------------------

function start() {
  const image = $('image');
  image.addEventListener('pointerdown', onPointerDown);
  image.addEventListener('pointermove', onPointerMove);
  image.addEventListener('pointerup', onPointerUp);
  image.addEventListener('wheel', (event) => {
    event.preventDefault();
    setZoom(geometry().zoom * (event.deltaY < 0 ? 1.25 : 0.8), [event.offsetX, event.offsetY]);
  }, { passive: false });
  $('zoom-fit').addEventListener('click', () => setZoom(0));
  $('zoom-1').addEventListener('click', () => setZoom(1 / (window.devicePixelRatio || 1)));
  $('zoom-in').addEventListener('click', () => setZoom(geometry().zoom * 1.5));
  $('zoom-out').addEventListener('click', () => setZoom(geometry().zoom / 1.5));
  $('region-apply').addEventListener('click', applyRegion);
  $('region-cancel').addEventListener('click', cancelRegion);
  $('record-button').addEventListener('click', toggleRecord);
  $('histogram-log').addEventListener('change', () => view.histogram && drawHistogram(view.histogram, $('histogram').dataset.frame));
  $('changed-only').addEventListener('change', filterParams);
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
