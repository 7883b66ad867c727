// Telegram control from a phone: the control bot's token, its switch, the
// pairing code and the paired users.
import { tokenProblem, withHint } from './error_hints.mjs';
import { postJson, replyMessage } from './requests.mjs';
import { showToast } from './toast.mjs';

// The control bot as last read, which the checkbox returns to when a change
// fails. The page never receives the token itself.
let savedControl = null;
// While a change of the checkbox is on its way, a refresh leaves the box as
// the user set it.
let controlChanging = false;
// The paired users as last shown: the list is built again only when they
// change, so a refresh never takes a button from under the pointer.
let usersShown = null;
let pairingTimer = null;

function hidePairing() {
  clearTimeout(pairingTimer);
  pairingTimer = null;
  document.getElementById('control-pairing').hidden = true;
}

// The code until it expires: a spent or expired code is no use to show.
function showPairing(pairing) {
  document.getElementById('control-code').textContent = pairing.code;
  document.getElementById('control-how').textContent = pairing.message;
  document.getElementById('control-pairing').hidden = false;
  clearTimeout(pairingTimer);
  pairingTimer = setTimeout(hidePairing, pairing.expiresInSeconds * 1000);
}

// Names come from whoever writes to the bot: they are shown as text only.
function showUsers(users) {
  const list = document.getElementById('control-users');
  list.replaceChildren();
  for (const user of users) {
    const item = document.createElement('li');
    const who = document.createElement('span');
    who.className = 'user';
    who.textContent = user.name === null ? String(user.id) : user.name;
    const label = document.createElement('span');
    label.append(who);
    if (user.name !== null) {
      const id = document.createElement('span');
      id.className = 'user-id';
      id.textContent = String(user.id);
      label.append(id);
    }
    const remove = document.createElement('button');
    remove.className = 'btn btn-sm btn-red';
    remove.textContent = 'Remove';
    remove.setAttribute('aria-label', 'Remove ' + who.textContent);
    remove.addEventListener('click', () => removeUser(user.id));
    item.append(label, remove);
    list.append(item);
  }
}

function showControl(control) {
  savedControl = control;
  const bot = document.getElementById('control-bot');
  bot.textContent = (control.bot || 'No control bot') + ' · ' + control.state;
  bot.dataset.state = control.state;
  const box = document.getElementById('control-on');
  if (!controlChanging) box.checked = control.on === true;
  // Turning control on needs a bot; turning it off never does.
  box.disabled = control.bot === null && control.on !== true;
  const users = Array.isArray(control.users) ? control.users : [];
  const key = JSON.stringify(users);
  if (usersShown === null || key !== usersShown.key) {
    // A code pairs one phone, once: a newcomer has spent it.
    const known = new Set(usersShown ? usersShown.users.map((user) => user.id) : []);
    if (usersShown && users.some((user) => !known.has(user.id))) hidePairing();
    showUsers(users);
    usersShown = { key, users };
  }
  if (control.on !== true) hidePairing();
}

export async function refreshControl() {
  try {
    const reply = await fetch('/api/control');
    if (reply.ok) showControl(await reply.json());
  } catch (e) {
    // The card keeps its last state.
  }
}

export async function saveControlToken() {
  const input = document.getElementById('control-token');
  // A token of the wrong shape is refused here: nothing is sent.
  const problem = input.value.trim() === '' ? null : tokenProblem(input.value);
  if (problem) {
    showToast('❌ ' + problem);
    return;
  }
  const { ok, message } = await postJson('/api/control', { token: input.value });
  showToast(ok ? message : '❌ ' + withHint(message));
  if (ok) input.value = '';
  refreshControl();
}

export async function changeControl(box) {
  controlChanging = true;
  const { ok, message } = await postJson('/api/control', { on: box.checked });
  controlChanging = false;
  showToast(ok ? message : '❌ ' + message);
  if (!ok && savedControl) showControl(savedControl);
  refreshControl();
}

async function removeUser(id) {
  const { ok, message } = await postJson('/api/control', { removeUser: id });
  showToast(ok ? message : '❌ ' + message);
  refreshControl();
}

export async function pairPhone() {
  try {
    const reply = await fetch('/api/control/pair', { method: 'POST' });
    if (!reply.ok) {
      showToast('❌ ' + await replyMessage(reply));
      return;
    }
    showPairing(await reply.json());
  } catch (e) {
    showToast('❌ ' + String(e));
  }
}
