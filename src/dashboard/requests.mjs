// What every part of the page needs of a reply: its message, and a JSON POST
// that says whether it was taken.

// The "message" of a reply, or its HTTP status when the body says none.
export async function replyMessage(reply) {
  try {
    return (await reply.json()).message || '';
  } catch (e) {
    return 'HTTP ' + reply.status;
  }
}

// Posts `body` as JSON to `url`: whether it was taken, and the reply's
// message (or what kept the request from being made).
export async function postJson(url, body) {
  try {
    const reply = await fetch(url, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
    });
    return { ok: reply.ok, message: await replyMessage(reply) };
  } catch (e) {
    return { ok: false, message: String(e) };
  }
}
