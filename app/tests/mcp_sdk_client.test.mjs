// The official MCP TypeScript SDK client against `vesperlark mcp` over standard streams.
// Run by Node's test runner; VESPERLARK_BIN names the built program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';

const program = process.env.VESPERLARK_BIN;
assert.ok(program, 'VESPERLARK_BIN is not set');

// The stdio transport with two windows onto the handshake: the version the client asks for
// can be set to an earlier one, and the version the client settles on is recorded.
class Transport extends StdioClientTransport {
  constructor(askFor) {
    super({ command: program, args: ['mcp'], stderr: 'pipe' });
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

async function connect(askFor) {
  const transport = new Transport(askFor);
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
