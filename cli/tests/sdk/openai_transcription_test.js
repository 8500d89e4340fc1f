// The official OpenAI client's audio.transcriptions.create against a real
// `ardvex serve` holding a speech model with a diarization set: a verbose
// answer with word timings, speaker turns and the words merged into speaker
// segments; plain text, SubRip and WebVTT answers that the client hands back
// as strings; and the refusals of a streamed transcription and of translation. Started by a CTest process test, which installs the model, writes
// the recording and starts the server; touches no network beyond 127.0.0.1.
//
// Environment: ARDVEX_PORT, ARDVEX_API_KEY, ARDVEX_MODEL (the speech model's
// id), ARDVEX_CHAT_MODEL (a chat model's id), ARDVEX_AUDIO (a WAV recording of two voices), NODE_PATH (where the
// client is installed).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const OpenAI = require('openai').default;

const SRT_TIME = /^(\d{2}):(\d{2}):(\d{2}),(\d{3}) --> (\d{2}):(\d{2}):(\d{2}),(\d{3})$/;
const VTT_TIME = /^(\d{2}):(\d{2}):(\d{2})\.(\d{3}) --> (\d{2}):(\d{2}):(\d{2})\.(\d{3})$/;

function seconds(m, at) {
  return Number(m[at]) * 3600 + Number(m[at + 1]) * 60 + Number(m[at + 2]) + Number(m[at + 3]) / 1000;
}

// The cues of a subtitle document: numbered (SubRip) or not (WebVTT), each a
// time line and its text, separated by blank lines.
function parseCues(doc, numbered, timeLine) {
  assert.ok(doc.endsWith('\n\n'), JSON.stringify(doc));
  const cues = [];
  for (const block of doc.trim().split(/\n\n+/)) {
    const lines = block.split('\n');
    if (numbered) assert.equal(lines.shift(), String(cues.length + 1), JSON.stringify(block));
    const m = timeLine.exec(lines.shift());
    assert.ok(m, JSON.stringify(block));
    const cue = { start: seconds(m, 1), end: seconds(m, 5), text: lines.join(' ') };
    assert.ok(cue.start <= cue.end && cue.text.length > 0, JSON.stringify(block));
    if (cues.length) assert.ok(cues[cues.length - 1].end <= cue.start, JSON.stringify(doc));
    cues.push(cue);
  }
  return cues;
}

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

  const text = await client.audio.transcriptions.create({ file: fs.createReadStream(audio), model, response_format: 'text' });
  assert.equal(typeof text, 'string');
  assert.equal(text.trim(), 'HELLO WORLD');

  const srt = await client.audio.transcriptions.create({ file: fs.createReadStream(audio), model, response_format: 'srt' });
  assert.equal(typeof srt, 'string');
  assert.equal(parseCues(srt, true, SRT_TIME).map((c) => c.text).join(' '), 'HELLO WORLD');

  const vtt = await client.audio.transcriptions.create({ file: fs.createReadStream(audio), model, response_format: 'vtt' });
  assert.equal(typeof vtt, 'string');
  assert.ok(vtt.startsWith('WEBVTT\n\n'), JSON.stringify(vtt));
  const vttCues = parseCues(vtt.slice('WEBVTT\n\n'.length), false, VTT_TIME);
  assert.equal(vttCues.map((c) => c.text).join(' '), 'HELLO WORLD');

  // Without granularities the verbose answer still has the length and segments.
  const bare = await client.audio.transcriptions.create({ file: fs.createReadStream(audio), model, response_format: 'verbose_json' });
  assert.ok(bare.duration > 0, JSON.stringify(bare));
  assert.ok(Array.isArray(bare.segments) && bare.segments.length >= 1, JSON.stringify(bare));
  for (const c of vttCues) assert.ok(c.end <= bare.duration + 0.001, JSON.stringify({ vtt, duration: bare.duration }));

  // The language the client names is the answer's.
  const named = await client.audio.transcriptions.create({
    file: fs.createReadStream(audio),
    model,
    response_format: 'verbose_json',
    language: 'en',
  });
  assert.equal(named.language, 'en', JSON.stringify(named));

  await assert.rejects(
    client.audio.transcriptions.create({ file: fs.createReadStream(audio), model, stream: true }),
    (err) => err instanceof OpenAI.BadRequestError && /stream/.test(err.message),
  );
  await assert.rejects(
    client.audio.translations.create({ file: fs.createReadStream(audio), model }),
    (err) => err instanceof OpenAI.NotFoundError && /translations/.test(err.message),
  );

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
