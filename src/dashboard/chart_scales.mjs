// The numbers and texts of the usage charts: scale tops, units, the
// launcher's clock, the longest quiet stretch, events. Pure: no page, no
// requests.

// 1, 2 or 5 times a power of ten, at least `value`: a scale's top.
export function niceCeiling(value) {
  if (!(value > 0)) return 1;
  const power = Math.pow(10, Math.floor(Math.log10(value)));
  for (const step of [1, 2, 5, 10]) {
    if (step * power >= value * 0.999999) return step * power;
  }
  return 10 * power;
}

export function formatMemory(bytes) {
  const mb = bytes / 1048576;
  return (mb >= 10 ? Math.round(mb) : mb.toFixed(1)) + ' MB';
}

export function formatCpu(percent) {
  return (percent >= 10 ? percent.toFixed(0) : percent.toFixed(1)) + '%';
}

// The top of each scale of a span's figures, or null for a figure that has
// nothing to scale: no sample measured it, or no line was printed. An empty
// span thus shows no scale at all rather than a made-up one.
export function scaleTops(data) {
  const measured = (values) => values.filter((v) => v !== null);
  const top = (values, unit = 1) => {
    const highest = Math.max(0, ...values);
    return values.length === 0 || highest === 0 ? null : niceCeiling(highest / unit) * unit;
  };
  return { memory: top(measured(data.memoryBytes), 1048576), cpu: top(measured(data.cpuPercent)),
           lines: top(data.lines) };
}

// The labels of the scales' tops, each with its unit.
export function scaleLabels(tops) {
  return { memory: tops.memory === null ? null : formatMemory(tops.memory),
           cpu: tops.cpu === null ? null : formatCpu(tops.cpu) + ' CPU',
           lines: tops.lines === null ? null : tops.lines + ' baris/menit' };
}

// The spans a chart offers, in hours, and its span as kept in the page's
// local storage: a stored text that names none of them is the default.
export const SPAN_HOURS = [1, 24, 168];
export const DEFAULT_SPAN = 24;
export function storedSpan(text) {
  const hours = Number(text);
  return SPAN_HOURS.includes(hours) ? hours : DEFAULT_SPAN;
}

// The launcher's UTC offset in milliseconds, from one of its times.
export function offsetOf(iso) {
  const match = /([+-])(\d\d):(\d\d)$/.exec(iso || '');
  if (!match) return 0;
  return (match[1] === '-' ? -1 : 1) * (Number(match[2]) * 60 + Number(match[3])) * 60000;
}

// A moment as the launcher's clock shows it: "HH:MM", with "MM-DD " before
// it when `withDay`.
export function clockText(ms, offset, withDay) {
  const iso = new Date(ms + offset).toISOString();
  return (withDay ? iso.slice(5, 10) + ' ' : '') + iso.slice(11, 16);
}

// Whether the launcher's clock shows two days between `from` and `to` (ms):
// the time axis then names the day of each time.
export function crossesMidnight(from, to, offset) {
  const day = (ms) => new Date(ms + offset).toISOString().slice(0, 10);
  return day(from) !== day(to);
}

// The longest run of minutes in which the bot ran and printed nothing,
// each a minute after the one before: its length in minutes and the moment
// it began (the start of its first minute), or null when there is none.
export function longestQuiet(data, times) {
  const minuteMs = data.minuteSeconds * 1000;
  let best = null;
  let run = 0;
  for (let i = 0; i < times.length; i++) {
    const quiet = data.running[i] === true && data.lines[i] === 0;
    const follows = i > 0 && times[i] - times[i - 1] <= minuteMs * 1.5;
    run = quiet ? (follows && run > 0 ? run + 1 : 1) : 0;
    if (run > 0 && (best === null || run > best.minutes)) {
      best = { minutes: run, from: times[i - run + 1] - minuteMs };
    }
  }
  return best;
}

// "ended 07:59:58: ⚠️ Kestrel telah berhenti (exit 1)".
export function eventText(event) {
  let how = '';
  if (event.kind === 'ended') {
    if (event.signal !== null && event.signal !== undefined) how = ' (signal ' + event.signal + ')';
    else if (event.code !== null && event.code !== undefined) how = ' (exit ' + event.code + ')';
  }
  return event.kind + ' ' + event.t.slice(11, 19) + ': ' + event.text + how;
}
