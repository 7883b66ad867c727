// The settings form: its fields, loading them from /api/settings, and saving
// them merged with the stored keys that have no field.
import { replyMessage } from './requests.mjs';
import { showToast } from './toast.mjs';

const FIELDS = [
  ['API_ID', 'Telegram API ID', 'text'],
  ['API_HASH', 'Telegram API Hash', 'password'],
  ['BOT_TOKEN', 'Bot Token', 'password'],
  ['NOTIFICATION_CHAT_ID', 'Notification Chat ID', 'text'],
  ['MT5_LOGIN', 'MT5 Login', 'text'],
  ['MT5_PASSWORD', 'MT5 Password', 'password'],
  ['MT5_SERVER', 'MT5 Server', 'text'],
  ['LOT_SIZE', 'Lot Size', 'text'],
  ['SOURCE_CHAT_IDS', 'Source Chat IDs', 'text'],
  ['DRY_RUN', 'Dry Run', 'text'],
];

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

export async function loadSettings() {
  try {
    const settings = await fetchSettings();
    if (!settings) return;
    const form = document.getElementById('settings-form');
    form.replaceChildren();
    for (const [key, label, type] of FIELDS) {
      const group = document.createElement('div');
      group.className = 'setting-group';
      const caption = document.createElement('label');
      caption.textContent = label;
      caption.htmlFor = 'set-' + key;
      const input = document.createElement('input');
      input.type = type;
      input.id = 'set-' + key;
      input.value = settings[key] || '';
      group.append(caption, input);
      form.append(group);
    }
  } catch (e) {
    // The form keeps what it had.
  }
}

export async function saveSettings() {
  try {
    // Without a prototype, a stored key such as "constructor" or
    // "__proto__" is a key like any other.
    const collected = Object.create(null);
    for (const [key] of FIELDS) {
      const input = document.getElementById('set-' + key);
      if (input) collected[key] = input.value;
    }
    // The server replaces the settings whole; keys without an input
    // (MT5_PATH, ENTRY_THRESHOLD, ...) are carried over from what is stored.
    // When that cannot be read, saving would lose them: nothing is posted.
    const stored = await fetchSettings();
    if (!stored) return;
    for (const key of Object.keys(stored)) {
      if (!Object.hasOwn(collected, key)) collected[key] = stored[key];
    }
    const reply = await fetch('/api/settings', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(collected),
    });
    const message = await replyMessage(reply);
    if (reply.ok && message === 'saved') {
      showToast('✅ Settings disimpan!');
    } else {
      showToast('❌ ' + message);
    }
  } catch (e) {
    // A failed request leaves the page as it was.
  }
}
