// A real `ardvex serve --port 0 --model <model>` in a throwaway HOME for the
// client tests: started, awaited until /health answers, and stopped.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The key a server without a configured one enforces.
const DEFAULT_API_KEY = 'k7vqtrn';

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitServing(home, child, limitMs) {
  const pidfile = path.join(home, '.ardvex', 'serve.pid');
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`serve exited with ${child.exitCode}`);
    try {
      const info = JSON.parse(fs.readFileSync(pidfile, 'utf8'));
      if (info.pid === child.pid && info.port) {
        const res = await fetch(`http://127.0.0.1:${info.port}/health`);
        if (res.ok) return info.port;
      }
    } catch {
      // not written or not answering yet
    }
    await sleep(100);
  }
  throw new Error('serve did not come up');
}

// { port, stderr(), stop() } of a server holding `model`.
async function startServe(program, model) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ardvex-sdk-'));
  const env = { ...process.env, HOME: home, ARDVEX_INFERENCE_THREADS: '2' };
  delete env.ARDVEX_PARENT_PID;
  const errPath = path.join(home, 'serve-stderr.txt');
  const child = spawn(program, ['serve', '--port', '0', '--model', model], {
    env,
    stdio: ['ignore', 'ignore', fs.openSync(errPath, 'w')],
  });
  const stop = async () => {
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    fs.rmSync(home, { recursive: true, force: true });
  };
  const stderr = () => fs.readFileSync(errPath, 'utf8');
  try {
    const port = await waitServing(home, child, 60000);
    return { port, stderr, stop };
  } catch (error) {
    console.error(stderr());
    await stop();
    throw error;
  }
}

// Runs `test(port)` against a server holding the model named by the
// environment variable `modelVariable`, with the program from ARDVEX_BIN;
// prints the server's standard error when the test fails and exits 1.
function runWithServe(modelVariable, test) {
  const program = process.env.ARDVEX_BIN;
  const model = process.env[modelVariable];
  const main = async () => {
    if (!program || !model) throw new Error(`ARDVEX_BIN and ${modelVariable} must be set`);
    const serve = await startServe(program, model);
    try {
      await test(serve.port, model);
      console.log('ok');
    } catch (error) {
      console.error(serve.stderr());
      throw error;
    } finally {
      await serve.stop();
    }
  };
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { DEFAULT_API_KEY, runWithServe };
