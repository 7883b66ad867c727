// The browser's own notifications of a bot that ended or fell silent, their
// switch in the header, and the Telegram test alert.
import { withHint } from './error_hints.mjs';
import { replyMessage } from './requests.mjs';
import { describeExit } from './tile_text.mjs';
import { showToast } from './toast.mjs';

const ALERTS_KEY = 'kestrel-alerts';

function alertsOn() {
  return localStorage.getItem(ALERTS_KEY) === 'on' && 'Notification' in window &&
         Notification.permission === 'granted';
}

export function alertEnd(name, exit) {
  if (!alertsOn()) return;
  new Notification('⚠️ ' + name + ' telah berhenti', { body: describeExit(exit) });
}

export function alertSilence(name, silent) {
  if (!alertsOn()) return;
  new Notification('⏰ ' + name + ' tidak mencetak apa pun', { body: silent });
}

export async function sendTestAlert() {
  try {
    const reply = await fetch('/api/alerts/test', { method: 'POST' });
    const message = await replyMessage(reply);
    showToast(reply.ok ? message : '❌ ' + withHint(message));
  } catch (e) {
    showToast('❌ ' + String(e));
  }
}

export function showAlertsToggle() {
  document.getElementById('alerts-toggle').setAttribute('aria-pressed', String(alertsOn()));
}

export async function toggleAlerts() {
  if (alertsOn()) {
    localStorage.removeItem(ALERTS_KEY);
  } else if ('Notification' in window) {
    const permission = await Notification.requestPermission();
    if (permission === 'granted') {
      localStorage.setItem(ALERTS_KEY, 'on');
    } else {
      showToast('❌ Notifikasi tidak diizinkan oleh browser');
    }
  }
  showAlertsToggle();
}
