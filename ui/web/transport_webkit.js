// Messages to the application through the web view's script-message handler.
(() => {
  const ui = window.__ui;
  ui.post = (text) => window.webkit.messageHandlers.ui.postMessage(text);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ui.start);
  else ui.start();
})();
