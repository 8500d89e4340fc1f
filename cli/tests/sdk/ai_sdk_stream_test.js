// The `ai` toolkit's OpenAI provider against a running `ardvex serve`: its
// default `openai(model)` speaks the Responses route, and `streamText` reads
// every event of the stream through the provider's own schemas. A stream the
// provider cannot read ends with finish reason "error" and an id of its own
// making instead of the server's.
//
// Environment: ARDVEX_PORT, ARDVEX_API_KEY, ARDVEX_MODEL (a chat model that
// answers briefly and ends by itself), NODE_PATH (where the toolkit is
// installed). Prints "ok" and exits 0 when every check holds.
'use strict';

const assert = require('node:assert/strict');
const { streamText } = require('ai');
const { createOpenAI } = require('@ai-sdk/openai');

async function main() {
  const { ARDVEX_PORT: port, ARDVEX_API_KEY: apiKey, ARDVEX_MODEL: model } = process.env;
  if (!port || !apiKey || !model) throw new Error('ARDVEX_PORT, ARDVEX_API_KEY and ARDVEX_MODEL must be set');
  const openai = createOpenAI({ apiKey, baseURL: `http://127.0.0.1:${port}/v1` });

  const problems = [];
  const result = streamText({
    model: openai(model),
    prompt: 'Say hi',
    maxRetries: 0,
    onError: ({ error }) => problems.push(error),
  });
  let text = '';
  for await (const part of result.fullStream) {
    if (part.type === 'text-delta') text += part.text;
    if (part.type === 'error') problems.push(part.error);
  }
  const finishReason = await result.finishReason;
  const response = await result.response;

  assert.deepEqual(problems.map(String), [], 'the stream carried errors');
  assert.equal(finishReason, 'stop');
  assert.match(response.id, /^resp_[0-9a-f]{8,}$/);
  assert.ok(response.timestamp instanceof Date && response.timestamp.getTime() > 0, String(response.timestamp));
  assert.ok(Math.abs(response.timestamp.getTime() - Date.now()) < 3600 * 1000, String(response.timestamp));
  assert.ok(text.length > 0, 'no text arrived');
  const usage = await result.usage;
  assert.ok(usage.inputTokens > 0, JSON.stringify(usage));
  assert.ok(usage.outputTokens > 0, JSON.stringify(usage));
}

main().then(
  () => console.log('ok'),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
