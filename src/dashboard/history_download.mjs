// The download of a past day's log, from the days /api/history lists.

// The days that have a log file, newest first, in the download list.
export async function loadHistory() {
  try {
    const reply = await fetch('/api/history');
    if (!reply.ok) return;
    const days = (await reply.json()).days || [];
    const select = document.getElementById('history-day');
    const chosen = select.value;
    select.replaceChildren();
    for (const day of days.slice().reverse()) {
      const option = document.createElement('option');
      option.value = day;
      option.textContent = day;
      select.append(option);
    }
    if (days.includes(chosen)) select.value = chosen;
    document.getElementById('history-download').disabled = days.length === 0;
  } catch (e) {
    // The list keeps what it had.
  }
}

export function downloadHistory() {
  const day = document.getElementById('history-day').value;
  if (!day) return;
  const link = document.createElement('a');
  link.href = '/api/history?day=' + encodeURIComponent(day);
  link.download = 'kestrel-' + day + '.log';
  document.body.append(link);
  link.click();
  link.remove();
}
