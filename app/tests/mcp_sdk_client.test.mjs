// The official MCP TypeScript SDK client against `vesperlark mcp` over standard streams.
// Run by Node's test runner; VESPERLARK_BIN names the built program.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';
import { makeTestCertificates } from '../../base/tests/support/test_certificates.mjs';

const program = process.env.VESPERLARK_BIN;
assert.ok(program, 'VESPERLARK_BIN is not set');

// The stdio transport with two windows onto the handshake: the version the client asks for
// can be set to an earlier one, and the version the client settles on is recorded.
class Transport extends StdioClientTransport {
  constructor(askFor, env) {
    super({ command: program, args: ['mcp'], stderr: 'pipe', env: env ?? undefined });
    this.askFor = askFor;
    this.asked = undefined;
    this.negotiated = undefined;
  }
  async send(message) {
    if (message.method === 'initialize') {
      if (this.askFor) message = { ...message, params: { ...message.params, protocolVersion: this.askFor } };
      this.asked = message.params.protocolVersion;
    }
    return super.send(message);
  }
  setProtocolVersion(version) {
    this.negotiated = version;
  }
}

async function connect(askFor, env) {
  const transport = new Transport(askFor, env);
  const client = new Client({ name: 'vesperlark-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

test('initializes with the newest version the SDK knows and is answered with ours', async () => {
  const { client, transport } = await connect();
  try {
    assert.equal(transport.asked, LATEST_PROTOCOL_VERSION);
    assert.ok(LATEST_PROTOCOL_VERSION > '2025-06-18', 'the SDK knows a newer version than ours');
    assert.equal(transport.negotiated, '2025-06-18');
    assert.deepEqual(client.getServerVersion(), { name: 'vesperlark', version: '0.1.64' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const instructions = client.getInstructions();
    assert.ok(instructions.startsWith('Vesperlark turns screen recordings into polished videos: '), instructions);
  } finally {
    await client.close();
  }
});

for (const earlier of SUPPORTED_PROTOCOL_VERSIONS.filter((v) => v < '2025-06-18')) {
  test(`an earlier version, ${earlier}, is answered with itself`, async () => {
    const { client, transport } = await connect(earlier);
    try {
      assert.equal(transport.asked, earlier);
      assert.equal(transport.negotiated, earlier);
      assert.deepEqual(await client.ping(), {});
    } finally {
      await client.close();
    }
  });
}

test('lists tools, pings, and answers an unknown tool as a tool error', async () => {
  const { client } = await connect();
  try {
    assert.deepEqual(await client.ping(), {});
    const listed = await client.listTools();
    assert.ok(Array.isArray(listed.tools));
    for (const tool of listed.tools) {
      assert.equal(typeof tool.name, 'string');
      assert.equal(typeof tool.inputSchema, 'object');
    }
    const names = new Set(listed.tools.map((t) => t.name));
    assert.equal(names.size, listed.tools.length, 'tool names are unique');

    const unknown = await client.callTool({ name: 'no_such_tool', arguments: { take: 'x' } });
    assert.deepEqual(unknown, { content: [{ type: 'text', text: 'no tool no_such_tool' }], isError: true });

    // Requests are answered one after another, in order, on the same session.
    const answers = await Promise.all([client.ping(), client.listTools(), client.ping()]);
    assert.deepEqual(answers[0], {});
    assert.deepEqual(answers[1], listed);
  } finally {
    await client.close();
  }
});

// ---- the application's tools on takes of a library of the test's own ----

const here = path.dirname(new URL(import.meta.url).pathname);
const catalogue = JSON.parse(fs.readFileSync(path.join(here, 'data', 'mcp_tools.json'), 'utf8'));

// A fresh folder holding the take library, the shared media library and the data folder.
function library() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'vesperlark-sdk-')));
  const env = {
    PATH: process.env.PATH,
    HOME: path.join(root, 'home'),
    VESPERLARK_LIBRARY: path.join(root, 'takes'),
    QUORVANE_LIBRARY: path.join(root, 'shared'),
    XDG_DATA_HOME: path.join(root, 'data'),
    DISPLAY: '',
  };
  fs.mkdirSync(env.VESPERLARK_LIBRARY, { recursive: true });
  fs.mkdirSync(env.HOME, { recursive: true });
  return { root, env, remove: () => fs.rmSync(root, { recursive: true, force: true }) };
}

// A video with sound, made by ffmpeg: 3 s at 320x240 unless told otherwise.
function makeVideo(file, { seconds = 3, size = '320x240', rate = 25 } = {}) {
  const made = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    `testsrc=size=${size}:rate=${rate}:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file]);
  assert.equal(made.status, 0, String(made.stderr));
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function ok(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${text(result)}`);
  return JSON.parse(text(result));
}

async function refused(client, name, args, message) {
  const result = await client.callTool({ name, arguments: args });
  assert.deepEqual({ isError: result.isError, text: text(result) }, { isError: true, text: message });
}

test('tools/list gives the nineteen tools first, with their schemas as reviewed', async () => {
  const { client } = await connect();
  try {
    const listed = await client.listTools();
    assert.deepEqual(listed.tools.slice(0, 19), catalogue);
    assert.deepEqual((await client.listTools()).tools, listed.tools);
  } finally {
    await client.close();
  }
});

test('takes are imported, described and edited; refused edits save nothing', async () => {
  const lib = library();
  const { client } = await connect(undefined, lib.env);
  try {
    const source = path.join(lib.root, 'Product demo.mp4');
    makeVideo(source);
    await refused(client, 'import_video', { file: 3 }, 'file is required: the video\'s absolute path');
    await refused(client, 'import_video', { file: 'Product demo.mp4' },
      'no file at Product demo.mp4: give the video\'s absolute path');
    await refused(client, 'import_video', { file: lib.root }, `no file at ${lib.root}: give the video's absolute path`);

    const imported = await ok(client, 'import_video', { file: source });
    assert.equal(imported.take, 'Product demo');
    assert.equal(imported.folder, path.join(lib.env.VESPERLARK_LIBRARY, 'Product demo'));
    assert.deepEqual(imported.size_px, [320, 240]);
    assert.equal(imported.clicks, 0);
    assert.deepEqual(imported.zooms, []);

    const listed = await ok(client, 'list_takes', {});
    assert.equal(listed.library, lib.env.VESPERLARK_LIBRARY);
    assert.deepEqual(listed.takes.map((t) => [t.take, t.zooms]), [['Product demo', 0]]);

    assert.deepEqual(await ok(client, 'get_take', { take: ' Product demo ' }), imported);
    assert.deepEqual(await ok(client, 'get_take', { take: imported.folder }), imported);
    await refused(client, 'get_take', {}, 'take is required');
    await refused(client, 'get_take', { take: 'Nothing' }, 'no take Nothing (list_takes gives them)');
    await refused(client, 'get_take', { take: '../takes/Product demo' },
      'no take ../takes/Product demo (list_takes gives them)');

    const project = path.join(imported.folder, 'project.json');
    const zoomed = await ok(client, 'set_zooms', { take: 'Product demo', add: [{ start: 0.5, end: 2, scale: 9 }] });
    assert.deepEqual(zoomed.zooms, [{ end: 2, scale: 4, start: 0.5, x: 0.5, y: 0.5, zoom: 1 }]);

    const before = fs.readFileSync(project);
    const refusals = [
      ['set_zooms', { add: [{ start: 1 }, { start: 2.5 }] },
        'Nothing was saved. Zooms not added: 1 s: starts inside another zoom, or too little room before the next'],
      ['set_zooms', { remove: [2] }, 'no zoom 2: the take has 1'],
      ['set_masks', { add: [{ start: 5, end: 9, x: 0, y: 0, w: 1, h: 1 }] },
        `a mask from 5 s to 9 s isn't inside the ${imported.recording_secs} s recording. Nothing was saved.`],
      ['set_masks', { add: [{ start: 0, end: 1, x: 0, y: 0, w: 1, h: 1, cover: 'pixelate' }] },
        'cover is solid or blur, not pixelate'],
      ['set_clips', { remove: [1] }, 'every clip would be left out: nothing would remain of the video. Nothing was saved.'],
      ['set_style', { padding: 0.1, speed: 1.75 }, 'speed is one of [1.0, 1.25, 1.5, 2.0, 3.0]'],
      ['set_style', { aspect: '4:3' }, 'aspect is screen, 16:9, 9:16 or 1:1, not 4:3'],
      ['set_blanks', { on: 'yes' }, 'on is required'],
    ];
    for (const [name, args, message] of refusals) {
      await refused(client, name, { take: 'Product demo', ...args }, message);
      assert.deepEqual(fs.readFileSync(project), before, `${name} changed project.json`);
    }

    const masked = await ok(client, 'set_masks', {
      take: 'Product demo', add: [{ start: 0, end: 1, x: 0.9, y: 0, w: 0.5, h: 0.25, cover: 'blur' }] });
    assert.deepEqual(masked.masks, [{ cover: 'blur', end: 1, h: 0.25, mask: 1, start: 0, w: 0.5, x: 0.5, y: 0 }]);
    const clipped = await ok(client, 'set_clips', { take: 'Product demo', split_at: [1], remove: [1] });
    assert.deepEqual(clipped.clips.map((c) => c.left_out), [true, false]);
    const styled = await ok(client, 'set_style', {
      take: 'Product demo', background_color: '#18181b', aspect: '9:16', speed: 2, reduce_noise: true });
    assert.deepEqual([styled.style.background, styled.style.aspect, styled.speed, styled.noise_reduction],
      [{ color: '#18181b' }, '9:16', 2, 0.5]);
    const cutting = await ok(client, 'set_blanks', { take: 'Product demo', on: true });
    assert.deepEqual(cutting.blank_cutting, { min_pause_secs: 1, pauses_cut: 0, pauses_kept: 0, threshold_db: -45 });
    assert.ok(fs.existsSync(path.join(imported.folder, 'loudness.json')));
    assert.equal((await ok(client, 'set_blanks', { take: 'Product demo', on: false })).blank_cutting, null);

    await refused(client, 'Get_Take', { take: 'Product demo' }, 'no tool Get_Take');
  } finally {
    await client.close();
    lib.remove();
  }
});

test('two assistants editing one take at once keep every change', async () => {
  const lib = library();
  const first = await connect(undefined, lib.env);
  const second = await connect(undefined, lib.env);
  try {
    const source = path.join(lib.root, 'Shared.mp4');
    makeVideo(source, { seconds: 125, size: '64x48', rate: 2 });
    const take = await ok(first.client, 'import_video', { file: source });
    // Two servers, each adding sixty zooms one call at a time, all calls under way together:
    // one client's zooms start on even seconds, the other's on odd ones.
    const addAll = async (client, offset) => {
      for (let k = 0; k < 60; ++k)
        await ok(client, 'set_zooms', { take: 'Shared', add: [{ start: 2 * k + offset, end: 2 * k + offset + 0.5 }] });
    };
    await Promise.all([addAll(first.client, 0), addAll(second.client, 1)]);
    const zooms = (await ok(first.client, 'get_take', { take: 'Shared' })).zooms;
    assert.equal(zooms.length, 120);
    assert.deepEqual(zooms.map((z) => z.start), Array.from({ length: 120 }, (_, i) => i));
    const stored = JSON.parse(fs.readFileSync(path.join(take.folder, 'project.json'), 'utf8'));
    assert.equal(stored.zooms.length, 120);
  } finally {
    await first.client.close();
    await second.client.close();
    lib.remove();
  }
});

test('transcripts are read and their chapters set', async () => {
  const lib = library();
  const { client } = await connect(undefined, lib.env);
  try {
    const source = path.join(lib.root, 'Talk.mp4');
    makeVideo(source);
    const take = await ok(client, 'import_video', { file: source });
    await refused(client, 'transcribe', { take: 'Talk', language: 'en' },
      'There\'s no zephra credential on this computer: set ZEPHRA_API_KEY, then try again.');
    await refused(client, 'send_to_harborline', { take: 'Talk' },
      'no export of this take has captions: export it with captions files or burned first');
    await refused(client, 'get_transcript', { take: 'Talk' }, 'the take has no transcript yet: call transcribe first');
    await refused(client, 'set_chapters', { take: 'Talk', detect: true },
      'the take has no transcript yet: call transcribe first');
    fs.writeFileSync(path.join(take.folder, 'transcript.json'), JSON.stringify({
      language: 'en', model: 'test', segments: [
        { start: 0, end: 1, text: 'Hello there.' }, { start: 1.2, end: 2.5, text: 'This is the demo.' }] }, null, 2));
    assert.deepEqual(await ok(client, 'get_transcript', { take: 'Talk' }),
      { language: 'en', take: 'Talk', transcript: 'Hello there. This is the demo.' });
    const srt = await ok(client, 'get_transcript', { take: 'Talk', format: 'srt' });
    assert.ok(srt.transcript.startsWith('1\n00:00:00,000 --> 00:00:01,000\nHello there.\n'), srt.transcript);
    await refused(client, 'get_transcript', { take: 'Talk', format: 'SRT' },
      'format is text, srt, vtt or chapters, not SRT');

    const transcriptFile = path.join(take.folder, 'transcript.json');
    const before = fs.readFileSync(transcriptFile);
    await refused(client, 'set_chapters', { take: 'Talk', chapters: [{ start: '30', title: 'Intro' }] },
      'each chapter has a start, in seconds');
    await refused(client, 'set_chapters', { take: 'Talk', chapters: [{ start: 30, title: '   ' }] },
      'each chapter has a title');
    assert.deepEqual(fs.readFileSync(transcriptFile), before);
    assert.deepEqual(await ok(client, 'set_chapters', {
      take: take.folder, chapters: [{ start: 90, title: ' End ' }, { start: 45, title: 'Start' }] }),
    { chapters: [{ start: 0, title: 'Start' }, { start: 90, title: 'End' }], take: 'Talk' });
    const chapters = await ok(client, 'get_transcript', { take: 'Talk', format: 'chapters' });
    assert.equal(chapters.transcript, '0:00 Start\n');
  } finally {
    await client.close();
    lib.remove();
  }
});

// What an export has staged beside its take, while ffmpeg writes it.
function stagedExport(folder) {
  return fs.readdirSync(folder).find((name) => name.includes('.exporting-'));
}

// Every running process whose command line names something under `root`.
function processesUnder(root) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let cmdline;
    try {
      cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    } catch {
      continue;
    }
    if (cmdline.includes(root)) found.push(`${pid}: ${cmdline}`);
  }
  return found;
}

// Waits for the state (a limit only so that a failing test ends).
async function until(state, what) {
  const end = Date.now() + 120_000;
  while (!state()) {
    if (Date.now() > end) assert.fail(`never: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

test('an export the client cancels ends with its ffmpeg, leaves nothing behind, and the server goes on', async () => {
  const lib = library();
  const { client } = await connect(undefined, lib.env);
  const takes = lib.env.VESPERLARK_LIBRARY;
  try {
    const source = path.join(lib.root, 'Long.mp4');
    makeVideo(source, { seconds: 120 });
    await ok(client, 'import_video', { file: source });
    const asked = new AbortController();
    const exporting = client.callTool({ name: 'export', arguments: { take: 'Long', format: 'mp4' } }, undefined,
      { signal: asked.signal, timeout: 600_000 });
    await until(() => stagedExport(takes), 'the export started writing');
    // The SDK tells the server with notifications/cancelled for the request.
    asked.abort('the person stopped it');
    await assert.rejects(exporting);
    await until(() => !stagedExport(takes) && processesUnder(lib.root).length === 0,
      'the export ended with its ffmpeg and removed its staged file');
    assert.deepEqual(fs.readdirSync(takes), ['Long']);
    const opened = await ok(client, 'get_take', { take: 'Long' });
    assert.equal(opened.take, 'Long');
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
    lib.remove();
  }
});

// The gateway's stand-in of the transcription tests (transcribe/tests/data), over HTTPS with a
// certificate of a test authority made by openssl, in a folder of its own.
async function gatewayStandIn(root) {
  const dir = path.join(root, 'gateway');
  fs.mkdirSync(dir, { recursive: true });
  const at = (name) => path.join(dir, name);
  makeTestCertificates(dir, 'Vesperlark MCP Gateway Test Authority');
  const script = path.join(here, '..', '..', 'transcribe', 'tests', 'data', 'gateway_stand_in.py');
  const server = spawn('python3', [script, dir, at('server.pem'), at('server.key')],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(Number(out.split('\n')[0]));
    });
    server.on('error', reject);
    server.on('exit', () => reject(new Error('the gateway stand-in ended')));
  });
  const recorded = path.join(dir, 'requests');
  return {
    address: `https://127.0.0.1:${port}`,
    ca: at('ca.pem'),
    plan: (value) => fs.writeFileSync(at('plan.json'), JSON.stringify(value)),
    requests: () => (fs.existsSync(recorded) ? fs.readdirSync(recorded) : [])
      .filter((f) => /^transcriptions-\d+\.json$/.test(f)).sort()
      .map((f) => JSON.parse(fs.readFileSync(path.join(recorded, f), 'utf8'))),
    stop: () => server.kill(),
  };
}

test('transcribe reaches the gateway named by QUORVANE_GATEWAY_URL, trusted by QUORVANE_GATEWAY_CA_FILE', async () => {
  const lib = library();
  const gateway = await gatewayStandIn(lib.root);
  gateway.plan({
    transcriptions: [{ status: 200, json: {
      language: 'english',
      words: [{ word: 'hello', start: 0.2, end: 0.6 }, { word: 'world', start: 0.7, end: 1.1 }],
      segments: [{ text: ' Hello, world.', start: 0.2, end: 1.1, no_speech_prob: 0.01 }] } }],
    chat: [],
  });
  // A spoken take: espeak-ng's words in a video made by ffmpeg.
  const speech = path.join(lib.root, 'speech.wav');
  const spoken = spawnSync('espeak-ng', ['-w', speech, 'Hello world.']);
  assert.equal(spoken.status, 0, String(spoken.stderr));
  const source = path.join(lib.root, 'Talk.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    'color=c=black:s=64x64:r=10:d=2', '-i', speech, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', source]);
  assert.equal(made.status, 0, String(made.stderr));

  // The gateway is reached only through the two variables: the defaults name no such host.
  const env = { ...lib.env, ZEPHRA_API_KEY: 'sdk-credential', QUORVANE_GATEWAY_URL: gateway.address };
  try {
    // Without the test authority the stand-in's certificate is not trusted.
    const untrusted = await connect(undefined, env);
    try {
      await ok(untrusted.client, 'import_video', { file: source });
      const failed = await untrusted.client.callTool({ name: 'transcribe', arguments: { take: 'Talk' } });
      assert.equal(failed.isError, true);
      assert.match(text(failed), /^zephra is unreachable: .*certificate/, text(failed));
    } finally {
      await untrusted.client.close();
    }
    assert.deepEqual(gateway.requests(), []);

    const { client } = await connect(undefined, { ...env, QUORVANE_GATEWAY_CA_FILE: gateway.ca });
    try {
      const done = await ok(client, 'transcribe', { take: 'Talk', language: 'en' });
      assert.deepEqual([done.take, done.language, done.words, done.lines], ['Talk', 'en', 2, 1]);
      const requests = gateway.requests();
      assert.equal(requests.length, 1);
      assert.equal(requests[0].path, '/v1/audio/transcriptions');
      assert.deepEqual(requests[0].headers.find(([k]) => k === 'Authorization'),
        ['Authorization', 'Bearer sdk-credential']);
      assert.equal(requests[0].file.filename, 'piece.mp3');
      assert.deepEqual(await ok(client, 'get_transcript', { take: 'Talk' }),
        { language: 'en', take: 'Talk', transcript: 'Hello, world.' });
    } finally {
      await client.close();
    }
  } finally {
    gateway.stop();
    lib.remove();
  }
});

test('exports and clips are written beside the take and join its library item', async () => {
  const lib = library();
  const { client } = await connect(undefined, lib.env);
  try {
    const source = path.join(lib.root, 'Demo.mp4');
    makeVideo(source);
    const take = await ok(client, 'import_video', { file: source });
    await refused(client, 'export', { take: 'Demo', format: 'webm' }, 'format is mp4 or gif');
    await refused(client, 'export', { take: 'Demo', format: 'mp4', captions: 'burned' },
      'the take has no transcript yet: call transcribe first');
    await refused(client, 'export_clip', { take: 'Demo', start: 2.8, end: 9 },
      '2.8\u20139 s isn\'t in the video, which is 3.0 s long');
    assert.deepEqual(fs.readdirSync(lib.env.VESPERLARK_LIBRARY), ['Demo']);

    const gif = await ok(client, 'export', { take: 'Demo', format: 'gif', size: 640, fps: 10, name: 'Demo loop' });
    assert.deepEqual(Object.keys(gif), ['file', 'size_mb', 'took_secs']);
    assert.equal(gif.file, path.join(lib.env.VESPERLARK_LIBRARY, 'Demo loop.gif'));
    assert.equal(fs.readFileSync(gif.file).subarray(0, 6).toString(), 'GIF89a');

    const clip = await ok(client, 'export_clip', { video: gif.file, start: 0.5, end: 2.5 });
    assert.equal(clip.take, 'Demo');
    assert.equal(clip.seconds, 2);
    assert.ok(path.basename(clip.file).startsWith('Demo clip 0.5s-2.5s 1080p 30fps 9x16 1x with blanks (exported '),
      clip.file);
    assert.ok(fs.statSync(clip.file).size > 0);
    assert.equal(clip.captions, undefined);

    const items = fs.readdirSync(lib.env.QUORVANE_LIBRARY).filter((f) => f.endsWith('.json'))
      .map((f) => JSON.parse(fs.readFileSync(path.join(lib.env.QUORVANE_LIBRARY, f), 'utf8')));
    const item = items.find((i) => i.id === `vesperlark:${take.folder}`);
    assert.ok(item, JSON.stringify(items));
    const files = item.files.map((f) => f.path);
    assert.ok(files.includes(gif.file) && files.includes(clip.file), JSON.stringify(files));
    assert.deepEqual((await ok(client, 'get_take', { take: 'Demo' })).exported, [clip.file, gif.file].sort());

    // An export with its caption files is the default video of a hand-over to Harborline, which
    // isn't installed here: the hand-over file waits for it.
    await refused(client, 'send_to_harborline', { take: 'Demo' },
      'no export of this take has captions: export it with captions files or burned first');
    fs.writeFileSync(path.join(take.folder, 'transcript.json'), JSON.stringify({
      language: 'en', model: 'test', segments: [{ start: 0.2, end: 1.5, text: 'Hello there.' }] }, null, 2));
    const talk = await ok(client, 'export', { take: 'Demo', format: 'mp4', name: 'Demo talk', captions: 'files' });
    assert.deepEqual(talk.captions, ['srt', 'vtt'].map((e) => path.join(lib.env.VESPERLARK_LIBRARY, `Demo talk.${e}`)));
    await refused(client, 'send_to_harborline', { take: 'Demo' }, 'Open Harborline: it picks the video up when it opens.');
    const handoff = JSON.parse(fs.readFileSync(
      path.join(lib.env.HOME, '.config', 'quorvane', 'handoff', 'harborline-reshape.json'), 'utf8'));
    assert.deepEqual([handoff.from, handoff.media, handoff.title, handoff.transcript],
      ['vesperlark', talk.file, 'Demo', path.join(lib.env.VESPERLARK_LIBRARY, 'Demo talk.srt')]);
  } finally {
    await client.close();
    lib.remove();
  }
});

// The stand-in window: takes the single-instance guard in the data folder and answers each
// request with an echo of it.
async function standInWindow(env) {
  const helper = spawn(process.env.INSTANCE_HELPER, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    let out = '';
    helper.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    helper.on('error', reject);
    helper.on('exit', () => resolve(out));
  });
  assert.equal(first, 'Guarded');
  return helper;
}

test('recording tools reach the running window', async () => {
  const lib = library();
  const helper = await standInWindow(lib.env);
  const { client } = await connect(undefined, lib.env);
  try {
    assert.deepEqual(await ok(client, 'recording_status', {}),
      { client: 'MCP', op: 'status', recording_allowed: true });
    assert.deepEqual(await ok(client, 'list_sources', {}), {
      displays: [], microphones: [], records_system_audio: false, records_windows_and_regions: false, windows: [] });
    const started = await ok(client, 'start_recording', { countdown_secs: 0, name: 'Demo', microphone: false });
    assert.deepEqual([started.op, started.name, started.countdown, started.microphone], ['start', 'Demo', 0, false]);
    await refused(client, 'start_recording', { countdown_secs: 11 }, 'countdown_secs is at most 10');
    assert.deepEqual(await ok(client, 'stop_recording', { recording_id: 'Demo' }),
      { client: 'MCP', op: 'stop', recording_id: 'Demo' });
    assert.deepEqual(await ok(client, 'cancel_recording', {}), { client: 'MCP', op: 'cancel', recording_id: null });
  } finally {
    await client.close();
    helper.kill();
    lib.remove();
  }
});
