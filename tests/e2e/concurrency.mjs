// Eight analyses posted to one server at once: every one completes with its own report id and a
// complete PDF, while /health keeps answering. The health latencies are printed for the record,
// never asserted.
//   node concurrency.mjs --halvenor PATH --gen PATH --out DIR
import fs from "node:fs";
import path from "node:path";
import { check, checkEqual, options, run, serve } from "./harness.mjs";

const opt = options(process.argv.slice(2));
const out = path.join(opt.out, "concurrency");
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const N = 8;

// Eight different exports and the automatic column plan of each.
const uploads = [];
for (let i = 0; i < N; ++i) {
  const file = path.join(out, `export_${i}.csv`);
  run(opt.gen, ["--passes", "6000", "--seed", String(100 + i), "--win-rate", "--out", file]);
  const plan = JSON.parse(run(opt.halvenor, ["inspect", file]).stdout);
  uploads.push({ file, plan });
}

const server = await serve(opt.halvenor, path.join(out, "tmp"));
try {
  const base = server.url;
  for (const u of uploads) {
    const form = new FormData();
    form.append("file", new Blob([fs.readFileSync(u.file)]), path.basename(u.file));
    const res = await fetch(`${base}/inspect`, { method: "POST", body: form });
    checkEqual(res.status, 200, "inspect status");
    const m = (await res.text()).match(/name="token" value="([0-9a-f]{32})"/);
    check(m, `mapping page with a token for ${u.file}`);
    u.token = m[1];
  }
  checkEqual(new Set(uploads.map((u) => u.token)).size, N, "distinct tokens");

  function reportForm(u) {
    const body = new URLSearchParams({ token: u.token, firm: "ftmo", window_start: "", window_end: "" });
    for (const [key, column] of Object.entries(u.plan.metrics)) body.append(`metric_${key}`, column || "");
    for (const p of u.plan.params) body.append("params", p);
    return body;
  }

  // /health and /progress polled while the analyses run.
  let running = true;
  const health = [];
  const stagesSeen = new Set();
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const healthPoller = (async () => {
    while (running) {
      const t0 = performance.now();
      const r = await fetch(`${base}/health`);
      const j = await r.json();
      health.push({ ms: performance.now() - t0, ok: r.status === 200 && j.ok === true, during: running });
      await pause(10);
    }
  })();
  const progressPoller = (async () => {
    while (running) {
      await Promise.all(uploads.map(async (u) => {
        const p = await (await fetch(`${base}/progress/${u.token}`)).json();
        if (p.running) stagesSeen.add(p.stage);
      }));
      await pause(5);
    }
  })();

  const t0 = performance.now();
  const pages = await Promise.all(uploads.map(async (u) => {
    const r = await fetch(`${base}/report`, { method: "POST", body: reportForm(u), redirect: "manual" });
    return { status: r.status, html: await r.text() };
  }));
  const wall = (performance.now() - t0) / 1000;
  running = false;
  await Promise.all([healthPoller, progressPoller]);

  const ids = pages.map((p, i) => {
    checkEqual(p.status, 200, `result page status of analysis ${i}`);
    const m = p.html.match(/\/download\/(TVX-HV-[0-9A-F]{8})/);
    check(m, `result page ${i} offers its PDF`);
    return m[1];
  });
  checkEqual(new Set(ids).size, N, "distinct report ids");

  for (const id of ids) {
    const r = await fetch(`${base}/download/${id}`);
    checkEqual(r.status, 200, `download of ${id}`);
    checkEqual(r.headers.get("content-type"), "application/pdf", `content type of ${id}`);
    const pdf = Buffer.from(await r.arrayBuffer());
    const file = path.join(out, `${id}.pdf`);
    fs.writeFileSync(file, pdf);
    check(pdf.subarray(0, 5).toString() === "%PDF-", `${id} starts as a PDF`);
    check(pdf.subarray(-8).toString().includes("%%EOF"), `${id} ends complete`);
    const pages = Number((run("pdfinfo", [file]).stdout.match(/^Pages:\s+(\d+)/m) || [])[1]);
    check(pages >= 5, `${id} has its pages (${pages})`);
    check(run("pdftotext", [file, "-"]).stdout.includes(id), `${id} names itself`);
  }

  const during = health.filter((h) => h.during);
  check(during.length > 0, "/health answered while the analyses ran");
  check(health.every((h) => h.ok), "every /health answer is ok");
  check(stagesSeen.size > 0, "/progress reported a stage of a running analysis");
  const ms = during.map((h) => h.ms).sort((a, b) => a - b);
  console.log(`${N} analyses in ${wall.toFixed(2)} s; /health answered ${ms.length} times meanwhile, ` +
              `median ${ms[Math.floor(ms.length / 2)].toFixed(1)} ms, max ${ms[ms.length - 1].toFixed(1)} ms; ` +
              `stages seen: ${[...stagesSeen].join(", ")}`);
} finally {
  server.stop();
}
