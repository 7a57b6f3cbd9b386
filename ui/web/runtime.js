// The page side of the UI runtime: applies the runtime's patches to the document and sends
// events back with their data. Text reaches the document only as text nodes and attribute
// values; nothing here parses markup. A transport (transport_*.js) sets __ui.post.
(() => {
  if (window.__ui) return;
  const SVG = 'http://www.w3.org/2000/svg';
  const nodes = new Map();
  // Input and change events sent, and the last of them the application had seen when its
  // latest batch was made.
  let inputsSent = 0;
  let inputsSeen = 0;
  const ui = {
    post: () => {},
    send(message) { ui.post(JSON.stringify(message)); },
  };

  function eventData(e, el) {
    const d = {};
    if (e instanceof MouseEvent) {  // clicks, presses, moves, enter/leave, context menu, drags
      d.button = e.button;
      d.clicks = e.detail;
      d.cx = e.clientX;
      d.cy = e.clientY;
      const r = el.getBoundingClientRect ? el.getBoundingClientRect() : { left: 0, top: 0 };
      d.ox = e.clientX - r.left;
      d.oy = e.clientY - r.top;
      d.ctrl = e.ctrlKey || e.metaKey;
      d.shift = e.shiftKey;
    }
    if (e instanceof KeyboardEvent) {
      d.key = e.key;
      d.ctrl = e.ctrlKey || e.metaKey;
      d.shift = e.shiftKey;
    }
    if (e.type === 'input' || e.type === 'change') {
      const t = 'value' in el ? el : e.target;
      if (t && 'value' in t) d.value = String(t.value);
      if (t && 'checked' in t) d.checked = !!t.checked;
      if (t && 'selectedIndex' in t) d.index = t.selectedIndex;
    }
    return d;
  }

  function listen(el, id, type, flags) {
    const handlers = el.__uiHandlers || (el.__uiHandlers = {});
    if (handlers[type]) el.removeEventListener(type, handlers[type]);
    const handler = (e) => {
      if (flags & 1) e.preventDefault();
      if (flags & 2) e.stopPropagation();
      if (!nodes.has(id)) return;  // removed meanwhile
      const message = { k: 'ev', id, t: type, d: eventData(e, el) };
      // The fields beside the element as the page holds them now, for a submit that must not
      // go by values the application may not have heard of yet.
      if (flags & 4) {
        const around = el.parentElement || el;
        message.d.fields = Array.from(around.querySelectorAll('input, textarea, select'), (f) => String(f.value));
      }
      if (type === 'input' || type === 'change') message.s = el.__uiInput = ++inputsSent;
      ui.send(message);
    };
    handlers[type] = handler;
    el.addEventListener(type, handler);
  }

  function unlisten(el, type) {
    const handler = el.__uiHandlers && el.__uiHandlers[type];
    if (!handler) return;
    el.removeEventListener(type, handler);
    delete el.__uiHandlers[type];
  }

  function forget(node) {
    if (node.__ui !== undefined) nodes.delete(node.__ui);
    for (const child of node.childNodes) forget(child);
  }

  // Indexed by the runtime's operation codes.
  const ops = [
    (id, tag, svg) => {
      const el = svg ? document.createElementNS(SVG, tag) : document.createElement(tag);
      el.__ui = id;
      nodes.set(id, el);
    },
    (id, text) => {
      const t = document.createTextNode(text);
      t.__ui = id;
      nodes.set(id, t);
    },
    (id, name, value) => nodes.get(id).setAttribute(name, value),
    (id, name) => nodes.get(id).removeAttribute(name),
    (id, property, value) => nodes.get(id).style.setProperty(property, value),
    (id, property) => nodes.get(id).style.removeProperty(property),
    (id, name, value) => {
      const el = nodes.get(id);
      // A value made before the application saw this field's latest input would take back
      // what was typed since; the render that follows that input brings the value. An
      // option's choice is its select's.
      const field = el instanceof HTMLOptionElement ? (el.closest('select') || el) : el;
      if (field.__uiInput > inputsSeen) return;
      if (el[name] === value) return;  // a caret or a dragged thumb stays put
      // A range input holds its value on a step: one that lands where the thumb is already
      // leaves the thumb alone (setting it would end the web view's change at the release).
      if (name === 'value' && el.type === 'range') {
        const probe = el.cloneNode(false);
        probe.value = value;
        if (probe.value === el.value) return;
      }
      el[name] = value;
    },
    (id, text) => { nodes.get(id).data = text; },
    (parent, id, before) => nodes.get(parent).insertBefore(nodes.get(id), before ? nodes.get(before) : null),
    (id) => {
      const node = nodes.get(id);
      node.remove();
      forget(node);
    },
    (id, type, flags) => listen(nodes.get(id), id, type, flags),
    (id, type) => unlisten(nodes.get(id), type),
    () => {},  // the inputs seen, read before the batch is applied
  ];

  // A keyed element the batch moves is taken out and put back, which takes the focus from
  // whatever it holds: the focus, and a field's caret, are given back where they were.
  function caretOf(el) {
    try {
      return typeof el.selectionStart === 'number' ? [el.selectionStart, el.selectionEnd, el.selectionDirection] : null;
    } catch {
      return null;
    }
  }

  ui.apply = (batch) => {
    const last = batch[batch.length - 1];
    if (last && last[0] === 12) inputsSeen = last[1];
    const focused = document.activeElement !== document.body ? document.activeElement : null;
    const caret = focused && caretOf(focused);
    for (const op of batch) ops[op[0]](op[1], op[2], op[3]);
    if (focused && focused.isConnected && document.activeElement !== focused) {
      focused.focus({ preventScroll: true });
      if (caret) focused.setSelectionRange(caret[0], caret[1], caret[2]);
    }
  };

  // One long-lived evaluation: its `channel.send` posts values back for as long as the page
  // lives, also from listeners it left behind; a failure of the script ends the channel.
  ui.channel = (id, body) => {
    const channel = { send: (value) => ui.send({ k: 'msg', c: id, v: value === undefined ? null : value }) };
    Promise.resolve()
      .then(() => body(channel))
      .catch(() => ui.send({ k: 'end', c: id }));
  };

  // The view gives a page no file paths: a click on a file input (a label's click reaches it
  // too) is reported instead, and the host's chooser answers with paths.
  document.addEventListener('click', (e) => {
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || t.type !== 'file') return;
    e.preventDefault();
    if (t.__ui !== undefined && nodes.has(t.__ui)) {
      ui.send({ k: 'file', id: t.__ui, multiple: t.multiple, accept: t.accept });
    }
  }, true);

  ui.start = () => {
    nodes.set(0, document.body);
    ui.send({ k: 'ready' });
  };

  window.__ui = ui;
})();
