// Messages over a WebSocket to the test host that served this page. A frame from the host is
// a batch of patches ("p" and JSON) or a script to evaluate ("s" and its text).
(() => {
  const ui = window.__ui;
  const queued = [];
  const socket = new WebSocket(location.href.replace(/^http/, 'ws').replace(/[^/]*$/, 'ws'));
  ui.post = (text) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(text);
    else queued.push(text);
  };
  socket.onmessage = (e) => {
    const text = e.data;
    if (text[0] === 'p') {
      ui.apply(JSON.parse(text.slice(1)));
    } else {
      try { (0, eval)(text.slice(1)); } catch (error) { console.error(error); }
    }
  };
  socket.onopen = () => {
    for (const text of queued.splice(0)) socket.send(text);
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ui.start);
    else ui.start();
  };
})();
