// Each bot's memory, CPU and lines over time, under its log, from /api/usage.
import {
  SPAN_HOURS, clockText, crossesMidnight, eventText, formatMemory, longestQuiet, offsetOf,
  scaleLabels, scaleTops, storedSpan,
} from './chart_scales.mjs';

const SPAN_LABELS = { 1: '1 h', 24: '24 h', 168: '7 d' };
// Each chart's span, kept in the page's local storage under this and its bot.
const SPAN_KEY = 'kestrel-chart-span-';
const FOLD_KEY = 'kestrel-charts';
const CHART_HEIGHT = 150;
const PLOT = { left: 46, right: 8, top: 14, bottom: 18 };
const BARS_SHARE = 0.4;
const SVG_NS = 'http://www.w3.org/2000/svg';
const EVENT_COLOURS = { started: '#00d97e', restarted: '#ffbe0b', stopped: '#a0a0b8',
                        ended: '#e63946', silent: '#ffbe0b', speaks: '#00d97e' };
// Each bot's chart: its span, the last reply, and its parts.
const charts = {};
let usageTimer = null;

function svgElement(tag, attributes = {}) {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  return element;
}

export function makeChart(box) {
  const bot = box.dataset.bot;
  const head = document.createElement('div');
  head.className = 'usage-head';
  const spans = document.createElement('div');
  spans.className = 'spans';
  spans.setAttribute('role', 'group');
  spans.setAttribute('aria-label', box.dataset.name + ' chart span');
  const chart = { bot, hours: storedSpan(localStorage.getItem(SPAN_KEY + bot)), data: null,
                  times: [], buttons: [] };
  for (const hours of SPAN_HOURS) {
    const label = SPAN_LABELS[hours];
    const button = document.createElement('button');
    button.textContent = label;
    button.dataset.hours = hours;
    button.setAttribute('aria-pressed', String(hours === chart.hours));
    button.addEventListener('click', () => chooseSpan(chart, hours));
    spans.append(button);
    chart.buttons.push(button);
  }
  const legend = document.createElement('div');
  legend.className = 'legend';
  for (const [cls, text] of [['memory', 'memory'], ['cpu', 'CPU'], ['lines', 'lines/min']]) {
    const item = document.createElement('span');
    item.className = cls;
    item.textContent = text;
    legend.append(item);
  }
  chart.quiet = document.createElement('span');
  chart.quiet.className = 'quiet';
  chart.quiet.id = 'quiet-' + bot;
  head.append(spans, legend, chart.quiet);
  chart.svg = svgElement('svg', { class: 'chart', id: 'chart-' + bot, role: 'img',
                                  'aria-label': box.dataset.name + ' memory, CPU and lines' });
  chart.readout = document.createElement('div');
  chart.readout.className = 'readout';
  chart.readout.id = 'readout-' + bot;
  // Folded under the log until opened, so that a laptop's screen shows the
  // tiles and both logs without scrolling; open or not is remembered.
  const fold = document.createElement('details');
  fold.className = 'usage-fold';
  fold.open = localStorage.getItem(FOLD_KEY) === 'open';
  const summary = document.createElement('summary');
  summary.textContent = 'Grafik';
  fold.append(summary, head, chart.svg, chart.readout);
  fold.addEventListener('toggle', () => {
    if (fold.open) localStorage.setItem(FOLD_KEY, 'open');
    else localStorage.removeItem(FOLD_KEY);
    // Drawn while folded, it had no width to fit.
    if (fold.open) drawChart(chart);
  });
  box.append(fold);
  chart.svg.addEventListener('pointermove', (event) => hoverChart(chart, event));
  chart.svg.addEventListener('pointerleave', () => hoverChart(chart, null));
  charts[bot] = chart;
}

function chooseSpan(chart, hours) {
  chart.hours = hours;
  localStorage.setItem(SPAN_KEY + chart.bot, String(hours));
  for (const button of chart.buttons) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.hours) === hours));
  }
  loadUsage(chart);
}

async function loadUsage(chart) {
  const hours = chart.hours;
  try {
    const reply = await fetch('/api/usage?bot=' + chart.bot + '&hours=' + hours);
    if (!reply.ok) return;
    const data = await reply.json();
    // A span chosen meanwhile has its own reply on the way.
    if (hours !== chart.hours) return;
    chart.data = data;
    chart.times = data.t.map((t) => Date.parse(t));
    drawChart(chart);
  } catch (e) {
    // The chart keeps what it showed.
  }
}

// Each chart again, every minute of the history's.
export async function refreshUsage() {
  clearTimeout(usageTimer);
  await Promise.all(Object.values(charts).map(loadUsage));
  const minute = Object.values(charts).map((c) => c.data && c.data.minuteSeconds).find(Boolean);
  usageTimer = setTimeout(refreshUsage, (minute || 60) * 1000);
}

// A path through the figures that were measured; it breaks where a minute
// has none, or where minutes are missing.
function linePath(chart, values, x, y) {
  const minuteMs = chart.data.minuteSeconds * 1000;
  let path = '';
  let drawing = false;
  for (let i = 0; i < values.length; i++) {
    if (values[i] === null) {
      drawing = false;
      continue;
    }
    const joined = drawing && chart.times[i] - chart.times[i - 1] <= minuteMs * 1.5;
    path += (joined ? 'L' : 'M') + x(chart.times[i]).toFixed(1) + ' ' + y(values[i]).toFixed(1);
    drawing = true;
  }
  return path;
}

// Lines per minute as bars, each over its minute; where a bar would be
// narrower than a pixel, the busiest minute of each pixel.
function barsPath(chart, x, y, plotLeft, plotRight) {
  const data = chart.data;
  const minuteMs = data.minuteSeconds * 1000;
  const columns = new Map();
  for (let i = 0; i < data.lines.length; i++) {
    if (data.lines[i] <= 0) continue;
    const left = Math.max(x(chart.times[i] - minuteMs), plotLeft);
    const right = Math.min(x(chart.times[i]), plotRight);
    if (right - left >= 2) {
      columns.set(left, { left, right: right - 1, lines: data.lines[i] });
    } else {
      const column = Math.floor(left);
      const known = columns.get(column);
      if (!known || known.lines < data.lines[i]) {
        columns.set(column, { left: column, right: column + 1, lines: data.lines[i] });
      }
    }
  }
  let path = '';
  const base = y(0);
  for (const bar of columns.values()) {
    path += 'M' + bar.left.toFixed(1) + ' ' + base.toFixed(1) + 'V' + y(bar.lines).toFixed(1) +
            'H' + bar.right.toFixed(1) + 'V' + base.toFixed(1) + 'Z';
  }
  return path;
}

function drawChart(chart) {
  const data = chart.data;
  const svg = chart.svg;
  const width = Math.max(svg.clientWidth, 240);
  svg.setAttribute('viewBox', '0 0 ' + width + ' ' + CHART_HEIGHT);
  svg.replaceChildren();
  if (!data) return;
  const from = Date.parse(data.from);
  const to = Date.parse(data.to);
  const offset = offsetOf(data.to);
  const withDay = crossesMidnight(from, to, offset);
  const left = PLOT.left;
  const right = width - PLOT.right;
  const top = PLOT.top;
  const bottom = CHART_HEIGHT - PLOT.bottom;
  const x = (ms) => left + (ms - from) / (to - from) * (right - left);
  const tops = scaleTops(data);
  // A figure with nothing to scale draws nothing: any top will do.
  const memoryTop = tops.memory || 1;
  const cpuTop = tops.cpu || 1;
  const linesTop = tops.lines || 1;
  const scale = (topValue) => (value) => bottom - value / topValue * (bottom - top);
  // The bars keep to the lower part, under the lines they would hide.
  const barsTop = bottom - BARS_SHARE * (bottom - top);
  const barScale = (value) => bottom - value / linesTop * (bottom - barsTop);
  const ms = (px) => from + (px - left) / (right - left) * (to - from);
  chart.scales = { x, ms, memory: scale(memoryTop), cpu: scale(cpuTop), top, bottom };

  for (const y of [top, (top + bottom) / 2, bottom]) {
    svg.append(svgElement('line', { class: 'grid', x1: left, x2: right, y1: y, y2: y }));
  }
  const label = (text, attributes) => {
    const element = svgElement('text', attributes);
    element.textContent = text;
    svg.append(element);
  };
  // Each scale's top in its figure's colour, with its unit: the memory's at
  // the left, the CPU's and the lines' at the right, above where they reach.
  const labels = scaleLabels(tops);
  if (labels.memory) {
    label(labels.memory, { x: left - 4, y: top + 4, 'text-anchor': 'end', class: 'memory-top' });
  }
  if (labels.cpu) label(labels.cpu, { x: right, y: top - 3, 'text-anchor': 'end', class: 'cpu-top' });
  if (labels.lines) {
    label(labels.lines, { x: right, y: barsTop - 3, 'text-anchor': 'end', class: 'lines-top' });
  }
  for (const [ms, anchor] of [[from, 'start'], [(from + to) / 2, 'middle'], [to, 'end']]) {
    label(clockText(ms, offset, withDay), { x: x(ms), y: CHART_HEIGHT - 4, 'text-anchor': anchor,
                                            class: 'time' });
  }
  svg.append(svgElement('path', { class: 'bars',
                                  d: barsPath(chart, x, barScale, left, right) }));
  svg.append(svgElement('path', { class: 'memory',
                                  d: linePath(chart, data.memoryBytes, x, scale(memoryTop)) }));
  svg.append(svgElement('path', { class: 'cpu',
                                  d: linePath(chart, data.cpuPercent, x, scale(cpuTop)) }));
  chart.marks = [];
  for (const event of data.events) {
    const at = x(Date.parse(event.t));
    const colour = EVENT_COLOURS[event.kind] || '#a0a0b8';
    const mark = svgElement('g', { class: 'event', 'data-kind': event.kind });
    mark.append(svgElement('line', { x1: at, x2: at, y1: top, y2: bottom, stroke: colour }));
    mark.append(svgElement('path', { d: 'M' + (at - 4) + ' 2H' + (at + 4) + 'L' + at + ' ' + (top - 2) + 'Z',
                                     fill: colour }));
    const title = svgElement('title');
    title.textContent = eventText(event);
    mark.append(title);
    svg.append(mark);
    chart.marks.push({ at, event });
  }
  if (data.t.length === 0) {
    label('No samples in this span yet', { x: (left + right) / 2, y: (top + bottom) / 2,
                                          'text-anchor': 'middle', class: 'empty' });
  }
  const quiet = longestQuiet(data, chart.times);
  chart.quiet.textContent = 'longest quiet: ' + (quiet === null ? 'none'
      : quiet.minutes + ' min at ' + clockText(quiet.from, offset, withDay));
  chart.cursor = null;
  showReadout(chart, data.t.length - 1, []);
}

// The figures of sample `index`, and the events near the pointer.
function showReadout(chart, index, events) {
  const data = chart.data;
  const parts = [];
  if (index >= 0 && index < data.t.length) {
    parts.push(data.t[index].slice(11, 16));
    if (!data.running[index]) {
      parts.push('not running');
    } else {
      if (data.memoryBytes[index] !== null) parts.push(formatMemory(data.memoryBytes[index]));
      if (data.cpuPercent[index] !== null) parts.push(data.cpuPercent[index].toFixed(2) + '% CPU');
    }
    parts.push(data.lines[index] + (data.lines[index] === 1 ? ' line' : ' lines'));
  }
  for (const event of events) parts.push(eventText(event));
  chart.readout.textContent = parts.join(' · ');
}

// The sample nearest the pointer, with a line at its minute and a dot on
// each figure; the events whose mark is within a few pixels.
function hoverChart(chart, pointer) {
  if (!chart.data) return;
  if (chart.cursor) chart.cursor.remove();
  chart.cursor = null;
  if (pointer === null) {
    showReadout(chart, chart.data.t.length - 1, []);
    return;
  }
  // From the screen to the drawing's own units.
  const screen = chart.svg.getScreenCTM();
  const px = (pointer.clientX - screen.e) / screen.a;
  const near = chart.marks.filter((mark) => Math.abs(mark.at - px) <= 5).map((mark) => mark.event);
  const times = chart.times;
  // The first sample at or after the pointer, or the one before it.
  const ms = chart.scales.ms(px);
  let low = 0;
  let high = times.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (times[middle] < ms) low = middle + 1;
    else high = middle;
  }
  let index = low;
  if (index === times.length || (index > 0 && ms - times[index - 1] < times[index] - ms)) {
    index -= 1;
  }
  if (index >= 0) {
    const { x, memory, cpu, top, bottom } = chart.scales;
    const at = x(times[index]);
    const cursor = svgElement('g', { class: 'cursor-group' });
    cursor.append(svgElement('line', { class: 'cursor', x1: at, x2: at, y1: top, y2: bottom }));
    if (chart.data.memoryBytes[index] !== null) {
      cursor.append(svgElement('circle', { cx: at, cy: memory(chart.data.memoryBytes[index]), r: 3,
                                           class: 'memory-dot' }));
    }
    if (chart.data.cpuPercent[index] !== null) {
      cursor.append(svgElement('circle', { cx: at, cy: cpu(chart.data.cpuPercent[index]), r: 3,
                                           class: 'cpu-dot' }));
    }
    chart.svg.append(cursor);
    chart.cursor = cursor;
  }
  showReadout(chart, index, near);
}

export function redrawCharts() {
  for (const chart of Object.values(charts)) drawChart(chart);
}
