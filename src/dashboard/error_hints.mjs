// What an error says to the trader: what to do about a Telegram failure,
// a control bot token refused by its shape before anything is sent, and an
// option's error naming the field as the page labels it. Pure: no page, no
// requests.

// A bot token as @BotFather gives it: the bot's number, a colon and 35
// letters, digits, "_" or "-".
const TOKEN_SHAPE = /^\d+:[A-Za-z0-9_-]{35}$/;

// Why `token` cannot be a bot's token, or null when it looks like one.
export function tokenProblem(token) {
  if (TOKEN_SHAPE.test(token.trim())) return null;
  return 'Token tidak berbentuk <angka>:<35 karakter>; salin lagi dari @BotFather';
}

// Telegram's reasons and the launcher's words for no answer, each with
// what to do about it.
const HINTS = [
  [/Unauthorized|\b401\b/, 'token salah: salin lagi dari @BotFather'],
  [/chat not found/i, 'kirim /start ke bot dulu dari chat itu, lalu coba lagi'],
  [/bot was blocked/i, 'bot diblokir di chat itu: buka blokirnya di Telegram'],
  [/Too Many Requests|\b429\b/, 'Telegram minta menunggu: coba lagi sebentar lagi'],
  [/resolve|connect|timed? ?out|network|SSL|TLS|refused|tidak menjawab/i,
   'periksa koneksi internet atau firewall'],
];

// `message` with what to do after it, when it is a failure that has a hint.
export function withHint(message) {
  for (const [pattern, hint] of HINTS) {
    if (pattern.test(message)) return message + ' — ' + hint;
  }
  return message;
}

// An option's error with its field named as its tile labels it:
// "kestrel.stopTimeoutSeconds" becomes "Kestrel Stop timeout", through
// `labels`, which maps "bot.option" to the label.
export function labelledError(message, labels) {
  return message.replace(/"(\w+)\.(\w+)"/g, (whole, bot, option) => {
    const label = labels[bot + '.' + option];
    return label ? '"' + label + '"' : whole;
  });
}
