// The two processes of an end-to-end flow: the fake peers and the loopback front of the
// workstation, each with its output kept in a log file of the flow.

import { spawn } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import readline from 'node:readline';

/** Resolves with the first line of the child's standard output; the rest goes to `onLine`. */
function firstLine(child, what, onLine) {
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    let first = true;
    lines.on('line', (l) => {
      if (first) {
        first = false;
        resolve(l);
      } else {
        onLine(l);
      }
    });
    child.once('exit', (code, signal) => {
      if (first) reject(new Error(`${what} ended (${code ?? signal}) before its first line`));
    });
    child.once('error', reject);
  });
}

/**
 * The fake peers. `command(line)` sends one control command and resolves with its answer
 * text; an "error ..." answer rejects.
 */
export async function startPeers(exe, logPath) {
  const log = createWriteStream(logPath);
  const child = spawn(exe, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  child.stderr.pipe(log);
  const waiting = [];
  const ready = firstLine(child, 'the peers', (l) => {
    log.write(`< ${l}\n`);
    const next = waiting.shift();
    if (next) next(l);
  });
  const ports = JSON.parse(await ready);
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  // A command the peers never answer because they ended fails instead of waiting forever.
  child.once('exit', (code, signal) => {
    for (const w of waiting.splice(0)) w(`error the peers ended (${code ?? signal})`);
  });
  return {
    ports,
    command(line) {
      log.write(`> ${line}\n`);
      return new Promise((resolve, reject) => {
        waiting.push((answer) => {
          if (answer === 'ok' || answer.startsWith('ok ')) resolve(answer.slice(3));
          else reject(new Error(`peers: ${line.split(' ')[0]}: ${answer}`));
        });
        child.stdin.write(`${line}\n`);
      });
    },
    async json(line) {
      return JSON.parse(await this.command(line));
    },
    async stop() {
      if (child.exitCode === null) {
        child.stdin.end('quit\n');
        const t = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(t);
      }
      await new Promise((r) => log.end(r));
    },
  };
}

/**
 * The loopback front of the workstation with the flow's private HOME and XDG folders. Its
 * console log is kept in `lines` (and the log file); `text()` is all of its output so far.
 */
export async function startFront(exe, { env, ca, logPath, cwd, extraArgs = [] }) {
  const log = createWriteStream(logPath, { flags: 'a' });
  const args = ['--short-broker-waits', ...(ca ? ['--ca-file', ca] : []), ...extraArgs];
  const started = Date.now();
  const child = spawn(exe, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    log.write(d);
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const url = await firstLine(child, 'the test front', (l) => {
    lines.push(l);
    log.write(`${l}\n`);
  });
  return {
    url,
    started,
    lines,
    pid: child.pid,
    exited,
    text: () => `${lines.join('\n')}\n${stderr}`,
    running: () => child.exitCode === null && child.signalCode === null,
    kill(signal = 'SIGTERM') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
    async close() {
      const hard = setTimeout(() => this.kill('SIGKILL'), 5000);
      await this.kill('SIGTERM');
      clearTimeout(hard);
      await new Promise((r) => log.end(r));
    },
  };
}
