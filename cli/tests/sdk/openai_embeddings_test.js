// The official OpenAI client's embeddings.create against a real `ardvex
// serve` holding the tiny embedding model: 600 texts in one request (as
// LangChain and the `ai` package send when indexing), and the base64
// encoding, whose little-endian 32-bit floats must equal the float answer.
// Runs under CTest when node and the client are present; touches no network
// beyond 127.0.0.1.
//
// Environment: ARDVEX_BIN (the ardvex program), ARDVEX_EMBED_MODEL (a GGUF
// embedding model), NODE_PATH (where the client is installed).
'use strict';

const assert = require('node:assert/strict');
const OpenAI = require('openai').default;
const { DEFAULT_API_KEY, runWithServe } = require('./serve_process.js');

const COUNT = 600;

function decodeFloat32LE(text) {
  const bytes = Buffer.from(text, 'base64');
  assert.equal(bytes.length % 4, 0);
  const out = [];
  for (let i = 0; i < bytes.length; i += 4) out.push(bytes.readFloatLE(i));
  return out;
}

runWithServe('ARDVEX_EMBED_MODEL', async (port, model) => {
  const client = new OpenAI({
    apiKey: DEFAULT_API_KEY,
    baseURL: `http://127.0.0.1:${port}/v1`,
    maxRetries: 0,
    timeout: 240000,
  });
  const input = Array.from({ length: COUNT }, (_, i) => `document number ${i} about topic ${i % 7}`);

  const floats = await client.embeddings.create({ model, input, encoding_format: 'float' });
  assert.equal(floats.data.length, COUNT);
  floats.data.forEach((item, i) => {
    assert.equal(item.index, i);
    assert.ok(Array.isArray(item.embedding) && item.embedding.length > 0);
  });

  const encoded = await client.embeddings.create({ model, input, encoding_format: 'base64' });
  assert.equal(encoded.data.length, COUNT);
  // The client's own default asks for base64 and decodes it.
  const decoded = await client.embeddings.create({ model, input });
  assert.equal(decoded.data.length, COUNT);

  for (let i = 0; i < COUNT; i++) {
    const want = floats.data[i].embedding;
    assert.equal(typeof encoded.data[i].embedding, 'string');
    for (const got of [decodeFloat32LE(encoded.data[i].embedding), decoded.data[i].embedding]) {
      assert.equal(got.length, want.length);
      for (let k = 0; k < want.length; k++) {
        assert.ok(Math.abs(got[k] - want[k]) <= 1e-6, `vector ${i}[${k}]: ${got[k]} vs ${want[k]}`);
      }
    }
  }
});
