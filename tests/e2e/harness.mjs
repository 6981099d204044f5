// Shared pieces of the web application's end-to-end tests: command-line options, a served
// instance of `halvenor serve`, Debian's chromium through playwright-core, and small checks.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

// ctest's code for a test that could not run here.
export const SKIP = 77;

// --name value pairs into an object.
export function options(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || i + 1 >= argv.length) throw new Error(`bad option ${argv[i]}`);
    out[argv[i].slice(2)] = argv[i + 1];
  }
  return out;
}

export function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

export function check(ok, message) {
  if (!ok) throw new Error(`check failed: ${message}`);
}

export function checkEqual(actual, expected, message) {
  if (actual !== expected)
    throw new Error(`check failed: ${message}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

// The first of the names found as an executable on PATH, or null.
export function onPath(...names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        if (fs.statSync(p).isFile()) return p;
      } catch {}
    }
  }
  return null;
}

// Runs a program to completion; throws unless it exits with one of `codes`.
export function run(program, args, codes = [0]) {
  const r = spawnSync(program, args, { encoding: "utf8", maxBuffer: 256 * 1024 * 1024 });
  if (r.error) throw r.error;
  if (!codes.includes(r.status))
    throw new Error(`${path.basename(program)} ${args.join(" ")} exited ${r.status}: ${r.stderr}`);
  return r;
}

// `halvenor serve` on a free port; resolves once it prints its address. The server never
// outlives this test: it is stopped when the test exits or is interrupted, and where util-linux's
// setpriv is at hand the kernel also ends it should the test be killed outright.
// Its temporary folder is `tmpdir`, so the reports it writes stay in the test's own folder.
export function serve(halvenor, tmpdir) {
  return new Promise((resolve, reject) => {
    fs.mkdirSync(tmpdir, { recursive: true });
    const how = { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, TMPDIR: tmpdir } };
    const setpriv = onPath("setpriv");
    const child = setpriv
      ? spawn(setpriv, ["--pdeathsig", "TERM", halvenor, "serve"], how)
      : spawn(halvenor, ["serve"], how);
    const stopChild = () => { if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM"); };
    process.on("exit", stopChild);
    for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"])
      process.once(signal, () => { stopChild(); process.exit(128 + os.constants.signals[signal]); });
    let out = "", err = "";
    const timer = setTimeout(() => { child.kill(); reject(new Error(`serve did not start: ${err}`)); }, 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[0].replace(/\/$/, ""), stop: stopChild, stderr: () => err });
      }
    });
    child.stderr.on("data", (d) => { err += d; });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`serve exited ${code}: ${err}`)); });
  });
}

// Debian's chromium driven by playwright-core, headless, in a fresh profile. Skips the test when
// chromium or the locked npm packages are not installed.
export async function launchChromium(profileParent) {
  const executablePath = onPath("chromium", "chromium-browser");
  if (!executablePath) skip("chromium is not on PATH (scripts/setup.sh installs it)");
  let chromium;
  try {
    ({ chromium } = await import("playwright-core"));
  } catch {
    skip("playwright-core is not installed (scripts/setup.sh runs npm ci in tests/e2e)");
  }
  const userDataDir = fs.mkdtempSync(path.join(profileParent || os.tmpdir(), "chromium-profile-"));
  const root = typeof process.getuid === "function" && process.getuid() === 0;
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    chromiumSandbox: !root,  // the sandbox cannot run as root
    acceptDownloads: true,
    viewport: { width: 1180, height: 860 },
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  return {
    context,
    close: async () => {
      try {
        await context.close();
      } finally {
        fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5 });
      }
    },
  };
}
