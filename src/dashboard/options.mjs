// The options in each bot's tile and the launcher's own, read from and saved
// to /api/options one change at a time.
import { labelledError } from './error_hints.mjs';
import { postJson } from './requests.mjs';
import { refreshStatus } from './tiles.mjs';
import { showToast } from './toast.mjs';

// Each bot's options in its tile, as /api/options names them. A number
// has its unit after its box, and the bounds /api/options keeps it to.
const BOT_OPTIONS = [
  { option: 'autoRestart', label: 'Auto-restart' },
  { option: 'autoStart', label: 'Start with launcher' },
  { option: 'silenceMinutes', label: 'Silent after', unit: 'min', min: 0, max: 1440,
    title: 'Minutes without a line before the bot counts as silent; 0 is off' },
  { option: 'restartWhenSilent', label: 'Restart when silent' },
  { option: 'stopTimeoutSeconds', label: 'Stop timeout', unit: 's', min: 0, max: 300,
    title: 'Seconds a Stop waits for the bot to end by itself before ending it by force' },
];
// Each bot option's label as its tile shows it, by "bot.option" as
// /api/options names it in an error: "Kestrel Stop timeout".
const OPTION_LABELS = {};
for (const [bot, name] of [['kestrel', 'Kestrel'], ['osprey', 'Osprey']]) {
  for (const field of BOT_OPTIONS) OPTION_LABELS[bot + '.' + field.option] = name + ' ' + field.label;
}

// One option of a bot's tile: a checkbox, or a number when it has a unit.
function optionField(bot, field) {
  const label = document.createElement('label');
  label.className = 'option';
  const input = document.createElement('input');
  input.id = 'option-' + bot + '-' + field.option;
  input.dataset.bot = bot;
  input.dataset.option = field.option;
  input.disabled = true;
  if (field.unit) {
    input.type = 'number';
    input.min = field.min;
    input.max = field.max;
    input.step = 1;
    input.title = field.title || '';
    label.append(field.label, input, field.unit);
  } else {
    input.type = 'checkbox';
    label.append(input, field.label);
  }
  return label;
}

// Every tile's option fields, and under them where a refusal is said.
export function buildBotOptions() {
  for (const box of document.querySelectorAll('.bot-options')) {
    const bot = box.dataset.bot;
    for (const field of BOT_OPTIONS) box.append(optionField(bot, field));
    const error = document.createElement('div');
    error.className = 'option-error';
    error.id = 'option-error-' + bot;
    error.setAttribute('role', 'alert');
    error.hidden = true;
    box.append(error);
  }
}

function showOptionError(bot, message) {
  const error = document.getElementById('option-error-' + bot);
  if (!error) return;
  error.textContent = message;
  error.hidden = message === '';
}

// The options as saved, which a checkbox returns to when a change fails.
let savedOptions = null;

function showOptions(options) {
  savedOptions = options;
  for (const input of document.querySelectorAll('input[data-option]')) {
    const bot = input.dataset.bot;
    const value = bot ? options[bot] && options[bot][input.dataset.option]
                      : options[input.dataset.option];
    if (input.type === 'number') {
      input.value = typeof value === 'number' ? String(value) : '';
      input.removeAttribute('aria-invalid');
    } else {
      input.checked = value === true;
    }
    input.disabled = false;
  }
  // Only Windows has a Startup folder.
  document.getElementById('option-windows').hidden = options.startWithWindows === null;
}

// What a field asks for: a checkbox's state, or the number typed. Anything
// that is no number, an empty box too, goes as null: the launcher checks it,
// so that the page says exactly what /api/options refuses, and an empty Stop
// timeout is never taken for 0, an end by force at once.
function fieldValue(input) {
  if (input.type !== 'number') return input.checked;
  const text = input.value.trim();
  return text !== '' && Number.isFinite(Number(text)) ? Number(text) : null;
}

export async function loadOptions() {
  try {
    const reply = await fetch('/api/options');
    if (reply.ok) showOptions(await reply.json());
  } catch (e) {
    // The checkboxes stay disabled.
  }
}

export async function changeOption(input) {
  const option = input.dataset.option;
  const bot = input.dataset.bot;
  const value = fieldValue(input);
  const body = bot ? { [bot]: { [option]: value } } : { [option]: value };
  const reply = await postJson('/api/options', body);
  const { ok } = reply;
  const message = ok ? reply.message : labelledError(reply.message, OPTION_LABELS);
  showToast(ok ? message : '❌ ' + message);
  if (bot) showOptionError(bot, ok ? '' : message);
  if (!ok) {
    // A refused number stays as typed, marked, to be mended; a checkbox
    // shows what is saved.
    if (input.type === 'number') {
      input.setAttribute('aria-invalid', 'true');
    } else if (savedOptions) {
      const saved = bot ? savedOptions[bot] && savedOptions[bot][option] : savedOptions[option];
      input.checked = saved === true;
    }
    return;
  }
  await loadOptions();
  refreshStatus();
}
