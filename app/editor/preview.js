// The editor's preview in the page. The application computes, for every sample of the
// recording, what the export renders (the frame track) and where the music plays, and pushes
// both here; this script only looks the values up as the video plays and applies them to the
// stage's elements. It also plays the music in step with the video, shows the time and the
// playhead, scrubs the timeline, drags the hidden areas, handles Space and the arrows, and
// sends every other key to the application.
//
// Recording time is the video element's time (the timeline, the playhead, the messages);
// video time is the exported video's (the time text, the music).
(() => {
  if (window.tm) return;  // a second editor keeps the first object and its listeners

  const STRIDE = 11;
  const MIN_MASK = 0.01;
  const EXPORT_FPS = 30;  // the export's frames per second of video time, unless chosen otherwise
  const BLUR_BLOCKS = 24;
  const IDLE_LOOK_MS = 250;  // how often a still page looks for a change nothing told it of  // the export's blur averages blocks of a 24th of the picture's height
  const byId = (id) => document.getElementById(id);
  const pct = (v, of) => `${(v / of) * 100}%`;
  const clock = (s) => {
    const m = Math.floor(s / 60);
    const sec = Math.floor(s % 60);
    return `${m}:${sec < 10 ? '0' : ''}${sec}`;
  };
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));

  let drag = null;

  const sameLayout = (a, b) => a.width === b.width && a.height === b.height && a.radius === b.radius &&
    JSON.stringify(a.content) === JSON.stringify(b.content) && JSON.stringify(a.shadow) === JSON.stringify(b.shadow);

  const decodeFrames = (text) => {
    let bytes;
    if (Uint8Array.fromBase64) {
      bytes = Uint8Array.fromBase64(text);
    } else {
      const raw = atob(text);
      bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
    }
    return new Float32Array(bytes.buffer, 0, bytes.length >> 2);
  };

  const tm = {
    track: null,
    send: null,
    sent: { t: -1, playing: false },
    scrubbing: false,
    music: [],
    duck: null,
    songs: new Map(),
    pending: null,  // a layout given ahead of its track
    shown: null,  // the recording time of the picture the element shows
    fps: null,  // the export's frame rate, when the application gives it

    // The application sends a long track's numbers as the base64 of their 32-bit floats, in
    // place of `frames`: evaluating millions of number literals would hold the page a second.
    setTrack(track, frames) {
      if (track && typeof frames === 'string') track.frames = decodeFrames(frames);
      tm.track = track;
      if (track && tm.pending && sameLayout(track, tm.pending)) tm.pending = null;
      tm.wake();
    },

    // The export's frame rate as its panel has it: a paused picture is the export's frame at
    // that rate, so a change of it moves a paused picture onto the new grid.
    setFrameRate(fps) {
      const rate = fps > 0 ? fps : null;
      if (rate === tm.fps) return;
      tm.fps = rate;
      tm.dirty = true;
      tm.wake();
      const v = tm.video();
      if (v && v.paused && !v.seeking && tm.track) v.currentTime = tm.onExportFrame(v.currentTime);
    },

    // The layout of a newer project than the track's, sent ahead of its track: it holds
    // until a track with that same layout arrives (one built before it may still come first).
    setLayout(layout) {
      tm.pending = layout || null;
      tm.wake();
    },

    setMusic(pieces, duck) {
      tm.music = pieces || [];
      tm.duck = duck === undefined ? null : duck;
      tm.wake();
      for (const [url, player] of tm.songs) {
        if (tm.music.some((p) => p.url === url)) continue;
        player.pause();
        tm.songs.delete(url);
      }
    },

    playMusic(at, playing) {
      const m = playing ? tm.music.find((p) => p.at <= at && at < p.until) : undefined;
      for (const [url, player] of tm.songs) {
        if (!player.paused && (!m || url !== m.url)) player.pause();
      }
      if (!m) return;
      let player = tm.songs.get(m.url);
      if (!player) {
        player = new Audio();
        player.preload = 'auto';
        player.src = m.url;
        tm.songs.set(m.url, player);
      }
      const want = m.from + (at - m.at);
      if (player.readyState >= 1 && (player.paused || Math.abs(player.currentTime - want) > 0.3)) {
        player.currentTime = want;
      }
      const fadeIn = m.fade_in > 0 ? (at - m.at) / m.fade_in : 1;
      const fadeOut = m.fade_out > 0 ? (m.until - at) / m.fade_out : 1;
      let factor = 1;
      if (tm.duck) {
        const d = tm.duck;
        let down = 0;
        for (const [s, e] of d.spans || []) {
          const v = Math.min((at - s) / d.ramp + 1, (e - at) / d.ramp + 1);
          down = Math.max(down, Math.min(Math.max(v, 0), 1));
        }
        factor = 1 - (1 - d.level) * down;
      }
      player.volume = Math.min(Math.max(m.volume * factor * Math.min(fadeIn, fadeOut, 1), 0), 1);
      if (player.paused) {
        const started = player.play();
        if (started && started.catch) started.catch(() => {});
      }
    },

    video() {
      return byId('tm-video');
    },

    duration() {
      const t = tm.track;
      if (!t || !t.frames) return 0;
      return (Math.floor(t.frames.length / STRIDE) - 1) / t.fps;
    },

    toggle() {
      const v = tm.video();
      if (!v) return;
      if (v.paused) {
        // libpulse counts the time of a sound stream that has sat corked since it was made as
        // if it had played, and GStreamer's audio clock then holds the picture and the time
        // for as long as the element waited before its first play. So the first play of a
        // source starts from a fresh pipeline, at the time the element showed.
        if (v.dataset.played !== v.currentSrc) {
          const at = v.currentTime;
          v.dataset.played = v.currentSrc;
          v.load();
          if (at > 0) {
            v.addEventListener('loadedmetadata', () => {
              if (Math.abs(v.currentTime - at) > 0.01) v.currentTime = at;
            }, { once: true });
          }
        }
        const started = v.play();
        if (started && started.catch) started.catch(() => {});
      } else {
        v.pause();
      }
    },

    seek(t) {
      const v = tm.video();
      if (!v) return;
      const to = Math.min(Math.max(t, 0), tm.duration());
      v.currentTime = v.paused ? tm.onExportFrame(to) : to;
      tm.wake();
    },

    // A paused picture is the one the export shows at t. The export takes a frame every
    // 1 / (fps / speed) s of the recording, the latest one before the middle of its slot; the
    // element shows the latest frame at or before its time, so the time asked for is just
    // before that middle, where no rounding of either side can tip it a frame early or late.
    onExportFrame(t) {
      const speed = (tm.track && tm.track.speed) || 1;
      const rate = (tm.fps || EXPORT_FPS) / speed;
      const slot = Math.floor(t * rate + 1e-6);
      const at = (slot + 0.5) / rate - 0.001;
      const end = tm.duration();
      return end > 0 ? Math.min(Math.max(at, 0), end) : Math.max(at, 0);
    },

    layout(track) {
      const stage = byId('tm-stage');
      const content = byId('tm-content');
      if (!stage || !content) return;
      const W = track.width;
      const H = track.height;
      stage.style.setProperty('--ratio', String(W / H));
      stage.style.aspectRatio = `${W} / ${H}`;
      const c = track.content;
      content.style.left = pct(c.x, W);
      content.style.top = pct(c.y, H);
      content.style.width = pct(c.w, W);
      content.style.height = pct(c.h, H);
      content.style.borderRadius = `${pct(track.radius, c.w)} / ${pct(track.radius, c.h)}`;
      const scale = stage.clientWidth / W;
      const sh = track.shadow;
      content.style.boxShadow = sh ? `0px ${sh.dy * scale}px ${2 * sh.sigma * scale}px rgba(0, 0, 0, ${sh.alpha})` : 'none';
    },

    draw() {
      tm.frame = null;
      try {
        if (tm.changed()) {
          tm.drawFrame();
          // What the frame itself wrote is no change to draw again for.
          if (tm.observer) tm.observer.takeRecords();
        }
        tm.watchSize();
      } catch (error) {
        console.error(error);
      }
      if (tm.moving()) tm.wake();
      else tm.idle();
    },

    // A still page asks for no frames at all: every frame asked for is a rendering of the
    // whole window, and on X11 the window may be in its own recording. What changes the
    // picture wakes the loop; a slow look, which renders nothing, catches anything else.
    frame: null,
    poll: null,
    wake() {
      if (tm.poll !== null) {
        clearTimeout(tm.poll);
        tm.poll = null;
      }
      if (tm.frame === null) tm.frame = requestAnimationFrame(tm.draw);
    },
    idle() {
      if (tm.poll === null && tm.frame === null) {
        tm.poll = setTimeout(() => {
          tm.poll = null;
          if (tm.changed(true)) tm.wake();
          else tm.idle();
        }, IDLE_LOOK_MS);
      }
    },
    // Whether the next frame may show something new without anything telling: the video
    // plays, seeks or is still loading, or a scrub is under way.
    moving() {
      const v = tm.video();
      return tm.dirty || tm.scrubbing || (!!v && (!v.paused || v.seeking || v.readyState < 2));
    },
    sized: null,
    watchSize() {
      const stage = byId('tm-stage');
      if (!tm.resizes || stage === tm.sized) return;
      tm.resizes.disconnect();
      if (stage) tm.resizes.observe(stage);
      tm.sized = stage;
    },

    // Whether anything a frame is drawn from changed since the last one: a paused preview with
    // nothing new draws nothing, so the page stays still (on X11 the window may be in its own
    // recording). The page's own changes are seen by the observer.
    drawn: null,
    dirty: true,
    changed(look) {
      const v = tm.video();
      const stage = byId('tm-stage');
      const key = [tm.track, tm.pending, tm.music, tm.duck, tm.send, tm.scrubbing, v, stage,
        v && v.currentTime, v && v.paused, v && v.seeking, v && v.readyState, v && v.currentSrc,
        stage && stage.clientWidth, stage && stage.clientHeight];
      const same = !tm.dirty && tm.drawn !== null && key.every((k, i) => k === tm.drawn[i]);
      if (look) return !same;  // the next frame draws it
      tm.drawn = key;
      tm.dirty = false;
      return !same;
    },

    drawFrame() {
      const track = tm.track;
      const video = tm.video();
      if (!track || !video) return;
      tm.layout(tm.pending || track);
      if (video.readyState >= 1 && !video.dataset.primed) {
        video.dataset.primed = '1';
        video.currentTime = Math.max(video.currentTime, 0.001);
      }
      const frames = track.frames;
      const W = track.width;
      const H = track.height;
      const duration = tm.duration();
      const last = Math.floor(frames.length / STRIDE) - 1;
      const speed = track.speed || 1;
      if (video.playbackRate !== speed) {
        video.playbackRate = speed;
        video.preservesPitch = true;
      }
      let time = video.currentTime;
      const playing = !video.paused;
      // While a seek is under way the element still shows the frame before it: the camera,
      // the pointer, the ring and the hidden areas stay with the picture until it arrives.
      if (!video.seeking || tm.shown === null) tm.shown = time;
      const shown = tm.shown;

      const skip = (track.skips || []).find(([s, e]) => s <= time && time < e - 0.001);
      if (skip && playing) {
        if (skip[1] >= duration - 0.01) {
          video.pause();
        } else {
          video.currentTime = skip[1];
          time = skip[1];
        }
      }

      const f = Math.max(0, shown * track.fps);
      const i = Math.min(Math.floor(f), last);
      const j = Math.min(i + 1, last);
      const k = Math.min(f - i, 1);
      const at = (s, n) => frames[s * STRIDE + n];
      const lerp = (n) => at(i, n) + (at(j, n) - at(i, n)) * k;

      const size = lerp(2);
      const camera = `scale(${1 / size}) translate(${-lerp(0) * 100}%, ${-lerp(1) * 100}%)`;
      video.style.transform = camera;

      const masks = byId('tm-masks');
      if (masks) {
        masks.style.transform = camera;
        masks.style.setProperty('--camera', String(size));
        // The export blurs blocks of a 24th of the picture's height and smooths between them:
        // about a Gaussian of half a block, here in the container's own pixels, which the
        // camera scales with the picture.
        const content = byId('tm-content');
        if (content) masks.style.setProperty('--blur', `${content.clientHeight / BLUR_BLOCKS / 2}px`);
        for (const child of masks.children) {
          const on = child.classList.contains('selected') ||
            (Number(child.dataset.from) <= shown && shown <= Number(child.dataset.until));
          child.style.display = on ? 'block' : 'none';
        }
      }

      const cursor = byId('tm-cursor');
      if (cursor) {
        const visible = at(i, 5) > 0 && at(j, 5) > 0;
        cursor.style.display = visible ? 'block' : 'none';
        if (visible) {
          cursor.style.left = pct(lerp(3), W);
          cursor.style.top = pct(lerp(4), H);
          cursor.style.height = pct(lerp(5), H);
          cursor.style.opacity = String(lerp(6));
        }
      }

      const ripple = byId('tm-ripple');
      if (ripple) {
        const a = at(i, 10);
        const b = at(j, 10);
        let ring = null;
        if (a > 0 && b > 0) ring = [lerp(7), lerp(8), lerp(9), lerp(10)];
        else if (a > 0) ring = [at(i, 7), at(i, 8), at(i, 9), at(i, 10)];
        else if (b > 0) ring = [at(j, 7), at(j, 8), at(j, 9), at(j, 10)];
        if (!ring) {
          ripple.style.display = 'none';
        } else {
          const [x, y, r, opacity] = ring;
          const stage = byId('tm-stage');
          const scale = stage ? stage.clientWidth / W : 1;
          ripple.style.display = 'block';
          ripple.style.left = pct(x - r, W);
          ripple.style.top = pct(y - r, H);
          ripple.style.width = pct(2 * r, W);
          ripple.style.height = pct(2 * r, H);
          ripple.style.borderWidth = `${r * track.ripple_stroke * scale}px`;
          ripple.style.opacity = String(opacity);
        }
      }

      const playhead = byId('tm-playhead');
      if (playhead) playhead.style.left = pct(Math.min(time, duration), duration || 1);

      let cutBefore = 0;
      for (const [s, e] of track.skips || []) cutBefore += Math.max(0, Math.min(e, time) - s);
      const videoTime = (time - cutBefore) / speed;
      const text = byId('tm-time');
      if (text) {
        // The text node stays the one the application made.
        const shown = clock(videoTime);
        const node = text.firstChild;
        if (node && node.nodeType === Node.TEXT_NODE) {
          if (node.data !== shown) node.data = shown;
        } else {
          text.textContent = shown;
        }
      }

      tm.playMusic(videoTime, !video.paused && !video.seeking);

      const nowPlaying = !video.paused;
      if (tm.send && (nowPlaying !== tm.sent.playing || Math.abs(time - tm.sent.t) > 0.1)) {
        tm.sent = { t: time, playing: nowPlaying };
        tm.send({ kind: 'tick', t: time, playing: nowPlaying });
      }
    },

    scrub(e) {
      const timeline = byId('tm-timeline');
      if (!timeline) return;
      const r = timeline.getBoundingClientRect();
      tm.seek(((e.clientX - r.left) / r.width) * tm.duration());
    },
  };

  // Scrubbing the timeline: a press anywhere but on its items, then moves, until a release.
  const ITEMS = '.zoom, .cut, .clip, .music, .mask-span';
  document.addEventListener('pointerdown', (e) => {
    const timeline = byId('tm-timeline');
    const target = e.target instanceof Element ? e.target : null;
    if (!timeline || !target || !timeline.contains(target)) return;
    const item = target.closest(ITEMS);
    if (item && timeline.contains(item)) return;
    tm.scrubbing = true;
    tm.scrub(e);
  });
  document.addEventListener('pointermove', (e) => {
    if (tm.scrubbing) tm.scrub(e);
  });
  document.addEventListener('pointerup', () => {
    tm.scrubbing = false;
  });

  // Dragging a hidden area on the picture: a move, or a resize by one of its corners.
  const boxOf = (el) => ['left', 'top', 'width', 'height'].map((p) => parseFloat(el.style[p]) / 100);
  document.addEventListener('pointerdown', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const overlay = target && target.closest('.mask');
    const video = tm.video();
    if (!overlay || !video) return;
    e.preventDefault();
    const [x, y, w, h] = boxOf(overlay);
    drag = {
      overlay,
      grip: target.dataset.grip || '',
      x: e.clientX,
      y: e.clientY,
      screen: video.getBoundingClientRect(),
      box: { x, y, w, h },
      last: null,
    };
    if (tm.send) tm.send({ kind: 'pick', index: Number(overlay.dataset.index) });
  });
  document.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = (e.clientX - drag.x) / drag.screen.width;
    const dy = (e.clientY - drag.y) / drag.screen.height;
    const { x: x0, y: y0, w: w0, h: h0 } = drag.box;
    let x = x0;
    let y = y0;
    let w = w0;
    let h = h0;
    const grip = drag.grip;
    if (!grip) {
      x = clamp(x0 + dx, 0, 1 - w0);
      y = clamp(y0 + dy, 0, 1 - h0);
    } else {
      if (grip.includes('w')) {
        x = clamp(x0 + dx, 0, x0 + w0 - MIN_MASK);
        w = x0 + w0 - x;
      }
      if (grip.includes('e')) w = clamp(w0 + dx, MIN_MASK, 1 - x0);
      if (grip.includes('n')) {
        y = clamp(y0 + dy, 0, y0 + h0 - MIN_MASK);
        h = y0 + h0 - y;
      }
      if (grip.includes('s')) h = clamp(h0 + dy, MIN_MASK, 1 - y0);
    }
    const style = drag.overlay.style;
    style.left = `${x * 100}%`;
    style.top = `${y * 100}%`;
    style.width = `${w * 100}%`;
    style.height = `${h * 100}%`;
    drag.last = { x, y, w, h };
  });
  document.addEventListener('pointerup', () => {
    if (drag && drag.last && tm.send) {
      const { x, y, w, h } = drag.last;
      tm.send({ kind: 'mask', index: Number(drag.overlay.dataset.index), x, y, w, h });
    }
    drag = null;
  });

  // Keys. A field that takes typing keeps every key; a focused slider or choice keeps the
  // keys that move it. Everything else acts on the editor, whichever control was clicked
  // last: Space on a checkbox or a button would otherwise repeat that edit.
  const TYPING = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', 'date',
    'datetime-local', 'month', 'week', 'time']);
  const MOVING = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End',
    'PageUp', 'PageDown']);
  const keptByField = (target, e) => {
    if (!target) return false;
    if (target.closest('textarea, [contenteditable=""], [contenteditable="true"]')) return true;
    const field = target.closest('input, select');
    if (!field) return false;
    if (field.tagName === 'INPUT' && TYPING.has((field.type || 'text').toLowerCase())) return true;
    const moves = field.tagName === 'SELECT' || field.type === 'range';
    return moves && !e.ctrlKey && !e.metaKey && !e.altKey && (MOVING.has(e.code) || (field.tagName === 'SELECT' && e.key === 'Enter'));
  };
  document.addEventListener('keydown', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (keptByField(target, e)) return;
    if (e.code === 'Space') {
      e.preventDefault();
      tm.toggle();
      return;
    }
    if (e.code === 'ArrowLeft' || e.code === 'ArrowRight') {
      e.preventDefault();
      const v = tm.video();
      if (v) {
        const step = e.shiftKey ? 5 : 1;
        tm.seek(v.currentTime + (e.code === 'ArrowLeft' ? -step : step));
      }
      return;
    }
    // Undo and redo must not also reach a focused field's own handling.
    if ((e.metaKey || e.ctrlKey) && (e.key === 'z' || e.key === 'Z')) e.preventDefault();
    if (tm.send) tm.send({ kind: 'key', key: e.key, cmd: e.metaKey || e.ctrlKey, shift: e.shiftKey });
  });

  window.tm = tm;
  tm.observer = new MutationObserver(() => {
    tm.dirty = true;
    tm.wake();
  });
  tm.resizes = new ResizeObserver(() => tm.wake());
  // The video's own news: media events don't bubble, so the document hears them on their way down.
  for (const type of ['play', 'playing', 'pause', 'seeking', 'seeked', 'waiting', 'ended', 'emptied',
    'loadedmetadata', 'loadeddata', 'canplay', 'timeupdate', 'ratechange', 'durationchange']) {
    document.addEventListener(type, (e) => { if (e.target instanceof HTMLMediaElement) tm.wake(); }, true);
  }
  window.addEventListener('resize', () => tm.wake());
  // Not the styles and texts a frame writes: the page's own changes come as elements, their
  // classes and their data.
  tm.observer.observe(document.documentElement, {
    subtree: true, childList: true, attributes: true,
    attributeFilter: ['class', 'src', 'data-from', 'data-until', 'hidden'],
  });
  tm.draw();
})();
