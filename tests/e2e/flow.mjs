// The whole web flow in Debian's chromium, as a trader clicks through it: upload a generated
// SpreadsheetML export with an out-of-sample CSV, change one metric column on the mapping page,
// watch the progress panel, read the result page against `halvenor analyze --json` on the same
// file and mapping, download the PDF, re-simulate with other numbers, upload an out-of-sample
// file from the result page, and run the bundled example. Every page is photographed at the
// window's 1180 x 860 and its 900 x 680 minimum into the output folder.
//   node flow.mjs --halvenor PATH --gen PATH --out DIR
import fs from "node:fs";
import path from "node:path";
import { check, checkEqual, launchChromium, options, run, serve } from "./harness.mjs";

const opt = options(process.argv.slice(2));
const out = path.join(opt.out, "flow");
const shots = path.join(out, "screenshots");
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(shots, { recursive: true });

const SIZES = [{ width: 1180, height: 860 }, { width: 900, height: 680 }];
const STAGE_LABELS = ["Reading the export", "Preparing the passes", "Measuring input impact",
  "Finding performance profiles", "Choosing the recommended pass",
  "Simulating the prop-firm challenge", "Comparing out-of-sample results", "Building the PDF report"];

// A number as the page prints it, within half a unit of its last shown digit.
function near(text, value, decimals, what) {
  const shown = Number(String(text).replace(/[,\u202f\s%]/g, ""));
  check(Number.isFinite(shown), `${what}: a number on the page, got ${JSON.stringify(text)}`);
  check(Math.abs(shown - value) <= 0.5 * 10 ** -decimals + 1e-9,
        `${what}: page shows ${text}, the command ${value}`);
}

// The export: large enough that the analysis lasts long enough to watch (about a second).
const exportFile = path.join(out, "optimisation.xml");
const oosFile = path.join(out, "later.csv");
run(opt.gen, ["--passes", "40000", "--seed", "11", "--win-rate", "--format", "xml", "--out", exportFile]);
run(opt.gen, ["--passes", "300", "--seed", "12", "--win-rate", "--format", "csv", "--out", oosFile]);

const server = await serve(opt.halvenor, path.join(out, "tmp"));
const browser = await launchChromium(out);
const problems = [];
let page;
try {
  page = await browser.context.newPage();
  // Any script error or refused resource (the content policy) on any page is a fault.
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => { if (m.type() === "error") problems.push(`console: ${m.text()} (${m.location().url})`); });

  async function photograph(name) {
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.screenshot({ path: path.join(shots, `${name}_${size.width}x${size.height}.png`) });
      await page.screenshot({ path: path.join(shots, `${name}_${size.width}x${size.height}_full.png`), fullPage: true });
    }
    await page.setViewportSize(SIZES[0]);
  }

  // 1. Upload.
  await page.goto(`${server.url}/`);
  await photograph("upload");
  await page.setInputFiles("#file", exportFile);
  await page.setInputFiles("#oos_file", oosFile);
  await Promise.all([page.waitForURL(/\/inspect$/), page.click("#upload-form button[type=submit]")]);

  // 2. Mapping: change one metric column (no recovery-factor column), keep the rest.
  checkEqual(await page.locator("#mapping-form").count(), 1, "mapping page shown");
  await photograph("mapping");
  await page.selectOption("#metric_recovery_factor", "");
  const mapping = await page.evaluate(() => {
    const f = document.getElementById("mapping-form");
    const metrics = {};
    for (const s of f.querySelectorAll("select[name^=metric_]")) metrics[s.name.slice(7)] = s.value;
    return {
      metrics,
      params: [...f.querySelectorAll("input[name=params]:checked")].map((c) => c.value),
      firm: f.elements.firm.value,
      start: f.elements.window_start.value,
      end: f.elements.window_end.value,
    };
  });
  checkEqual(mapping.metrics.recovery_factor, "", "the changed metric column");
  check(mapping.params.length > 0, "inputs proposed");

  // 3. Post the mapping and watch the panel: every text it shows is recorded as it appears.
  const panelTexts = [];
  await page.exposeFunction("recordPanel", (visible, text) => panelTexts.push({ visible, text }));
  await page.evaluate(() => {
    const panel = document.getElementById("progress");
    const stage = document.getElementById("progress-stage");
    const time = document.getElementById("progress-time");
    const note = () => window.recordPanel(!panel.hidden, `${stage.textContent}|${time.textContent}`);
    new MutationObserver(note).observe(panel, { attributes: true, childList: true, subtree: true, characterData: true });
  });
  await Promise.all([page.waitForURL(/\/report$/, { timeout: 120000 }), page.click("#run-analysis")]);
  check(panelTexts.some((p) => p.visible), "the progress panel was shown while the analysis ran");
  const stagesShown = new Set(panelTexts.filter((p) => p.visible).map((p) => p.text.split("|")[0])
                                        .filter((t) => STAGE_LABELS.includes(t)));
  check(stagesShown.size > 0, `the panel named a stage of the analysis (saw ${JSON.stringify(panelTexts.slice(-3))})`);
  check(panelTexts.some((p) => /^\d+\.\d s$/.test(p.text.split("|")[1])), "the panel showed the elapsed time");

  // 4. The result page against the command on the same file and mapping.
  const args = ["analyze", exportFile, "--json", "--oos", oosFile, "--firm", mapping.firm];
  for (const [k, v] of Object.entries(mapping.metrics)) if (v) args.push("--metric", `${k}=${v}`);
  for (const p of mapping.params) args.push("--param", p);
  if (mapping.start) args.push("--window-start", mapping.start);
  if (mapping.end) args.push("--window-end", mapping.end);
  const cli = JSON.parse(run(opt.halvenor, args).stdout);
  const res = cli.result;
  await photograph("result");

  near((await page.textContent("#quality-score")).split("/")[0], res.quality_score, 0, "reliability score");
  near((await page.textContent("#overfit-score")).split("/")[0], res.overfit_score, 0, "overfitting risk");
  const verdictCard = await page.textContent(".verdict-card");
  check(verdictCard.includes(res.quality_band), `quality band ${res.quality_band}`);
  check(verdictCard.includes(res.overfit_band), `overfitting band ${res.overfit_band}`);
  check(verdictCard.includes(path.basename(exportFile)), "source file name");
  checkEqual(await page.textContent("#rec-title"), `Recommended tested pass #${res.rec_pass.pass_id}`, "recommended pass");
  const block = (await page.textContent("#inputs-block")).trim().split("\n").map((l) => l.trim());
  checkEqual(block.length, res.params.length, "one line per input");
  res.params.forEach((p, i) => {
    const [name, value] = block[i].split(" = ");
    checkEqual(name, p.name, `input ${i} name`);
    near(value, p.recommended, 6, `recommended ${p.name}`);
  });
  check(!res.metrics_found.includes("recovery_factor"), "the command also left recovery factor out");
  const odds = await page.locator("#challenge .odd").allTextContents();
  checkEqual(odds.length, (cli.sims || []).length, "one challenge row per simulated firm");
  (cli.sims || []).forEach((s, i) => {
    check(odds[i].includes(s.label), `challenge firm ${s.label}`);
    near(odds[i].match(/([\d.]+) %/)[1], s.overall_pass_pct, 1, `${s.label} pass chance`);
  });
  check(cli.oos && !cli.oos.error, "the command compared the out-of-sample file");
  const oosText = await page.textContent("#oos");
  check(oosText.includes(path.basename(oosFile)), "the out-of-sample comparison names its file");
  checkEqual(await page.locator("#oos-error").count(), 0, "no out-of-sample error");
  checkEqual(await page.locator("figure.chart svg").count(), 4, "gauge, sub-scores, impact and landscape inline");
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.locator("section:has(.charts)").screenshot({ path: path.join(shots, `result_charts_${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]);

  // 5. The PDF download.
  const reportId = (await page.textContent(".verdict-card")).match(/TVX-HV-[0-9A-F]{8}/)[0];
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("a.report-download")]);
  checkEqual(download.suggestedFilename(), `${reportId}.pdf`, "download name");
  check(fs.existsSync(path.join(out, "tmp", "halvenor_reports", `${reportId}.pdf`)), "the report is kept in the report folder");
  const pdf = path.join(out, download.suggestedFilename());
  await download.saveAs(pdf);
  const info = run("pdfinfo", [pdf]).stdout;
  check(Number((info.match(/^Pages:\s+(\d+)/m) || [])[1]) >= 5, `the PDF has its pages: ${info}`);
  const text = run("pdftotext", [pdf, "-"]).stdout;
  check(text.includes(reportId), "the PDF names its report id");
  check(text.includes(path.basename(exportFile)), "the PDF names the export");

  // 6. Re-simulate with other numbers, in a tab of its own so the result page stays.
  await page.fill("#pf", "1.25");
  await page.fill("#win_rate", "48");
  await page.fill("#risk_pct", "1.5");
  await page.fill("#trades_per_day", "2");
  await page.selectOption("#sim_firm", "the5ers_new");
  await page.$eval("#simulate form", (f) => { f.target = "_blank"; });
  const [simPage] = await Promise.all([browser.context.waitForEvent("page"), page.click("#simulate button[type=submit]")]);
  await simPage.waitForLoadState();
  const sim = JSON.parse(run(opt.halvenor, ["simulate", "--pf", "1.25", "--win-rate", "48", "--risk", "1.5",
                                            "--tpd", "2", "--firm", "the5ers_new"]).stdout);
  const simText = await simPage.textContent("main");
  check(simText.includes(sim.label), `simulation page names ${sim.label}`);
  check(simText.includes(sim.overall_pass_pct.toFixed(1)), `simulation pass chance ${sim.overall_pass_pct}`);
  for (const size of SIZES) {
    await simPage.setViewportSize(size);
    await simPage.screenshot({ path: path.join(shots, `simulation_${size.width}x${size.height}.png`) });
    await simPage.screenshot({ path: path.join(shots, `simulation_${size.width}x${size.height}_full.png`), fullPage: true });
  }
  await simPage.close();

  // 7. A later out-of-sample file from the result page: the same comparison the analysis made.
  await page.setInputFiles("#oos_upload", oosFile);
  await Promise.all([page.waitForURL(/\/oos$/), page.click(".oos-form button[type=submit]")]);
  const oosPage = await page.textContent("main");
  check(oosPage.includes(path.basename(oosFile)), "out-of-sample page names the file");
  check(!oosPage.includes("Couldn't read out-of-sample performance"), "out-of-sample metrics were read");
  await photograph("oos_result");

  // 8. The bundled example, from the upload page, to its result.
  await page.goto(`${server.url}/`);
  await Promise.all([page.waitForNavigation(), page.click("form.example button[type=submit]")]);
  if (await page.locator("#mapping-form").count()) {
    await photograph("example_mapping");
    await Promise.all([page.waitForURL(/\/report$/, { timeout: 120000 }), page.click("#run-analysis")]);
  }
  check(/TVX-HV-[0-9A-F]{8}/.test(await page.textContent(".verdict-card")), "the example reaches its result");
  await photograph("example_result");

  check(problems.length === 0, `no script errors or refused resources: ${problems.join("; ")}`);
  console.log(`flow complete; stages shown: ${[...stagesShown].join(", ")}; screenshots in ${shots}`);
} catch (e) {
  // What the browser showed when the flow broke.
  if (page) {
    await page.screenshot({ path: path.join(out, "failure.png"), fullPage: true }).catch(() => {});
    fs.writeFileSync(path.join(out, "failure.html"), await page.content().catch(() => ""));
  }
  console.error(`server log: ${server.stderr()}`);
  throw e;
} finally {
  server.stop();
  await browser.close();
}
