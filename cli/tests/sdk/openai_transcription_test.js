// The official OpenAI client's audio.transcriptions.create against a real
// `ardvex serve` holding a speech model with a diarization set: a verbose
// answer with word timings, speaker turns and the words merged into speaker
// segments. Started by a CTest process test, which installs the model, writes
// the recording and starts the server; touches no network beyond 127.0.0.1.
//
// Environment: ARDVEX_PORT, ARDVEX_API_KEY, ARDVEX_MODEL (the speech model's
// id), ARDVEX_CHAT_MODEL (a chat model's id), ARDVEX_AUDIO (a WAV recording of two voices), NODE_PATH (where the
// client is installed).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const OpenAI = require('openai').default;

async function main() {
  const { ARDVEX_PORT: port, ARDVEX_API_KEY: apiKey, ARDVEX_MODEL: model, ARDVEX_AUDIO: audio } = process.env;
  assert.ok(port && apiKey && model && audio, 'ARDVEX_PORT, ARDVEX_API_KEY, ARDVEX_MODEL and ARDVEX_AUDIO must be set');
  const client = new OpenAI({ apiKey, baseURL: `http://127.0.0.1:${port}/v1`, maxRetries: 0, timeout: 240000 });

  const plain = await client.audio.transcriptions.create({ file: fs.createReadStream(audio), model });
  assert.equal(plain.text, 'HELLO WORLD');

  const verbose = await client.audio.transcriptions.create({
    file: fs.createReadStream(audio),
    model,
    response_format: 'verbose_json',
    timestamp_granularities: ['word', 'speaker'],
  });
  assert.equal(verbose.text, 'HELLO WORLD');

  assert.deepEqual(verbose.words.map((w) => w.word), ['HELLO', 'WORLD']);
  for (const w of verbose.words) assert.ok(w.start <= w.end, JSON.stringify(w));
  assert.ok(verbose.words[0].end <= verbose.words[1].start, JSON.stringify(verbose.words));

  // The recording has a loud voice, a quiet one, then the loud one again.
  const turns = verbose.speaker_segments;
  assert.ok(Array.isArray(turns) && turns.length >= 3, JSON.stringify(turns));
  for (const t of turns) assert.ok(t.start < t.end, JSON.stringify(t));
  const speakers = turns.map((t) => t.speaker);
  assert.equal(new Set(speakers).size, 2, JSON.stringify(turns));
  assert.notEqual(speakers[0], speakers[1]);
  assert.equal(speakers[0], speakers[speakers.length - 1]);

  // Every word lands in one speaker segment, in order.
  const merged = verbose.segments;
  assert.ok(Array.isArray(merged) && merged.length >= 1, JSON.stringify(verbose));
  assert.equal(merged.map((s) => s.text).join(' '), 'HELLO WORLD');
  for (const s of merged) assert.equal(typeof s.speaker, 'string');

  // A chat model named for a transcription is refused as the client's fault.
  await assert.rejects(
    client.audio.transcriptions.create({ file: fs.createReadStream(audio), model: process.env.ARDVEX_CHAT_MODEL }),
    (err) => err instanceof OpenAI.BadRequestError && /非语音识别模型/.test(err.message),
  );
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
