// The shared media library's nine tools through `vesperlark mcp`, driven by the official MCP
// TypeScript SDK client over standard streams, on a library folder and a take library of the
// test's own. Run by Node's test runner; VESPERLARK_BIN names the built program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.VESPERLARK_BIN;
assert.ok(program, 'VESPERLARK_BIN is not set');

const LIBRARY_TOOLS = [
  'list_media', 'get_media', 'calendar', 'plan_media', 'fulfil_plan',
  'set_media_status', 'set_media_tags', 'set_media_notes', 'add_media',
];
const STATUS_WORDS = ['planned', 'recording', 'polishing', 'ready', 'queued', 'posted', 'published'];
const KIND_WORDS = ['video', 'audio', 'image', 'blog', 'social'];

let dir, library, takes, client;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vl-library-tools-'));
  library = path.join(dir, 'library');
  takes = path.join(dir, 'takes');
  fs.mkdirSync(takes);
  const transport = new StdioClientTransport({
    command: program,
    args: ['mcp'],
    env: { QUORVANE_LIBRARY: library, VESPERLARK_LIBRARY: takes },
    stderr: 'pipe',
  });
  client = new Client({ name: 'vesperlark-library-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// The answer of a call that must succeed, parsed.
async function ok(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name} failed: ${result.content?.[0]?.text}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

// The sentence of a call that must fail.
async function refused(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} answered: ${result.content?.[0]?.text}`);
  return result.content[0].text;
}

function itemFiles() {
  return fs.existsSync(library) ? fs.readdirSync(library).filter((n) => n.endsWith('.json')).sort() : [];
}

function localDay(offsetDays = 0) {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

test('the nine library tools follow the application\'s, with their schemas', async () => {
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.deepEqual(names.slice(-9), LIBRARY_TOOLS);
  assert.equal(new Set(names).size, names.length);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  const required = {
    get_media: ['id'], plan_media: ['title', 'date'], fulfil_plan: ['plan', 'id'], set_media_status: ['id', 'status'],
    set_media_tags: ['id', 'tags'], set_media_notes: ['id', 'notes'], add_media: ['paths'],
  };
  for (const name of LIBRARY_TOOLS) {
    const tool = byName[name];
    assert.deepEqual(Object.keys(tool).sort(), ['description', 'inputSchema', 'name']);
    assert.equal(tool.inputSchema.type, 'object');
    assert.deepEqual(tool.inputSchema.required, required[name], name);
    for (const schema of Object.values(tool.inputSchema.properties)) {
      for (const key of Object.keys(schema)) assert.ok(['type', 'enum', 'items', 'description'].includes(key), key);
    }
  }
  assert.deepEqual(byName.list_media.inputSchema.properties.kind.enum, KIND_WORDS);
  assert.deepEqual(byName.list_media.inputSchema.properties.status.enum, STATUS_WORDS);
  assert.deepEqual(byName.list_media.inputSchema.properties.app.enum, ['vesperlark', 'fernwick', 'harborline', 'library']);
  assert.deepEqual(byName.list_media.inputSchema.properties.limit, { description: 'Default 50.', type: 'integer' });
  assert.deepEqual(byName.add_media.inputSchema.properties.paths,
    { description: 'Absolute paths.', items: { type: 'string' }, type: 'array' });
  assert.deepEqual(byName.get_media.inputSchema.properties.id,
    { description: "The item's id, from list_media or calendar.", type: 'string' });
  // Listing again gives the same tools.
  assert.deepEqual((await client.listTools()).tools, tools);
});

test('the instructions end with the library paragraph after one blank', () => {
  const instructions = client.getInstructions();
  const paragraph = 'The media library is shared by Vesperlark, Fernwick and Harborline: ';
  const at = instructions.indexOf(paragraph);
  assert.ok(at > 0, instructions);
  assert.equal(instructions[at - 1], ' ');
  assert.notEqual(instructions[at - 2], ' ');
  assert.equal([...instructions.slice(at)].length, 669);
  assert.ok(instructions.endsWith('add_media adds video, audio or picture files where they are.'));
});

test('an empty library answers empty lists', async () => {
  assert.deepEqual(await ok('list_media', {}), { items: [], total: 0 });
  assert.deepEqual(await ok('calendar'), { days: [], from: localDay(), to: localDay(7) });
  assert.deepEqual(itemFiles(), []);
});

test('a name that differs in letter case is no library tool', async () => {
  assert.equal(await refused('List_media', {}), 'no tool List_media');
  assert.equal(await refused('GET_MEDIA', { id: 'x' }), 'no tool GET_MEDIA');
});

test('plan, list, tag, note, add, fulfil, set a status and find a missing file', async () => {
  const idea = await ok('plan_media', {
    title: 'Launch demo', kind: 'Video', date: '2026-11-04T09:00', notes: 'Outline', tags: ['launch'],
  });
  assert.match(idea.id, /^plan:\d+-launch-demo$/);
  assert.deepEqual(idea, {
    app: 'library', date: '2026-11-04T09:00', files: [], has_notes: true, id: idea.id, kind: 'video',
    status: 'planned', tags: ['launch'], title: 'Launch demo',
  });
  assert.deepEqual(Object.keys(idea), ['app', 'date', 'files', 'has_notes', 'id', 'kind', 'status', 'tags', 'title']);

  const listed = await ok('list_media', { query: 'launch', status: 'planned' });
  assert.equal(listed.total, 1);
  assert.deepEqual(listed.items, [idea]);
  assert.deepEqual(await ok('list_media', { app: 'Library' }), { items: [], total: 0 });

  const week = await ok('calendar', { from: '2026-11-02' });
  assert.deepEqual(week, { days: [{ day: '2026-11-04', items: [idea] }], from: '2026-11-02', to: '2026-11-09' });

  const tagged = await ok('set_media_tags', { id: idea.id, tags: [' launch ', 'demo', 7] });
  assert.deepEqual(tagged.tags, ['launch', 'demo']);
  assert.equal(tagged.notes, 'Outline');
  const noted = await ok('set_media_notes', { id: idea.id, notes: '  1. Open the app\n' });
  assert.equal(noted.notes, '1. Open the app');

  const video = path.join(dir, 'Intro.mp4');
  fs.writeFileSync(video, 'not really a video');
  const added = await ok('add_media', { paths: [video, video] });
  assert.equal(added.added.length, 2, 'the paths of one call are not compared with each other');
  const made = added.added[0];
  assert.deepEqual(made, {
    app: 'library', date: localDay(), files: [{ path: video, role: 'video' }], id: `library:${video}`, kind: 'video',
    status: 'ready', title: 'Intro',
  });
  assert.deepEqual(await ok('add_media', { paths: [video] }), { added: [] });

  const fulfilled = await ok('fulfil_plan', { plan: idea.id, id: made.id });
  assert.equal(fulfilled.id, made.id);
  assert.deepEqual(fulfilled.tags, ['launch', 'demo']);
  assert.equal(fulfilled.has_notes, true);
  assert.equal(itemFiles().length, 1, 'the idea left the library');
  assert.match(await refused('get_media', { id: idea.id }), /^no item plan:\d+-launch-demo \(list_media gives them\)$/);

  const published = await ok('set_media_status', { id: made.id, status: 'published' });
  assert.equal(published.status, 'published');
  assert.equal(published.set_by_hand, true);
  assert.equal(published.date, localDay());

  fs.rmSync(video);
  const gone = await ok('get_media', { id: ` ${made.id} ` });
  assert.deepEqual(gone.missing, [video]);
  assert.equal(gone.notes, '1. Open the app');
  fs.writeFileSync(video, 'back');
  assert.equal((await ok('get_media', { id: made.id })).missing, undefined);

  const cleared = await ok('set_media_tags', { id: made.id });
  assert.equal(cleared.tags, undefined);
  const unnoted = await ok('set_media_notes', { id: made.id });
  assert.equal(unnoted.notes, '');
  assert.equal(unnoted.has_notes, undefined);
});

test('list_media limits and filters', async () => {
  for (let i = 0; i < 3; i++) await ok('plan_media', { title: `Idea ${i}`, date: '2026-12-0' + (i + 1), kind: 'blog' });
  const all = await ok('list_media', {});
  assert.ok(all.total >= 4);
  assert.equal((await ok('list_media', { limit: 0 })).items.length, 0);
  assert.equal((await ok('list_media', { limit: 0 })).total, all.total);
  for (const limit of [-1, 1.5, '2']) assert.deepEqual(await ok('list_media', { limit }), all);
  const blogs = await ok('list_media', { kind: 'BLOG', limit: 2 });
  assert.equal(blogs.total, 3);
  assert.deepEqual(blogs.items.map((s) => s.date), ['2026-12-03', '2026-12-02']);
  assert.deepEqual(await ok('list_media', { kind: 'film' }), all);
  assert.deepEqual(await ok('list_media', { status: 'Planned' }), all);
});

test('refusals name what is wrong and write nothing', async () => {
  const before = itemFiles().map((n) => fs.readFileSync(path.join(library, n), 'utf8'));
  const cases = [
    ['get_media', {}, 'id is required'],
    ['get_media', { id: 'nope' }, 'no item nope (list_media gives them)'],
    ['calendar', { from: '2026-11-02T09:00' }, 'from is a day like 2026-11-02, not 2026-11-02T09:00'],
    ['calendar', { to: '2.11.2026' }, 'to is a day like 2026-11-02, not 2.11.2026'],
    ['calendar', { from: '2026-11-05', to: '2026-11-04' }, 'to is before from'],
    ['plan_media', { title: 'T' }, 'date is required'],
    ['plan_media', { date: '2026-11-04' }, 'title is required'],
    ['plan_media', { title: 'T', date: '04.11.2026' }, 'date is a day like 2026-11-04, or 2026-11-04T09:00, not 04.11.2026'],
    ['plan_media', { title: 'T', date: '2026-11-04', kind: 'film' }, 'kind is video, audio, image, blog or social, not film'],
    ['fulfil_plan', { id: 'x' }, 'plan is required'],
    ['fulfil_plan', { plan: 'x' }, 'id is required'],
    ['set_media_status', { id: 'x', status: 'done' }, 'no status done'],
    ['set_media_status', { id: 'nope', status: 'ready' }, 'no item nope'],
    ['set_media_tags', { tags: [] }, 'id is required'],
    ['set_media_notes', { notes: '' }, 'id is required'],
    ['add_media', {}, 'paths is a list of absolute paths'],
    ['add_media', { paths: 'a.mp4' }, 'paths is a list of absolute paths'],
    ['add_media', { paths: ['clips/a.mp4'] }, "clips/a.mp4 isn't a file, as an absolute path"],
    ['add_media', { paths: [dir] }, `${dir} isn't a file, as an absolute path`],
    ['add_media', { paths: [path.join(dir, 'none.mp4')] }, `${path.join(dir, 'none.mp4')} isn't a file, as an absolute path`],
  ];
  for (const [name, args, sentence] of cases) assert.equal(await refused(name, args), sentence, `${name} ${JSON.stringify(args)}`);
  // The store's own sentence passes through.
  assert.match(await refused('set_media_tags', { id: 'nope', tags: ['a'] }), /^No such file or directory/);
  assert.match(await refused('fulfil_plan', { plan: 'nope', id: 'x' }), /^No such file or directory/);
  assert.deepEqual(itemFiles().map((n) => fs.readFileSync(path.join(library, n), 'utf8')), before);
});

test('a post of Harborline keeps its status; a planned blog post takes one by hand', async () => {
  fs.mkdirSync(library, { recursive: true });
  const post = { id: 'harborline:post-1', app: 'harborline', kind: 'blog', title: 'Post', status: 'queued', files: [],
    date: '2026-11-06', updated: 5 };
  // The library names each file by the 64-bit FNV-1a hash of the id.
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(post.id)) hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * 0x100000001b3n);
  const file = path.join(library, hash.toString(16).padStart(16, '0') + '.json');
  fs.writeFileSync(file, JSON.stringify(post, null, 2));
  assert.equal((await ok('get_media', { id: post.id })).status, 'queued');
  assert.equal(await refused('set_media_status', { id: post.id, status: 'published' }),
    "a post's status is Harborline's: publish or schedule it there");
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).status, 'queued');

  const idea = await ok('plan_media', { title: 'Blog idea', date: '2026-11-07', kind: 'blog' });
  const set = await ok('set_media_status', { id: idea.id, status: 'ready' });
  assert.equal(set.set_by_hand, true);
  assert.equal(set.status, 'ready');
});
