// Messages to the application through the web view's script-message handler.
(() => {
  const ui = window.__ui;
  ui.post = (text) => window.webkit.messageHandlers.ui.postMessage(text);
  // The host holds a click while key presses it gave the view are still on their way to the
  // page, and a key while button presses and releases are; these counts tell it what the page
  // has seen.
  let keys = 0;
  let buttons = 0;
  // Also asked for by the host while it holds events, to learn when nothing more is coming.
  ui.seen = () => JSON.stringify({ k: 'seen', keys, buttons });
  const seen = () => ui.post(ui.seen());
  window.addEventListener('keydown', (e) => { if (e.isTrusted) { keys++; seen(); } }, true);
  window.addEventListener('mousedown', (e) => { if (e.isTrusted) { buttons++; seen(); } }, true);
  window.addEventListener('mouseup', (e) => { if (e.isTrusted) { buttons++; seen(); } }, true);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ui.start);
  else ui.start();
})();
