// The official OpenAI client against a real `ardvex serve` that holds a model
// loaded from a path: a streamed Responses answer read through the client's
// own accumulator, and streamed requests that name a model the catalog does
// not know (what coding agents send). Runs under CTest when node and the
// client the bootstrap installed are present; touches no network beyond
// 127.0.0.1.
//
// Environment: ARDVEX_BIN (the ardvex program), ARDVEX_TEST_MODEL (a GGUF chat
// model), NODE_PATH (where the client is installed).
'use strict';

const assert = require('node:assert/strict');
const OpenAI = require('openai').default;
const { DEFAULT_API_KEY, runWithServe } = require('./serve_process.js');

runWithServe('ARDVEX_TEST_MODEL', async (port, model) => {
  // No retries: a status the client would retry is a failure here.
  const client = new OpenAI({ apiKey: DEFAULT_API_KEY, baseURL: `http://127.0.0.1:${port}/v1`, maxRetries: 0 });

  for (const name of [model, 'gpt-4o']) {
    const stream = client.responses.stream({ model: name, input: 'Say hi', max_output_tokens: 8 });
    // The SDK takes its final snapshot's status only from response.completed;
    // an answer cut at max_output_tokens ends with response.incomplete, so
    // the terminal event itself is checked.
    let terminal = null;
    for await (const event of stream) {
      if (event.type === 'response.completed' || event.type === 'response.incomplete') terminal = event;
    }
    const final = await stream.finalResponse();
    assert.ok(terminal, 'no terminal response event');
    assert.ok(['completed', 'incomplete'].includes(terminal.response.status), `status ${terminal.response.status}`);
    assert.ok(Array.isArray(final.output) && final.output.length >= 1, JSON.stringify(final.output));
    assert.equal(final.output[0].type, 'message');
    assert.ok(terminal.response.usage.input_tokens > 0);
  }

  const chunks = await client.chat.completions.create({
    model: 'qwen3-coder-plus',
    messages: [{ role: 'user', content: 'Say hi' }],
    max_tokens: 8,
    stream: true,
  });
  let finish = null;
  for await (const chunk of chunks) {
    if (chunk.choices.length && chunk.choices[0].finish_reason) finish = chunk.choices[0].finish_reason;
  }
  assert.ok(['stop', 'length'].includes(finish), `finish_reason ${finish}`);
});
