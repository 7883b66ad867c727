// The settings form: its fields with their hints and warnings, loading them
// from /api/settings, and saving what the user changed merged with what is
// stored now, asking first where another tab or a hand edit changed the
// same field meanwhile.
import { markOldSettings, showRestartNotices } from './restart_notice.mjs';
import { replyMessage } from './requests.mjs';
import { FIELDS, conflictQuestion, fieldWarning, mergeForSave } from './settings_fields.mjs';
import { showToast } from './toast.mjs';

// The values the form showed when it was loaded or last saved: what tells a
// field the user changed from one someone else changed.
let loaded = Object.create(null);

// The stored settings, or null after a toast that says why they could not
// be read: an error reply must never pass for settings.
async function fetchSettings() {
  const reply = await fetch('/api/settings');
  let body = null;
  try {
    body = await reply.json();
  } catch (e) {
    // Not JSON: said below.
  }
  if (reply.ok && body !== null && typeof body === 'object') return body;
  showToast('❌ ' + ((body && body.message) || 'HTTP ' + reply.status));
  return null;
}

function showWarning(input, warning) {
  warning.textContent = fieldWarning(input.id.slice('set-'.length), input.value);
}

export async function loadSettings() {
  try {
    const settings = await fetchSettings();
    if (!settings) return;
    const form = document.getElementById('settings-form');
    form.replaceChildren();
    for (const [key, label, type, hintText] of FIELDS) {
      const group = document.createElement('div');
      group.className = 'setting-group';
      const caption = document.createElement('label');
      caption.textContent = label;
      caption.htmlFor = 'set-' + key;
      const input = document.createElement('input');
      input.type = type;
      input.id = 'set-' + key;
      input.value = settings[key] || '';
      const hint = document.createElement('div');
      hint.className = 'hint';
      hint.textContent = hintText;
      const warning = document.createElement('div');
      warning.className = 'field-warning';
      warning.id = 'warn-' + key;
      input.addEventListener('input', () => showWarning(input, warning));
      showWarning(input, warning);
      group.append(caption, input, hint, warning);
      form.append(group);
    }
    loaded = shownValues();
  } catch (e) {
    // The form keeps what it had.
  }
}

// Each field's key and its input's current value.
function shownValues() {
  const shown = Object.create(null);
  for (const [key] of FIELDS) {
    const input = document.getElementById('set-' + key);
    if (input) shown[key] = input.value;
  }
  return shown;
}

// Asks about each field changed both here and elsewhere; one the user does
// not keep takes the value stored now, in the form too.
function settleConflicts(conflicts, merged, stored) {
  for (const conflict of conflicts) {
    const input = document.getElementById('set-' + conflict.key);
    if (window.confirm(conflictQuestion(conflict, input.type === 'password'))) continue;
    if (Object.hasOwn(stored, conflict.key)) {
      merged[conflict.key] = stored[conflict.key];
    } else {
      delete merged[conflict.key];
    }
    input.value = conflict.theirs;
    input.dispatchEvent(new Event('input'));
  }
}

// After a Save, the bots that run still use the settings they started with.
async function noteRunningBots() {
  try {
    const details = await (await fetch('/api/bots')).json();
    markOldSettings(details);
    showRestartNotices(details);
  } catch (e) {
    // The tiles say nothing of it.
  }
}

export async function saveSettings() {
  try {
    const shown = shownValues();
    // The server replaces the settings whole: what is stored now is read
    // first, so that keys without an input (MT5_PATH, ENTRY_THRESHOLD, ...)
    // and fields changed elsewhere survive. When that cannot be read,
    // saving would lose them: nothing is posted.
    const stored = await fetchSettings();
    if (!stored) return;
    const { merged, conflicts } = mergeForSave(loaded, shown, stored);
    settleConflicts(conflicts, merged, stored);
    const reply = await fetch('/api/settings', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(merged),
    });
    const message = await replyMessage(reply);
    if (!reply.ok || message !== 'saved') {
      showToast('❌ ' + message);
      return;
    }
    showToast('✅ Settings disimpan!');
    // The form shows what is stored now; a field typed into meanwhile
    // keeps what was typed.
    for (const [key] of FIELDS) {
      const input = document.getElementById('set-' + key);
      if (!input || input.value !== shown[key] || !(key in merged)) continue;
      input.value = merged[key];
      input.dispatchEvent(new Event('input'));
    }
    loaded = Object.assign(Object.create(null), merged);
    noteRunningBots();
  } catch (e) {
    // A failed request leaves the page as it was.
  }
}
